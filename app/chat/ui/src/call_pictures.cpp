#include "call_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/app_pictures.h"

namespace kx::app {

namespace {

// The buttons are 40 points; drawn at twice that.
constexpr int kButtonSide = 80;

// A microphone: its capsule, the cradle under it and the stand.
void drawMicrophone(QPainter& p, const QColor& ink) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(31, 16, 18, 30), 9, 9);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(24, 26, 32, 30), 180 * 16, 180 * 16);
    p.drawLine(QPointF(40, 56), QPointF(40, 64));
    p.drawLine(QPointF(32, 64), QPointF(48, 64));
}

// A loudspeaker: its box and cone, and two sound waves.
void drawSpeaker(QPainter& p, const QColor& ink) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({{18, 32}, {28, 32}, {40, 20}, {40, 60}, {28, 48}, {18, 48}}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(34, 28, 16, 24), -60 * 16, 120 * 16);
    p.drawArc(QRectF(34, 20, 28, 40), -60 * 16, 120 * 16);
}

// A round button: a white ring (normal) or a white disc (chosen) round the glyph.
QImage roundButton(bool chosen, bool microphone) {
    QImage image = blankPicture(kButtonSide, kButtonSide);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(3, 3, kButtonSide - 6, kButtonSide - 6);
    QColor ink = Qt::white;
    if (chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(disc);
        ink = QColor(40, 44, 52);
    } else {
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(disc);
    }
    if (microphone) {
        drawMicrophone(p, ink);
        if (chosen) {
            // Muted: the microphone struck through.
            p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(22, 20), QPointF(58, 62));
        }
    } else {
        drawSpeaker(p, ink);
    }
    return image;
}

// The page's background: a deep blue-grey that lightens towards the top.
QImage background() {
    QImage image(320, 568, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient shade(0, 0, 0, image.height());
    shade.setColorAt(0, QColor(58, 66, 82));
    shade.setColorAt(1, QColor(24, 27, 34));
    p.fillRect(image.rect(), shade);
    return image;
}

}  // namespace

QImage drawCallPicture(const QString& name) {
    if (name == QLatin1String("callBg.png")) return background();
    if (name == QLatin1String("call_silence.png")) return roundButton(false, true);
    if (name == QLatin1String("call_silence_h.png")) return roundButton(true, true);
    if (name == QLatin1String("call_out.png")) return roundButton(false, false);
    if (name == QLatin1String("call_out_h.png")) return roundButton(true, false);
    return {};
}

}  // namespace kx::app
