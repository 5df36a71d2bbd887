#pragma once
// The phone's gesture recognisers over a view's mouse events (the desktop's touches): tap,
// double tap (a single tap may wait for it to fail), long press with the moves and the end of the
// press, and swipes. Tests synthesise them with QTest's mouse calls. Pinches come from two-finger
// touch events; tests synthesise them with QTest's touch calls.
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QTimer>
#include <chrono>

class QWidget;

namespace platform {

struct GestureTiming {
    std::chrono::milliseconds doubleTapInterval{300};  // 0: no two taps make a double tap
    std::chrono::milliseconds longPress{500};
    int swipeDistance = 50;  // points, along the swipe
    int tapSlop = 10;        // points a tap or press may wander
};
GestureTiming& gestureTiming();

class GestureRecognizer : public QObject {
    Q_OBJECT
public:
    enum class Direction { left, right, up, down };

    // Watches `view` (and is its child).
    explicit GestureRecognizer(QWidget* view);
    // The single tap fires only once the double-tap interval passed without a second tap.
    void setSingleTapWaitsForDoubleTap(bool waits) { waitsForDouble_ = waits; }
    // Forgets the press under way: it makes no tap, long press or swipe (a pinch took it over).
    void cancelPress();

signals:
    void tapped(QPoint at);
    void doubleTapped(QPoint at);
    void longPressBegan(QPoint at);
    void longPressMoved(QPoint at);
    void longPressEnded(QPoint at);
    void swiped(platform::GestureRecognizer::Direction direction, QPoint from);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void released(QPoint at);

    QWidget* view_;
    bool waitsForDouble_ = false;
    bool pressed_ = false;
    bool longPressing_ = false;
    bool wandered_ = false;
    QPoint pressAt_;
    QTimer longPressTimer_;
    QTimer singleTapTimer_;
    QPoint pendingTapAt_;
    bool tapPending_ = false;
    QElapsedTimer sinceLastTap_;
};

// A two-finger pinch over a view's touch events: `scale` is the fingers' distance over their
// distance when the pinch began, `centre` the point between them now (in the view). A third
// finger is ignored; lifting either of the two ends the pinch. The view's touches are taken
// whole while the recogniser is enabled; a lone finger reaches the view as the mouse, so taps
// and drags by touch still work, and the press it made is cancelled when a pinch begins (a
// `GestureRecognizer` on the same view is told through `cancelPress`).
class PinchRecognizer : public QObject {
    Q_OBJECT
public:
    enum class State { began, changed, ended };
    Q_ENUM(State)

    // Watches `view` (and is its child).
    explicit PinchRecognizer(QWidget* view);
    // A disabled recogniser lets touches pass and ends a pinch under way.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    bool isPinching() const { return pinching_; }

signals:
    void pinched(platform::PinchRecognizer::State state, double scale, QPointF centre);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end();
    void sendMouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons);

    QWidget* view_;
    bool enabled_ = true;
    int mouseFinger_ = -1;  // the lone finger passed on as the mouse
    bool pinching_ = false;
    int first_ = -1;  // the touch point ids of the pinch
    int second_ = -1;
    double startDistance_ = 0;
    double scale_ = 1;
    QPointF centre_;
};

}  // namespace platform
