/*
 * Paints the launch picture and the login banner in code, each a vertical gradient with a white
 * title and subtitle, and keeps them for later calls.
 */
#include "core/ui/shipped_images.h"

#include <QLinearGradient>
#include <QPainter>

namespace kx::app {

namespace {

// Text sizes and positions follow the height. At 568 the title is 71 pixels high, centred in the
// top 340 rows, and the subtitle is 25, centred in the 142 rows below the middle.
QImage draw(QSize size, QColor top, QColor bottom, const QString& title, const QString& subtitle) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(size.height() / 8);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, size.width(), size.height() * 3 / 5), Qt::AlignCenter, title);
    f.setPixelSize(size.height() / 22);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, size.height() / 2, size.width(), size.height() / 4), Qt::AlignCenter,
               subtitle);
    return image;
}

}  // namespace

QImage KXShippedImages::launchImage() {
    // Drawn on the first call and reused after that. Painting text needs the application object,
    // so that call must come after it exists.
    static const QImage image = draw({320, 568}, QColor(0x1f, 0x6f, 0xb2), QColor(0x0b, 0x2e, 0x4f),
                                     QStringLiteral("澜视"), QStringLiteral("门店远程巡查"));
    return image;
}

QImage KXShippedImages::loginBannerImage() {
    static const QImage image = draw({640, 300}, QColor(0x2a, 0x8f, 0xd8), QColor(0x17, 0x5a, 0x93),
                                     QStringLiteral("澜视"), QStringLiteral("看店 · 巡店 · 管店"));
    return image;
}

}  // namespace kx::app
