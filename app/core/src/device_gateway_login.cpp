/*
 * Turns a device record into the interface's login call and its fixed text fields into QStrings.
 * The live and playback sessions both log in through here, so their logins send the same fields.
 */
#include "device_gateway_login.h"

#include <QByteArray>

#include "api/session_calls.h"

namespace kx::app {

namespace {

// A text the call interface reads for as long as the call runs (null when empty).
struct CText {
    // Owns the UTF-8 bytes that get() points into, so the pointer is valid only while this object
    // exists.
    QByteArray bytes;
    explicit CText(const QString& text) : bytes(text.toUtf8()) {}
    char* get() { return bytes.isEmpty() ? nullptr : bytes.data(); }
};

}  // namespace

int callDeviceLogin(const KXDeviceLogin& device, void** handle) {
    // Named locals, not temporaries: they have to outlive pu_login, which reads their pointers.
    CText sn(device.sn), uri(device.uri), lan(device.ethernetUri), key(device.loginKey);
    CText nat1(device.natServerIp1), nat2(device.natServerIp2), relay(device.relayServerIp);
    _DEVICE_LOGIN_INFO info{};
    info.sn = sn.get();
    info.uri = uri.get();
    info.ethernetUri = lan.get();
    info.loginKey = key.get();
    _TRANSFER_SERVER_INFO servers{};
    servers.nat_server_ip1 = nat1.get();
    servers.nat_server_port1 = device.natServerPort1;
    servers.nat_server_ip2 = nat2.get();
    servers.nat_server_port2 = device.natServerPort2;
    servers.relay_server_ip = relay.get();
    servers.relay_server_port = device.relayServerPort;
    const _LOGIN_OPTION option{device.authType, device.policy, device.wayMask};
    *handle = nullptr;
    return pu_login(&info, &servers, &option, handle);
}

QString fixedFieldText(const char* text, std::size_t capacity) {
    // The capacity bounds the search for a zero: a 4-byte field holding abcd with no zero gives
    // "abcd" and reads nothing past it.
    return QString::fromUtf8(text, int(qstrnlen(text, uint(capacity))));
}

}  // namespace kx::app
