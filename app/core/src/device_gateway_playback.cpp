/*
 * Finds recordings on a device and plays them back, either from the device or from a local file. A
 * KXRecordSession logs in and lists the records; KXRemotePlayback opens one of them by file name
 * on that session, while KXLocalPlayback needs only a path. Both players deliver frames through a
 * Relay whose address the interface holds, so the Relay is filled before frames can start and
 * outlives the close. A null handle means not open, and opening again closes the former one first.
 */
#include "core/device_gateway_playback.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstring>

#include "api/audio_calls.h"
#include "api/local_playback_calls.h"
#include "api/playback_calls.h"
#include "api/record_query_calls.h"
#include "api/session_calls.h"
#include "device_gateway_login.h"

namespace kx::app {

namespace {

// Copies `text` into a fixed field with its terminating zero; false when it does not fit.
template <size_t N>
bool copyField(char (&field)[N], const QByteArray& text) {
    // One byte is kept for the zero: a field of 20 takes 19 bytes and refuses 20. Refusing rather
    // than cutting matters, since a cut time or file name would mean something else.
    if (size_t(text.size()) >= N) return false;
    std::memset(field, 0, N);
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

}  // namespace

KXRecordSession::~KXRecordSession() {
    logout();
}

int KXRecordSession::login(const KXDeviceLogin& device) {
    // Logged out first, so a failed login leaves no session from the previous device.
    logout();
    void* handle = nullptr;
    const int code = callDeviceLogin(device, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

// Runs one query and copies its records into `out`. The results are reset before the first check,
// so after an error the caller sees an empty list and `incomplete` false.
int KXRecordSession::queryRecords(int channel, const QString& start, const QString& end,
                                  QList<KXDeviceRecordEntry>& out, bool* incomplete) {
    out.clear();
    if (incomplete) *incomplete = false;
    if (!handle_) return api_err_invalid_argument;
    _RECORD_QUERY_PARAM param{};
    param.channel = channel;
    param.record_type = 7;
    param.search_mode = 1;
    if (!copyField(param.start_time, start.toUtf8()) || !copyField(param.end_time, end.toUtf8()))
        return api_err_invalid_argument;
    void* list = nullptr;
    // On failure there is no list to free; from here on every path reaches pu_free_records.
    if (const int code = pu_query_records(handle_, &param, &list)) return code;
    int cut = 0;
    // When the flag itself cannot be read, `incomplete` stays false and the records are still
    // returned.
    if (incomplete && pu_records_incomplete(list, &cut) == 0) *incomplete = cut != 0;
    _RECORD_FILE_INFO file{};
    // The size is tested first, so once `out` holds kMaxEntries no further record is fetched.
    while (out.size() < kMaxEntries && pu_next_record(list, &file) == 0) {
        KXDeviceRecordEntry entry;
        entry.startTime = fixedFieldText(file.start_time);
        entry.endTime = fixedFieldText(file.end_time);
        entry.fileName = fixedFieldText(file.file_name);
        entry.recordType = file.record_type;
        out.append(entry);
        // Zeroed for the next record, so that no text of this one can remain in a field the next
        // call does not fill.
        file = {};
    }
    (void)pu_free_records(list);
    return 0;
}

void KXRecordSession::logout() {
    if (!handle_) return;
    (void)pu_logout(handle_);
    handle_ = nullptr;
}

struct KXRemotePlayback::Relay {
    KXPlaybackFrameCallback callback = nullptr;
    void* user = nullptr;

    static void onFrame(void* self, unsigned char end, _FRAME_DATA* frame, int status) {
        auto* relay = static_cast<Relay*>(self);
        // The end mark is tested before status and frame, so those two are ignored when playback
        // is over and the callback gets a plain end.
        if (end) {
            relay->callback(relay->user, true, nullptr, 0);
            return;
        }
        if (status != 0 || frame == nullptr) {
            relay->callback(relay->user, false, nullptr,
                            status != 0 ? status : api_err_invalid_argument);
            return;
        }
        KXStreamFrame f;
        f.data = static_cast<const uint8_t*>(frame->data);
        // A length above INT32_MAX would become negative as an int, so it is passed on as 0.
        f.length = frame->length > uint32_t(INT32_MAX) ? 0 : int(frame->length);
        f.frameType = frame->info.frame_type;
        f.timestamp = frame->info.timestamp;
        relay->callback(relay->user, false, &f, 0);
    }
};

KXRemotePlayback::KXRemotePlayback() : relay_(std::make_unique<Relay>()) {}

KXRemotePlayback::~KXRemotePlayback() {
    stopAndClose();
}

// Opens the recording and starts it in one step, so a successful return means frames are on their
// way. `answer` is written only on success.
int KXRemotePlayback::open(KXRecordSession& session, int channel, const QString& fileName,
                           quint64 playTime, KXPlaybackFrameCallback callback, void* user,
                           KXPlaybackAnswer& answer) {
    stopAndClose();
    if (!session.handle_ || !callback) return api_err_invalid_argument;
    // Set before the Relay is handed over, because onFrame calls `callback` without a null test.
    relay_->callback = callback;
    relay_->user = user;
    _OPEN_PLAYBACK_PARAM param{};
    param.channel = channel;
    param.play_mode = 1;
    if (!copyField(param.file_name, fileName.toUtf8())) return api_err_invalid_argument;
    param.play_time = playTime;
    param.frame_fn = &Relay::onFrame;
    param.user = relay_.get();
    _PLAYBACK_RES res{};
    void* handle = nullptr;
    const int code = pu_open_playback(session.handle_, &param, &res, &handle);
    if (code != 0) return code;
    handle_ = handle;
    // The start comes before `answer` is filled, so the callback should not count on finding the
    // format there for its first frames.
    const int started = pu_start_playback(handle_);
    if (started != 0) {
        (void)pu_close_playback(handle_);
        // Closed and cleared here, so stopAndClose() later has nothing to stop or close a second
        // time.
        handle_ = nullptr;
        return started;
    }
    answer.videoFormat = int(res.video_format);
    answer.fps = int(res.fps);
    answer.width = int(res.width);
    answer.height = int(res.height);
    answer.audioFormat = res.audio_format;
    answer.audioChannels = int(res.audio_channels);
    answer.sampleRate = int(res.sample_rate);
    answer.duration = res.duration;
    return 0;
}

// A handle held here has been started, because open() closes the ones that fail to start, so the
// stop needs no started mark.
void KXRemotePlayback::stopAndClose() {
    if (!handle_) return;
    (void)pu_stop_playback(handle_);
    (void)pu_close_playback(handle_);
    handle_ = nullptr;
}

struct KXLocalPlayback::Relay {
    KXLocalFrameCallback callback = nullptr;
    void* user = nullptr;

    static void onFrame(void* self, _PLAYBACK_FRAME* frame) {
        auto* relay = static_cast<Relay*>(self);
        // Without a frame there is nothing to report, as this callback has no status to carry an
        // error.
        if (!frame || !relay->callback) return;
        KXLocalFrame f;
        f.type = frame->type;
        f.length = frame->length < 0 ? 0 : frame->length;
        f.timeMs = frame->time_ms;
        f.data = reinterpret_cast<const uint8_t*>(frame->data);
        // Together with the line for negative lengths this keeps one rule for the receiver: a
        // length above 0 comes with a data pointer.
        if (!f.data) f.length = 0;
        relay->callback(relay->user, &f);
    }
};

KXLocalPlayback::KXLocalPlayback() : relay_(std::make_unique<Relay>()) {}

KXLocalPlayback::~KXLocalPlayback() {
    stopAndClose();
}

// Opens a file and reads its description without playing it, so the caller can set up from `info`
// before start().
int KXLocalPlayback::open(const QString& path, KXLocalRecordInfo& info) {
    stopAndClose();
    // The record goes both ways: it takes the path in, and the interface fills in the format
    // fields that are copied to `info` below.
    _LOCAL_RECORD_PARAM io{};
    if (path.isEmpty() || !copyField(io.file_name, path.toUtf8())) return api_err_invalid_argument;
    void* handle = nullptr;
    const int code = local_playback_open(&io, &handle, local_playback_push_mode);
    if (code != 0) return code;
    handle_ = handle;
    info.timeCostMs = io.time_cost;
    info.videoFormat = io.video_fmt;
    info.width = int(io.video_width);
    info.height = int(io.video_height);
    info.audioFormat = io.audio_fmt;
    info.audioChannels = int(io.audio_channel);
    info.audioSample = int(io.audio_sample);
    return 0;
}

int KXLocalPlayback::start(KXLocalFrameCallback callback, void* user) {
    if (!handle_ || !callback) return api_err_invalid_argument;
    relay_->callback = callback;
    relay_->user = user;
    // Registered before the start so that the first frames already have a receiver. If this fails
    // the file stays open, and start() can be called again.
    const int code = local_playback_set_callback(handle_, &Relay::onFrame, relay_.get());
    if (code != 0) return code;
    return local_playback_start(handle_);
}

void KXLocalPlayback::stopAndClose() {
    if (!handle_) return;
    (void)local_playback_stop(handle_);
    (void)local_playback_close(handle_);
    handle_ = nullptr;
}

}  // namespace kx::app
