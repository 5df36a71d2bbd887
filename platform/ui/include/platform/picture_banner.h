#pragma once
// The auto-scrolling picture banner: pictures one after another, moving on by themselves at an
// interval and wrapping round, with a row of dots for the page; a tap reports the picture.
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

#include "platform/picture_reader.h"

namespace platform {

class PictureBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultInterval{3000};

    explicit PictureBanner(QWidget* parent = nullptr);

    // Pictures from files, read off the GUI thread by the size-checked reader no larger than
    // the banner shows them (the start pictures' bounds unless others are given): they show once
    // read; one that cannot be read, or is past the limits, is left out.
    void setImagePaths(const QStringList& paths);
    void setImagePaths(const QStringList& paths, const PictureLimits& limits);
    void setImages(const QList<QImage>& images);
    int count() const { return images_.size(); }
    // The picture at `index` as the banner holds it (null past the end).
    QImage image(int index) const { return images_.value(index); }
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    // The time between pages; the banner scrolls only with two pictures or more.
    void setInterval(std::chrono::milliseconds interval);

signals:
    // A tap on the picture at `index`.
    void selected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restart();

    QList<QImage> images_;
    int current_ = 0;
    QTimer timer_;
    quint64 pathsAsked_ = 0;
};

}  // namespace platform
