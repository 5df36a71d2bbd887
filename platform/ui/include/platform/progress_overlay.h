#pragma once
// Progress overlays: a spinner with text, progress with a fraction, a text alone, and success,
// error and information marks that dismiss themselves. Each covers its host widget (a screen or
// the window); one shows per host at a time, a new one replacing the old. Behind it touches either
// pass to the host or are blocked, with a clear, dark or gradient backdrop.
//
// The marks and the text hint are toasts: a toast belongs to the screen that raised it, its
// owner, and goes when the owner is hidden (another screen covers it, it is popped or dismissed,
// its tab is left) or destroyed; none shows for an owner that is not showing. A mark's owner is
// its host unless tied to another; a hint lies on its owner's window.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace platform {

// How long the self-dismissing overlays stay up; tests shorten them.
struct OverlayTiming {
    std::chrono::milliseconds mark{1500};  // success, error, information
    std::chrono::milliseconds hint{2000};  // a text hint on the window
};
OverlayTiming& overlayTiming();

class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Spinner, Progress, Text, Success, Error, Info };
    // None lets touches through; the others block them.
    enum class Backdrop { None, Clear, Dark, Gradient };

    // Shows an overlay over `host`, replacing the one it shows; marks hide after the mark time.
    // An error mark with the text and backdrop of the error mark the host shows is not shown
    // again: that one stays as it is (a failure is told once, however many requests met it).
    static ProgressOverlay* show(QWidget* host, Mode mode, const QString& text,
                                 Backdrop backdrop = Backdrop::None, double fraction = 0);
    // The overlay `host` shows, or null; a host that is covered or not shown yet still has its
    // overlay (it shows again with the host).
    static ProgressOverlay* current(QWidget* host);
    // True when `host` shows the error mark `text` with `backdrop` (showing it again adds
    // nothing).
    static bool showsError(QWidget* host, const QString& text, Backdrop backdrop);
    // Hides and deletes the overlay `host` shows, if any.
    static void dismiss(QWidget* host);

    Mode mode() const { return mode_; }
    QString text() const { return text_; }
    double fraction() const { return fraction_; }
    Backdrop backdrop() const { return backdrop_; }
    bool blocksTouches() const { return backdrop_ != Backdrop::None; }
    void setText(const QString& text);
    void setFraction(double fraction);
    // Hides itself after `delay`.
    void dismissAfter(std::chrono::milliseconds delay);
    // Makes `owner` the screen the overlay belongs to: it goes when the owner is hidden or
    // destroyed (a toast hosted on a window or a navigation stack is tied to its screen so).
    void tieTo(QWidget* owner);
    QWidget* owner() const { return owner_; }
    // The box stands this many points below the host's centre (0: centred); it stays inside the
    // host whatever the offset.
    void setVerticalOffset(int points);
    int verticalOffset() const { return verticalOffset_; }
    // Where the box is drawn now, in the overlay's coordinates.
    QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ProgressOverlay(QWidget* host, Mode mode, Backdrop backdrop);
    void goAway();

    Mode mode_;
    Backdrop backdrop_;
    QString text_;
    double fraction_ = 0;
    int verticalOffset_ = 0;
    int spin_ = 0;
    QTimer spinner_;
    QTimer autoDismiss_;
    QPointer<QWidget> owner_;
};

// The forms the screens use.
ProgressOverlay* showProgress(QWidget* host, const QString& text, double fraction,
                              ProgressOverlay::Backdrop backdrop = ProgressOverlay::Backdrop::Dark);
ProgressOverlay* showSpinner(QWidget* host, const QString& text,
                             ProgressOverlay::Backdrop backdrop = ProgressOverlay::Backdrop::Clear);
ProgressOverlay* showSuccess(QWidget* host, const QString& text,
                             ProgressOverlay::Backdrop backdrop = ProgressOverlay::Backdrop::None);
ProgressOverlay* showError(QWidget* host, const QString& text,
                           ProgressOverlay::Backdrop backdrop = ProgressOverlay::Backdrop::None);
ProgressOverlay* showInfo(QWidget* host, const QString& text,
                          ProgressOverlay::Backdrop backdrop = ProgressOverlay::Backdrop::None);
// A text on the window of `owner` (the screen that raises it) that hides itself after the hint
// time, or when the owner is hidden or destroyed; null when the owner is not showing.
ProgressOverlay* showHint(QWidget* owner, const QString& text);

}  // namespace platform
