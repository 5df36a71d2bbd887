/*
 * Turns a widget's raw input into gestures through two event filters. GestureRecognizer reads
 * left-button mouse events, with one timer for long presses and one for taps that may become
 * double taps, and lets every event go on to the widget. PinchRecognizer, while enabled, consumes
 * touch events: two fingers become a pinch, while a lone finger is replayed as mouse events sent
 * to the widget, which pass its event filters and so reach a GestureRecognizer there too. Both
 * take their view as parent.
 */
#include "platform/gestures.h"

#include <QCoreApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWidget>

namespace platform {

// One instance shared by all recognizers and read at each use, so a change takes effect from the
// next event.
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

void GestureRecognizer::cancelPress() {
    pressed_ = false;
    longPressing_ = false;
    longPressTimer_.stop();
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
                // Measured from the press as |dx| + |dy|: with a tapSlop of 10, a move by (6, 5)
                // counts 11 and rules out both tap and long press, even if the pointer comes back.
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
        // One axis must clearly lead: (-60, 20) is a left swipe if swipeDistance is at most 60,
        // since 60 > 2 * 20, while (60, 40) is none. A press that wandered ends here in either
        // case and never counts as a tap.
        const int dist = gestureTiming().swipeDistance;
        if (std::abs(d.x()) >= dist && std::abs(d.x()) > 2 * std::abs(d.y()))
            emit swiped(d.x() < 0 ? Direction::left : Direction::right, pressAt_);
        else if (std::abs(d.y()) >= dist && std::abs(d.y()) > 2 * std::abs(d.x()))
            emit swiped(d.y() < 0 ? Direction::up : Direction::down, pressAt_);
        return;
    }
    // A second tap counts while strictly inside the interval: an interval of 0 makes no double
    // taps at all, however quickly two taps follow each other.
    const auto interval = gestureTiming().doubleTapInterval;
    // pendingTapAt_ holds the last tap in both modes. With an interval of 300 ms, 299 counts and
    // 300 does not; with a tapSlop of 10 the taps may lie up to 40 apart.
    const bool second = sinceLastTap_.isValid() && sinceLastTap_.elapsed() < interval.count() &&
                        (at - pendingTapAt_).manhattanLength() <= 4 * gestureTiming().tapSlop;
    // When waiting for doubles, the first tap must still be unreported, or it would count both as
    // a tap and as half of a double tap. Without waiting it was reported at once, and the second
    // tap gives doubleTapped alone.
    if (second && (tapPending_ || !waitsForDouble_)) {
        tapPending_ = false;
        singleTapTimer_.stop();
        // A third quick tap then starts afresh instead of pairing with the second.
        sinceLastTap_.invalidate();
        emit doubleTapped(at);
        return;
    }
    if (tapPending_) {
        // The tap still waiting did not become a double tap: it is a tap of its own.
        tapPending_ = false;
        singleTapTimer_.stop();
        // A slot on tapped may delete the recognizer, so this is checked before members are
        // touched again.
        const QPointer<GestureRecognizer> alive(this);
        emit tapped(pendingTapAt_);
        if (!alive) return;
    }
    sinceLastTap_.start();
    // Overwritten only now, because the waiting tap had to be reported at its old position above.
    pendingTapAt_ = at;
    if (waitsForDouble_) {
        tapPending_ = true;
        singleTapTimer_.start(interval);
    } else {
        emit tapped(at);
    }
}

PinchRecognizer::PinchRecognizer(QWidget* view) : QObject(view), view_(view) {
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    view->installEventFilter(this);
}

void PinchRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) end();
}

void PinchRecognizer::sendMouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    // buttons is the state after the event: left while pressed or moving, none on release.
    // sendEvent delivers the event before it returns.
    QMouseEvent mouse(type, at, view_->mapTo(view_->window(), at.toPoint()),
                      view_->mapToGlobal(at.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier,
                      Qt::MouseEventSynthesizedByApplication);
    QCoreApplication::sendEvent(view_, &mouse);
}

void PinchRecognizer::end() {
    first_ = second_ = -1;
    if (!pinching_) return;
    pinching_ = false;
    // Carries the last scale and centre reported, as the position of a lifted finger is not used.
    emit pinched(State::ended, scale_, centre_);
}

bool PinchRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || !enabled_) return false;
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            const auto& points = static_cast<QTouchEvent*>(event)->touchPoints();
            const QTouchEvent::TouchPoint* a = nullptr;
            const QTouchEvent::TouchPoint* b = nullptr;
            for (const QTouchEvent::TouchPoint& p : points) {
                if (p.id() == first_) a = &p;
                if (p.id() == second_) b = &p;
            }
            const auto lifted = [](const QTouchEvent::TouchPoint* p) {
                return p == nullptr || p->state() == Qt::TouchPointReleased;
            };
            // A tracked finger missing from the event counts as lifted. Should two fingers still
            // be down, the same event goes on below to begin a new pinch at scale 1.
            if (first_ >= 0 && (lifted(a) || lifted(b))) end();
            // A lone finger is the mouse until a second one comes.
            int down = 0;
            for (const QTouchEvent::TouchPoint& p : points)
                if (p.state() != Qt::TouchPointReleased) ++down;
            if (first_ < 0 && down <= 1) {
                for (const QTouchEvent::TouchPoint& p : points) {
                    // Only a fresh press becomes the mouse, so the finger left over from a pinch
                    // does not start clicking or dragging.
                    if (mouseFinger_ < 0 && p.state() == Qt::TouchPointPressed && down == 1) {
                        mouseFinger_ = p.id();
                        sendMouse(QEvent::MouseButtonPress, p.pos(), Qt::LeftButton);
                    } else if (p.id() == mouseFinger_ && p.state() == Qt::TouchPointMoved) {
                        sendMouse(QEvent::MouseMove, p.pos(), Qt::LeftButton);
                    } else if (p.id() == mouseFinger_ && p.state() == Qt::TouchPointReleased) {
                        mouseFinger_ = -1;
                        sendMouse(QEvent::MouseButtonRelease, p.pos(), Qt::NoButton);
                    }
                }
            }
            if (down >= 2 || event->type() == QEvent::TouchEnd)
                mouseFinger_ = -1;  // a pinch takes the finger over
            if (first_ < 0 && event->type() != QEvent::TouchEnd) {
                // The first two fingers down make the pinch.
                a = b = nullptr;
                for (const QTouchEvent::TouchPoint& p : points) {
                    if (p.state() == Qt::TouchPointReleased) continue;
                    if (a == nullptr)
                        a = &p;
                    else if (b == nullptr)
                        b = &p;
                }
                const double distance = a && b ? QLineF(a->pos(), b->pos()).length() : 0;
                // Later scales are divided by this distance, so fingers that coincide wait for an
                // event that finds them apart.
                if (distance >= 1) {
                    first_ = a->id();
                    second_ = b->id();
                    startDistance_ = distance;
                    scale_ = 1;
                    centre_ = (a->pos() + b->pos()) / 2;
                    pinching_ = true;
                    emit pinched(State::began, scale_, centre_);
                }
            } else if (pinching_ && a && b) {
                // Fingers 100 apart at the start and 150 now give 1.5. A moved centre is reported
                // too, even at the same scale.
                const double scale = QLineF(a->pos(), b->pos()).length() / startDistance_;
                const QPointF centre = (a->pos() + b->pos()) / 2;
                if (scale != scale_ || centre != centre_) {
                    scale_ = scale;
                    centre_ = centre;
                    emit pinched(State::changed, scale_, centre_);
                }
            }
            if (event->type() == QEvent::TouchEnd) end();
            event->accept();
            return true;
        }
        case QEvent::TouchCancel:
            mouseFinger_ = -1;
            // A cancelled pinch is reported as ended, like any other.
            end();
            event->accept();
            return true;
        default:
            return false;
    }
}

}  // namespace platform
