#include "platform/screen_picture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QWidget>

namespace platform {

QImage screenPicture(QWidget* widget) {
    if (!widget) return {};
    // Lay out pending changes first so the picture shows what the screen would show.
    widget->ensurePolished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage picture = widget->grab().toImage();
    // A menu or another popup open over the screen is a window of its own: drawn over the
    // picture where it shows, as the phone shows it over the screen.
    const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == widget->window() || !top->isVisible() ||
            (top->windowFlags() & Qt::WindowType_Mask) != Qt::Popup)
            continue;
        const QRect at(top->mapToGlobal(QPoint(0, 0)), top->size());
        if (!shown.intersects(at)) continue;
        painter.drawPixmap(at.topLeft() - shown.topLeft(), top->grab());
    }
    return picture;
}

bool saveScreenPicture(QWidget* widget, const QString& path) {
    const QImage picture = screenPicture(widget);
    if (picture.isNull()) return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    return picture.save(path, "PNG");
}

}  // namespace platform
