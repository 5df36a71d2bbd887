#include "platform/screen_picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace platform {

QImage screenPicture(QWidget* widget) {
    if (!widget) return {};
    // Lay out pending changes first so the picture shows what the screen would show.
    widget->ensurePolished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget->grab().toImage();
}

bool saveScreenPicture(QWidget* widget, const QString& path) {
    const QImage picture = screenPicture(widget);
    if (picture.isNull()) return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    return picture.save(path, "PNG");
}

}  // namespace platform
