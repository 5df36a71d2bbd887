#include "video/live_player.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/device_gateway.h"
#include "core/device_gateway_live.h"
#include "platform/audio_file.h"
#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "video/audio_player.h"
#include "video/audio_recorder.h"
#include "video/cyscle_buffer.h"
#include "video/i420_packing.h"
#include "video/live_operations.h"
#include "video/video_log.h"

namespace kx::app {

QString livePlayerFailureText() {
    return QStringLiteral("加载失败");
}

namespace {

// The code an operation answers with when there is no playing stream to run it on.
constexpr int api_not_playing = -1;
// The code a recording answers with when every name of its second is taken.
constexpr int api_no_file_name = -2;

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
struct KXLivePlayer::Core : std::enable_shared_from_this<Core>, KXAudioRecorderDelegate {
    Core() : queue(std::make_unique<platform::SerialQueue>(QStringLiteral("playVideoQueue"))) {}
    ~Core() {
        endDisplay();
        stream.stopAndClose();  // no callback may reach this object once it is gone
    }

    // Flags read by the pages and the callbacks.
    std::atomic<bool> playing{false}, out{false};
    // Each start and each stop asked on the main thread takes the next number. A start's work
    // on the queue that finds a later stop opens nothing; one that finds a later start reports
    // no outcome (the later start reports its own).
    std::atomic<quint64> asked{0}, lastStart{0}, lastStop{0};
    // The number of the start still waiting for its first frame callback, 0 when none is: the
    // stream of an earlier start (still closing on the queue) must not end a later start's
    // connecting, and a stop ends it at once, so a page restarting its panes never skips one
    // as still connecting when nothing is under way.
    std::atomic<quint64> connecting{0};
    std::atomic<quint64> streamStart{0};  // the start the open stream belongs to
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
    std::atomic<qint64> behindPictureMs{100};

    std::atomic<quint64> received{0}, queued{0}, dropped{0}, keyRequests{0}, decoded{0},
        decodeFailures{0}, displayed{0};

    // The operations. `channel` and the answers are the queue's; the flags are read anywhere.
    using ToPlayer = std::function<void(std::function<void(KXLivePlayer&)>)>;
    ToPlayer toPlayer;  // hands a call to the player on the main thread (if it still lives)
    std::atomic<bool> listening{false}, talking{false}, recording{false};
    std::atomic<bool> needPhoto{false}, needSnap{false};
    std::atomic<int> capabilityAudioType{-1};
    int channel = 0;
    KXVideoAnswer videoAnswer;
    KXAudioAnswer audioAnswer;
    KXLiveAudioStream audio;
    std::mutex audioLock;  // the audio callback's player and codec against their release
    std::unique_ptr<KXAudioPlayer> audioPlayer;
    std::shared_ptr<platform::AudioDevice> audioOut, audioIn;
    KXLiveTalk talkChannel;
    std::mutex talkLock;  // the microphone's start and stop
    std::unique_ptr<KXAudioRecorder> microphone;
    std::mutex recordLock;  // the writer against its stop
    KXLocalRecorder writer;
    QString recordPath;
    quint32 recordSeconds = 0;

    std::unique_ptr<platform::SerialQueue> queue;

    static void onAudioFrame(void* user, const KXStreamFrame* frame, int status);
    void writeRecord(const KXStreamFrame& frame);
    void openListen();
    void closeListen();
    void openTalk();
    int closeTalk();
    void closeRecord();
    void takePicture(KXDecodedPicture& picture);
    void KXAudioQueueInputBufferingCallack(KXAudioRecorder* recorder, const char* buffer,
                                           qint64 startTime, int numberPackets) override;

    static void onFrame(void* user, const KXStreamFrame* frame, int status);
    void frameArrived(const KXStreamFrame& frame);
    bool connectDevice(const KXDeviceInfo& device, int streamType, quint64 start);
    QString probeCapabilities(bool& armed);
    bool overtaken(quint64 start) const { return out || lastStop > start; }
    void endConnecting(quint64 start) { (void)connecting.compare_exchange_strong(start, 0); }
    void startDisplay();
    void runDisplay();
    void endDisplay();
    void teardown();
};

void KXLivePlayer::Core::onFrame(void* user, const KXStreamFrame* frame, int status) {
    auto* core = static_cast<Core*>(user);
    // The first callback, whatever its status, ends the connecting of the start it belongs to.
    core->endConnecting(core->streamStart);
    if (status != 0 || frame == nullptr) return;
    core->frameArrived(*frame);
}

void KXLivePlayer::Core::frameArrived(const KXStreamFrame& frame) {
    ++received;
    if (recording) writeRecord(frame);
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

bool KXLivePlayer::Core::connectDevice(const KXDeviceInfo& device, int streamType, quint64 start) {
    describeCode = -1;
    description = {};
    if (session.login(loginOf(device)) != 0) {
        playing = false;
        return false;
    }
    // A stop that came during the login (which may take a minute) opens no stream.
    if (overtaken(start)) {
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
    const int index = device.channelIndex.toInt(&isNumber);
    channel = isNumber && index >= 0 ? index : 0;
    lastFrameType = -1;
    waitingForKey = true;
    streamStart = start;
    if (stream.open(session, channel, streamType, &Core::onFrame, this) != 0) {
        playing = false;
        return false;
    }
    KXVideoAnswer answer;
    if (stream.start(answer) != 0 || overtaken(start)) {
        playing = false;
        return false;
    }
    videoAnswer = answer;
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
        capabilityAudioType = first.audioType;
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
    // The first picture of a start is handed on whatever follows it.
    std::chrono::steady_clock::time_point lastHandedOn{};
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
        if (needPhoto || needSnap) takePicture(picture);
        // Newer frames are waiting: only the newest picture is worth handing on, unless the
        // decoder stays behind (it then would never find the ring empty) and the view has had
        // no picture for a while.
        const auto now = std::chrono::steady_clock::now();
        if (ring.count() > 0 &&
            now - lastHandedOn < std::chrono::milliseconds(behindPictureMs.load())) {
            picture.release();
            continue;
        }
        lastHandedOn = now;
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
    // The microphone, the audio and the recording go before the stream they hang on.
    if (talking || talkChannel.isOpen()) (void)closeTalk();
    closeListen();
    closeRecord();
    stream.stopAndClose();
    endDisplay();
    decoder.close();
    ring.reset();
    listenCodec.destroy();
    recordCodec.destroy();
    session.logout();
}

void KXLivePlayer::Core::writeRecord(const KXStreamFrame& frame) {
    quint32 seconds = 0;
    {
        std::lock_guard guard(recordLock);
        if (!writer.isOpen() || writer.write(frame, seconds) != 0) return;
        if (seconds == recordSeconds) return;
        recordSeconds = seconds;
    }
    toPlayer([seconds](KXLivePlayer& p) { emit p.recordTime(seconds); });
}

void KXLivePlayer::Core::onAudioFrame(void* user, const KXStreamFrame* frame, int status) {
    auto* core = static_cast<Core*>(user);
    if (status != 0 || frame == nullptr || frame->data == nullptr || frame->length <= 0) return;
    if (core->recording) core->writeRecord(*frame);
    // The decoder was made for channel 0's capability record: its type picks the buffer.
    const KXAudioPlayback table = audioPlaybackFor(core->capabilityAudioType);
    if (table.decodeBytes == 0) return;
    std::vector<uint8_t> pcm(size_t(table.decodeBytes), 0);
    int length = table.decodeBytes;
    std::lock_guard guard(core->audioLock);
    if (!core->listenCodec.isOpen()) return;
    const int code = core->listenCodec.decode(frame->data, frame->length, pcm.data(), length, 8000);
    if (table.logLength) qCDebug(kxVideoLog, "out_len:%d", length);
    if (code != 0 || length <= 0 || length > table.decodeBytes) return;
    if (core->audioPlayer) core->audioPlayer->enqueueData(pcm.data(), length);
}

void KXLivePlayer::Core::openListen() {
    if (listening || !session.isOpen()) return;
    if (talking || talkChannel.isOpen()) {
        const int code = closeTalk();
        toPlayer([code](KXLivePlayer& p) { emit p.talkChanged(false, code); });
    }
    KXAudioAnswer answer;
    int code = audio.open(session, channel, &Core::onAudioFrame, this, answer);
    if (code == 0) code = audio.start();
    if (code != 0) {
        audio.stopAndClose();  // an open stream that did not start is not left behind
        toPlayer([code](KXLivePlayer& p) { emit p.listenChanged(false, code); });
        return;
    }
    audioAnswer = answer;
    const KXAudioPlayback table = audioPlaybackFor(answer.audioType);
    {
        std::lock_guard guard(audioLock);
        audioPlayer = std::make_unique<KXAudioPlayer>(
            16, answer.sampleRate > 0 ? answer.sampleRate : 8000, table.playbackChannels, audioOut);
        audioPlayer->startWithEmptyDataSize(table.silenceBytes);
    }
    listening = true;
    toPlayer([](KXLivePlayer& p) { emit p.listenChanged(true, 0); });
}

void KXLivePlayer::Core::closeListen() {
    const bool was = listening.exchange(false);
    audio.stopAndClose();  // no audio callback runs once this returned
    std::unique_ptr<KXAudioPlayer> player;
    {
        std::lock_guard guard(audioLock);
        player = std::move(audioPlayer);
    }
    if (player) player->stop();
    if (was) toPlayer([](KXLivePlayer& p) { emit p.listenChanged(false, 0); });
}

void KXLivePlayer::Core::openTalk() {
    if (talking || !session.isOpen()) return;
    if (listening) closeListen();
    const KXChannelCapability first =
        description.channels.isEmpty() ? KXChannelCapability{} : description.channels.first();
    int code = talkChannel.open(session, channel, 2, first.sampleRate, first.audioChannels);
    if (code == 0) code = talkChannel.start();
    if (code != 0) {
        talkChannel.close();
        toPlayer([code](KXLivePlayer& p) { emit p.talkChanged(false, code); });
        return;
    }
    talking = true;
    {
        std::lock_guard guard(talkLock);
        microphone = std::make_unique<KXAudioRecorder>(audioIn);
        microphone->setAudioRecorderDelegate(this);
        microphone->initAudioRecorder();
        microphone->start();
    }
    toPlayer([](KXLivePlayer& p) { emit p.talkChanged(true, 0); });
}

// The device may refuse the stop; the microphone and the talk channel end all the same, so
// nothing keeps sending to a talk the page shows as ended.
int KXLivePlayer::Core::closeTalk() {
    const int code = talkChannel.isOpen() ? talkChannel.stop() : 0;
    {
        std::lock_guard guard(talkLock);
        if (microphone) microphone->stop();  // the delegate is not called once this returned
        microphone.reset();
    }
    talking = false;
    talkChannel.close();
    return code;
}

void KXLivePlayer::Core::KXAudioQueueInputBufferingCallack(KXAudioRecorder*, const char* buffer,
                                                           qint64, int numberPackets) {
    if (!buffer || numberPackets <= 0 || !talking) return;
    uint8_t encoded[320] = {};
    int length = int(sizeof encoded);
    if (recordCodec.encode(reinterpret_cast<const uint8_t*>(buffer), numberPackets, encoded, length,
                           8000) != 0)
        return;
    if (length > 0 && length <= int(sizeof encoded)) (void)talkChannel.sendFrame(encoded, length);
}

void KXLivePlayer::Core::closeRecord() {
    QString path;
    {
        std::lock_guard guard(recordLock);
        if (!recording.exchange(false)) return;
        (void)writer.stop();
        path = recordPath;
    }
    toPlayer([path](KXLivePlayer& p) { emit p.recordChanged(false, path, 0); });
}

void KXLivePlayer::Core::takePicture(KXDecodedPicture& picture) {
    const bool photo = needPhoto.exchange(false);
    const bool snap = needSnap.exchange(false);
    const QImage image = picture.toImage();
    if (image.isNull()) {  // the next picture tries again
        if (photo) needPhoto = true;
        if (snap) needSnap = true;
        return;
    }
    if (photo) toPlayer([image](KXLivePlayer& p) { emit p.photoTaken(image); });
    if (snap) toPlayer([image](KXLivePlayer& p) { p.addSnapImage(image); });
}

KXLivePlayer::KXLivePlayer(KXDeviceGateway& gateway, QObject* parent)
    : QObject(parent), gateway_(gateway), core_(std::make_shared<Core>()) {
    QPointer<KXLivePlayer> self(this);
    core_->toPlayer = [self](std::function<void(KXLivePlayer&)> what) {
        platform::dispatchToMain(QCoreApplication::instance(), [self, what = std::move(what)] {
            if (self) what(*self);
        });
    };
    talkTimer_ = new QTimer(this);
    talkTimer_->setSingleShot(true);
    talkTimer_->setInterval(1000);
    connect(talkTimer_, &QTimer::timeout, this,
            [this] { core_->queue->async([core = core_] { core->openTalk(); }); });
    snapTimer_ = new QTimer(this);
    connect(snapTimer_, &QTimer::timeout, this, [this] { core_->needSnap = true; });
}

void KXLivePlayer::startAudioListen() {
    talkTimer_->stop();
    core_->queue->async([core = core_] { core->openListen(); });
}

void KXLivePlayer::stopAudioListen() {
    core_->queue->async([core = core_] { core->closeListen(); });
}

void KXLivePlayer::startAudioTalk() {
    talkTimer_->start();
}

void KXLivePlayer::stopAudioTalk() {
    talkTimer_->stop();
    core_->queue->async([core = core_] {
        if (!core->talking && !core->talkChannel.isOpen()) return;
        const int code = core->closeTalk();
        core->toPlayer([code](KXLivePlayer& p) { emit p.talkChanged(false, code); });
    });
}

void KXLivePlayer::startRecord(const QString& folder, const QDateTime& now) {
    const QString name = device_ ? device_->name : QString();
    const QString sn = device_ ? device_->sn : QString();
    core_->queue->async([core = core_, folder, now, name, sn] {
        if (core->recording) return;
        const QString path = reserveLocalRecordingPath(folder, now, name);
        KXRecordingDescription d;
        d.fileName = path;
        d.videoFormat = core->videoAnswer.encoding;
        d.fps = core->videoAnswer.fps;
        d.width = core->videoAnswer.width;
        d.height = core->videoAnswer.height;
        if (core->listening) {
            d.audioFormat = core->audioAnswer.audioType;
            d.audioChannels = core->audioAnswer.audioChannels;
            d.audioSampleRate = core->audioAnswer.sampleRate;
        }
        d.deviceSn = sn;
        d.deviceName = core->description.name;
        int code = core->playing ? 0 : api_not_playing;
        if (code == 0 && path.isEmpty()) code = api_no_file_name;
        {
            std::lock_guard guard(core->recordLock);
            if (code == 0) code = core->writer.start(d);
            if (code == 0) {
                core->recordPath = path;
                core->recordSeconds = 0;
                core->recording = true;
            }
        }
        // The name stays free for the next recording when this one could not start.
        if (code != 0) QFile::remove(path);
        // The file begins at a key frame.
        if (code == 0 && core->stream.isOpen()) (void)core->stream.requestKeyFrame();
        core->toPlayer([ok = code == 0, path, code](KXLivePlayer& p) {
            emit p.recordChanged(ok, path, code);
        });
    });
}

void KXLivePlayer::stopRecord() {
    core_->queue->async([core = core_] { core->closeRecord(); });
}

void KXLivePlayer::startTakePhoto() {
    core_->needPhoto = true;
    // The shutter's sound, as the phone's camera makes it.
    const QString sound = platform::Bundle::mainBundle().pathForResource(QStringLiteral("snapshot"),
                                                                         QStringLiteral("caf"));
    if (const auto id = platform::systemSounds::create(sound)) {
        platform::systemSounds::play(id);
        platform::systemSounds::dispose(id);  // the sound plays on from what was read
    }
}

bool KXLivePlayer::startSnap(int count, std::chrono::milliseconds interval) {
    if (!isPlaying() || count <= 0) return false;
    // Each series collects its own pictures.
    snapImages_.clear();
    snapCount_ = count;
    snaping_ = true;
    snapTimer_->start(int(std::max<qint64>(1, interval.count())));
    core_->needSnap = true;
    return true;
}

void KXLivePlayer::stopSnap() {
    core_->needSnap = false;
    snapTimer_->stop();
}

void KXLivePlayer::addSnapImage(const QImage& image) {
    if (!snaping_) return;
    snapImages_.append(image);
    if (snapImages_.size() < snapCount_) return;
    snaping_ = false;
    stopSnap();
    const QList<QImage> images = snapImages_;
    snapImages_.clear();
    emit snapFinished(images);
}

void KXLivePlayer::moveCamera(int ninth) {
    const QList<int> codes = touchDirection(ninth);
    if (codes.isEmpty()) return;
    core_->queue->async([core = core_, codes] {
        for (const int code : codes)
            if (core->session.isOpen())
                (void)core->session.ptzControl(core->channel, code, kPtzSpeed);
    });
}

void KXLivePlayer::startAlarm() {
    core_->queue->async([core = core_] {
        const int code = core->session.isOpen() ? core->session.setAlarm(0) : api_not_playing;
        core->toPlayer([code](KXLivePlayer& p) { emit p.alarmRequestFinished(true, code); });
    });
}

void KXLivePlayer::startDisAlarm() {
    core_->queue->async([core = core_] {
        const int code = core->session.isOpen() ? core->session.resetAlarm(0) : api_not_playing;
        core->toPlayer([code](KXLivePlayer& p) { emit p.alarmRequestFinished(false, code); });
    });
}

bool KXLivePlayer::isListening() const {
    return core_->listening;
}
bool KXLivePlayer::isTalking() const {
    return core_->talking;
}
bool KXLivePlayer::isRecording() const {
    return core_->recording;
}

void KXLivePlayer::setAudioDevices(std::shared_ptr<platform::AudioDevice> output,
                                   std::shared_ptr<platform::AudioDevice> input) {
    core_->queue->async([core = core_, output, input] {
        core->audioOut = output;
        core->audioIn = input;
    });
}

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
    core_->behindPictureMs = std::max<qint64>(0, timing.behindPictureInterval.count());
    talkTimer_->setInterval(int(std::max<qint64>(0, timing.talkDelay.count())));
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
    const quint64 start = ++core_->asked;
    core_->lastStart = start;
    core_->connecting = start;
    QPointer<KXLivePlayer> self(this);
    auto emitOnMain = [self](std::function<void(KXLivePlayer&)> what) {
        platform::dispatchToMain(QCoreApplication::instance(), [self, what = std::move(what)] {
            if (self) what(*self);
        });
    };
    const std::shared_ptr<const KXDeviceInfo> device =
        device_ ? device_ : std::make_shared<const KXDeviceInfo>();
    core_->queue->async([core = core_, device, streamType = codeStream_, emitOnMain, start] {
        emitOnMain([](KXLivePlayer& p) { emit p.connectStateChanged(true, false); });
        core->teardown();  // a restart without a stop: the earlier stream goes first
        const bool connected =
            !core->overtaken(start) && core->connectDevice(*device, streamType, start);
        core->photo = connected;
        core->record = connected;
        bool armed = false;
        QString failure = core->probeCapabilities(armed);
        emitOnMain([armed](KXLivePlayer& p) { emit p.alarmState(armed); });
        if (failure.isEmpty() && !core->playing) failure = livePlayerFailureText();
        if (!failure.isEmpty() && core->playing) core->teardown();  // no record of channel 0
        core->sdhd = core->playing.load();
        if (!core->playing) {
            // A failed start ends its connecting: pages waiting for their panes go on.
            core->endConnecting(start);
            core->photo = core->record = false;
            qCInfo(kxVideoLog) << "live video of" << device->sn << "did not start";
        }
        const bool playing = core->playing;
        // When a start was asked again meanwhile, only that later start's outcome reaches the
        // cover: this one's failure would show "加载失败" over a start still connecting.
        const bool reports = core->lastStart == start;
        emitOnMain([playing, failure, reports](KXLivePlayer& p) {
            if (reports) {
                emit p.startFinished(playing, playing ? QString() : failure);
                emit p.updateInfo(true);
            }
            emit p.connectStateChanged(false, true);
        });
    });
}

void KXLivePlayer::stopVideoPlay() {
    core_->playing = false;
    core_->out = true;
    // Nothing is under way once stopped, also when the start had not had its first frame yet.
    core_->lastStop = ++core_->asked;
    core_->connecting = 0;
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
    return core_->connecting != 0;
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
