#pragma once
// Pictures of screens: what any widget shows, rendered with its children and the popups open over
// it (a menu, a list of choices), as an image or a PNG file, so a person can look at what a
// test's screen showed.
#include <QImage>
#include <QString>

class QWidget;

namespace platform {

QImage screenPicture(QWidget* widget);
// Writes the picture as PNG, making the folder when missing; false when it cannot be written.
bool saveScreenPicture(QWidget* widget, const QString& path);

}  // namespace platform
