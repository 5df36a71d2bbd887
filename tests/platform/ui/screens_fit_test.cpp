// Every screen of the platform's widget kit, shown as the app shows it (an alert and a sheet over
// a screen, the movie player and the photo browser presented, a navigation stack and a tab bar as
// the window's root), never sized first, in a phone window: every view lies inside the window and
// every control is in reach, and again after the window took a smaller phone's size and its own
// back. The table of screens is read from the kit's headers.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/alert_controller.h"
#include "platform/movie_player.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/tab_bar_controller.h"
#include "test_support/screen_walk.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using kx_test::screen_walk_t;

using WalkCase = kx_test::walk_case_t<PhoneWindow>;

// A stack with one titled screen, the window's root: what the others are shown over.
Screen* rootOf(PhoneWindow& window) {
    auto* top = new Screen;
    top->setTitle(QStringLiteral("门店"));
    window.setRootScreen(new NavigationController(top));
    return top;
}

screen_walk_t alert(PhoneWindow& window) {
    Screen* under = rootOf(window);
    auto* box =
        new AlertController(QStringLiteral("提示"), QStringLiteral("确定删除该群组的聊天记录吗？"));
    box->addTextField();
    box->addAction(QStringLiteral("取消"), AlertController::ActionStyle::Cancel);
    box->addAction(QStringLiteral("确定"));
    box->show(under);
    return {box};
}

screen_walk_t sheet(PhoneWindow& window) {
    Screen* under = rootOf(window);
    auto* box = new AlertController(QString(), QString(), AlertController::Style::ActionSheet);
    box->addAction(QStringLiteral("拍照"));
    box->addAction(QStringLiteral("从手机相册选择"));
    box->addAction(QStringLiteral("取消"), AlertController::ActionStyle::Cancel);
    box->show(under);
    return {box};
}

screen_walk_t moviePlayer(PhoneWindow& window) {
    Screen* under = rootOf(window);
    auto* player = new MoviePlayerScreen(QUrl::fromLocalFile(QStringLiteral("/nonexistent.mp4")));
    under->present(player, false);
    return {player};
}

screen_walk_t photoBrowser(PhoneWindow& window) {
    Screen* under = rootOf(window);
    QImage photo(640, 360, QImage::Format_RGB32);
    photo.fill(QColor(40, 120, 90));
    auto* browser = new PhotoBrowser({photo, photo, photo}, 1);
    under->present(browser, false);
    return {browser};
}

screen_walk_t navigationStack(PhoneWindow& window) {
    Screen* top = rootOf(window);
    top->navigationItem()->setRightItem(QStringLiteral("保存"), [] {});
    auto* next = new Screen;
    next->setTitle(QStringLiteral("门店详情"));
    top->navigationController()->pushScreen(next, false);
    return {next->navigationController()};
}

screen_walk_t tabBar(PhoneWindow& window) {
    auto* tabs = new TabBarController;
    QList<Screen*> screens;
    for (const char* title : {"首页", "通讯录", "消息", "我"}) {
        auto* screen = new Screen;
        screen->setTitle(QString::fromUtf8(title));
        screen->tabBarItem()->setTitle(QString::fromUtf8(title));
        screens << new NavigationController(screen);
    }
    tabs->setScreens(screens);
    window.setRootScreen(tabs);
    return {tabs};
}

const WalkCase kWalkCases[] = {
    {"AlertController", &alert},         {"AlertController_sheet", &sheet},
    {"MoviePlayerScreen", &moviePlayer}, {"NavigationController", &navigationStack},
    {"PhotoBrowser", &photoBrowser},     {"TabBarController", &tabBar},
};

const std::map<QString, QString> kNeverOpened = {
    {"Screen", "the base of every screen; a plain one stands under the others here"},
};

class PlatformScreensFit : public ::testing::TestWithParam<WalkCase> {
protected:
    void TearDown() override {
        window.setRootScreen(nullptr);
        test::drainDeletes();
    }
    PhoneWindow window;
};

}  // namespace

TEST_P(PlatformScreensFit, EveryViewShowsInsideThePhone) {
    window.show();
    kx_test::expect_screen_fits(window, GetParam().open(window));
}

TEST_P(PlatformScreensFit, OpenedOnAWidePhoneFillsIt) {
    window.setPhoneSize(kx_test::kWidestPhone);
    window.show();
    kx_test::expect_screen_fits_wide(window, GetParam().open(window));
}

INSTANTIATE_TEST_SUITE_P(Screens, PlatformScreensFit, ::testing::ValuesIn(kWalkCases),
                         kx_test::screen_case_name{});

TEST(PlatformScreensFitTable, EveryScreenOfTheKitIsWalked) {
    kx_test::expect_table_names_every_screen(
        kx_test::platformScreenClasses(QStringLiteral(KX_SOURCE_DIR), QStringLiteral("ui")),
        QStringLiteral("platform/ui"), kx_test::screensOfCases(kWalkCases), kNeverOpened, "walked");
}

}  // namespace platform
