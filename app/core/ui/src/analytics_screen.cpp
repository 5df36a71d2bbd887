/*
 * Reports the time a screen is on display as a page view keyed by its title, which must stay
 * unchanged in between; an untitled screen reports nothing.
 */
#include "core/ui/analytics_screen.h"

#include "core/usage_analytics.h"

namespace kx::app {

void KXAnalyticsScreen::viewWillAppear(bool /*animated*/) {}

void KXAnalyticsScreen::viewDidAppear(bool /*animated*/) {
    if (!title().isEmpty()) KXUsageAnalytics::sharedInstance().beginLogPageView(title());
}

void KXAnalyticsScreen::viewDidDisappear(bool /*animated*/) {
    if (!title().isEmpty()) KXUsageAnalytics::sharedInstance().endLogPageView(title());
}

}  // namespace kx::app
