/*
 * Turns the left-button mouse events of one view into taps, double taps, long presses and swipes,
 * sent out as signals. An event filter keeps a few flags about the current press; the press starts
 * the long-press timer, and the release sorts out what is left: the end of a long press, a swipe
 * or a tap. A second timer holds back a single tap while a double tap may still come.
 */
#include "platform/gestures.h"

#include <QMouseEvent>
#include <QWidget>

namespace platform {

GestureTiming& gestureTiming() {
    static GestureTiming timing;
    return timing;
}

GestureRecognizer::GestureRecognizer(QWidget* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
    longPressTimer_.setSingleShot(true);
    singleTapTimer_.setSingleShot(true);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        if (!pressed_ || wandered_) return;
        longPressing_ = true;
        // A first tap still waiting for its second is given up when the second press is held, so
        // only the long press is reported.
        tapPending_ = false;
        singleTapTimer_.stop();
        emit longPressBegan(pressAt_);
    });
    connect(&singleTapTimer_, &QTimer::timeout, this, [this] {
        if (!tapPending_) return;
        tapPending_ = false;
        emit tapped(pendingTapAt_);
    });
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            pressed_ = true;
            longPressing_ = false;
            wandered_ = false;
            pressAt_ = e->pos();
            longPressTimer_.start(gestureTiming().longPress);
            break;
        }
        case QEvent::MouseButtonDblClick:
            // Qt turns the second press into this; it is a press like any other here.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                pressed_ = true;
                longPressing_ = false;
                wandered_ = false;
                pressAt_ = static_cast<QMouseEvent*>(event)->pos();
                longPressTimer_.start(gestureTiming().longPress);
            }
            break;
        case QEvent::MouseMove: {
            if (!pressed_) break;
            const QPoint at = static_cast<QMouseEvent*>(event)->pos();
            if (longPressing_) {
                emit longPressMoved(at);
            } else if ((at - pressAt_).manhattanLength() > gestureTiming().tapSlop) {
                // With a tapSlop of 10, moving 6 across and 5 down adds up to 11 and wanders.
                // Coming back does not undo this; a new press does.
                wandered_ = true;
                longPressTimer_.stop();
            }
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton || !pressed_) break;
            released(e->pos());
            break;
        }
        default:
            break;
    }
    // The filter only watches, so the view still receives the event.
    return false;
}

void GestureRecognizer::released(QPoint at) {
    pressed_ = false;
    longPressTimer_.stop();
    if (longPressing_) {
        longPressing_ = false;
        emit longPressEnded(at);
        return;
    }
    const QPoint d = at - pressAt_;
    if (wandered_) {
        // One axis must reach this distance and be more than twice the other. If it is 50, (-60,
        // 20) is a left swipe, as 60 > 40, but (60, 30) is none.
        const int dist = gestureTiming().swipeDistance;
        if (std::abs(d.x()) >= dist && std::abs(d.x()) > 2 * std::abs(d.y()))
            emit swiped(d.x() < 0 ? Direction::left : Direction::right, pressAt_);
        else if (std::abs(d.y()) >= dist && std::abs(d.y()) > 2 * std::abs(d.x()))
            emit swiped(d.y() < 0 ? Direction::up : Direction::down, pressAt_);
        return;
    }
    const auto interval = gestureTiming().doubleTapInterval;
    const bool second = sinceLastTap_.isValid() && sinceLastTap_.elapsed() <= interval.count() &&
                        (at - pendingTapAt_).manhattanLength() <= 4 * gestureTiming().tapSlop;
    // When single taps are held back, a first tap its timer has already sent is no longer pending,
    // so it cannot become half of a double tap as well.
    if (second && (tapPending_ || !waitsForDouble_)) {
        tapPending_ = false;
        singleTapTimer_.stop();
        // Without this a third quick tap would make another double tap instead of starting a new
        // pair.
        sinceLastTap_.invalidate();
        emit doubleTapped(at);
        return;
    }
    sinceLastTap_.start();
    pendingTapAt_ = at;
    if (waitsForDouble_) {
        tapPending_ = true;
        singleTapTimer_.start(interval);
    } else {
        emit tapped(at);
    }
}

}  // namespace platform
