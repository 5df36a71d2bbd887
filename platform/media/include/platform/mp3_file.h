#pragma once
// MPEG audio (MP3) files, the format the app's alarm sounds ship in. Decoded whole to 16-bit PCM
// with libavcodec's decoder, so the file player plays them like WAV files.
#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/wav_file.h"

namespace platform {

// Longest sound taken; a longer stream is refused rather than filling memory.
inline constexpr int kMaxMp3Seconds = 600;

// True when the bytes start like an MP3 file (an ID3 tag or a frame sync).
bool looksLikeMp3(const QByteArray& bytes);

// Null, with the reason in `error`, when no audio frame decodes, the frames change format
// midway, or the sound is longer than kMaxMp3Seconds. Broken frames between good ones are
// skipped, as a player would.
std::optional<WavSound> decodeMp3(const QByteArray& bytes, QString* error = nullptr);

}  // namespace platform
