/*
 * Helpers for calls: the duration text, a local chat note about a call, the stored bitrate setting
 * and the conversion of video frames. A camera frame in NV12 is split into separate planes and
 * turned a quarter clockwise; a planar frame can then be made into an RGB image. Both frame
 * functions check dimensions and buffer length before touching a byte.
 */
#include "chat/vk_call_support.h"

#include <QDateTime>
#include <QUuid>
#include <algorithm>

#include "platform/user_defaults.h"

namespace kx::app {

// Negative durations count as zero, and hours appear only from 3600 seconds on: 59 gives "00:59",
// 3725 gives "1:02:05".
QString callTalkingTimeText(int s) {
    s = std::max(s, 0);
    const auto twoDigits = [](int n) {
        return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    const QString minutesAndSeconds =
        twoDigits(s % 3600 / 60) + QLatin1Char(':') + twoDigits(s % 60);
    if (s >= 3600) return QString::number(s / 3600) + QLatin1Char(':') + minutesAndSeconds;
    return minutesAndSeconds;
}

// The note is built as an outgoing message that is already read and delivered, with a fresh UUID
// as its id; nothing is sent here.
ImMessagePtr makeCallNote(const QString& remote, const QString& text) {
    auto m = std::make_shared<ImMessage>();
    m->messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m->to = remote;
    m->conversationChatter = remote;
    m->messageType = ImMessageType::chat;
    ImMessageBody body;
    body.type = ImMessageBodyType::text;
    body.text = text;
    m->bodies.push_back(body);
    m->isRead = true;
    m->isOutgoing = true;
    m->deliveryState = ImMessageDeliveryState::delivered;
    m->timestamp = QDateTime::currentMSecsSinceEpoch();
    m->localTime = m->timestamp;
    return m;
}

namespace {
std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    // Digits with an optional sign only (toInt would take surrounding blanks).
    if (!ok || text.trimmed() != text) return std::nullopt;
    return value;
}
}  // namespace

bool storeCallBitrate(platform::UserDefaults& defaults, const QString& text) {
    // Text that is not a whole number fitting an int, the empty text included, leaves the stored
    // value untouched.
    if (!wholeNumber(text)) return false;
    defaults.setString(kCallBitrateKey, text);
    defaults.synchronize();
    return true;
}

std::optional<int> storedCallBitrate(const platform::UserDefaults& defaults) {
    if (!defaults.contains(kCallBitrateKey)) return std::nullopt;
    // The stored text is parsed again, so a value that is not a whole number reads as no setting.
    return wholeNumber(defaults.string(kCallBitrateKey));
}

const QByteArray& VKCallFrameRotator::rotate(const uint8_t* nv12, qsizetype length, int w, int h) {
    // Sides must be even because each chroma sample covers 2x2 pixels. The 8192 limit keeps the
    // size at 100,663,296 bytes at most, which fits the int casts below.
    if (!nv12 || w <= 0 || h <= 0 || w % 2 || h % 2 || w > 8192 || h > 8192 ||
        length < qsizetype(w) * h * 3 / 2)
        return empty_;
    const qsizetype size = qsizetype(w) * h * 3 / 2;
    // Buffers are reused while the byte count stays the same, so the returned reference shows new
    // contents after the next successful call.
    if (planar_.size() != size) {
        planar_ = QByteArray(int(size), Qt::Uninitialized);
        rotated_ = QByteArray(int(size), Qt::Uninitialized);
    }
    // NV12 to planar: the luma as it is, then Cb (even bytes) and Cr (odd bytes) apart.
    auto* p = reinterpret_cast<uint8_t*>(planar_.data());
    std::copy(nv12, nv12 + qsizetype(w) * h, p);
    const int cw = w / 2;
    const int ch = h / 2;
    const uint8_t* uv = nv12 + qsizetype(w) * h;
    uint8_t* cb = p + qsizetype(w) * h;
    uint8_t* cr = cb + qsizetype(cw) * ch;
    for (qsizetype i = 0; i < qsizetype(cw) * ch; ++i) {
        cb[i] = uv[2 * i];
        cr[i] = uv[2 * i + 1];
    }
    // A quarter turn clockwise: output row i, column j = input row (height - 1 - j), column i.
    auto turn = [](const uint8_t* in, uint8_t* out, int inW, int inH) {
        for (int i = 0; i < inW; ++i)
            for (int j = 0; j < inH; ++j)
                out[qsizetype(i) * inH + j] = in[qsizetype(inH - 1 - j) * inW + i];
    };
    auto* r = reinterpret_cast<uint8_t*>(rotated_.data());
    turn(p, r, w, h);
    // The chroma planes turn with their own halved sides. The result has width and height swapped:
    // a 640x480 frame comes out as 480x640, which is how the caller must read it.
    turn(cb, r + qsizetype(w) * h, cw, ch);
    turn(cr, r + qsizetype(w) * h + qsizetype(cw) * ch, cw, ch);
    return rotated_;
}

QImage imageFromI420(const QByteArray& i420, int w, int h) {
    if (w <= 0 || h <= 0 || w % 2 || h % 2 || w > 8192 || h > 8192 ||
        i420.size() < qsizetype(w) * h * 3 / 2)
        return {};
    QImage image(w, h, QImage::Format_RGB32);
    const auto* y = reinterpret_cast<const uint8_t*>(i420.constData());
    const uint8_t* u = y + qsizetype(w) * h;
    const uint8_t* v = u + qsizetype(w / 2) * (h / 2);
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < w; ++col) {
            // Video-range YCbCr to RGB in fixed point with 8 fractional bits; adding 128 rounds.
            // With neutral chroma, luma 16 gives 0 and luma 235 gives (298 * 219 + 128) >> 8 =
            // 255.
            const int c = y[qsizetype(row) * w + col] - 16;
            const int d = u[qsizetype(row / 2) * (w / 2) + col / 2] - 128;
            const int e = v[qsizetype(row / 2) * (w / 2) + col / 2] - 128;
            auto clamp = [](int x) { return std::clamp(x >> 8, 0, 255); };
            line[col] =
                qRgb(clamp(298 * c + 409 * e + 128), clamp(298 * c - 100 * d - 208 * e + 128),
                     clamp(298 * c + 516 * d + 128));
        }
    }
    return image;
}

}  // namespace kx::app
