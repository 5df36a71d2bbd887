#include "video/ui/tree_reload_notice.h"

#include <QPointer>

#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"

namespace kx::app {

std::function<void(const QString& text)> failedReloadShownOn(platform::Screen* screen) {
    QWidget* stack = screen->navigationController();
    QPointer<QWidget> host(stack ? stack : screen->window());
    return [host](const QString& text) {
        if (host) platform::showError(host, text);
    };
}

}  // namespace kx::app
