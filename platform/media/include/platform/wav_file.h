#pragma once
// RIFF WAVE files of 16-bit linear PCM: what the recorder writes and the player reads.
#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/audio_device.h"

namespace platform {

inline constexpr int kWavHeaderBytes = 44;

// The 44-byte header of a file holding `dataBytes` of PCM.
QByteArray wavHeader(const PcmFormat& format, quint32 dataBytes);

struct WavSound {
    PcmFormat format;
    QByteArray pcm;  // whole frames only
};

// Reads a file's bytes: chunks are walked by their sizes, each checked against the bytes there.
// Null, with the reason in `error`, for anything but 16-bit PCM or a broken file.
std::optional<WavSound> parseWav(const QByteArray& bytes, QString* error = nullptr);

}  // namespace platform
