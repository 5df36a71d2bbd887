// Every titled screen reports its page to the usage analytics as it appears and disappears.
#include "core/ui/analytics_screen.h"

#include <gtest/gtest.h>

#include "core/usage_analytics.h"

using namespace kx::app;

namespace {

class AnalyticsScreen : public testing::Test {
protected:
    void SetUp() override {
        KXUsageAnalytics::sharedInstance().setSink(
            [this](KXUsageAnalytics::PageEvent event, const QString& page) {
                events << (event == KXUsageAnalytics::PageEvent::begin ? QStringLiteral("begin ")
                                                                       : QStringLiteral("end ")) +
                              page;
            });
    }
    // The analytics object is shared by the whole process and its sink captures this fixture, so
    // the sink is emptied before the fixture goes. A page event from a later test would otherwise
    // append to a destroyed list.
    void TearDown() override { KXUsageAnalytics::sharedInstance().setSink({}); }

    // Plays one whole visit without a window: appear, then disappear, each as a begin and end
    // pair. The order matters, because the tests compare events as an ordered list.
    static void showAndHide(platform::Screen& screen) {
        screen.beginAppearance(true, false);
        screen.endAppearance(false);
        screen.beginAppearance(false, false);
        screen.endAppearance(false);
    }

    QStringList events;
};

struct StoreListScreen : KXAnalyticsScreen {
    int appeared = 0;
    void viewDidAppear(bool animated) override {
        // The base version runs first, so a screen with its own override still goes through the
        // base's handling of the appearance.
        KXAnalyticsScreen::viewDidAppear(animated);
        ++appeared;
    }
};

TEST_F(AnalyticsScreen, TitledScreensReportPageBeginAndEnd) {
    StoreListScreen screen;
    screen.setTitle(QStringLiteral("门店列表"));
    showAndHide(screen);
    EXPECT_EQ(screen.appeared, 1);
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("begin 门店列表"), QStringLiteral("end 门店列表")}));
}

TEST_F(AnalyticsScreen, ScreensWithoutATitleReportNothing) {
    KXAnalyticsScreen screen;
    showAndHide(screen);
    EXPECT_TRUE(events.isEmpty());
}

}  // namespace
