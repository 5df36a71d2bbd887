#pragma once
// The app's one door to the device side. Only this class calls the device side's plain call
// interface; screens ask it for device work and hear the results as signals on the main thread.
// Device calls block until the device answers (up to a minute for a login), so they run on the
// gateway's serial queue, never on the GUI thread; a gateway that goes away drops what is queued
// and the answer of a call still running, without waiting for it.
//
// Started once by the shell at launch (the device side's start-up, and its diagnostic lines
// routed into the app's log under "kx.device"); stopped at exit (its sessions logged out, the
// log routed back).
//
// The call interface as the boundary.
//
// The app half links the device side only through `device/api/include/api/`, and only in one
// place: the device gateway (`KXDeviceGateway` in `kx_app_core`, which links `kx_api` privately),
// which owns the queue of device calls (a call that blocks for up to a minute never runs on the
// GUI thread, and a gateway that goes away neither waits for a running call nor hears its answer),
// hands the results back as signals on the main thread, and frees each block the device side hands
// out with `sdk_free` once it is copied. The interface's records and calls compile as C11 as well
// as C++ (`tests/device/api/c_headers_check.c` includes them all with every warning an error in
// the normal build). That folder alone is the header-only target `kx_api_headers`, picture records
// included (the media classes fill them, so `kx_media` uses it too); `kx_api` exports nothing else
// and links the media side, the session, the ways, the runtime and the cloud client privately.
// Handle boxes, the module list and the stream helpers live in `device/api/src/`.
// `scripts/check-device-boundary` (run by CI before the build, and as a test) fails on any other
// device header included, or device library linked, under `app/` or `platform/`, and on an `api/`
// header included anywhere in the app but the device gateway's own files.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

namespace kx::app {

// A device session handle of the call interface, as an opaque number (0: none).
using KXDeviceSession = quintptr;

// What a login needs: the device's serial number, its Internet and LAN addresses
// ("scheme://host:port"), the login key (when set it replaces the serial number), its relay
// service, and the login options {auth type, policy selector, way mask}.
struct KXDeviceLogin {
    QString sn;
    QString uri;
    QString ethernetUri;
    QString loginKey;
    QString natServerIp1;
    qint32 natServerPort1 = 0;
    QString natServerIp2;
    qint32 natServerPort2 = 0;
    QString relayServerIp;
    qint32 relayServerPort = 0;
    qint32 authType = 0;
    qint32 policy = 4;
    qint32 wayMask = 5;
};

struct KXDeviceChannel {
    QString name;
    bool video = false;
    bool listen = false;
    bool talk = false;
    bool ptz = false;
};

struct KXDeviceDescription {
    QString name;
    QString deviceType;
    QString sn;
    int alarmInCount = 0;
    int alarmOutCount = 0;
    QList<KXDeviceChannel> channels;
};

class KXDeviceGateway : public QObject {
    Q_OBJECT
public:
    explicit KXDeviceGateway(QObject* parent = nullptr);
    ~KXDeviceGateway() override;

    // The device side's start-up (repeating it is harmless) and its log into the app's log.
    void start();
    // Logs out the sessions this gateway opened and still holds, and sends the device side's
    // log back to standard error. Queued calls are dropped.
    void stop();
    bool isStarted() const { return started_; }

    // Each call returns a request number that its signal carries back.
    quint64 login(const KXDeviceLogin& device);
    quint64 deviceInfo(KXDeviceSession session);
    // Ends a session this gateway opened (without waiting for the device).
    void logout(KXDeviceSession session);

signals:
    // `code` 0 and a session, or the call interface's failure code.
    void loginFinished(quint64 request, KXDeviceSession session, int code);
    void deviceInfoFinished(quint64 request, const KXDeviceDescription& description, int code);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    QSet<KXDeviceSession> sessions_;
    quint64 nextRequest_ = 0;
    bool started_ = false;
};

}  // namespace kx::app

Q_DECLARE_METATYPE(kx::app::KXDeviceDescription)
