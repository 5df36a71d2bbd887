#include "video/ui/quarter_turn_view.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>

namespace kx::app {

KXQuarterTurnView::KXQuarterTurnView(QWidget* content, QWidget* parent)
    : QGraphicsView(parent), content_(content) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    viewport()->setAutoFillBackground(false);
    setBackgroundBrush(Qt::NoBrush);
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    content_->setAttribute(Qt::WA_TranslucentBackground);
    proxy_ = scene->addWidget(content_);
    proxy_->setRotation(90);
}

void KXQuarterTurnView::setTurnedGeometry(const QRect& area) {
    setGeometry(area);
    content_->resize(area.height(), area.width());
    // Turned clockwise about its top left, the content lies left of it: moved back by its
    // turned width.
    proxy_->setPos(area.width(), 0);
    scene()->setSceneRect(0, 0, area.width(), area.height());
    if (background_) background_->setRect(QRectF(QPointF(0, 0), QSizeF(content_->size())));
}

void KXQuarterTurnView::setContentBackground(const QColor& colour) {
    if (!background_) {
        // A child of the proxy: turned and faded with it, drawn behind it.
        background_ = new QGraphicsRectItem(proxy_);
        background_->setFlag(QGraphicsItem::ItemStacksBehindParent);
        background_->setPen(Qt::NoPen);
        background_->setRect(QRectF(QPointF(0, 0), QSizeF(content_->size())));
    }
    background_->setBrush(colour);
}

}  // namespace kx::app
