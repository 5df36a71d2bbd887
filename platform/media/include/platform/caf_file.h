#pragma once
// Core Audio Format files of 16-bit linear PCM: the phone's short system sounds ship in them
// ("in.caf" of the chat kit, "snapshot.caf" of the live pages). Read into the same form as WAV
// files, so the file player plays them alike.
#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/wav_file.h"

namespace platform {

// True when the bytes start with the format's file header.
bool looksLikeCaf(const QByteArray& bytes);

// Reads a file's bytes: chunks are walked by their sizes, each checked against the bytes there;
// big-endian samples are turned little-endian. Null, with the reason in `error`, for anything but
// 16-bit integer PCM or a broken file.
std::optional<WavSound> parseCaf(const QByteArray& bytes, QString* error = nullptr);

}  // namespace platform
