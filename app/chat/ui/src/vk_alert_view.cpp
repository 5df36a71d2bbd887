/*
 * Shows an alert through the platform layer and hands back its controller, after turning an empty
 * cancel title into a null one.
 */
#include "chat/ui/vk_alert_view.h"

#include "platform/alert_controller.h"

namespace kx::app {

platform::AlertController* VKAlertView::showAlertWithTitle(const QString& title,
                                                           const QString& message,
                                                           Completion completion,
                                                           const QString& cancelButtonTitle,
                                                           const QStringList& otherButtonTitles,
                                                           platform::Screen* over) {
    // An empty cancel title means none, as a null one does.
    const QString cancel = cancelButtonTitle.isEmpty() ? QString() : cancelButtonTitle;
    // With neither a cancel title nor another button the user could not answer, so no alert is
    // made; the caller gets null and `completion` is not called here.
    if (cancel.isNull() && otherButtonTitles.isEmpty()) return nullptr;
    return platform::showAlert(title, message, cancel, otherButtonTitles, std::move(completion),
                               over);
}

}  // namespace kx::app
