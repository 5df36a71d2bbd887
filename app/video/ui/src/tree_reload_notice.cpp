#include "video/ui/tree_reload_notice.h"

#include <QEvent>
#include <QPointer>

#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"

namespace kx::app {

namespace {

// Shows the failure on `screen` the next time it shows (at once when it shows now), then goes;
// it goes unshown with the screen.
class FailureWhenShown : public QObject {
public:
    FailureWhenShown(QWidget* screen, const QString& text) : QObject(screen), text_(text) {
        if (screen->isVisible()) {
            tell(screen);
            return;
        }
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent())
            tell(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void tell(QWidget* screen) {
        screen->removeEventFilter(this);
        platform::showError(screen, text_);
        deleteLater();
    }

    QString text_;
};

}  // namespace

std::function<void(const QString& text)> failedReloadShownOn(platform::Screen* screen) {
    // The screen the user returns to when `screen` has gone: the one below it on its stack.
    QPointer<QWidget> below = screen->window();
    if (platform::NavigationController* stack = screen->navigationController()) {
        const QList<platform::Screen*> screens = stack->screens();
        const int at = int(screens.indexOf(screen));
        if (at > 0) below = screens.at(at - 1);
    }
    return [below](const QString& text) {
        if (below) new FailureWhenShown(below, text);
    };
}

}  // namespace kx::app
