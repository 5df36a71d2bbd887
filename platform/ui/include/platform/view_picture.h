#pragma once
// Pictures of views at a scale (snapshots, annotated images): the view and its children drawn
// into an image `scale` times its size, and images written as PNG or JPEG at a quality.
#include <QImage>
#include <QString>

class QWidget;

namespace platform {

// Null for a null widget or a scale outside (0, 16].
QImage viewPicture(QWidget* widget, double scale = 1.0);
// The format follows the suffix (".jpg"/".jpeg" JPEG, else PNG); quality 0.0..1.0 for JPEG.
// Makes the folder when missing; false when the file cannot be written.
bool writeImage(const QImage& image, const QString& path, double quality = 0.8);

}  // namespace platform
