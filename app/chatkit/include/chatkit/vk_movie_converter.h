#pragma once
// Movies recorded on the phone (QuickTime ".mov") go out as MP4 files. The conversion keeps the
// streams MP4 carries as they are (H.264 video, AAC or MP3 sound: a remux) and encodes the others
// (H.264 with the installed encoder, MP3 for sound). It blocks while it runs: callers keep it off
// the GUI thread. The input is the user's own recording, still bounded in size and in time.
#include <QString>
#include <chrono>
#include <optional>

namespace kx::app {

struct VKMovieConversionLimits {
    qint64 maxInputBytes = 512LL << 20;
    // The whole conversion ends (failed, no output) after this long.
    std::chrono::milliseconds timeout{std::chrono::minutes(3)};
};

// Writes `mp4Path` from `moviePath`; an empty answer on success, else why it failed (and no
// output file is left).
std::optional<QString> vkConvertMovieToMp4(const QString& moviePath, const QString& mp4Path,
                                           const VKMovieConversionLimits& limits = {});

// The MP4 address of a movie: its path with the extension replaced by "mp4".
QString vkMp4PathOf(const QString& moviePath);

}  // namespace kx::app
