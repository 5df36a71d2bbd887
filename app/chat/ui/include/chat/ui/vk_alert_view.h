#pragma once
// An alert that reports the pressed button to a completion: the cancel button (when given) is
// index 0, the other buttons follow in the order given. Nothing is shown without any button.
#include <QStringList>
#include <functional>

namespace platform {
class AlertController;
class Screen;
}  // namespace platform

namespace kx::app {

class VKAlertView {
public:
    using Completion = std::function<void(int buttonIndex)>;
    // The alert shown over `over` (null: the top screen), or null when there are no buttons.
    static platform::AlertController* showAlertWithTitle(const QString& title,
                                                         const QString& message,
                                                         Completion completion,
                                                         const QString& cancelButtonTitle,
                                                         const QStringList& otherButtonTitles,
                                                         platform::Screen* over = nullptr);
};

}  // namespace kx::app
