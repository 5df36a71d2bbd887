#include "chatkit/vk_gif_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "platform/bundle.h"

namespace kx::app {

namespace {
// Delays below this (the float nearest 0.02 s) play at 0.1 s, as the phone's image views do.
constexpr double kShortestDelay = 0.01999988079071045;
constexpr double kShortDelayTime = 0.1;
constexpr double kLongestDelay = 0.3;
}  // namespace

double VKGifImage::displayTimeForDelay(double delaySeconds) {
    const double shown = delaySeconds < kShortestDelay ? kShortDelayTime : delaySeconds;
    return std::min(shown, kLongestDelay);
}

std::optional<VKGifImage> VKGifImage::imageWithData(const QByteArray& data) {
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) return std::nullopt;
    VKGifImage gif;
    if (reader.format() != "gif") {
        gif.still_ = reader.read();
        if (gif.still_.isNull()) return std::nullopt;
        return gif;
    }
    const int count = std::max(0, reader.imageCount());
    gif.frameDurations_.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QImage frame = reader.read();
        // The reader tells the delay of the frame it has just read, in milliseconds.
        const double delay = std::max(0, reader.nextImageDelay()) / 1000.0;
        const double shown = displayTimeForDelay(delay);
        gif.frameDurations_.push_back(shown);
        if (frame.isNull()) {
            if (!reader.jumpToNextImage()) break;
            continue;
        }
        gif.images_.append(frame);
        gif.totalDuration_ += shown;
    }
    // The reader says -1 for a file that loops for ever (a loop count of 0 in the file).
    gif.loopCount_ = quint64(std::max(0, reader.loopCount()));
    if (gif.images_.isEmpty() && gif.frameDurations_.empty()) return std::nullopt;
    return gif;
}

std::optional<VKGifImage> VKGifImage::imageWithContentsOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return imageWithData(file.readAll());
}

std::optional<VKGifImage> VKGifImage::imageNamed(const QString& name) {
    const QString path = platform::Bundle::mainBundle().pathForResource(name, QString());
    if (path.isEmpty()) return std::nullopt;
    return imageWithContentsOfFile(path);
}

double VKGifImage::frameDurationWithIndex(int index) const {
    if (index < 0 || size_t(index) >= frameDurations_.size()) return 0;
    return frameDurations_[size_t(index)];
}

}  // namespace kx::app
