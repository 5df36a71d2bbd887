#pragma once
// What a chat message's attachment may be, kind by kind, and what the phone keeps of them.
//
// A peer announces its attachment's length, and the announcement is only the sender's word: a
// download is read no further than the smaller of what was announced and what an attachment of
// its kind genuinely is, and the transfer itself ends there (the reply's bound, counted as it is
// decoded). A voice message is bounded by the longest recording the app makes, at the largest
// frames its coding has; a thumbnail and a picture by the file bounds of the picture uses they
// are shown for (platform/picture_uses.h), a thumbnail no more than a thumbnail is
// (`thumbnailBytes`); a video and a file by a stated most. The user's own attachments keep the
// same bounds: one no peer would take is refused before it is uploaded.
//
// Only small kinds (voice messages, thumbnails, a picture without one no larger than a thumbnail)
// are fetched without a tap, by the chat screen
// that shows them, and only so much of one sender's each time a chat is opened
// (`shownBytesPerSender`); the rest waits for the next opening or a tap. The addresses they are
// fetched from unasked are held to where a peer's server may be (im/unasked_fetch_rule.h). What the
// chat cache keeps of downloads has one budget: past it, the oldest downloads are given back
// (deleted; their messages fetch them again when asked). The user's own attachments are never in
// it: they stay where they were recorded or made.
#include <QString>
#include <QtGlobal>

#include "core/im_message.h"

namespace kx::app {

// The longest voice recording: a recording is sent no longer, and no voice file plays longer.
inline constexpr int kImLongestVoiceSeconds = 600;
// The voice file of the longest recording: "#!AMR\n", then 50 frames a second of 32 bytes (the
// 12.2 kbit/s mode the app records in, the largest frame the coding has).
inline constexpr qint64 kImVoiceFileBytes = 6 + qint64(kImLongestVoiceSeconds) * 50 * 32;

// A thumbnail: the bubble's picture, 120 points a side, 360 pixels on the densest phone. Even
// unpacked (a PNG of 360 x 360 RGBA without compression, 518,400 bytes of pixels) it is within
// this; the app's own (200 pixels a side, JPEG) are a few tens of kilobytes.
inline constexpr qint64 kImThumbnailBytes = 512LL << 10;

struct ImAttachmentLimits {
    qint64 voiceBytes = kImVoiceFileBytes;
    qint64 thumbnailBytes = kImThumbnailBytes;
    // What a chat screen fetches of one sender's attachments by itself (thumbnails, voice
    // messages), each time it is opened, counted at each transfer's bound until it ends and at
    // what it brought then: a dozen thumbnails at their bound, hundreds as they are.
    qint64 shownBytesPerSender = 8LL << 20;
    // A few minutes of a phone's video as the app sends it (an MP4 of the recorded streams).
    qint64 videoBytes = 128LL << 20;
    // A document (the app sends none of its own; another client may).
    qint64 fileBytes = 64LL << 20;
    // What the chat cache keeps of downloads, at most: several of the largest kinds. What the
    // downloads running write is counted in it too, and together they may be no more than it.
    qint64 cacheBytes = 512LL << 20;
    // What a transfer (a download, an upload) moves at least in each of the service's request
    // times: 64 KiB in 30 s is 17 kbit/s, below any link a phone still uses. A server that
    // trickles less has stalled the transfer, which then ends, however long it would take.
    qint64 leastBytesPerTimeout = 64LL << 10;
};

// The most an attachment of `type` may be (its thumbnail's, with `thumbnail`); 0 for a body
// that carries no attachment.
qint64 imAttachmentBound(const ImAttachmentLimits& limits, ImMessageBodyType type, bool thumbnail);

// What a screen fetches of an attachment of `type` by itself, for the row that shows it (its
// thumbnail's, with `thumbnail`): as much as `imAttachmentBound`, but a picture that came without
// a thumbnail (its sender made none) stands for its own thumbnail and is fetched no further than
// one; a larger one waits for a tap.
qint64 imShownAttachmentBound(const ImAttachmentLimits& limits, ImMessageBodyType type,
                              bool thumbnail);

// What the kind is called where its bound refuses it ("voice message", "thumbnail", ...).
QString imAttachmentKindName(ImMessageBodyType type, bool thumbnail);

}  // namespace kx::app
