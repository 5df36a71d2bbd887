#include "core/device_gateway_live.h"

#include <QtGlobal>

#include "api/audio_calls.h"
#include "api/codec_calls.h"
#include "api/live_video_calls.h"
#include "api/picture_calls.h"
#include "api/ptz_alarm_calls.h"
#include "api/sdk.h"
#include "api/session_calls.h"
#include "device_gateway_login.h"

namespace kx::app {

namespace {}  // namespace

KXLiveSession::~KXLiveSession() {
    logout();
}

int KXLiveSession::login(const KXDeviceLogin& device) {
    logout();
    void* handle = nullptr;
    const int code = callDeviceLogin(device, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

int KXLiveSession::describe(KXLiveDeviceDescription& out) {
    out = {};
    if (!handle_) return api_err_invalid_argument;
    _DEVICE_INFO info{};
    const int code = pu_get_device_info(handle_, &info);
    if (code != 0) return code;
    out.name = fixedFieldText(info.name, sizeof info.name);
    out.channelCount = info.channel_count;
    const int count = qBound(0, int(info.channel_count), int(k_device_info_max_channels));
    for (int i = 0; i < count; ++i) {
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

void KXLiveSession::logout() {
    if (!handle_) return;
    (void)pu_logout(handle_);
    handle_ = nullptr;
}

// What the device side's callback carries to the caller's.
struct KXLiveVideoStream::Relay {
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

KXLiveVideoStream::KXLiveVideoStream() : relay_(std::make_unique<Relay>()) {}

KXLiveVideoStream::~KXLiveVideoStream() {
    stopAndClose();
}

int KXLiveVideoStream::open(KXLiveSession& session, int channel, int streamType,
                            KXStreamFrameCallback callback, void* user) {
    stopAndClose();
    if (!session.handle_ || !callback || channel < 0) return api_err_invalid_argument;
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
    if (code == 0) answer = {int(res.channel), res.encoding, res.width, res.height, res.fps};
    return code;
}

int KXLiveVideoStream::requestKeyFrame() {
    if (!handle_) return api_err_invalid_argument;
    return pu_send_stream_request(handle_);
}

void KXLiveVideoStream::stopAndClose() {
    if (!handle_) return;
    if (started_) (void)pu_stop_video(handle_);
    (void)pu_close_video(handle_);
    handle_ = nullptr;
    started_ = false;
}

KXDecodedPicture::~KXDecodedPicture() {
    release();
}

void KXDecodedPicture::release() {
    if (!handle_) return;
    (void)yuv_release(handle_);
    handle_ = nullptr;
    planes_ = {};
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

int KXVideoDecoder::decode(const uint8_t* data, int length, KXDecodedPicture& picture) {
    picture.release();
    if (!handle_) return api_err_invalid_argument;
    void* handle = nullptr;
    const int code = codec_video_decode_frame(handle_, data, length, &handle);
    if (code != 0) return code;
    picture.handle_ = handle;
    YUV_PICTURE p{};
    const int read = yuv_get_picture(handle, &p);
    if (read != 0 || p.width == 0 || p.height == 0 || !p.y || p.width > 16384 || p.height > 16384) {
        picture.release();
        return read != 0 ? read : api_err_decode;
    }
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
    destroy();
    void* handle = nullptr;
    const int code = codec_audio_create(type, &handle);
    if (code == 0) handle_ = handle;
    return code;
}

void KXAudioCodec::destroy() {
    if (!handle_) return;
    (void)codec_audio_destroy(handle_);
    handle_ = nullptr;
}

}  // namespace kx::app
