#pragma once
// Voice message files: recorded as 16-bit mono PCM at 8000 Hz in WAV files, sent and received as
// AMR-NB files ("#!AMR\n" and frames of one header byte and the speech bytes of its frame type),
// and played from WAV files. The speech coding is opencore-amr's; this is the framing around it.
// Received AMR files are outside input: every frame type, size and skip is checked, and a damaged
// file ends with an error (no output file), never a crash or an endless loop.
#include <QString>
#include <cstdio>
#include <string>

namespace kx::app {

// One frame: 20 ms, 160 samples at 8000 Hz.
inline constexpr int kVoiceFrameSamples = 160;
inline constexpr int kWavHeaderSize = 48;
inline constexpr char kAmrMagic[] = "#!AMR\n";
inline constexpr int kAmrMagicSize = 6;
// Speech bytes after the header byte for frame types 0..15; -1: a type no voice file holds.
int amr_frame_speech_bytes(int frameType);

// The 48-byte header (a 20-byte format chunk) of a WAV file of `frames` frames of 8 kHz mono
// 16-bit PCM, written at the file's current position; false when it could not be written.
bool write_wav_header(std::FILE* file, quint32 frames);

// Each returns the number of frames converted, 0 on failure (with the reason in `error`), in
// which case no output file is left behind.
// At most `maxFrames` frames are written: the rest of a longer file is left out.
int wav_file_to_amr_file(const char* wavPath, const char* amrPath, int channels, int bitsPerSample,
                         std::string* error = nullptr, quint32 maxFrames = 0xFFFFFFFFu);
// At most `maxFrames` frames are written: a longer file fails.
int amr_file_to_wav_file(const char* amrPath, const char* wavPath, std::string* error = nullptr,
                         quint32 maxFrames = 0xFFFFFFFFu);
// 1 when the file begins with "#!AMR\n" (or "ID3"), else 0 (also for a missing or short file).
int file_has_amr_magic(const char* path);
int file_has_id3_tag(const char* path);

class VKVoiceConverter {
public:
    static int isAMRFile(const QString& path);
    static int isMP3File(const QString& path);
    // 0 when at least one frame was converted, 1 otherwise.
    static int amrToWav(const QString& amrPath, const QString& wavSavePath,
                        quint32 maxFrames = 0xFFFFFFFFu);
    static int wavToAmr(const QString& wavPath, const QString& amrSavePath,
                        quint32 maxFrames = 0xFFFFFFFFu);
};

}  // namespace kx::app
