#pragma once
// A phone window whose root is a navigation stack, as the app shows its screens: a test pushes
// the screens it opens onto the stack, and takes the stack down again when it ends.
#include <QCoreApplication>
#include <QEvent>
#include <memory>
#include <vector>

#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/screen.h"

namespace kx_test {

// Puts an empty navigation stack at the window's root and shows the window; the stack, which
// the window owns.
inline platform::NavigationController* showNavigationStack(platform::PhoneWindow& window) {
    auto* nav = new platform::NavigationController(new platform::Screen);
    window.setRootScreen(nav);
    window.show();
    return nav;
}

// Takes the window's screens down and deletes them now (their deletion is posted), so that
// nothing of them outlives the test's services.
inline void closeScreens(platform::PhoneWindow& window) {
    window.setRootScreen(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Screens each at the root of a navigation stack in a phone window of its own, all open together
// (each asks the service as it shows).
class windows_apart_t {
public:
    // The screen in a window of its own, not shown yet.
    platform::Screen* add(platform::Screen* screen) {
        windows_.push_back(std::make_unique<platform::PhoneWindow>());
        windows_.back()->setRootScreen(new platform::NavigationController(screen));
        return screen;
    }
    // The same, shown at once.
    platform::Screen* show(platform::Screen* screen) {
        add(screen);
        windows_.back()->show();
        return screen;
    }
    void showAll() {
        for (const auto& window : windows_) window->show();
    }

private:
    std::vector<std::unique_ptr<platform::PhoneWindow>> windows_;
};

}  // namespace kx_test
