/*
 * Plays a recording from a local file or from a device. Frame callbacks put video into one ring,
 * which a display thread drains, decodes and draws to the sink; audio is decoded and queued inside
 * the callback itself. Opening, seeking and stopping run as tasks on the core's queue, and their
 * results return to the main thread, where each step checks that the player still exists. The
 * tasks and main-thread steps share ownership of the core, so it can outlive the player.
 */
#include "video/record_player.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/device_gateway_live.h"
#include "core/device_gateway_playback.h"
#include "platform/dispatch.h"
#include "video/audio_player.h"
#include "video/cyscle_buffer.h"
#include "video/i420_packing.h"
#include "video/live_player.h"
#include "video/video_log.h"

namespace kx::app {

// playAudio sizes its output buffer from decodeBytes, and startAudio takes the channel count and
// one of the two priming sizes. A number not listed returns the struct as its own definition
// leaves it.
KXRecordAudioFormat recordAudioFormat(int format) {
    KXRecordAudioFormat f;
    switch (format) {
        case 0:
            f = {320, 320, 320, 1};
            break;
        case 1:
            f = {0, 200, 200, 1};
            break;
        case 2:
            f = {320, 200, 200, 1};
            break;
        case 3:
            f = {0, 200, 320, 1};
            break;
        case 4:
            f = {4096, 320, 320, 2};
            break;
        case 5:
        case 6:
            f = {640, 160, 160, 1};
            break;
        default:
            break;
    }
    return f;
}

namespace {

// Types 0 and 1 are taken as video before this is asked. Types such as 3, 4 and 9 match neither
// test, so their frames are ignored.
bool isLocalAudio(int type) {
    return type == 2 || (type >= 5 && type <= 8) || (type >= 10 && type <= 12);
}
// Unlike the local test this one leaves out type 2, so a remote frame of type 2 is dropped.
bool isRemoteAudio(int type) {
    return (type >= 5 && type <= 8) || (type >= 10 && type <= 12);
}

}  // namespace

struct KXRecordPlayer::Core {
    QString localFolder;
    KXRecordPlayerTiming timing;
    std::shared_ptr<platform::AudioDevice> audioDevice;

    // Read by the main thread only: the owner while it lives.
    KXRecordPlayer* owner = nullptr;

    KXRecordObject record;
    KXRecordSession* session = nullptr;  // the record's, held by `record`
    KXLocalPlayback local;
    KXRemotePlayback remote;
    KXVideoDecoder decoder;
    KXAudioCodec audioCodec;
    int audioFormat = -1;
    std::unique_ptr<KXAudioPlayer> audioPlayer;
    std::mutex audioLock;  // the audio codec and player against the frame callbacks

    std::mutex videoLock;  // the ring and the decoder
    std::unique_ptr<KXCyscleBuffer> ring;

    // Held for the whole of a draw, so changing the sink waits until a draw in progress has
    // returned.
    std::mutex sinkLock;
    KXVideoSink* sink = nullptr;

    std::thread display;
    std::atomic<bool> playing{false};
    // Stays true until the join has returned, so it can still be true after `playing` has gone
    // false.
    std::atomic<bool> displayRunning{false};
    // Set only by a remote open. A seek during local playback therefore finds it false and reopens
    // nothing.
    std::atomic<bool> remoteOpen{false};
    std::atomic<bool> sliding{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> closing{false};
    std::atomic<int> total{0};
    std::atomic<int> current{0};
    // Kept across a seek, so positions after the reopen are still counted from the first video
    // frame's stamp.
    std::atomic<bool> haveBase{false};
    std::atomic<qint32> baseTimeStamp{0};
    std::atomic<quint64> displayed{0};
    std::atomic<bool> positionQueued{false};

    std::mutex pauseLock;
    std::condition_variable pauseWake;

    // A seek waiting for its reopen: the steps that come meanwhile (a wheel's notches, a held
    // key) move its target, so one reopen follows them all.
    std::mutex seekLock;
    bool seekWaiting = false;  // under seekLock
    quint64 seekTarget = 0;    // under seekLock

    // Declared last: its tasks hold the core.
    std::unique_ptr<platform::SerialQueue> queue;

    // Destroying a std::thread that is still joinable ends the program, so the display thread has
    // to be joined before the members go.
    ~Core() { stopSequence(); }

    // The position as a main-thread step, one queued at a time.
    void postPosition(const std::shared_ptr<Core>& self) {
        if (positionQueued.exchange(true)) return;
        platform::dispatchToMain(qApp, [self] {
            // Cleared before the position is read: a frame that arrives during onPosition can then
            // queue another step, and its position is not lost.
            self->positionQueued = false;
            if (self->owner) self->owner->onPosition();
        });
    }
    // The owner is checked when the step runs, not when it is posted, so a signal still queued
    // when the player is destroyed is dropped.
    void postToOwner(const std::shared_ptr<Core>& self, void (KXRecordPlayer::*signal)()) {
        platform::dispatchToMain(qApp, [self, signal] {
            if (self->owner) emit(self->owner->*signal)();
        });
    }

    // The frame callbacks receive only a raw pointer. Locking this gives them a shared hold for
    // what they post, and it fails once the last owner has let go, so a frame arriving during
    // destruction is ignored.
    std::weak_ptr<Core> weakSelf;

    static void onLocalFrame(void* user, const KXLocalFrame* frame) {
        auto* core = static_cast<Core*>(user);
        auto self = core->weakSelf.lock();
        if (!self) return;
        // Type, length and time all 0 with no data form the end mark. Raising the position to the
        // length makes onPosition take its end branch.
        if (frame->type == 0 && frame->length == 0 && frame->timeMs == 0 && !frame->data) {
            // The end of the file: the position has reached the length.
            core->current = core->total.load();
            core->postPosition(self);
            return;
        }
        if (frame->type == 0 || frame->type == 1) {
            {
                std::lock_guard guard(core->videoLock);
                // Milliseconds become whole seconds, rounded down: 12999 gives 12.
                core->current = qint32(quint32(frame->timeMs)) / 1000;
                if (core->ring) (void)core->ring->enqueue(frame->data, frame->length, frame->type);
            }
            core->postPosition(self);
        } else if (isLocalAudio(frame->type)) {
            core->playAudio(frame->data, frame->length);
        }
    }

    static void onRemoteFrame(void* user, bool end, const KXStreamFrame* frame, int status) {
        auto* core = static_cast<Core*>(user);
        auto self = core->weakSelf.lock();
        if (!self) return;
        if (end) {
            // The exchange lets one deviceEnded through for each start, however often the end is
            // reported.
            if (!core->ended.exchange(true)) core->postToOwner(self, &KXRecordPlayer::deviceEnded);
            return;
        }
        if (status != 0 || !frame) return;
        if (frame->frameType == 0 || frame->frameType == 1) {
            const auto stamp = qint32(quint32(frame->timestamp));
            if (!core->haveBase.exchange(true)) core->baseTimeStamp = stamp;
            // The unsigned subtraction survives a wrap of the 32-bit stamp: with a base of
            // 4294967000 and a stamp of 704 the difference is 1000, so the position is 1 second.
            core->current = qint32(quint32(stamp) - quint32(core->baseTimeStamp.load())) / 1000;
            {
                std::lock_guard guard(core->videoLock);
                if (core->ring) (void)core->ring->enqueue(frame->data, frame->length, 0);
            }
            core->postPosition(self);
        } else if (isRemoteAudio(frame->frameType)) {
            core->playAudio(frame->data, frame->length);
        }
    }

    void playAudio(const uint8_t* data, int length) {
        if (!data || length <= 0) return;
        // Held through decode and enqueue, so stopSequence cannot destroy the codec or empty the
        // player halfway through a frame.
        std::lock_guard guard(audioLock);
        const auto format = recordAudioFormat(audioFormat);
        if (format.decodeBytes <= 0) return;  // a format without a decode buffer: dropped
        std::vector<uint8_t> pcm(size_t(format.decodeBytes), 0);
        int out = format.decodeBytes;
        if (audioCodec.decode(data, length, pcm.data(), out, 8000) != 0) return;
        // The decoder reports its size through `out`. The clamp keeps that within the buffer, so
        // the enqueue below cannot read past its end.
        out = std::clamp(out, 0, format.decodeBytes);
        if (audioPlayer && out > 0) (void)audioPlayer->enqueueData(pcm.data(), out);
    }

    // The ring is kept across a seek. joinDisplay has woken it by then, so it is rearmed before
    // the next display thread waits on it.
    void ensureRing() {
        std::lock_guard guard(videoLock);
        if (!ring) ring = std::make_unique<KXCyscleBuffer>(kRingSlots, kRingSlotBytes);
        ring->rearm();
    }

    void startAudio(int format, int sampleRate, bool localFile) {
        std::lock_guard guard(audioLock);
        // A reopen after a seek comes through here again and keeps the audio player that is
        // already there.
        if (audioPlayer) return;
        audioFormat = format;
        if (!audioCodec.isOpen()) (void)audioCodec.create(format);
        const auto f = recordAudioFormat(format);
        if (sampleRate <= 0 || sampleRate > 192000) return;  // no sound rather than noise
        audioPlayer = std::make_unique<KXAudioPlayer>(16, sampleRate, f.channels, audioDevice);
        audioPlayer->startWithEmptyDataSize(localFile ? f.primingLocal : f.primingRemote);
        audioPlayer->start();
    }

    void startDisplay() {
        // Both flags go up before the thread exists, because the loop tests `playing` first and
        // would leave at once if it were still false.
        playing = true;
        displayRunning = true;
        display = std::thread([this] { displayLoop(); });
    }

    // Lowers the flag first, then wakes the ring so that a waiting loop sees it. Call this without
    // videoLock or sinkLock held: the loop takes both before it ends, and the join would never
    // return.
    void joinDisplay() {
        playing = false;
        {
            std::lock_guard guard(videoLock);
            if (ring) ring->wake();
        }
        if (display.joinable()) display.join();
        displayRunning = false;
    }

    void displayLoop() {
        std::vector<uint8_t> frame;
        std::vector<uint8_t> packed;
        KXDecodedPicture picture;
        while (playing) {
            KXCyscleBuffer* r = nullptr;
            {
                std::lock_guard guard(videoLock);
                // Only the pointer is fetched under the lock, so callbacks can enqueue while this
                // thread waits. It stays valid because stopSequence frees the ring after joining
                // this thread.
                r = ring.get();
            }
            // A timeout is no error: the loop goes round and tests `playing` again.
            if (!r || !r->waitForEntry(timing.ringWait)) continue;
            bool decoded = false;
            int width = 0, height = 0;
            {
                std::lock_guard guard(videoLock);
                qint64 length = 0;
                const uint8_t* data = ring ? ring->dequeue(&length) : nullptr;
                if (data && length > 0 && length <= INT32_MAX) {
                    decoded = decoder.decode(data, int(length), picture) == 0;
                    if (decoded) {
                        const auto planes = picture.planes();
                        width = planes.width;
                        height = planes.height;
                        // The planes belong to the picture, so they are packed into a separate
                        // buffer before the picture is released. That also lets the draw below run
                        // without videoLock.
                        decoded = packI420(planes, packed) > 0;
                    }
                    picture.release();
                }
            }
            if (!decoded || !playing) continue;
            {
                std::lock_guard guard(sinkLock);
                // Only draws the sink accepts are counted; without a sink, frames are still taken
                // from the ring and decoded.
                if (sink &&
                    sink->displayYUV420pData(packed.data(), qint64(packed.size()), width, height))
                    ++displayed;
            }
            std::unique_lock wait(pauseLock);
            // Spaces the draws by drawPause; the wait ends early when `playing` goes false and
            // pauseWake is notified.
            pauseWake.wait_for(wait, timing.drawPause, [&] { return !playing.load(); });
        }
        // Runs each time the loop ends, so a seek also clears the picture before the reopened
        // stream draws.
        std::lock_guard guard(sinkLock);
        if (sink) sink->clearFrame();
    }

    // Any false return leaves the cleanup to start, which runs stopSequence and so also ends a
    // display thread already running here.
    bool startLocal(const std::shared_ptr<Core>& self) {
        KXLocalRecordInfo info;
        const QString path = localFolder + QLatin1Char('/') + record.fileName;
        // The slash test comes first, so a name such as "a/b" is refused without an attempt to
        // open it.
        if (record.fileName.contains(QLatin1Char('/')) || local.open(path, info) != 0) return false;
        current = 0;
        total = qint32(quint32(info.timeCostMs)) / 1000;
        ensureRing();
        if (!decoder.isOpen()) (void)decoder.open();
        startAudio(info.audioFormat, info.audioSample, true);
        // The values are copied now, so lengthKnown reports the opening position even if frames
        // move it before the main thread runs this.
        platform::dispatchToMain(qApp, [self, c = current.load(), t = total.load()] {
            if (self->owner) emit self->owner->lengthKnown(c, t);
        });
        startDisplay();
        if (local.start(&Core::onLocalFrame, this) != 0) return false;
        return true;
    }

    // Waits the pause before a remote open; false when the player is going away meanwhile.
    bool pauseBeforeOpen() {
        if (timing.openPauseBegins) timing.openPauseBegins(timing.openDelay);
        std::unique_lock wait(pauseLock);
        // wait_for returns the predicate's last value: true means closing, hence the negation. If
        // closing is already set, it returns without waiting.
        return !pauseWake.wait_for(wait, timing.openDelay, [&] { return closing.load(); });
    }

    // Each step runs only if the one before it succeeded: no session means no pause, and closing
    // during the pause means no open.
    bool openRemote(const std::shared_ptr<Core>& self, quint64 playTime) {
        return session && pauseBeforeOpen() && openRemoteNow(self, playTime);
    }

    // The seek that waits for its reopen, if any, ends: its target is the last step's second.
    quint64 takeSeekTarget() {
        std::lock_guard guard(seekLock);
        seekWaiting = false;
        return seekTarget;
    }

    // Does not start the display thread; the caller does that once this returns true. On a reopen
    // the old source and display thread must already be gone.
    bool openRemoteNow(const std::shared_ptr<Core>& self, quint64 playTime) {
        // The ring and the decoder are ready before the first frame can come: a key frame
        // dropped at the start would leave nothing to decode until the next one.
        ensureRing();
        if (!decoder.isOpen()) (void)decoder.open();
        KXPlaybackAnswer answer;
        if (remote.open(*session, int(record.channelId), record.fileName, playTime,
                        &Core::onRemoteFrame, this, answer) != 0)
            return false;
        remoteOpen = true;
        current = int(playTime);
        // onPosition treats a position at or past the length as the end, so a length of 0 would
        // finish playback on the first frame. For type 2 a missing duration is replaced by
        // kRecorderLength and a large one is capped to fit an int.
        if (record.recordType == 2)
            total = answer.duration > 0 ? int(qMin<quint64>(answer.duration, INT32_MAX))
                                        : kRecorderLength;
        else
            total = qint32(quint32(answer.duration));
        startAudio(answer.audioFormat, answer.sampleRate, false);
        platform::dispatchToMain(qApp, [self, c = current.load(), t = total.load()] {
            if (self->owner) emit self->owner->lengthKnown(c, t);
        });
        return true;
    }

    // Also runs after a failed start and again from the destructor, so it has to cope with parts
    // that were never created or are already gone.
    void stopSequence() {
        playing = false;
        pauseWake.notify_all();
        // The sources first: no frame callback runs once they have stopped.
        local.stopAndClose();
        remote.stopAndClose();
        remoteOpen = false;
        // The display thread uses the ring and the decoder, so it must end before they are
        // released below.
        joinDisplay();
        {
            std::lock_guard guard(videoLock);
            if (ring) ring->reset();
            ring.reset();
            decoder.close();
        }
        std::lock_guard guard(audioLock);
        if (audioPlayer) {
            audioPlayer->stop();
            audioPlayer->resetAudioData();
        }
        audioCodec.destroy();
    }
};

KXRecordPlayer::KXRecordPlayer(QString localFolder, QObject* parent)
    : QObject(parent), core_(std::make_shared<Core>()) {
    core_->localFolder = std::move(localFolder);
    core_->owner = this;
    // Can only be set once make_shared has returned, and must be set before any source starts, or
    // the callbacks would drop every frame.
    core_->weakSelf = core_;
    core_->queue = std::make_unique<platform::SerialQueue>(QStringLiteral("playQueue"));
}

KXRecordPlayer::~KXRecordPlayer() {
    // Cleared first, so main-thread steps still queued find no owner and do nothing.
    core_->owner = nullptr;
    setVideoSink(nullptr);
    // Set before the notify: a waiting open tests this flag on waking and would otherwise go back
    // to sleep for the rest of its pause.
    core_->closing = true;
    core_->pauseWake.notify_all();
    auto core = core_;
    core_->queue->async([core] { core->stopSequence(); });
    core_->queue.reset();
}

// The queue's tasks and the display thread read the timing without a lock, so set it before start.
void KXRecordPlayer::setTiming(const KXRecordPlayerTiming& timing) {
    core_->timing = timing;
}

// Read when startAudio creates the audio player; a device set later does not change a player that
// exists.
void KXRecordPlayer::setAudioDevice(std::shared_ptr<platform::AudioDevice> device) {
    core_->audioDevice = std::move(device);
}

// May block for the length of one draw. Once it returns, the previous sink is no longer called, so
// its owner may destroy it.
void KXRecordPlayer::setVideoSink(KXVideoSink* sink) {
    std::lock_guard guard(core_->sinkLock);
    core_->sink = sink;
}

void KXRecordPlayer::start(const KXRecordObject& record) {
    auto core = core_;
    core->queue->async([core, record] {
        core->record = record;
        core->session = record.userId.get();
        core->ended = false;
        bool ok = false;
        // Type 0 is played from the local folder, types 1 and 2 from the device. Any other type
        // leaves `ok` false and ends in startFailed.
        if (record.recordType == 0)
            ok = core->startLocal(core);
        else if (record.recordType == 1 || record.recordType == 2)
            ok = core->openRemote(core, 0) && (core->startDisplay(), true);
        if (!ok) {
            core->stopSequence();
            core->postToOwner(core, &KXRecordPlayer::startFailed);
        }
    });
}

// Steps that come close together share one reopen: with 30, 31 and 32 arriving before the pause
// ends, the first queues a task, the other two only move the target, and the stream opens once at
// 32. A negative second counts as 0.
void KXRecordPlayer::seek(qint64 second) {
    auto core = core_;
    const quint64 playTime = second < 0 ? 0 : quint64(second);
    // Moved at once, so currentPlayTime shows the target before the stream has reopened.
    core->current = int(qMin<quint64>(playTime, INT32_MAX));
    {
        std::lock_guard guard(core->seekLock);
        core->seekTarget = playTime;
        if (core->seekWaiting) return;  // the waiting seek reopens at this second instead
        core->seekWaiting = true;
    }
    core->queue->async([core] {
        // The waiting mark is cleared on this path too; if it stayed set, later seeks would return
        // early and never queue a task.
        if (!core->remoteOpen || core->closing) {
            (void)core->takeSeekTarget();
            return;
        }
        core->remote.stopAndClose();
        core->remoteOpen = false;
        // One display thread at a time drains the ring: the old one ends before the new starts.
        core->joinDisplay();
        const bool paused = core->session && core->pauseBeforeOpen();
        // Taken after the pause, which the steps coming meanwhile only move the target of.
        const quint64 target = core->takeSeekTarget();
        // From here on a new step finds no waiting seek and queues a task of its own.
        const bool ok = paused && core->openRemoteNow(core, target);
        if (ok) core->startDisplay();
        platform::dispatchToMain(qApp, [core, ok] {
            if (core->owner) emit core->owner->seekFinished(ok);
        });
    });
}

// While set, onPosition returns at once, so neither position changes nor the end are reported;
// frames keep being decoded and drawn.
void KXRecordPlayer::setSliding(bool sliding) {
    core_->sliding = sliding;
}

bool KXRecordPlayer::isSliding() const {
    return core_->sliding;
}

// Returns before anything has stopped; stopFinished is posted after the sources are closed and the
// display thread is joined.
void KXRecordPlayer::stop() {
    auto core = core_;
    core->queue->async([core] {
        core->stopSequence();
        core->postToOwner(core, &KXRecordPlayer::stopFinished);
    });
}

void KXRecordPlayer::onPosition() {
    if (core_->sliding) return;
    const int current = core_->current;
    const int total = core_->total;
    // A step queued before a stop can run after it; with both flags down it is ignored.
    if (!core_->playing && !core_->remoteOpen) return;
    // The position may overshoot: with a length of 60 and a position of 61, 60 is stored and
    // reported, then reachedEnd follows.
    if (current >= total) {
        core_->current = total;
        core_->playing = false;
        emit positionChanged(total);
        emit reachedEnd();
        stop();
        return;
    }
    emit positionChanged(current);
}

int KXRecordPlayer::totalPlayTime() const {
    return core_->total;
}
int KXRecordPlayer::currentPlayTime() const {
    return core_->current;
}
bool KXRecordPlayer::isPlaying() const {
    return core_->playing;
}
bool KXRecordPlayer::hasDisplayThread() const {
    return core_->displayRunning;
}
quint64 KXRecordPlayer::displayed() const {
    return core_->displayed;
}

}  // namespace kx::app
