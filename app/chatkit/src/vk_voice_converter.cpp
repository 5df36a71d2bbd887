/*
 * Converts voice recordings between WAV and AMR narrow-band files, 160 samples at a time, with the
 * opencore-amrnb codec. One direction skips to the WAV samples, brings them to 16-bit mono with
 * readFrame and encodes them; the other decodes frame after frame behind a provisional WAV header
 * that is rewritten once the length is known. Both return the number of frames, or 0 through fail,
 * which can also delete the unfinished output. VKVoiceConverter wraps them for Qt paths, logs the
 * error and turns the count into a status where 0 means success.
 */
#include "chatkit/vk_voice_converter.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <QFile>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "chatkit/chatkit_log.h"

namespace kx::app {

namespace {

// Frames at most, so that the header's sizes (data + 40) stay 32-bit.
constexpr quint32 kMaxWavFrames = (std::numeric_limits<quint32>::max() - 40) / 320;
// A damaged stretch of a received file: more bytes than a second of the largest frames skipped
// while looking for the next frame.
constexpr long kMaxResyncBytes = 32 * 50;
// The largest frame: the header byte and 31 speech bytes.
constexpr int kMaxAmrFrameBytes = 32;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A null path gives an empty File, the same result as a file that cannot be opened.
File open(const char* path, const char* mode) {
    return File(path ? std::fopen(path, mode) : nullptr);
}

// Writes the lowest byte first whatever the machine's own order: 16040 (0x3EA8) becomes A8 3E 00
// 00.
void put32(unsigned char* at, quint32 v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* at, quint16 v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}
quint32 get32(const unsigned char* at) {
    return quint32(at[0]) | quint32(at[1]) << 8 | quint32(at[2]) << 16 | quint32(at[3]) << 24;
}

// Returns 0, the failure value of both converters, so a caller can report, clean up and leave in
// one statement. removePath is given once the output has been created.
int fail(std::string* error, const char* reason, const char* removePath = nullptr) {
    if (error) *error = reason;
    if (removePath) std::remove(removePath);
    return 0;
}

struct EncoderDeleter {
    void operator()(void* state) const {
        if (state) Encoder_Interface_exit(state);
    }
};
struct DecoderDeleter {
    void operator()(void* state) const {
        if (state) Decoder_Interface_exit(state);
    }
};

// A short read counts as failure. Reading 0 bytes succeeds, which amr_file_to_wav_file needs for
// frames without speech data.
bool readExactly(std::FILE* f, void* into, size_t n) {
    return std::fread(into, 1, n, f) == n;
}

// One frame of 160 samples of the given layout as 16-bit mono; false at the end of the samples.
bool readFrame(std::FILE* f, int channels, int bits, std::array<short, kVoiceFrameSamples>& out) {
    const size_t bytesPerSample = static_cast<size_t>(bits / 8);
    const size_t count = kVoiceFrameSamples * static_cast<size_t>(channels);
    // Room for the largest layout: 160 samples × 2 channels × 2 bytes = 640 bytes.
    std::array<unsigned char, kVoiceFrameSamples * 2 * 2> raw{};
    // A remainder shorter than a frame is dropped: 400 mono samples give 2 frames, and the last 80
    // are lost.
    if (!readExactly(f, raw.data(), count * bytesPerSample)) return false;
    for (int i = 0; i < kVoiceFrameSamples; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            // Channels are interleaved: sample 3 of the second channel in 16-bit stereo starts at
            // (3 × 2 + 1) × 2 = 14. An 8-bit 0 becomes -32768, 128 becomes 0 and 255 becomes
            // 32512.
            const size_t at = (static_cast<size_t>(i) * channels + c) * bytesPerSample;
            // 8-bit WAV samples are unsigned; widened to 16 bits.
            sum += bits == 8 ? (int(raw[at]) - 128) * 256
                             : int(static_cast<int16_t>(raw[at] | raw[at + 1] << 8));
        }
        // The mean of the channels, summed as int so that 30000 + 20000 does not overflow before
        // it is halved to 25000.
        out[i] = static_cast<short>(sum / channels);
    }
    return true;
}

}  // namespace

// The bytes that follow the header byte, or -1 for a type that cannot be read. Type 7, at 12200
// bit/s, gives 12200 / 50 / 8 = 30.5, rounded to 31.
int amr_frame_speech_bytes(int frameType) {
    // Speech types from the bit rate (rate / 50 / 8 rounded); 8 is a comfort-noise frame,
    // 15 a frame without data; 9..14 are not found in voice files.
    static constexpr int sizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
    return frameType >= 0 && frameType < 16 ? sizes[frameType] : -1;
}

// Writes at the file's current position, so a caller replacing the header must seek to the start
// first. A frame is 160 samples of 2 bytes, hence the 320.
bool write_wav_header(std::FILE* file, quint32 frames) {
    if (!file || frames > kMaxWavFrames) return false;
    const quint32 dataSize = frames * 320;
    unsigned char h[kWavHeaderSize] = {};
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 50 frames are 16000 bytes of data, so 16040
    // is stored.
    put32(h + 4, dataSize + 40);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    // The format chunk is 20 bytes long instead of the usual 16; the four zero bytes at 36 fill
    // it, and the samples start at byte 48.
    put32(h + 16, 20);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, 8000);
    put32(h + 28, 16000);
    put16(h + 32, 2);
    put16(h + 34, 16);
    put32(h + 36, 0);
    std::memcpy(h + 40, "data", 4);
    put32(h + 44, dataSize);
    return std::fwrite(h, 1, sizeof h, file) == sizeof h;
}

// Channels and bit depth come from the caller and are not compared with the file's own format
// chunk, so they must match the recording.
int wav_file_to_amr_file(const char* wavPath, const char* amrPath, int channels, int bitsPerSample,
                         std::string* error, quint32 maxFrames) {
    if ((channels != 1 && channels != 2) || (bitsPerSample != 8 && bitsPerSample != 16))
        return fail(error, "unsupported sample layout");
    // Opened before the output, so a missing WAV file does not cost an existing AMR file its
    // contents.
    File wav = open(wavPath, "rb");
    if (!wav) return fail(error, "the WAV file cannot be read");
    File amr = open(amrPath, "wb");
    if (!amr) return fail(error, "the AMR file cannot be created");
    if (std::fwrite(kAmrMagic, 1, kAmrMagicSize, amr.get()) != kAmrMagicSize)
        return fail(error, "the AMR file cannot be written", amrPath);

    // The RIFF header, then chunks walked by their sizes up to "data", whose samples run to the
    // end of the file.
    unsigned char riff[12];
    if (!readExactly(wav.get(), riff, sizeof riff))
        return fail(error, "the WAV file has no header", amrPath);
    for (;;) {
        unsigned char chunk[8];
        if (!readExactly(wav.get(), chunk, sizeof chunk))
            return fail(error, "the WAV file has no data chunk", amrPath);
        if (std::memcmp(chunk, "data", 4) == 0) break;
        // Chunks before the samples, the format chunk included, are passed over unread.
        if (std::fseek(wav.get(), static_cast<long>(get32(chunk + 4)), SEEK_CUR) != 0)
            return fail(error, "a WAV chunk runs past the file", amrPath);
    }

    // The 0 turns discontinuous transmission off: silence is coded as ordinary frames, so the
    // header byte stays the same throughout, as amr_file_to_wav_file expects.
    std::unique_ptr<void, EncoderDeleter> encoder(Encoder_Interface_init(0));
    if (!encoder) return fail(error, "no AMR encoder", amrPath);
    std::array<short, kVoiceFrameSamples> speech{};
    std::array<unsigned char, 64> out{};
    int frames = 0;
    // Reaching maxFrames ends the sound there and still succeeds, unlike the other direction,
    // where a longer file is an error.
    while (quint32(frames) < maxFrames && readFrame(wav.get(), channels, bitsPerSample, speech)) {
        const int n = Encoder_Interface_Encode(encoder.get(), MR122, speech.data(), out.data(), 0);
        if (n <= 0 || n > int(out.size()) ||
            std::fwrite(out.data(), 1, size_t(n), amr.get()) != size_t(n))
            return fail(error, "the AMR file cannot be written", amrPath);
        ++frames;
    }
    // Flushed here because a write error found when the File closes itself would go unnoticed.
    if (std::fflush(amr.get()) != 0) return fail(error, "the AMR file cannot be written", amrPath);
    if (frames == 0) return fail(error, "the WAV file holds less than one frame", amrPath);
    return frames;
}

int amr_file_to_wav_file(const char* amrPath, const char* wavPath, std::string* error,
                         quint32 maxFrames) {
    File amr = open(amrPath, "rb");
    if (!amr) return fail(error, "the AMR file cannot be read");
    char magic[kAmrMagicSize];
    if (!readExactly(amr.get(), magic, sizeof magic) ||
        std::memcmp(magic, kAmrMagic, kAmrMagicSize) != 0)
        return fail(error, "not an AMR file");

    // Created after the magic was checked, so an input that is not AMR leaves an existing WAV file
    // as it was.
    File wav = open(wavPath, "w+b");
    if (!wav) return fail(error, "the WAV file cannot be created");
    // Holds the header's place with a length of 0; the frame count is known after the loop.
    if (!write_wav_header(wav.get(), 0))
        return fail(error, "the WAV file cannot be written", wavPath);
    std::unique_ptr<void, DecoderDeleter> decoder(Decoder_Interface_init());
    if (!decoder) return fail(error, "no AMR decoder", wavPath);

    // Every frame carries the first frame's header byte; bytes between frames are skipped.
    std::array<unsigned char, kMaxAmrFrameBytes> frame{};
    const int first = std::fgetc(amr.get());
    if (first == EOF) return fail(error, "the AMR file holds no frame", wavPath);
    const auto header = static_cast<unsigned char>(first);
    // The frame type sits in bits 3 to 6: header 0x3C shifted by 3 gives 7, so 31 speech bytes
    // follow.
    const int speechBytes = amr_frame_speech_bytes((header >> 3) & 0x0F);
    // Must come before the reads below, where -1 would turn into a huge size_t.
    if (speechBytes < 0) return fail(error, "the AMR file has an unknown frame type", wavPath);
    frame[0] = header;
    std::array<short, kVoiceFrameSamples> pcm{};
    std::array<unsigned char, kVoiceFrameSamples * 2> bytes{};
    quint32 frames = 0;
    // Reads behind frame[0], which keeps the header byte for the whole loop; later reads replace
    // just the speech bytes.
    bool haveFrame = readExactly(amr.get(), frame.data() + 1, size_t(speechBytes));
    while (haveFrame) {
        // Tested with a further frame in hand, so a file of exactly maxFrames frames passes and
        // one more fails.
        if (frames >= kMaxWavFrames || frames >= maxFrames)
            return fail(error, "the AMR file is too long", wavPath);
        Decoder_Interface_Decode(decoder.get(), frame.data(), pcm.data(), 0);
        // Stored byte by byte, so the file is little-endian on every machine.
        for (int i = 0; i < kVoiceFrameSamples; ++i) put16(bytes.data() + 2 * i, quint16(pcm[i]));
        if (std::fwrite(bytes.data(), 1, bytes.size(), wav.get()) != bytes.size())
            return fail(error, "the WAV file cannot be written", wavPath);
        ++frames;

        // Counted anew after each frame: up to 1600 stray bytes are skipped, and the next one
        // fails the conversion. A frame with a different header byte is skipped as stray bytes
        // too.
        long skipped = 0;
        int c;
        while ((c = std::fgetc(amr.get())) != EOF && c != header) {
            if (++skipped > kMaxResyncBytes) return fail(error, "the AMR file is damaged", wavPath);
        }
        // fgetc returns EOF for a read error as well; without this test a failing disk would look
        // like a shorter recording.
        if (c == EOF && std::ferror(amr.get()))
            return fail(error, "the AMR file cannot be read", wavPath);
        // The end of the file, or a frame cut short at its end: the frames so far are the sound.
        haveFrame = c != EOF && readExactly(amr.get(), frame.data() + 1, size_t(speechBytes));
    }
    if (frames == 0) return fail(error, "the AMR file holds no whole frame", wavPath);
    // Goes back to replace the provisional header with the true sizes, then flushes so that a late
    // write error is still reported.
    if (std::fseek(wav.get(), 0, SEEK_SET) != 0 || !write_wav_header(wav.get(), frames) ||
        std::fflush(wav.get()) != 0)
        return fail(error, "the WAV file cannot be written", wavPath);
    return static_cast<int>(frames);
}

namespace {

// n must not exceed the 8 bytes of head. A file that is missing or shorter than the prefix gives
// 0.
int fileBeginsWith(const char* path, const char* prefix, size_t n) {
    File f = open(path, "rb");
    if (!f) return 0;
    char head[8];
    return readExactly(f.get(), head, n) && std::memcmp(head, prefix, n) == 0 ? 1 : 0;
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

int file_has_amr_magic(const char* path) {
    return fileBeginsWith(path, kAmrMagic, kAmrMagicSize);
}

// Finds MP3 files that start with an ID3 tag; one that starts directly with sound gives 0.
int file_has_id3_tag(const char* path) {
    return fileBeginsWith(path, "ID3", 3);
}

int VKVoiceConverter::isAMRFile(const QString& path) {
    return file_has_amr_magic(nativePath(path).constData());
}

int VKVoiceConverter::isMP3File(const QString& path) {
    return file_has_id3_tag(nativePath(path).constData());
}

int VKVoiceConverter::amrToWav(const QString& amrPath, const QString& wavSavePath,
                               quint32 maxFrames) {
    std::string error;
    // The temporary byte arrays live until the end of this statement, which keeps both pointers
    // valid during the call.
    const int frames = amr_file_to_wav_file(nativePath(amrPath).constData(),
                                            nativePath(wavSavePath).constData(), &error, maxFrames);
    if (frames == 0) qCWarning(kxChatkitLog) << "AMR to WAV:" << error.c_str();
    return frames > 0 ? 0 : 1;
}

// Takes the recording as 16-bit mono; another layout has to go through wav_file_to_amr_file
// directly.
int VKVoiceConverter::wavToAmr(const QString& wavPath, const QString& amrSavePath,
                               quint32 maxFrames) {
    std::string error;
    const int frames =
        wav_file_to_amr_file(nativePath(wavPath).constData(), nativePath(amrSavePath).constData(),
                             1, 16, &error, maxFrames);
    if (frames == 0) qCWarning(kxChatkitLog) << "WAV to AMR:" << error.c_str();
    return frames > 0 ? 0 : 1;
}

}  // namespace kx::app
