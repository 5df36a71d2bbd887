#pragma once
// The app's three navigation stacks. They differ in the back button and in rotation: each takes
// the orientations of the screen on top of its stack (a screen names its own with the property
// "supportedOrientations", a Qt::ScreenOrientations mask; portrait when unset), and rotates by
// itself (the login and root stacks) or not (the second stack).
#include "platform/navigation_controller.h"

namespace kx::app {

// The orientations a screen supports: its "supportedOrientations" property, else portrait.
Qt::ScreenOrientations supportedOrientationsOf(const platform::Screen* screen);

class KXRootNavigationController : public platform::NavigationController {
    Q_OBJECT
public:
    explicit KXRootNavigationController(platform::Screen* root = nullptr,
                                        QWidget* parent = nullptr);
    Qt::ScreenOrientations supportedOrientations() const;
    Qt::ScreenOrientation preferredOrientationForPresentation() const;
    virtual bool shouldAutorotate() const { return true; }
};

// Every screen pushed above the first gets a back button (the picture "back.png") unless it has
// a left item of its own.
class KXLoginNavigationController : public KXRootNavigationController {
    Q_OBJECT
public:
    explicit KXLoginNavigationController(platform::Screen* root = nullptr,
                                         QWidget* parent = nullptr);
    void pushViewController(platform::Screen* screen, bool animated);
    // The back item: a picture button, dark grey, popping the top screen.
    QAction* createBackButton(platform::Screen* owner);
    void popself();
};

class KXSecondNavController : public KXRootNavigationController {
    Q_OBJECT
public:
    using KXRootNavigationController::KXRootNavigationController;
    bool shouldAutorotate() const override { return false; }
};

}  // namespace kx::app
