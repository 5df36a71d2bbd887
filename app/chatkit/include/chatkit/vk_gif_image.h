#pragma once
// Animated pictures of the emotion keyboard: GIF data decoded through Qt's image reader into its
// frames, one display time per frame, the total time and the file's loop count. Data of any other
// picture format gives a still picture without frames. A view plays `images()` one after another
// over `duration()`, repeating.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace kx::app {

class VKGifImage {
public:
    // Null when the data is no picture at all.
    static std::optional<VKGifImage> imageWithData(const QByteArray& data);
    static std::optional<VKGifImage> imageWithContentsOfFile(const QString& path);
    // The file of that name (it carries its own extension) in the app's bundle; null when the
    // bundle has no such file.
    static std::optional<VKGifImage> imageNamed(const QString& name);

    // The frames in file order (only those whose picture could be made); empty for a still one.
    const QList<QImage>& images() const { return images_; }
    // The still picture, or the first frame.
    QImage image() const { return images_.isEmpty() ? still_ : images_.first(); }
    // The first frame's size when there are frames, else the still picture's.
    QSize size() const { return image().size(); }
    // Seconds: the sum of the display times of the frames in `images()`.
    double duration() const { return totalDuration_; }
    // Seconds, one per frame of the file (also frames whose picture could not be made).
    double frameDurationWithIndex(int index) const;
    const std::vector<double>& frameDurations() const { return frameDurations_; }
    // The file's loop count; 0 when the file gives none (0 means endless).
    quint64 loopCount() const { return loopCount_; }

    // The display time of a frame whose file asks for `delaySeconds`: very short delays play at
    // 0.1 s, long ones at most 0.3 s.
    static double displayTimeForDelay(double delaySeconds);

private:
    QImage still_;
    QList<QImage> images_;
    std::vector<double> frameDurations_;
    double totalDuration_ = 0;
    quint64 loopCount_ = 0;
};

}  // namespace kx::app
