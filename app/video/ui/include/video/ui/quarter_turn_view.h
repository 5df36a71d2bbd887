#pragma once
// Shows one widget turned a quarter turn clockwise, so that it reads in landscape on a screen
// that stays in portrait: the recording playback screen's bars and seek label. The widget keeps
// working as it is (buttons, sliders): the view hands it the touches turned back. The view draws
// no background of its own, so what lies under it shows around the widget; the widget's
// background, when it needs one, is a colour given to the view, which turns and fades with it.
#include <QColor>
#include <QGraphicsView>
#include <QRect>

class QGraphicsProxyWidget;
class QGraphicsRectItem;

namespace kx::app {

class KXQuarterTurnView : public QGraphicsView {
    Q_OBJECT
public:
    // Takes `content` over (it becomes the turned widget).
    explicit KXQuarterTurnView(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The proxy that turns the content: its opacity fades the content.
    QGraphicsProxyWidget* proxy() const { return proxy_; }
    // Places the view at `area` of its parent; the content, turned, fills it (its own width
    // runs along the area's height).
    void setTurnedGeometry(const QRect& area);
    // Fills the content's area with `colour` behind it.
    void setContentBackground(const QColor& colour);

private:
    QWidget* content_;
    QGraphicsProxyWidget* proxy_;
    QGraphicsRectItem* background_ = nullptr;  // the proxy's child
};

}  // namespace kx::app
