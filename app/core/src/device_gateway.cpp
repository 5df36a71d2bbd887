/*
 * Runs blocking device calls off the main thread and reports their results there as signals. A
 * login or info request gets a number, joins a serial queue on the global pool, and its result is
 * posted back to the main thread with that number. The set of open sessions is filled there as a
 * login's result arrives, and emptied by logout or stop. Requests still waiting when the gateway
 * stops are dropped and emit nothing.
 */
#include "core/device_gateway.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <deque>
#include <functional>
#include <mutex>

#include "api/sdk.h"
#include "api/session_calls.h"
#include "device_gateway_login.h"
#include "platform/dispatch.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxDeviceLog, "kx.device")

namespace {

// The device side's diagnostic lines, on whichever thread logged them.
void deviceLogSink(void*, int level, const char* text) {
    // Copied so that trailing newlines can be cut: Qt's message handler ends the line itself.
    QByteArray line(text);
    while (line.endsWith('\n')) line.chop(1);
    switch (level) {
        case sdk_log_debug:
            qCDebug(kxDeviceLog).noquote() << line;
            break;
        case sdk_log_info:
            qCInfo(kxDeviceLog).noquote() << line;
            break;
        case sdk_log_warning:
            qCWarning(kxDeviceLog).noquote() << line;
            break;
        default:
            qCCritical(kxDeviceLog).noquote() << line;
    }
}

// Runs `result` on the main thread, unless the gateway is gone by then.
void deliver(const QPointer<KXDeviceGateway>& gateway, std::function<void()> result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [gateway, result = std::move(result)] {
            // Checked as the result runs, since the gateway may go while it waits in the event
            // loop.
            if (gateway) result();
        },
        Qt::QueuedConnection);
}

}  // namespace

// One task at a time on the global pool, in the order given. Closing drops what has not started;
// the task running finishes on its own, and nobody waits for it.
struct KXDeviceGateway::Queue : std::enable_shared_from_this<Queue> {
    std::mutex lock;
    std::deque<std::function<void()>> tasks;
    // True from the moment a drain is dispatched until it finds nothing to do, so that at most one
    // runs per queue.
    bool draining = false;
    bool closed = false;

    void post(std::function<void()> task) {
        std::lock_guard guard(lock);
        if (closed) return;
        tasks.push_back(std::move(task));
        if (draining) return;
        draining = true;
        // The shared pointer keeps the queue alive for the worker, even once the gateway has let
        // go of it.
        platform::dispatchToGlobal([self = shared_from_this()] { self->drain(); });
    }
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard guard(lock);
                if (tasks.empty() || closed) {
                    // Cleared under the same lock as the check for emptiness: a concurrent post
                    // either leaves its task for this loop or sees the flag down and dispatches a
                    // new drain.
                    draining = false;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Run without the lock, so that posting and closing never wait for a slow device call.
            task();
        }
    }
    void close() {
        std::lock_guard guard(lock);
        closed = true;
        tasks.clear();
    }
};

KXDeviceGateway::KXDeviceGateway(QObject* parent)
    : QObject(parent), queue_(std::make_shared<Queue>()) {
    // Registered so that queued connections can carry the signals' arguments.
    qRegisterMetaType<KXDeviceSession>("KXDeviceSession");
    qRegisterMetaType<KXDeviceDescription>();
}

KXDeviceGateway::~KXDeviceGateway() {
    stop();
}

void KXDeviceGateway::start() {
    if (started_) return;
    started_ = true;
    (void)sdk_init();
    (void)sdk_set_log_sink(&deviceLogSink, nullptr);
}

void KXDeviceGateway::stop() {
    // Closed before the sessions are ended, so that no waiting login starts meanwhile.
    queue_->close();
    for (KXDeviceSession session : std::as_const(sessions_))
        (void)pu_logout(reinterpret_cast<void*>(session));
    sessions_.clear();
    if (started_) (void)sdk_set_log_sink(nullptr, nullptr);
    started_ = false;
    // A closed queue takes no more tasks, so a later start needs a new one. A task still running
    // on the old queue may overlap with the new queue's first.
    queue_ = std::make_shared<Queue>();
}

quint64 KXDeviceGateway::login(const KXDeviceLogin& device) {
    const quint64 request = ++nextRequest_;
    QPointer<KXDeviceGateway> self(this);
    queue_->post([self, request, device] {
        void* handle = nullptr;
        const int code = callDeviceLogin(device, &handle);
        // A failed login gives session 0, which is not stored but is still reported with its code.
        const auto session = KXDeviceSession(code == 0 ? handle : nullptr);
        // Not sent through deliver(), which would drop the result of a vanished gateway and leave
        // the device session open.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, request, session, code] {
                if (!self) {
                    // The gateway went while the login ran: nobody else would end the session.
                    if (session) (void)pu_logout(reinterpret_cast<void*>(session));
                    return;
                }
                if (session) self->sessions_.insert(session);
                emit self->loginFinished(request, session, code);
            },
            Qt::QueuedConnection);
    });
    return request;
}

quint64 KXDeviceGateway::deviceInfo(KXDeviceSession session) {
    const quint64 request = ++nextRequest_;
    QPointer<KXDeviceGateway> self(this);
    queue_->post([self, request, session] {
        _DEVICE_INFO info{};
        const int code = pu_get_device_info(reinterpret_cast<void*>(session), &info);
        KXDeviceDescription description;
        // On failure the description stays empty and goes out with the code.
        if (code == 0) {
            description.name = fixedFieldText(info.name, sizeof info.name);
            description.deviceType = fixedFieldText(info.device_type, sizeof info.device_type);
            description.sn = fixedFieldText(info.sn, sizeof info.sn);
            description.alarmInCount = info.alarm_in_count;
            description.alarmOutCount = info.alarm_out_count;
            // Bounds the device's count to the array: -1 reads nothing, and a count above the
            // maximum stops at the last slot.
            const int count = qBound(0, int(info.channel_count), int(k_device_info_max_channels));
            for (int i = 0; i < count; ++i) {
                _CHANNEL_CAPACITY* channel = info.channels[i];
                // Empty slots are skipped, so the list can be shorter than the count.
                if (!channel) continue;
                description.channels.append({fixedFieldText(channel->name, sizeof channel->name),
                                             channel->video, channel->listen, channel->talk,
                                             channel->ptz});
                // The records belong to the caller: copied, then handed back.
                (void)sdk_free(channel);
            }
        }
        deliver(self, [self, request, description, code] {
            emit self->deviceInfoFinished(request, description, code);
        });
    });
    return request;
}

// Only a session still in the set is ended, so a second logout, or one after stop(), does nothing.
void KXDeviceGateway::logout(KXDeviceSession session) {
    // The logout does not wait for the device, so it needs no queue.
    if (sessions_.remove(session)) (void)pu_logout(reinterpret_cast<void*>(session));
}

}  // namespace kx::app
