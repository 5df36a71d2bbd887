#pragma once
// The base of every app screen: a platform screen whose appearance hooks report the screen's
// page to the usage analytics when it has a title ("%@" of the title): a page begin when it did
// appear, a page end when it did disappear. Screens that override the hooks call these first,
// as the phone's screens call their base.
#include "platform/screen.h"

namespace kx::app {

class KXAnalyticsScreen : public platform::Screen {
    Q_OBJECT
public:
    using platform::Screen::Screen;

protected:
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
};

}  // namespace kx::app
