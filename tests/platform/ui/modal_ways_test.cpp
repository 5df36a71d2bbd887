// Every modal way of the platform, shown by a screen of a navigation stack in a phone window that
// is then closed from outside while it is open (as a sign-out, the chat server's "signed in
// elsewhere" or a push closes screens): alerts, alerts with a field, action sheets, what the
// screen presents and an alert over it, the photo browser, the picker's library chooser and its
// camera, the edit menu, the drop-down menu and a blocking overlay. Each goes with its screen and
// tells nothing to what is gone; the sanitizers tell of any use after free. And a modal loop run
// within a screen (as a page's dialog runs one): whatever closes the screen, the screen and what
// the loop runs for stay until the loop has returned, the loop is told, and both go after.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/alert_controller.h"
#include "platform/camera.h"
#include "platform/drop_down_menu.h"
#include "platform/image_picker.h"
#include "platform/menu_controller.h"
#include "platform/modal_loop.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/progress_overlay.h"
#include "platform/scripted_camera.h"
#include "platform/tab_bar_controller.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using test::drainDeletes;
using test::waitFor;

// A window whose root is a tab bar with one navigation stack: the sign-in screen at its root,
// and the screen under test pushed on it (or presented over it).
struct ModalStage {
    explicit ModalStage(bool presented = false) {
        window = std::make_unique<PhoneWindow>();
        root = new Screen;
        root->setObjectName(QStringLiteral("signIn"));
        nav = new NavigationController(root);
        tabs = new TabBarController;
        tabs->setScreens({nav});
        window->setRootScreen(tabs);
        window->show();
        screen = new Screen;
        screen->setObjectName(QStringLiteral("shows a modal way"));
        target = new QLabel(QStringLiteral("一行文字"), screen);
        target->setGeometry(20, 100, 200, 40);
        if (presented)
            nav->present(screen, false);
        else
            nav->pushScreen(screen, false);
        screenAlive = screen;
    }
    ~ModalStage() {
        window.reset();
        drainDeletes();
    }
    std::unique_ptr<PhoneWindow> window;
    Screen* root = nullptr;
    NavigationController* nav = nullptr;
    TabBarController* tabs = nullptr;
    Screen* screen = nullptr;
    QLabel* target = nullptr;
    QPointer<Screen> screenAlive;
};

}  // namespace

TEST(ModalWays, EachGoesWithTheScreenThatShowedItWhenThatScreenIsClosedFromOutside) {
    auto camera = std::make_shared<ScriptedCamera>();
    setDefaultCamera(camera);
    const auto noCamera = qScopeGuard([] { setDefaultCamera(nullptr); });
    clearImagePickerScript();
    struct Way {
        const char* what;
        // Opens the way from the stage's screen; returns what shows it. `told` is set by the
        // way's answer, which must not come once its screen is gone.
        std::function<QObject*(ModalStage&, bool& told)> open;
    };
    const Way ways[] = {
        {"alert",
         [](ModalStage& s, bool& told) -> QObject* {
             Screen* screen = s.screen;
             return showAlert(
                 QStringLiteral("提示"), QStringLiteral("确定删除吗?"), QStringLiteral("取消"),
                 {QStringLiteral("删除")},
                 [screen, &told](int) {
                     told = true;
                     screen->setObjectName(QStringLiteral("answered"));
                 },
                 screen);
         }},
        {"alert with a text field",
         [](ModalStage& s, bool& told) -> QObject* {
             auto* alert = new AlertController(QString(), QStringLiteral("说点什么"));
             QLineEdit* field = alert->addTextField();
             alert->addAction(QStringLiteral("取消"), AlertController::ActionStyle::Cancel);
             alert->addAction(QStringLiteral("发送"), AlertController::ActionStyle::Default,
                              [field, &told] {
                                  told = true;
                                  field->setText(QStringLiteral("sent"));
                              });
             alert->show(s.screen);
             return alert;
         }},
        {"action sheet",
         [](ModalStage& s, bool& told) -> QObject* {
             Screen* screen = s.screen;
             return showActionSheet(
                 QString(), QStringLiteral("取消"), QString(),
                 {QStringLiteral("拍照"), QStringLiteral("从手机相册选择")},
                 [screen, &told](int) {
                     told = true;
                     screen->setObjectName(QStringLiteral("answered"));
                 },
                 screen);
         }},
        {"an alert over what the screen presents",
         [](ModalStage& s, bool& told) -> QObject* {
             auto* picker = new Screen;
             s.screen->present(picker, false);
             Screen* screen = s.screen;
             return showAlert(
                 QStringLiteral("提示"), QStringLiteral("该门店下无设备"), QStringLiteral("确定"),
                 {}, [screen, &told](int) { told = screen != nullptr; }, screen);
         }},
        {"the photo browser",
         [](ModalStage& s, bool&) -> QObject* {
             QImage photo(64, 48, QImage::Format_RGB32);
             photo.fill(Qt::darkGreen);
             auto* browser = new PhotoBrowser({photo});
             s.screen->present(browser, false);
             return browser;
         }},
        {"the picker's library chooser",
         [](ModalStage& s, bool& told) -> QObject* {
             auto* picker = new ImagePicker(s.screen);
             picker->setSourceType(ImageSource::photoLibrary);
             picker->present(s.window.get(), [&told](std::optional<PickedMedia>) { told = true; });
             return s.window->findChild<QFileDialog*>();
         }},
        {"the picker's camera",
         [camera](ModalStage& s, bool& told) -> QObject* {
             auto* picker = new ImagePicker(s.screen);
             picker->setSourceType(ImageSource::camera);
             picker->present(s.window.get(), [&told](std::optional<PickedMedia>) { told = true; });
             return camera->isRunning() ? picker : nullptr;
         }},
        {"the edit menu",
         [](ModalStage& s, bool& told) -> QObject* {
             MenuController& menu = MenuController::shared();
             QLabel* target = s.target;
             menu.setMenuItems({{QStringLiteral("复制"), [target, &told] {
                                     told = true;
                                     target->setText(QStringLiteral("copied"));
                                 }}});
             menu.setTargetRect(target->rect(), target);
             menu.setMenuVisible(true);
             return menu.menu();
         }},
        {"the drop-down menu",
         [](ModalStage& s, bool& told) -> QObject* {
             auto* menu = new DropDownMenu(s.screen);
             menu->setGeometry(0, 0, 320, 40);
             menu->setColumns({{QStringLiteral("全部"), QStringLiteral("未读")}}, {0});
             QObject::connect(menu, &DropDownMenu::selected, [&told] { told = true; });
             menu->show();
             menu->open(0);
             return s.window->findChild<QListWidget*>();
         }},
        {"a blocking overlay",
         [](ModalStage& s, bool&) -> QObject* {
             return ProgressOverlay::show(s.screen, ProgressOverlay::Mode::Spinner,
                                          QStringLiteral("正在加载..."),
                                          ProgressOverlay::Backdrop::Dark);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ModalStage stage;
        bool told = false;
        QPointer<QObject> shown(way.open(stage, told));
        ASSERT_TRUE(shown) << "the way did not open";
        if (auto* widget = qobject_cast<QWidget*>(shown.data())) {
            EXPECT_TRUE(widget->isVisible());
        }
        // Closed from outside: back to the sign-in screen.
        stage.nav->popToRoot(true);
        EXPECT_TRUE(waitFor([&] { return !shown && !stage.screenAlive; }))
            << "still there: " << (shown ? "the way" : "") << " "
            << (stage.screenAlive ? "its screen" : "");
        // Nothing shows it any more, and no late answer reaches what is gone.
        camera->show(QImage(32, 32, QImage::Format_RGB32));
        drainDeletes();
        EXPECT_FALSE(told);
        EXPECT_EQ(stage.nav->topScreen(), stage.root);
        EXPECT_FALSE(MenuController::shared().isMenuVisible());
        EXPECT_FALSE(camera->isRunning());
    }
}

// A modal loop runs within a screen (as a page's dialog does); from inside it, the screen is
// closed in each way the app closes screens. The screen, and what the loop runs for, are still
// there when the loop returns (so that the call that ran the loop finishes safely); the loop was
// told and did not count as answered; both go once it has returned. A screen elsewhere that goes
// does not end the loop.
TEST(ModalLoops, NoScreenIsDeletedInsideAModalLoopOfItsOwn) {
    struct Way {
        const char* what;
        bool presented;
        bool ends;  // the way ends the loop (it closes the loop's screen)
        std::function<void(ModalStage&)> close;
    };
    const Way ways[] = {
        {"back to the sign-in screen", false, true, [](ModalStage& s) { s.nav->popToRoot(true); }},
        {"the stack reset", false, true, [](ModalStage& s) { s.nav->setScreens({s.root}, false); }},
        {"the window given a new root", false, true,
         [](ModalStage& s) { s.window->setRootScreen(new Screen); }},
        {"the tab bar given other tabs", false, true,
         [](ModalStage& s) { s.tabs->setScreens({new Screen}); }},
        {"the window deleted", false, true, [](ModalStage& s) { s.window.reset(); }},
        {"the presented screen dismissed", true, true, [](ModalStage& s) { s.nav->dismiss(); }},
        {"the presenter going with what it presents", true, true,
         [](ModalStage& s) { s.window->setRootScreen(new Screen); }},
        {"a screen elsewhere closed", false, false,
         [](ModalStage& s) {
             auto* other = new Screen;
             s.nav->pushScreen(other, false);
             s.nav->popScreen(false);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ModalStage stage(way.presented);
        auto* owner = new QObject(stage.target);  // what the loop runs for, deep in the screen
        QPointer<QObject> ownerAlive(owner);
        bool ended = false;
        bool answered = false;
        bool returned = false;
        bool bothThereOnReturn = false;
        QTimer::singleShot(0, [&] {
            ModalLoop loop(owner, [&] { ended = true; });
            // A bound against a hang, should nothing end the loop: closing the screen ends it
            // at once.
            QTimer hang;
            hang.setSingleShot(true);
            QObject::connect(&hang, &QTimer::timeout, [&] { loop.quit(); });
            hang.start(20000);
            QTimer::singleShot(0, [&] {
                way.close(stage);
                // The way that does not end the loop: the user answers.
                if (!way.ends) loop.quit();
            });
            answered = loop.exec();
            bothThereOnReturn = ownerAlive && stage.screenAlive;
            if (ownerAlive) ownerAlive->setObjectName(QStringLiteral("still in use"));
            returned = true;
        });
        ASSERT_TRUE(waitFor([&] { return returned; }, 30000));
        EXPECT_TRUE(bothThereOnReturn);
        EXPECT_EQ(ended, way.ends);
        EXPECT_EQ(answered, !way.ends);
        EXPECT_EQ(ModalLoop::running(), 0);
        if (way.ends) {
            EXPECT_TRUE(waitFor([&] { return !ownerAlive && !stage.screenAlive; }))
                << "the screen stayed after its loop returned";
        } else {
            drainDeletes();
            EXPECT_TRUE(ownerAlive && stage.screenAlive);
        }
    }
}

TEST(ModalLoops, AQuitBeforeTheLoopRunsEndsItAtOnce) {
    QObject owner;
    ModalLoop loop(&owner);
    loop.quit();
    EXPECT_TRUE(loop.exec());
    EXPECT_FALSE(loop.isRunning());
}

}  // namespace platform
