#pragma once
// The phone's gesture recognisers over a view's mouse events (the desktop's touches): tap,
// double tap (a single tap may wait for it to fail), long press with the moves and the end of the
// press, and swipes. Tests synthesise them with QTest's mouse calls.
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <chrono>

class QWidget;

namespace platform {

struct GestureTiming {
    std::chrono::milliseconds doubleTapInterval{300};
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

}  // namespace platform
