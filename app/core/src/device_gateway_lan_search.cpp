#include "core/device_gateway_lan_search.h"

#include "api/lan_search_calls.h"
#include "device_gateway_login.h"

namespace kx::app {

QStringList KXLanDevice::texts() const {
    return {sn, ip, QString::number(port), key, name};
}

// What the device side calls back with each answer. It lives as long as the search object, and
// the device side hands over no answer once the stop has returned, so `owner` is valid whenever
// an answer arrives.
struct KXLanSearch::Relay {
    KXLanSearch* owner = nullptr;

    static void onResult(void* user, _LAN_DEVICE_SEARCH_RES* result, int status) {
        auto* relay = static_cast<Relay*>(user);
        if (status != 0 || result == nullptr || relay == nullptr) return;
        KXLanDevice device;
        device.sn = fixedFieldText(result->sn);
        device.ip = fixedFieldText(result->ip);
        device.port = result->port;
        device.key = fixedFieldText(result->key);
        device.name = fixedFieldText(result->dev_name);
        KXLanSearch* owner = relay->owner;
        // Queued to the owner's thread: dropped with the owner if it goes first.
        QMetaObject::invokeMethod(
            owner, [owner, device] { emit owner->deviceFound(device); }, Qt::QueuedConnection);
    }
};

KXLanSearch::KXLanSearch(QObject* parent) : QObject(parent), relay_(std::make_unique<Relay>()) {
    qRegisterMetaType<KXLanDevice>();
    relay_->owner = this;
}

KXLanSearch::~KXLanSearch() {
    KXLanSearch::stop();
}

int KXLanSearch::start() {
    if (handle_) return 0;
    _LAN_DEVICE_SEARCH_PARAM param{};
    param.search_type = 3;  // broadcast and multicast
    param.result_fn = &Relay::onResult;
    param.user = relay_.get();
    void* handle = nullptr;
    const int code = lan_search_start(&param, &handle);
    if (code != 0) return code;
    handle_ = handle;
    return 0;
}

int KXLanSearch::send() {
    if (!handle_) return api_err_empty_box;
    return lan_search_send(handle_);
}

void KXLanSearch::stop() {
    if (!handle_) return;
    (void)lan_search_stop(handle_);
    handle_ = nullptr;
}

bool KXLanSearch::isRunning() const {
    return handle_ != nullptr;
}

}  // namespace kx::app
