#pragma once
// The H.264 decoder calls: open a decoder, decode frames into pictures, close it.
//
//   void* decoder = nullptr;
//   codec_video_open(1, &decoder);
//   void* picture = nullptr;
//   if (codec_video_decode_frame(decoder, frame, length, &picture) == 0) {
//       YUV_PICTURE planes;
//       yuv_get_picture(picture, &planes);   // draw, convert ... (picture_calls.h)
//       yuv_release(picture);
//   }
//   codec_video_close(decoder);
#include "api/records.h"
#include "api/result_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

// type 1 or 2 (both open the H.264 decoder). 0 and a decoder handle; 0x1000003 for a null
// out_decoder, another type or a decoder that could not be made; an opening failure as its code
// with the top four bits cleared (0x300001: no H.264 decoder).
int codec_video_open(int type, void** out_decoder);

// Decodes one frame (an H.264 access unit) into a new picture, which the caller gives back with
// yuv_release. 0 and a picture; 0x1000003 for a null handle, data or out_picture or a length
// below 1; 0x1000002 when the picture could not be made; -1 for a closed decoder; 0x300005 when
// the frame gave no picture (the decoder stays usable).
int codec_video_decode_frame(void* decoder, const void* data, int length, void** out_picture);

// Releases the decoder and empties its handle. 0; 0x1000003 for null; -1 when already closed.
// Pictures already decoded stay valid until they are released.
int codec_video_close(void* decoder);
#ifdef __cplusplus
}
#endif
