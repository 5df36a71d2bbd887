#include "video/live_player.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <mutex>
#include <thread>
#include <vector>

#include "core/device_gateway.h"
#include "core/device_gateway_live.h"
#include "platform/dispatch.h"
#include "video/cyscle_buffer.h"
#include "video/i420_packing.h"
#include "video/video_log.h"

namespace kx::app {

QString livePlayerFailureText() {
    return QStringLiteral("加载失败");
}

namespace {

qint32 port32(qint64 port) {
    return port >= 0 && port <= 65535 ? qint32(port) : 0;
}

KXDeviceLogin loginOf(const KXDeviceInfo& device) {
    KXDeviceLogin login;
    login.sn = device.sn;
    login.uri = device.uri;
    login.ethernetUri = device.ethernetUri;
    login.loginKey = device.loginKey;
    if (const auto& relay = device.transferServiceInfo) {
        login.natServerIp1 = relay->natServerIp1;
        login.natServerPort1 = port32(relay->natServerPort1);
        login.natServerIp2 = relay->natServerIp2;
        login.natServerPort2 = port32(relay->natServerPort2);
        login.relayServerIp = relay->relayServerIp;
        login.relayServerPort = port32(relay->relayServerPort);
    }
    login.authType = 0;
    login.policy = 4;
    login.wayMask = 5;  // direct TCP and the relay server
    return login;
}

}  // namespace

// Everything the queue, the display thread and the frame callbacks use. Handles are touched on
// the queue only (the decoder also on the display thread, which the queue starts and joins).
struct KXLivePlayer::Core : std::enable_shared_from_this<Core> {
    Core() : queue(std::make_unique<platform::SerialQueue>(QStringLiteral("playVideoQueue"))) {}
    ~Core() {
        endDisplay();
        stream.stopAndClose();  // no callback may reach this object once it is gone
    }

    // Flags read by the pages and the callbacks.
    std::atomic<bool> playing{false}, connecting{false}, out{false};
    std::atomic<bool> listen{false}, talk{false}, ptz{false}, alarm{false};
    std::atomic<bool> photo{false}, record{false}, sdhd{false};
    std::atomic<int> videoW{0}, videoH{0};

    // Device handles: session first, so that the stream goes before it.
    KXLiveSession session;
    KXVideoDecoder decoder;
    KXAudioCodec listenCodec, recordCodec;
    KXLiveVideoStream stream;
    KXCyscleBuffer ring{kRingSlots, kRingSlotBytes};
    KXLiveDeviceDescription description;  // of the last login (queue only)
    int describeCode = -1;

    // The frame callback's own state (one device-side thread at a time: the session's strand).
    int lastFrameType = -1;
    bool waitingForKey = true;

    std::thread display;
    std::atomic<bool> displayRun{false};
    std::vector<uint8_t> packed;  // display thread: the picture handed to the view
    std::mutex sinkLock;
    KXVideoSink* sink = nullptr;
    std::atomic<qint64> ringWaitMs{200};

    std::atomic<quint64> received{0}, queued{0}, dropped{0}, keyRequests{0}, decoded{0},
        decodeFailures{0}, displayed{0};

    std::unique_ptr<platform::SerialQueue> queue;

    static void onFrame(void* user, const KXStreamFrame* frame, int status);
    void frameArrived(const KXStreamFrame& frame);
    bool connectDevice(const KXDeviceInfo& device, int streamType);
    QString probeCapabilities(bool& armed);
    void startDisplay();
    void runDisplay();
    void endDisplay();
    void teardown();
};

void KXLivePlayer::Core::onFrame(void* user, const KXStreamFrame* frame, int status) {
    auto* core = static_cast<Core*>(user);
    // The first callback, whatever its status, ends this player's connecting.
    core->connecting = false;
    if (status != 0 || frame == nullptr) return;
    core->frameArrived(*frame);
}

void KXLivePlayer::Core::frameArrived(const KXStreamFrame& frame) {
    ++received;
    const int previous = lastFrameType;
    lastFrameType = frame.frameType;
    if (frame.data == nullptr || frame.length <= 0) return;
    if (!playing) {  // before the stream's start has returned, or after a stop
        ++dropped;
        return;
    }
    // After a loss, pictures resume at the first piece of the next key frame: what comes before
    // it refers to pictures the decoder never saw.
    const bool keyStart = frame.frameType == 1 && previous != 1;
    if (waitingForKey && !keyStart) {
        ++dropped;
        return;
    }
    waitingForKey = false;
    if (ring.enqueue(frame.data, frame.length, frame.frameType)) {
        ++queued;
        return;
    }
    // A full ring: drop up to the next key frame rather than inside a group of pictures, and
    // ask the device for one now (a blocking call: on the queue, never on this thread).
    ++dropped;
    waitingForKey = true;
    ++keyRequests;
    queue->async([self = shared_from_this()] {
        if (self->playing) (void)self->stream.requestKeyFrame();
    });
}

bool KXLivePlayer::Core::connectDevice(const KXDeviceInfo& device, int streamType) {
    describeCode = -1;
    description = {};
    if (session.login(loginOf(device)) != 0) {
        playing = false;
        return false;
    }
    // A stop that came during the login (which may take a minute) opens no stream.
    if (out) {
        playing = false;
        return false;
    }
    // The description is read before the stream opens: a device that describes no channel
    // has none to show, and its start fails before any picture.
    describeCode = session.describe(description);
    if (describeCode == 0 && description.channels.isEmpty()) {
        playing = false;
        return false;
    }
    if (!decoder.isOpen()) (void)decoder.open();
    bool isNumber = false;
    const int channel = device.channelIndex.toInt(&isNumber);
    lastFrameType = -1;
    waitingForKey = true;
    if (stream.open(session, isNumber ? channel : 0, streamType, &Core::onFrame, this) != 0) {
        playing = false;
        return false;
    }
    KXVideoAnswer answer;
    if (stream.start(answer) != 0 || out) {
        playing = false;
        return false;
    }
    videoW = answer.width;
    videoH = answer.height;
    ring.reset();
    playing = true;
    startDisplay();
    // The frames that came before the start returned were dropped: the device goes on from a
    // key frame now instead of leaving the view black for up to a group of pictures.
    (void)stream.requestKeyFrame();
    return true;
}

// The capability record of channel 0, from the description read at the login. A device that
// describes no channel has none: the start fails with the cover's text rather than reading a
// record that is not there.
QString KXLivePlayer::Core::probeCapabilities(bool& armed) {
    listenCodec.destroy();
    recordCodec.destroy();
    if (!session.isOpen() || describeCode != 0) {
        listen = talk = ptz = false;
    } else if (description.channels.isEmpty()) {
        listen = talk = ptz = false;
        return livePlayerFailureText();
    } else {
        const KXChannelCapability& first = description.channels.first();
        listen = first.listen;
        if (first.listen) (void)listenCodec.create(first.audioType);
        talk = first.talk;
        if (first.talk) (void)recordCodec.create(2);
        ptz = first.ptz;
    }
    armed = false;
    alarm = session.isOpen() && session.areaInfo(armed) == 0;
    return {};
}

void KXLivePlayer::Core::startDisplay() {
    endDisplay();
    if (!decoder.isOpen()) return;  // nothing to decode with: no display thread
    ring.rearm();
    displayRun = true;
    display = std::thread([this] { runDisplay(); });
}

void KXLivePlayer::Core::runDisplay() {
    pthread_setname_np(pthread_self(), "不死线程");
    KXDecodedPicture picture;
    while (displayRun) {
        if (!ring.waitForEntry(std::chrono::milliseconds(ringWaitMs.load()))) continue;
        qint64 length = 0;
        int frameType = 0;
        const uint8_t* data = ring.dequeue(&length, &frameType);
        if (data == nullptr) continue;
        if (decoder.decode(data, int(length), picture) != 0) {
            // The pieces of a key frame give their picture with the last one; any other frame
            // without a picture is a loss.
            if (frameType != 1) ++decodeFailures;
            continue;
        }
        ++decoded;
        // Newer frames are waiting: only the newest picture is worth handing on.
        if (ring.count() > 0) {
            picture.release();
            continue;
        }
        const qint64 size = packI420(picture.planes(), packed);
        const KXYuvPlanes planes = picture.planes();
        picture.release();
        if (size == 0) continue;
        std::lock_guard guard(sinkLock);
        if (sink && sink->displayYUV420pData(packed.data(), size, planes.width, planes.height))
            ++displayed;
    }
    std::lock_guard guard(sinkLock);
    if (sink) sink->clearFrame();
}

void KXLivePlayer::Core::endDisplay() {
    displayRun = false;
    ring.wake();
    if (display.joinable()) display.join();
}

// Stops the sources, ends the display thread, then closes what is left: once the stream has
// stopped no frame callback runs, so nothing below is used while it is released.
void KXLivePlayer::Core::teardown() {
    playing = false;
    stream.stopAndClose();
    endDisplay();
    decoder.close();
    ring.reset();
    listenCodec.destroy();
    recordCodec.destroy();
    session.logout();
}

KXLivePlayer::KXLivePlayer(KXDeviceGateway& gateway, QObject* parent)
    : QObject(parent), gateway_(gateway), core_(std::make_shared<Core>()) {}

KXLivePlayer::~KXLivePlayer() {
    setVideoSink(nullptr);
    core_->out = true;
    core_->playing = false;
    core_->queue->async([core = core_] { core->teardown(); });
}

void KXLivePlayer::setTargetDevice(std::shared_ptr<const KXDeviceInfo> device) {
    device_ = std::move(device);
}

void KXLivePlayer::setCodeStream(int streamType) {
    codeStream_ = streamType == 0 ? 2 : streamType;
}

void KXLivePlayer::setTiming(const KXLivePlayerTiming& timing) {
    core_->ringWaitMs = std::max<qint64>(1, timing.ringWait.count());
}

void KXLivePlayer::setVideoSink(KXVideoSink* sink) {
    std::lock_guard guard(core_->sinkLock);
    core_->sink = sink;
}

void KXLivePlayer::startVideoPlay() {
    if (!gateway_.isStarted()) gateway_.start();
    core_->playing = false;
    core_->sdhd = false;
    core_->out = false;
    core_->connecting = true;
    QPointer<KXLivePlayer> self(this);
    auto emitOnMain = [self](std::function<void(KXLivePlayer&)> what) {
        platform::dispatchToMain(QCoreApplication::instance(), [self, what = std::move(what)] {
            if (self) what(*self);
        });
    };
    const std::shared_ptr<const KXDeviceInfo> device =
        device_ ? device_ : std::make_shared<const KXDeviceInfo>();
    core_->queue->async([core = core_, device, streamType = codeStream_, emitOnMain] {
        emitOnMain([](KXLivePlayer& p) { emit p.connectStateChanged(true, false); });
        core->teardown();  // a restart without a stop: the earlier stream goes first
        const bool connected = !core->out && core->connectDevice(*device, streamType);
        core->photo = connected;
        core->record = connected;
        bool armed = false;
        QString failure = core->probeCapabilities(armed);
        emitOnMain([armed](KXLivePlayer& p) { emit p.alarmState(armed); });
        if (failure.isEmpty() && !core->playing) failure = livePlayerFailureText();
        if (!failure.isEmpty() && core->playing) core->teardown();  // no record of channel 0
        core->sdhd = core->playing.load();
        if (!core->playing) {
            // A failed start ends the connecting: pages waiting for their panes go on.
            core->connecting = false;
            core->photo = core->record = false;
            qCInfo(kxVideoLog) << "live video of" << device->sn << "did not start";
        }
        const bool playing = core->playing;
        emitOnMain([playing, failure](KXLivePlayer& p) {
            emit p.startFinished(playing, playing ? QString() : failure);
            emit p.updateInfo(true);
            emit p.connectStateChanged(false, true);
        });
    });
}

void KXLivePlayer::stopVideoPlay() {
    core_->playing = false;
    core_->out = true;
    QPointer<KXLivePlayer> self(this);
    core_->queue->async([core = core_, self] {
        core->teardown();
        platform::dispatchToMain(QCoreApplication::instance(), [self] {
            if (self) emit self->stopFinished();
        });
    });
}

bool KXLivePlayer::isPlaying() const {
    return core_->playing;
}
bool KXLivePlayer::isConnecting() const {
    return core_->connecting;
}
bool KXLivePlayer::isOut() const {
    return core_->out;
}
bool KXLivePlayer::isListenSupport() const {
    return core_->listen;
}
bool KXLivePlayer::isTalkSupport() const {
    return core_->talk;
}
bool KXLivePlayer::isPTZSupport() const {
    return core_->ptz;
}
bool KXLivePlayer::isAlarmSupport() const {
    return core_->alarm;
}
bool KXLivePlayer::isPhotoSupport() const {
    return core_->photo;
}
bool KXLivePlayer::isRecordSupport() const {
    return core_->record;
}
bool KXLivePlayer::isSDHDSupport() const {
    return core_->sdhd;
}
QSize KXLivePlayer::videoSize() const {
    return {core_->videoW, core_->videoH};
}
bool KXLivePlayer::hasDisplayThread() const {
    return core_->displayRun;
}

KXLivePlayerStats KXLivePlayer::stats() const {
    const Core& c = *core_;
    return {c.received, c.queued,         c.dropped,  c.keyRequests,
            c.decoded,  c.decodeFailures, c.displayed};
}

}  // namespace kx::app
