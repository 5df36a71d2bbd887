/*
 * Runs the live side of a device over the call interface: log in, open video, audio or talk on
 * that session, decode what arrives and record it to a local file. Each class owns one opaque
 * handle, and null means not open; opening again first gives up the old handle, and the destructor
 * does the same. Frames come in through a Relay, which turns the interface's record into a
 * KXStreamFrame for the caller's callback, and the caller can pass that on to a decoder or the
 * recorder. Results are the interface's codes, with 0 for success.
 */
#include "core/device_gateway_live.h"

#include <QtGlobal>
#include <cstring>

#include "api/audio_calls.h"
#include "api/codec_calls.h"
#include "api/live_video_calls.h"
#include "api/local_record_calls.h"
#include "api/picture_calls.h"
#include "api/ptz_alarm_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "api/talk_calls.h"
#include "device_gateway_login.h"

namespace kx::app {

KXLiveSession::~KXLiveSession() {
    logout();
}

int KXLiveSession::login(const KXDeviceLogin& device) {
    // The old session goes first, so a failed login leaves the object logged out rather than on
    // the previous device.
    logout();
    void* handle = nullptr;
    const int code = callDeviceLogin(device, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

// Fills `out` from one device query. `out` is emptied first, so a failure leaves no details of an
// earlier device in it.
int KXLiveSession::describe(KXLiveDeviceDescription& out) {
    out = {};
    if (!handle_) return api_err_invalid_argument;
    _DEVICE_INFO info{};
    const int code = pu_get_device_info(handle_, &info);
    if (code != 0) return code;
    out.name = fixedFieldText(info.name, sizeof info.name);
    // This is the count as the device reports it; the `channels` list can be shorter, because it
    // is bounded below and ends at the first missing record.
    out.channelCount = info.channel_count;
    // The reported count is not used as an index limit until it is held to the size of the
    // record's array: a negative count gives 0 and one above k_device_info_max_channels gives that
    // maximum.
    const int count = qBound(0, int(info.channel_count), int(k_device_info_max_channels));
    for (int i = 0; i < count; ++i) {
        // The record is owned here until the second loop frees it. That loop walks the full count
        // again instead of ending at a gap, so records behind a missing one are still given back.
        _CHANNEL_CAPACITY* channel = info.channels[i];
        if (!channel) break;  // the records that follow a missing one are not the device's
        out.channels.append({channel->video, channel->listen, channel->talk, channel->ptz,
                             channel->audio_type, channel->sample_rate, channel->audio_channels});
    }
    // Every record handed out is the caller's: copied above, given back here, each time.
    for (int i = 0; i < count; ++i)
        if (info.channels[i]) (void)sdk_free(info.channels[i]);
    return 0;
}

int KXLiveSession::areaInfo(bool& armed) {
    if (!handle_) return api_err_invalid_argument;
    return pu_get_area_info(handle_, &armed);
}

int KXLiveSession::ptzControl(int channel, int direction, int speed) {
    if (!handle_) return api_err_invalid_argument;
    return pu_ptz_control(handle_, channel, direction, speed);
}

int KXLiveSession::setAlarm(int area) {
    if (!handle_) return api_err_invalid_argument;
    return pu_set_alarm(handle_, area, nullptr);
}

int KXLiveSession::resetAlarm(int area) {
    if (!handle_) return api_err_invalid_argument;
    return pu_reset_alarm(handle_, area, nullptr);
}

void KXLiveSession::logout() {
    if (!handle_) return;
    (void)pu_logout(handle_);
    // Cleared so that a second logout, or the destructor after an explicit one, does not log out
    // the same handle twice.
    handle_ = nullptr;
}

// What the device side's callback carries to the caller's.
struct KXLiveVideoStream::Relay {
    KXStreamFrameCallback callback = nullptr;
    void* user = nullptr;

    // Static because the interface takes a plain function and a pointer; `self` is the Relay that
    // open() put in `param.user`. The caller gets either a frame with status 0, or a null frame
    // with an error code.
    static void onFrame(void* self, _FRAME_DATA* frame, int status) {
        auto* relay = static_cast<Relay*>(self);
        if (status != 0 || frame == nullptr) {
            // A good status without a frame is still reported as an error, so the callback can
            // rely on having a frame whenever its status is 0.
            relay->callback(relay->user, nullptr, status != 0 ? status : api_err_invalid_argument);
            return;
        }
        KXStreamFrame f;
        // The bytes are not copied: `f` sits on this stack frame and points into the interface's
        // buffer, so a callback that needs them later should take its own copy.
        f.data = static_cast<const uint8_t*>(frame->data);
        // The length is unsigned here and int in KXStreamFrame. A length of 2147483648 would turn
        // negative, so anything above INT32_MAX is passed on as 0.
        f.length = frame->length > uint32_t(INT32_MAX) ? 0 : int(frame->length);
        f.frameType = frame->info.frame_type;
        f.timestamp = frame->info.timestamp;
        relay->callback(relay->user, &f, 0);
    }
};

// The Relay is a separate heap object, so the address given to the device side stays the same for
// as long as the stream object exists.
KXLiveVideoStream::KXLiveVideoStream() : relay_(std::make_unique<Relay>()) {}

KXLiveVideoStream::~KXLiveVideoStream() {
    // The destructor body runs before the members are destroyed, so the Relay still exists while
    // the stream is being stopped and closed.
    stopAndClose();
}

int KXLiveVideoStream::open(KXLiveSession& session, int channel, int streamType,
                            KXStreamFrameCallback callback, void* user) {
    // The previous stream is closed before the arguments are checked, so even a refused open()
    // ends it. It also has to come before the Relay is refilled, since the old stream reports
    // through the same Relay.
    stopAndClose();
    if (!session.handle_ || !callback || channel < 0) return api_err_invalid_argument;
    // Filled before pu_open_video receives the Relay, because onFrame calls `callback` without
    // testing it for null.
    relay_->callback = callback;
    relay_->user = user;
    _OPEN_VIDEO_PARAM param{};
    param.channel = uint32_t(channel);
    param.stream_type = uint32_t(streamType);
    param.video_type = 1;
    param.frame_fn = &Relay::onFrame;
    param.user = relay_.get();
    void* handle = nullptr;
    const int code = pu_open_video(session.handle_, &param, &handle);
    // On failure handle_ keeps the null that stopAndClose() left, so start() and the other calls
    // refuse to run.
    if (code == 0) handle_ = handle;
    return code;
}

int KXLiveVideoStream::start(KXVideoAnswer& answer) {
    if (!handle_) return api_err_invalid_argument;
    _OPEN_VIDEO_RES res{};
    // Marked started before the call: a stop must reach the device even when the answer is
    // late or lost.
    started_ = true;
    const int code = pu_start_video(handle_, &res);
    // `answer` is written only on success; after an error the caller's old values are still in it.
    if (code == 0) answer = {int(res.channel), res.encoding, res.width, res.height, res.fps};
    return code;
}

int KXLiveVideoStream::requestKeyFrame() {
    if (!handle_) return api_err_invalid_argument;
    return pu_send_stream_request(handle_);
}

void KXLiveVideoStream::stopAndClose() {
    if (!handle_) return;
    // An opened stream that was never started is only closed; the stop is sent just when start()
    // has been called, whatever that call returned.
    if (started_) (void)pu_stop_video(handle_);
    (void)pu_close_video(handle_);
    handle_ = nullptr;
    // Reset with the handle, so that the next open() does not inherit the mark and send a stop for
    // a stream that was not started.
    started_ = false;
}

KXDecodedPicture::~KXDecodedPicture() {
    release();
}

// Gives the decoded picture back and forgets its planes together: `planes_` holds pointers
// obtained from that picture, so they must not outlive the handle.
void KXDecodedPicture::release() {
    if (!handle_) return;
    (void)yuv_release(handle_);
    handle_ = nullptr;
    planes_ = {};
}

// Converts the picture to a bitmap, checks its header and copies the pixels into an image of its
// own, so the result stays valid after release(). Any failure on the way gives a null image.
QImage KXDecodedPicture::toImage() const {
    if (!handle_) return {};
    void* bitmap = nullptr;
    if (yuv_to_bitmap(handle_, BITMAP_FORMAT_RGB32, &bitmap) != 0 || !bitmap) return {};
    QImage image;
    void* header = nullptr;
    void* pixels = nullptr;
    uint32_t size = 0;
    if (bitmap_get_info_header(bitmap, &header) == 0 && header &&
        bitmap_get_image_data(bitmap, &size, &pixels) == 0 && pixels) {
        KX_BITMAPINFOHEADER_EX info{};
        // Copied into a local record instead of read through a cast, so the header's alignment
        // does not matter.
        std::memcpy(&info, header, sizeof info);
        const qint64 width = info.width;
        // Widened before the sign is changed, because the lowest 32-bit value has no positive
        // counterpart in 32 bits.
        const qint64 height = info.height < 0 ? -qint64(info.height) : qint64(info.height);
        // Four bytes a pixel with no row padding. At 1920 x 1080 a row is 7680 bytes, so the
        // bitmap must hold at least 8294400 bytes to pass the check below.
        const qint64 rowBytes = width * 4;
        // Rows of B, G, R, 0 bytes: the layout of a 32-bit image on this machine. A header
        // that promises more rows than the bitmap holds gives no image.
        if (info.bit_count == 32 && width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
            qint64(size) >= rowBytes * height) {
            image = QImage(int(width), int(height), QImage::Format_RGB32);
            const auto* from = static_cast<const uint8_t*>(pixels);
            // With a height of 1080, image row 0 is taken from stored row 1079 and row 1079 from
            // stored row 0; with -1080 the rows are taken in their stored order.
            for (qint64 row = 0; row < height; ++row) {
                // A positive height stores the rows bottom-up.
                const qint64 source = info.height < 0 ? row : height - 1 - row;
                // Copied row by row through scanLine(), which gives the right place for each row
                // of the image whatever order the source has.
                std::memcpy(image.scanLine(int(row)), from + source * rowBytes, size_t(rowBytes));
            }
        }
    }
    (void)bitmap_release(bitmap);
    return image;
}

KXVideoDecoder::~KXVideoDecoder() {
    close();
}

int KXVideoDecoder::open() {
    close();
    void* handle = nullptr;
    const int code = codec_video_open(1, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

// Decodes one frame into `picture`, replacing what it held. The old picture is released before any
// check, so after an error the caller has an empty picture and not the previous one.
int KXVideoDecoder::decode(const uint8_t* data, int length, KXDecodedPicture& picture) {
    picture.release();
    if (!handle_) return api_err_invalid_argument;
    void* handle = nullptr;
    const int code = codec_video_decode_frame(handle_, data, length, &handle);
    if (code != 0) return code;
    // Handed to `picture` before its planes are read, so the failure path below can free it with
    // release().
    picture.handle_ = handle;
    YUV_PICTURE p{};
    const int read = yuv_get_picture(handle, &p);
    // Rejects an empty picture, a missing y plane and sides above 16384, the same limit toImage()
    // uses. Within that limit the sizes convert to int without loss.
    if (read != 0 || p.width == 0 || p.height == 0 || !p.y || p.width > 16384 || p.height > 16384) {
        picture.release();
        // A failed read keeps its own code; a read that succeeded but gave unusable values is
        // reported as api_err_decode.
        return read != 0 ? read : api_err_decode;
    }
    // Only pointers and strides are stored, no pixels, so the planes can be used just until the
    // picture is released or decoded into again.
    picture.planes_ = {int(p.width),
                       int(p.height),
                       int(p.y_stride),
                       int(p.u_stride),
                       int(p.v_stride),
                       reinterpret_cast<const uint8_t*>(p.y),
                       reinterpret_cast<const uint8_t*>(p.u),
                       reinterpret_cast<const uint8_t*>(p.v)};
    return 0;
}

void KXVideoDecoder::close() {
    if (!handle_) return;
    (void)codec_video_close(handle_);
    handle_ = nullptr;
}

KXAudioCodec::~KXAudioCodec() {
    destroy();
}

int KXAudioCodec::create(int type) {
    // The old codec is destroyed first, so a failed create() leaves none rather than one of the
    // former type.
    destroy();
    void* handle = nullptr;
    const int code = codec_audio_create(type, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

// `outLength` works both ways: it must be positive on entry, and its address goes to the codec
// call, which can change it. Set it again before each call when reusing a buffer.
int KXAudioCodec::decode(const uint8_t* frame, int frameLength, uint8_t* out, int& outLength,
                         int sampleRate) {
    if (!handle_ || !frame || frameLength <= 0 || !out || outLength <= 0)
        return api_err_invalid_argument;
    return codec_audio_decode_frame(handle_, out, &outLength, reinterpret_cast<const char*>(frame),
                                    frameLength, sampleRate);
}

int KXAudioCodec::encode(const uint8_t* pcm, int pcmLength, uint8_t* out, int& outLength,
                         int sampleRate) {
    if (!handle_) return api_err_invalid_argument;
    return codec_audio_encode_frame(handle_, out, &outLength, reinterpret_cast<const char*>(pcm),
                                    pcmLength, sampleRate);
}

void KXAudioCodec::destroy() {
    if (!handle_) return;
    (void)codec_audio_destroy(handle_);
    handle_ = nullptr;
}

// What the device side's audio callback carries to the caller's.
struct KXLiveAudioStream::Relay {
    KXStreamFrameCallback callback = nullptr;
    void* user = nullptr;

    static void onFrame(void* self, _FRAME_DATA* frame, int status) {
        auto* relay = static_cast<Relay*>(self);
        if (status != 0 || frame == nullptr) {
            relay->callback(relay->user, nullptr, status != 0 ? status : api_err_invalid_argument);
            return;
        }
        KXStreamFrame f;
        f.data = static_cast<const uint8_t*>(frame->data);
        f.length = frame->length > uint32_t(INT32_MAX) ? 0 : int(frame->length);
        f.frameType = frame->info.frame_type;
        f.timestamp = frame->info.timestamp;
        relay->callback(relay->user, &f, 0);
    }
};

KXLiveAudioStream::KXLiveAudioStream() : relay_(std::make_unique<Relay>()) {}

KXLiveAudioStream::~KXLiveAudioStream() {
    stopAndClose();
}

// Unlike the video stream, which gets its answer from start(), the audio format is known as soon
// as the open succeeds, so a caller can prepare a codec before start().
int KXLiveAudioStream::open(KXLiveSession& session, int channel, KXStreamFrameCallback callback,
                            void* user, KXAudioAnswer& answer) {
    stopAndClose();
    if (!session.handle_ || !callback || channel < 0) return api_err_invalid_argument;
    relay_->callback = callback;
    relay_->user = user;
    _OPEN_AUDIO_PARAM param{};
    param.channel = uint32_t(channel);
    param.frame_fn = &Relay::onFrame;
    param.user = relay_.get();
    _OPEN_AUDIO_RES res{};
    void* handle = nullptr;
    const int code = pu_open_audio(session.handle_, &param, &res, &handle);
    if (code != 0) return code;
    handle_ = handle;
    answer = {int(res.channel), res.audio_type, res.sample_rate, res.audio_channels};
    return 0;
}

int KXLiveAudioStream::start() {
    if (!handle_) return api_err_invalid_argument;
    // Set before the call, as for video, so that a start that returns an error is still followed
    // by a stop when the stream is closed.
    started_ = true;
    return pu_start_audio(handle_);
}

void KXLiveAudioStream::stopAndClose() {
    if (!handle_) return;
    if (started_) (void)pu_stop_audio(handle_);
    (void)pu_close_audio(handle_);
    handle_ = nullptr;
    started_ = false;
}

KXLiveTalk::~KXLiveTalk() {
    close();
}

// The audio format is chosen by the caller and fixed for the whole talk; sendFrame() carries no
// format of its own, so the frames have to match what was given here.
int KXLiveTalk::open(KXLiveSession& session, int channel, int audioType, int sampleRate,
                     int audioChannels) {
    close();
    if (!session.handle_ || channel < 0) return api_err_invalid_argument;
    _OPEN_TALK_PARAM param{};
    param.channel = uint32_t(channel);
    param.audio_type = uint32_t(audioType);
    param.sample_rate = uint32_t(sampleRate);
    param.audio_channels = uint32_t(audioChannels);
    void* handle = nullptr;
    const int code = pu_open_talk(session.handle_, &param, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

int KXLiveTalk::start() {
    if (!handle_) return api_err_invalid_argument;
    return pu_start_talk(handle_);
}

// Wraps one block of encoded or raw audio in a frame record without copying it, so `data` must
// stay valid for the length of the call.
int KXLiveTalk::sendFrame(const uint8_t* data, int length) {
    if (!handle_ || !data || length <= 0) return api_err_invalid_argument;
    _FRAME_DATA frame{};
    frame.info.channel = 0;  // the first word of the head
    frame.info.frame_type = 6;
    frame.length = uint32_t(length);
    // The cast is there because the record's pointer is not const; this method itself does not
    // write to the bytes.
    frame.data = const_cast<uint8_t*>(data);
    return pu_send_talk_frame(handle_, &frame);
}

int KXLiveTalk::stop() {
    if (!handle_) return api_err_invalid_argument;
    return pu_stop_talk(handle_);
}

void KXLiveTalk::close() {
    if (!handle_) return;
    (void)pu_close_talk(handle_);
    handle_ = nullptr;
}

KXLocalRecorder::~KXLocalRecorder() {
    (void)stop();
}

// Ends any recording in progress, then builds the interface's record from the description and
// starts a new file. The earlier recording is finished even when the new description is refused.
int KXLocalRecorder::start(const KXRecordingDescription& description) {
    (void)stop();
    _LOCAL_RECORD_PARAM param{};
    const QByteArray path = description.fileName.toUtf8();
    // A path that does not fit the record is refused rather than cut (a cut path names another
    // file).
    if (path.isEmpty() || path.size() >= int(sizeof param.file_name))
        return api_err_invalid_argument;
    // No zero is copied: `param` starts zeroed and the path is at least one byte shorter than the
    // field, so the terminator is already there.
    std::memcpy(param.file_name, path.constData(), size_t(path.size()));
    param.video_fmt = description.videoFormat;
    // Negative values become 0 before the unsigned conversion; otherwise -1 would be sent as
    // 4294967295.
    param.video_fps = uint32_t(qMax(0, description.fps));
    param.video_width = uint32_t(qMax(0, description.width));
    param.video_height = uint32_t(qMax(0, description.height));
    param.audio_fmt = description.audioFormat;
    param.audio_channel = uint32_t(qMax(0, description.audioChannels));
    param.audio_sample = uint32_t(qMax(0, description.audioSampleRate));
    // Texts longer than their fields are cut at a character boundary, always terminated.
    auto copyText = [](char* to, size_t capacity, const QString& text) {
        QByteArray bytes = text.toUtf8();
        // For a field of 4 bytes, "abé" is the 4 bytes 61 62 C3 A9, which leaves no room for the
        // zero. A9 is chopped, then the lead byte C3 left without its tail, and "ab" is stored.
        while (bytes.size() >= int(capacity)) {
            bytes.chop(1);
            while (!bytes.isEmpty() && (uint8_t(bytes.back()) & 0xC0) == 0x80) bytes.chop(1);
            if (!bytes.isEmpty() && uint8_t(bytes.back()) >= 0xC0) bytes.chop(1);
        }
        std::memcpy(to, bytes.constData(), size_t(bytes.size()));
    };
    copyText(param.device_sn, sizeof param.device_sn, description.deviceSn);
    copyText(param.device_name, sizeof param.device_name, description.deviceName);
    param.record_type = 0;
    void* handle = nullptr;
    const int code = local_record_start(&param, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

// Passes one frame to the open recording. The bytes are referenced, not copied, and the frames
// refused by the checks leave `seconds` unchanged.
int KXLocalRecorder::write(const KXStreamFrame& frame, quint32& seconds) {
    if (!handle_) return api_err_invalid_argument;
    if (!frame.data || frame.length <= 0) return api_err_invalid_argument;
    _FRAME_DATA data{};
    data.info.frame_type = uint16_t(frame.frameType);
    data.info.timestamp = frame.timestamp;
    data.length = uint32_t(frame.length);
    data.data = const_cast<uint8_t*>(frame.data);
    uint32_t out = 0;
    const int code = local_record_write(handle_, &data, &out);
    // Assigned on failure too: `seconds` is then 0 unless the call wrote something else.
    seconds = out;
    return code;
}

// Returns an error when nothing is being recorded, which start() and the destructor ignore on
// purpose.
int KXLocalRecorder::stop() {
    if (!handle_) return api_err_invalid_argument;
    const int code = local_record_stop(handle_);
    // Dropped whatever the result, so a failed stop cannot be repeated on the same handle.
    handle_ = nullptr;
    return code;
}

}  // namespace kx::app
