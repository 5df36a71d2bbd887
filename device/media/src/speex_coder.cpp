/*
 * Encodes and decodes single Speex frames in narrow or wide band, with a separate encoder, decoder
 * and preprocessor for each band. open must succeed before encode or decode is called, and close
 * releases everything. encode pads the input to a full frame, cleans it up and codes it, while
 * decode turns one packet into samples. The bands share frame_ and decode_bits_ and nothing here
 * locks, so calls on one object must not overlap.
 */
#include "speex_coder.h"

#include <algorithm>
#include <cstring>

#include "media/codec_codes.h"

namespace kx {
namespace {

// The control call reads the value through an untyped pointer, so the helper must match the type
// the request expects: an int here, a float for the VBR quality below.
void set_int(void* encoder, int request, int value) {
    speex_encoder_ctl(encoder, request, &value);
}

void set_float(void* encoder, int request, float value) {
    speex_encoder_ctl(encoder, request, &value);
}

void set_preprocess(SpeexPreprocessState* state, int request, int value) {
    speex_preprocess_ctl(state, request, &value);
}

// Noise reduction to -25 dB and the speech probabilities shared by both preprocessors.
void configure_preprocess(SpeexPreprocessState* state, bool gain_control) {
    set_preprocess(state, SPEEX_PREPROCESS_SET_DENOISE, 1);
    set_preprocess(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, -25);
    set_preprocess(state, SPEEX_PREPROCESS_SET_AGC, gain_control ? 1 : 0);
    float level = 24000.0f;
    // The level is a float, so it cannot go through set_preprocess. It is set for both bands but
    // matters only where gain control is on, which is wide band.
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    // Voice detection stays off. Its only effect is the verdict speex_preprocess_run returns,
    // which the encoder does not use (every frame is coded), and switching it on makes the
    // library print a warning on standard error, past the device side's log sink.
    set_preprocess(state, SPEEX_PREPROCESS_SET_PROB_START, 80);
    set_preprocess(state, SPEEX_PREPROCESS_SET_PROB_CONTINUE, 65);
}

// Returns null when the library cannot create the decoder; open checks for that.
void* make_decoder(const SpeexMode* mode) {
    void* decoder = speex_decoder_init(mode);
    if (decoder != nullptr) {
        int on = 1;
        speex_decoder_ctl(decoder, SPEEX_SET_HIGHPASS, &on);
        speex_decoder_ctl(decoder, SPEEX_SET_ENH, &on);
    }
    return decoder;
}

}  // namespace

speex_coder_t::~speex_coder_t() {
    close();
}

int32_t speex_coder_t::open() {
    // Makes a repeated open start afresh instead of leaking the earlier states. A failure further
    // down returns with some states already built, and close or the destructor frees them.
    close();
    speex_bits_init(&narrow_bits_);
    speex_bits_init(&wide_bits_);
    speex_bits_init(&decode_bits_);
    // Set before the first step that can fail, so close also destroys the bit buffers after a
    // partial open.
    bits_ready_ = true;

    narrow_encoder_ = speex_encoder_init(&speex_nb_mode);
    if (narrow_encoder_ == nullptr) return audio_err_state;
    set_int(narrow_encoder_, SPEEX_SET_VBR, 1);
    set_float(narrow_encoder_, SPEEX_SET_VBR_QUALITY, 8.0f);
    set_int(narrow_encoder_, SPEEX_SET_COMPLEXITY, 3);
    set_int(narrow_encoder_, SPEEX_SET_QUALITY, 3);
    set_int(narrow_encoder_, SPEEX_SET_VAD, 1);
    set_int(narrow_encoder_, SPEEX_SET_DTX, 1);
    set_int(narrow_encoder_, SPEEX_SET_HIGHPASS, 1);
    // The narrow-band preprocessor keeps the wide-band rate it has always been set up with.
    narrow_preprocess_ = speex_preprocess_state_init(narrow_frame, 16000);
    if (narrow_preprocess_ == nullptr) return audio_err_state;
    configure_preprocess(narrow_preprocess_, false);

    wide_encoder_ = speex_encoder_init(&speex_wb_mode);
    if (wide_encoder_ == nullptr) return audio_err_state;
    // Wide band runs at a constant rate, so SPEEX_SET_QUALITY is what governs it, while narrow
    // band varies its rate and can drop to sparse packets in silence.
    set_int(wide_encoder_, SPEEX_SET_VBR, 0);
    set_float(wide_encoder_, SPEEX_SET_VBR_QUALITY, 8.0f);
    set_int(wide_encoder_, SPEEX_SET_QUALITY, 0);
    // The frame size must equal the number of samples encode passes in frame_ for this band.
    wide_preprocess_ = speex_preprocess_state_init(wide_frame, 16000);
    if (wide_preprocess_ == nullptr) return audio_err_state;
    configure_preprocess(wide_preprocess_, true);

    narrow_decoder_ = make_decoder(&speex_nb_mode);
    wide_decoder_ = make_decoder(&speex_wb_mode);
    // Both decoders are tried before the test; if just one was made, close still releases it.
    if (narrow_decoder_ == nullptr || wide_decoder_ == nullptr) return audio_err_state;
    return codec_ok;
}

void speex_coder_t::close() {
    if (narrow_encoder_ != nullptr) speex_encoder_destroy(narrow_encoder_);
    if (wide_encoder_ != nullptr) speex_encoder_destroy(wide_encoder_);
    if (narrow_decoder_ != nullptr) speex_decoder_destroy(narrow_decoder_);
    if (wide_decoder_ != nullptr) speex_decoder_destroy(wide_decoder_);
    if (narrow_preprocess_ != nullptr) speex_preprocess_state_destroy(narrow_preprocess_);
    if (wide_preprocess_ != nullptr) speex_preprocess_state_destroy(wide_preprocess_);
    // Resetting the pointers makes close repeatable, which open and the destructor depend on.
    narrow_encoder_ = wide_encoder_ = narrow_decoder_ = wide_decoder_ = nullptr;
    narrow_preprocess_ = wide_preprocess_ = nullptr;
    // The bit buffers are plain members with no null state, so a flag records whether they need
    // destroying.
    if (bits_ready_) {
        speex_bits_destroy(&narrow_bits_);
        speex_bits_destroy(&wide_bits_);
        speex_bits_destroy(&decode_bits_);
        bits_ready_ = false;
    }
}

// out has no size parameter and must hold a whole frame of the chosen band. Each decoder carries
// state from frame to frame, so the packets of a stream must come in order.
void speex_coder_t::decode(bool wide, const uint8_t* data, int32_t size, int16_t* out) {
    speex_bits_read_from(&decode_bits_, reinterpret_cast<const char*>(data), size);
    // A damaged frame decodes to whatever the decoder makes of it; the frame is not checked.
    speex_decode_int(wide ? wide_decoder_ : narrow_decoder_, &decode_bits_, out);
}

int32_t speex_coder_t::encode(bool wide, const int16_t* pcm, int32_t count, uint8_t* out,
                              int32_t capacity, int32_t* length) {
    const int32_t frame = wide ? wide_frame : narrow_frame;
    // Extra samples beyond one frame are ignored and a short block is filled with silence: for a
    // frame of 160 and a count of 100, samples 100 to 159 become zero. count must not be negative,
    // since it is cast to size_t.
    const int32_t taken = std::min(count, frame);
    std::memcpy(frame_, pcm, static_cast<size_t>(taken) * sizeof(int16_t));
    std::fill(frame_ + taken, frame_ + frame, int16_t{0});

    // The preprocessor works in place, which is why the const input was copied to frame_ first.
    speex_preprocess_run(wide ? wide_preprocess_ : narrow_preprocess_, frame_);
    SpeexBits* bits = wide ? &wide_bits_ : &narrow_bits_;
    // Without the reset this frame's bits would be added after those of the previous one.
    speex_bits_reset(bits);
    speex_encode_int(wide ? wide_encoder_ : narrow_encoder_, frame_, bits);

    const int32_t bytes = speex_bits_nbytes(bits);
    *length = bytes;
    // Nothing is written to out, and length tells the caller how many bytes were needed. The
    // encoder has already moved on, so calling again with the same samples codes them as a further
    // frame.
    if (bytes > capacity) return audio_err_buffer;
    *length = speex_bits_write(bits, reinterpret_cast<char*>(out), capacity);
    return codec_ok;
}

}  // namespace kx
