#include "api/codec_calls.h"

#include "media/codec_video_handle.h"
#include "media/yuv_handle.h"
#include "proxy_obj.h"

extern "C" int codec_video_open(int type, void** out_decoder) {
    if (!out_decoder) return api_err_invalid_argument;
    *out_decoder = nullptr;
    if (type != 1 && type != 2) return api_err_invalid_argument;

    codec_video_r codec(bio_new);
    if (!codec) return api_err_invalid_argument;
    if (int32_t rc = codec.init()) {
        codec.reset();
        return api_result(rc);
    }
    return proxy_obj_t::hand_out(codec, out_decoder, [](const codec_video_r&) {});
}

extern "C" int codec_video_decode_frame(void* decoder, const void* data, int length,
                                        void** out_picture) {
    if (!out_picture) return api_err_invalid_argument;
    *out_picture = nullptr;  // every failure leaves the caller without a picture
    if (!decoder || !data || length <= 0) return api_err_invalid_argument;

    yuv_r picture(bio_new);
    if (!picture) return api_err_not_created;
    proxy_ref_t ref;
    if (int32_t rc = proxy_obj_t::borrow(decoder, ref)) {
        picture.reset();
        return rc;
    }
    // The picture refers to the decoded planes and keeps the decoded frame alive itself.
    if (ref.handle<codec_video_r>().decode(&picture, data, length) != 0) {
        picture.reset();
        return api_err_decode;
    }
    *out_picture = picture.get();  // the caller's reference
    return api_ok;
}

extern "C" int codec_video_close(void* decoder) {
    proxy_ref_t ref;
    return proxy_obj_t::take(decoder, ref);  // ref gives the box's reference back
}
