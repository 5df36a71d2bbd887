#pragma once
// What the call screen computes without widgets: the talking-time text, the call note put into
// the conversation, the stored video bit rate, and the own camera frame turned upright for
// sending (and the other party's frame made a picture).
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>

#include "core/im_message.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

// The user-default keys of calls.
inline const QString kCallBitrateKey = QStringLiteral("VeskoraLocalCallBitrate");
inline const QString kShowCallInfoKey = QStringLiteral("showCallInfo");
inline const QString kShowPickerKey = QStringLiteral("isShowPicker");

// Minutes and seconds as two digits each under an hour ("00:05", "01:00", "59:59"), hours before
// them from an hour on ("1:00:00"): the digits keep their places as the clock runs.
QString callTalkingTimeText(int seconds);

// A text message to `remote` holding `text`, read and delivered, never sent.
ImMessagePtr makeCallNote(const QString& remote, const QString& text);

// Stores `text` as the video bit rate when the whole text is one whole number; false otherwise
// (the stored value stays).
bool storeCallBitrate(platform::UserDefaults& defaults, const QString& text);
// The stored bit rate, when there is a usable one.
std::optional<int> storedCallBitrate(const platform::UserDefaults& defaults);

// The camera gives frames lying on their side (w wide, h tall, NV12: the luma plane, then Cb and
// Cr interleaved at half size). `rotate` makes the upright planar 4:2:0 frame, turned 90°
// clockwise: h wide and w tall. The buffer is made once and reused while the size stays;
// an empty result for a frame whose sizes or length do not fit.
class VKCallFrameRotator {
public:
    const QByteArray& rotate(const uint8_t* nv12, qsizetype length, int width, int height);

private:
    QByteArray planar_;
    QByteArray rotated_;
    QByteArray empty_;
};

// A picture of a planar 4:2:0 frame; null when the sizes do not fit the data.
QImage imageFromI420(const QByteArray& i420, int width, int height);

}  // namespace kx::app
