// Screens, the navigation stack, the tab bar, modal presentation, child screens and the
// storyboard registry: the appearance hooks in the order the containers call them, ownership of
// the screens that leave, and the bars.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "platform/badge_view.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/screen.h"
#include "platform/screen_picture.h"
#include "platform/storyboard.h"
#include "platform/tab_bar_controller.h"
#include "test_support/back_title.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using test::drainDeletes;

// Appends "<name>.<hook>" to a shared log at every hook.
class LoggingScreen : public Screen {
public:
    // The title is set from the member because the parameter has already been moved from. The log
    // is borrowed, so it has to outlive the screen.
    LoggingScreen(QString name, QStringList* log) : name_(std::move(name)), log_(log) {
        setTitle(name_);
    }
    // Runs inside prepareForSegue, after the hook is logged, so a test can look at the segue and
    // fill in its destination. May stay unset.
    std::function<void(StoryboardSegue&, QObject*)> onPrepare;

protected:
    void viewDidLoad() override {
        note("load");
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QLabel(name_, this));
    }
    // The animated flag is dropped on purpose from the entries: an animated and an unanimated move
    // are compared by the same list of hooks.
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }
    void prepareForSegue(StoryboardSegue& segue, QObject* sender) override {
        note("prepare:" + segue.identifier);
        // Calling an empty std::function throws, so screens without a preparation must skip it.
        if (onPrepare) onPrepare(segue, sender);
    }

private:
    void note(const QString& hook) { log_->append(name_ + "." + hook); }
    QString name_;
    QStringList* log_;
};

// Gives a test one log shared by the screens it makes, so that hooks of different screens land in
// a single sequence and their interleaving can be compared as one list.
class NavigationTest : public ::testing::Test {
protected:
    // The screen is made without a parent; a test hands it to a controller, a parent screen or
    // present(), which takes it from there.
    LoggingScreen* screen(const QString& name) { return new LoggingScreen(name, &log); }
    // Shows a window whose root is `root` and forgets the hooks of showing it.
    void showWith(Screen* root) {
        // The log is cleared last, since both setting the root and showing the window run hooks:
        // for a root "A" they are A.load, then A.willAppear and A.didAppear.
        window.setRootScreen(root);
        window.show();
        log.clear();
    }
    // Returns the hooks since the last take or clear and empties the log, so a check sees just the
    // step before it. A step left untaken would turn up in the next comparison.
    QStringList take() {
        QStringList taken = log;
        log.clear();
        return taken;
    }

    // Declared before the window, because members are destroyed in reverse order: screens that go
    // with the window may still write to the log.
    QStringList log;
    PhoneWindow window;
};

TEST_F(NavigationTest, WindowIsPhoneShapedAndSettable) {
    EXPECT_EQ(window.size(), QSize(320, 568));
    auto* nav = new NavigationController(screen("A"));
    showWith(nav);
    EXPECT_EQ(nav->size(), QSize(320, 568));
    window.setPhoneSize(QSize(375, 667));
    EXPECT_EQ(window.size(), QSize(375, 667));
    // The root screen follows the window's size without a further call, straight after
    // setPhoneSize.
    EXPECT_EQ(nav->size(), QSize(375, 667));
}

TEST_F(NavigationTest, PushAndPopRunTheHooksInOrderAndDeleteThePoppedScreen) {
    auto* nav = new NavigationController(screen("A"));
    window.setRootScreen(nav);
    EXPECT_EQ(take(), QStringList{"A.load"});  // loaded on push, not yet shown
    window.show();
    EXPECT_EQ(take(), (QStringList{"A.willAppear", "A.didAppear"}));

    nav->pushScreen(screen("B"));
    // The order is load of the newcomer, both "will" hooks, then both "did" hooks, with the
    // leaving screen first in each pair. A pop keeps the same order without a load, as B's way
    // back shows below.
    EXPECT_EQ(take(), (QStringList{"B.load", "A.willDisappear", "B.willAppear", "A.didDisappear",
                                   "B.didAppear"}));
    EXPECT_EQ(nav->navigationBar()->titleText(), "B");
    ASSERT_TRUE(nav->navigationBar()->backButton()->isVisible());
    // Compared by its end, since the button's text starts with a "‹ " mark before the title.
    EXPECT_TRUE(nav->navigationBar()->backButton()->text().endsWith("A"));

    // Taken before the click, while B is still the top; a QPointer turns null by itself once B is
    // deleted.
    QPointer<Screen> b = nav->topScreen();
    QTest::mouseClick(nav->navigationBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(take(),
              (QStringList{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
    EXPECT_EQ(nav->screens().size(), 1);
    EXPECT_FALSE(nav->navigationBar()->backButton()->isVisible());
    EXPECT_EQ(nav->popScreen(), nullptr);  // the root stays
    // The popped screen is deleted by the event loop, not by the pop, so the pointer can be
    // checked for null after the deletions have run.
    drainDeletes();
    EXPECT_TRUE(b.isNull());
}

TEST_F(NavigationTest, PopToRootIndexAndScreenAndSetTheStack) {
    auto* nav = new NavigationController(screen("A"));
    showWith(nav);
    // The stack is now A, B, C, D, at indexes 0 to 3.
    for (const char* name : {"B", "C", "D"}) nav->pushScreen(screen(name), false);
    log.clear();

    // Index 1 is the screen that stays on top, so C and D leave, listed from the lower to the
    // upper. Their titles can still be read because deletion waits for the event loop.
    QList<Screen*> popped = nav->popToIndex(1);
    ASSERT_EQ(popped.size(), 2);
    EXPECT_EQ(popped.at(0)->title(), "C");
    EXPECT_EQ(nav->topScreen()->title(), "B");
    // Only the top that leaves and the screen that shows see the move.
    EXPECT_EQ(take(),
              (QStringList{"D.willDisappear", "B.willAppear", "D.didDisappear", "B.didAppear"}));
    // An index past the end (7 on a stack of two) or a screen that is not on the stack pops
    // nothing and gives an empty list.
    EXPECT_TRUE(nav->popToIndex(7).isEmpty());
    EXPECT_TRUE(nav->popToScreen(screen("stranger")).isEmpty());

    nav->pushScreen(screen("E"), false);
    popped = nav->popToRoot();
    // The stack was A, B, E, so B and E leave.
    EXPECT_EQ(popped.size(), 2);
    EXPECT_EQ(nav->topScreen(), nav->rootScreen());

    QPointer<Screen> oldRoot = nav->rootScreen();
    auto* x = screen("X");
    auto* y = screen("Y");
    log.clear();
    // Replaces the whole stack: A, the old top, disappears and Y, the last of the new list,
    // appears.
    nav->setScreens({x, y});
    EXPECT_EQ(nav->screens(), (QList<Screen*>{x, y}));
    // X loads when it first shows, not before.
    EXPECT_EQ(take(), (QStringList{"Y.load", "A.willDisappear", "Y.willAppear", "A.didDisappear",
                                   "Y.didAppear"}));
    // The back title comes from X's title, which is set in its constructor, so it is there
    // although X has not loaded.
    EXPECT_TRUE(nav->navigationBar()->backButton()->text().endsWith("X"));
    drainDeletes();
    EXPECT_TRUE(oldRoot.isNull());
}

// A screen taken off the stack is deleted when the event loop turns next; when the program ends
// before that (a script that never runs the loop, a quit right after a pop), it goes with its
// controller all the same: what it holds, such as a web page, never outlives the window.
TEST_F(NavigationTest, ScreensTakenOffGoWithTheirControllerWhenTheLoopNeverTurns) {
    // Held here and not given to the window, so that the test decides when the controller is
    // destroyed, with no turn of the event loop before it.
    auto nav = std::make_unique<NavigationController>(screen("A"));
    for (const char* name : {"B", "C"}) nav->pushScreen(screen(name), false);
    QPointer<Screen> c = nav->topScreen();
    nav->popScreen(false);
    QPointer<Screen> a = nav->rootScreen();
    // With C popped, B is the top and A the root; the new stack of D alone then takes both off, so
    // three screens are waiting for deletion.
    QPointer<Screen> b = nav->topScreen();
    nav->setScreens({screen("D")}, false);
    EXPECT_FALSE(c.isNull());  // waiting for the event loop
    EXPECT_FALSE(a.isNull());
    EXPECT_FALSE(b.isNull());
    // A screen taken off has no parent, so Qt's deletion of children does not account for it: the
    // controller itself has to delete what it took off.
    EXPECT_EQ(c->parent(), nullptr);
    nav.reset();
    EXPECT_TRUE(c.isNull());
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    // Destroying a QObject removes its pending events, so this turn must find nothing to delete a
    // second time.
    drainDeletes();  // their deferred deletions went with them
}

// A back button named after a screen whose title came from outside (a group's name of any
// length): at every phone size the screen's own title shows whole in its place, and the back
// title is whole where it fits, cut with "…" where enough of it still shows, else "返回".
TEST_F(NavigationTest, ALongBackTitleLeavesTheScreensOwnTitleItsPlace) {
    // Far longer than a bar can show, to stand for a title of any length.
    const QString longName = QString(200000, QChar(u'店'));
    const QString backTitles[] = {
        QStringLiteral("巡店小组一二三"),    // 7 characters
        QStringLiteral("巡店小组一二三四"),  // 8
        QStringLiteral("华东大区第三片区二零二四年第四季度门店巡检整改跟进工作小组临时群聊"
                       "（请勿外传）备用"),  // 45
        longName,
    };
    const QSize phones[] = {{320, 568}, {320, 480}, {360, 640}, {414, 896}};
    for (const QString& backTitle : backTitles) {
        SCOPED_TRACE(backTitle.size());
        auto* below = new Screen;
        below->setTitle(backTitle);
        auto* nav = new NavigationController(below);
        showWith(nav);
        auto* top = new Screen;
        top->setTitle(QStringLiteral("聊天室详情"));
        nav->pushScreen(top, false);
        for (const QSize& phone : phones) {
            SCOPED_TRACE(phone.width());
            window.setPhoneSize(phone);
            // Lets posted resize and layout events run, so the bar is measured at the new size and
            // not the one before.
            QCoreApplication::processEvents();
            EXPECT_TRUE(kx_test::titleKeepsItsPlace(nav->navigationBar(), backTitle));
            // The widest phone with the shortest title is the one pair where the whole text is
            // demanded; titleKeepsItsPlace judges the others.
            if (phone.width() == 414 && backTitle.size() == 7) {
                EXPECT_EQ(nav->navigationBar()->backButton()->text(),
                          QStringLiteral("‹ ") + backTitle)
                    << "a short name shows whole where there is room";
            }
        }
        // The window is shared by the passes, so the next back title starts from the default size
        // again.
        window.setPhoneSize(PhoneWindow::defaultSize);
        EXPECT_EQ(nav->navigationBar()->titleText(), QStringLiteral("聊天室详情"));
        drainDeletes();
    }
}

TEST_F(NavigationTest, BarItemsAndBackTitle) {
    auto* root = screen("根");
    // The back title belongs to the screen below: the bar shows it in place of that screen's own
    // title while the next screen is on top.
    root->navigationItem()->setBackTitle(QStringLiteral("上一页"));
    auto* nav = new NavigationController(root);
    showWith(nav);
    auto* second = screen("第二页");
    int pressed = 0;
    second->navigationItem()->setRightItem(QStringLiteral("完成"), [&] { ++pressed; });
    nav->pushScreen(second);
    NavigationBar* bar = nav->navigationBar();
    EXPECT_TRUE(bar->backButton()->text().endsWith(QStringLiteral("上一页")));
    ASSERT_EQ(bar->rightButtons().size(), 1);
    QTest::mouseClick(bar->rightButtons().at(0), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);

    // A left item replaces the back button; changing the title shows at once.
    second->navigationItem()->setLeftItem(QStringLiteral("取消"), {});
    EXPECT_FALSE(bar->backButton()->isVisible());
    // The title is changed while its screen is on top, so the bar has to follow without a push or
    // pop.
    second->setTitle(QStringLiteral("改名"));
    EXPECT_EQ(bar->titleText(), QStringLiteral("改名"));

    // A title view is borrowed by the bar and handed back when its screen leaves.
    auto* third = screen("三");
    // The pointer watches the label through its changes of parent: the bar while its screen is on
    // top, the screen after the pop, and null once the screen is deleted and takes the label with
    // it.
    QPointer<QLabel> view = new QLabel(QStringLiteral("筛选"));
    third->navigationItem()->setTitleView(view);
    nav->pushScreen(third);
    EXPECT_EQ(view->parentWidget(), bar);
    EXPECT_TRUE(view->isVisible());
    nav->popScreen();
    // Had the bar kept the label as its child, it would outlive its screen and the null check
    // below would fail.
    EXPECT_EQ(view->parentWidget(), third);
    drainDeletes();
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("navigation_bar")));
}

TEST_F(NavigationTest, TabBarSelectsBadgesAndHidesForPushedScreens) {
    auto* tabs = new TabBarController;
    auto* nav = new NavigationController(screen("功能"));
    // This tab is given its title through its own item, as the screen is a controller; the other
    // tabs take theirs from the screens' titles.
    nav->tabBarItem()->setTitle(QStringLiteral("功能"));
    tabs->setScreens({nav, screen("通讯录"), screen("消息"), screen("我")});
    showWith(tabs);
    TabBar* bar = tabs->tabBar();
    ASSERT_EQ(bar->count(), 4);
    EXPECT_EQ(bar->button(1)->text(), QStringLiteral("通讯录"));

    // No badge, a dot, a number: three different things.
    TabBarItem* messages = tabs->screens().at(2)->tabBarItem();
    EXPECT_FALSE(bar->badge(2)->isVisible());
    messages->setBadgeValue(QString(""));
    EXPECT_TRUE(bar->badge(2)->isVisible());
    EXPECT_EQ(bar->badge(2)->width(), BadgeView::dotSize);
    messages->setBadgeValue(QStringLiteral("12"));
    EXPECT_GT(bar->badge(2)->width(), BadgeView::dotSize);
    EXPECT_EQ(bar->badge(2)->value(), QStringLiteral("12"));
    // A default-constructed QString takes the badge away, unlike the value set first, which shows
    // the dot.
    messages->setBadgeValue(QString());
    EXPECT_FALSE(bar->badge(2)->isVisible());

    QTest::mouseClick(bar->button(3), Qt::LeftButton);
    EXPECT_EQ(tabs->selectedIndex(), 3);
    // A tab's screen loads when it is first selected. The hooks of the tab that leaves reach the
    // top screen of its navigation stack.
    EXPECT_EQ(take(), (QStringList{"我.load", "功能.willDisappear", "我.willAppear",
                                   "功能.didDisappear", "我.didAppear"}));

    // A refused click must leave the index at 3 and also the checked buttons as they were, or the
    // bar would mark a tab whose screen is not shown.
    tabs->setShouldSelect([](Screen* s) { return s->title() != QStringLiteral("消息"); });
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    EXPECT_EQ(tabs->selectedIndex(), 3);
    EXPECT_TRUE(bar->button(3)->isChecked());
    EXPECT_FALSE(bar->button(2)->isChecked());

    // Back to the navigation stack's tab, so that the push below happens in the tab on show.
    tabs->setSelectedIndex(0);
    auto* detail = screen("详情");
    // Set before the push, which is when the tab bar hides; the pop brings it back.
    detail->setHidesBottomBarWhenPushed(true);
    nav->pushScreen(detail);
    EXPECT_TRUE(tabs->isTabBarHidden());
    EXPECT_EQ(detail->tabBarController(), tabs);
    nav->popScreen();
    EXPECT_FALSE(tabs->isTabBarHidden());

    messages->setBadgeValue(QString(""));
    EXPECT_TRUE(saveScreenPicture(&window, test::picturePath("tab_bar")));
}

TEST_F(NavigationTest, PresentAndDismissWithCompletions) {
    auto* nav = new NavigationController(screen("A"));
    showWith(nav);
    Screen* a = nav->topScreen();
    auto* modalNav = new NavigationController(screen("M"));
    bool presented = false;
    a->present(modalNav, true, [&] { presented = true; });
    // The completion has run by the time present() returns, even when animation is asked for.
    EXPECT_TRUE(presented);
    EXPECT_EQ(a->presentedScreen(), modalNav);
    EXPECT_EQ(modalNav->presentingScreen(), a);
    EXPECT_EQ(take(), (QStringList{"M.load", "A.willDisappear", "M.willAppear", "A.didDisappear",
                                   "M.didAppear"}));
    EXPECT_EQ(modalNav->geometry(), window.rect());

    // Presenting again goes over the top; dismissing from inside the presented stack dismisses
    // the stack and what it presents.
    auto* over = screen("O");
    over->setModalPresentation(Screen::Presentation::OverFullScreen);
    // A already presents modalNav, so the request passes up the chain and modalNav becomes the
    // presenter of O.
    a->present(over, false);
    EXPECT_EQ(modalNav->presentedScreen(), over);
    EXPECT_EQ(take(), (QStringList{"O.load", "O.willAppear", "O.didAppear"}));  // M stays shown

    QPointer<Screen> gone = modalNav;
    bool dismissed = false;
    modalNav->topScreen()->dismiss(true, [&] { dismissed = true; });
    // Dismissing from M's stack dismisses what M's stack presents first: just O.
    EXPECT_TRUE(dismissed);
    // M has no hooks here because it never disappeared under O.
    EXPECT_EQ(take(), (QStringList{"O.willDisappear", "O.didDisappear"}));
    EXPECT_EQ(modalNav->presentedScreen(), nullptr);

    // Nothing is presented over the stack any more, so the same call from M now dismisses the
    // stack itself and A appears again.
    modalNav->topScreen()->dismiss(true, {});
    EXPECT_EQ(take(),
              (QStringList{"M.willDisappear", "A.willAppear", "M.didDisappear", "A.didAppear"}));
    EXPECT_EQ(a->presentedScreen(), nullptr);
    drainDeletes();
    EXPECT_TRUE(gone.isNull());
}

TEST_F(NavigationTest, ChildScreensFollowTheirParent) {
    auto* parent = screen("P");
    auto* nav = new NavigationController(parent);
    showWith(nav);
    auto* child = screen("C");
    parent->addChildScreen(child);
    // The parent is already on show, so the child loads and appears at once, within
    // addChildScreen.
    EXPECT_EQ(take(), (QStringList{"C.load", "C.willAppear", "C.didAppear"}));
    EXPECT_EQ(child->parentScreen(), parent);
    nav->pushScreen(screen("N"));
    // In each phase the parent's hook comes directly before its child's, and both come in the
    // leaving screen's place in the usual order of a push.
    EXPECT_EQ(take(), (QStringList{"N.load", "P.willDisappear", "C.willDisappear", "N.willAppear",
                                   "P.didDisappear", "C.didDisappear", "N.didAppear"}));
    child->removeFromParentScreen();
    EXPECT_TRUE(parent->childScreens().isEmpty());
}

TEST_F(NavigationTest, StoryboardSeguesPrepareThenPushOrPresent) {
    Storyboard board(QStringLiteral("Main"));
    board.addScene("list", [&] { return std::make_unique<LoggingScreen>("list", &log); });
    board.addScene("detail", [&] { return std::make_unique<LoggingScreen>("detail", &log); });
    board.addSegue("list", "detailPush", Storyboard::SegueKind::Push, "detail");
    board.addSegue("", "detailPresent", Storyboard::SegueKind::Present, "detail");
    int popped = 0;
    // A custom segue has no scene to go to; its handler does the move itself, here from the
    // segue's source.
    board.addSegue("detail", "homePop", Storyboard::SegueKind::Custom, "", [&](StoryboardSegue& s) {
        ++popped;
        s.source->navigationController()->popToRoot(false);
    });

    auto list = board.instantiateAs<LoggingScreen>("list");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->sceneIdentifier(), "list");
    EXPECT_EQ(list->storyboard(), &board);
    EXPECT_EQ(board.instantiate("nowhere"), nullptr);
    // A scene of another type than the one asked for gives null, as an unknown identifier does.
    EXPECT_EQ(board.instantiateAs<NavigationController>("list"), nullptr);

    QString handedOver;
    QObject sender;
    // The destination already exists when the preparation runs but is not yet on show, so the
    // title set here is the one the test later reads from the shown screen.
    list->onPrepare = [&](StoryboardSegue& segue, QObject* from) {
        EXPECT_EQ(from, &sender);
        ASSERT_NE(segue.destination(), nullptr);
        EXPECT_EQ(segue.destination()->sceneIdentifier(), "detail");
        segue.destination()->setTitle(QStringLiteral("门店详情"));  // what a preparation hands over
        handedOver = segue.identifier;
    };
    // Kept as a plain pointer because release() hands the screen to the navigation controller on
    // the next line.
    LoggingScreen* source = list.get();
    auto* nav = new NavigationController(list.release());
    showWith(nav);
    ASSERT_TRUE(source->performSegue("detailPush", &sender));
    EXPECT_EQ(handedOver, "detailPush");
    EXPECT_EQ(nav->topScreen()->title(), QStringLiteral("门店详情"));
    // Preparation comes before the destination loads, so viewDidLoad can rely on what was handed
    // over. The appearance hooks that follow are cut off by taking the first two entries.
    EXPECT_EQ(take().mid(0, 2), (QStringList{"list.prepare:detailPush", "detail.load"}));

    EXPECT_FALSE(source->performSegue("noSuchSegue"));
    ASSERT_TRUE(nav->topScreen()->performSegue("homePop"));
    EXPECT_EQ(popped, 1);
    EXPECT_EQ(nav->topScreen(), source);

    // The preparation is still set on the list screen, so it titles this newly made detail screen
    // too.
    ASSERT_TRUE(source->performSegue("detailPresent", &sender));
    ASSERT_NE(source->presentedScreen(), nullptr);
    EXPECT_EQ(source->presentedScreen()->title(), QStringLiteral("门店详情"));
}

// A screen built, shown, popped and deleted a thousand times leaves no widget behind.
TEST_F(NavigationTest, ThousandScreensBuiltAndTornDownLeaveNoWidget) {
    auto* nav = new NavigationController(screen("root"));
    showWith(nav);
    // One round before counting, so that widgets made once at the first push and then kept are
    // part of the count and not taken for leftovers.
    nav->pushScreen(screen("warm"));
    nav->popScreen();
    drainDeletes();
    const int before = QApplication::allWidgets().size();
    for (int i = 0; i < 1000; ++i) {
        auto* s = screen("S");
        // Each pass uses a bar item, a title view and a presented screen, as these add widgets
        // that must go with the screen.
        s->navigationItem()->setRightItem("ok", [] {});
        s->navigationItem()->setTitleView(new QLabel("t"));
        nav->pushScreen(s);
        s->present(screen("M"), false);
        s->dismiss(false);
        nav->popScreen();
        // Run in each pass, so that the screens just closed are deleted before the next are built.
        drainDeletes();
    }
    log.clear();
    // allWidgets() also lists widgets without a parent, so a screen that was taken off but not
    // deleted would raise the count.
    EXPECT_EQ(QApplication::allWidgets().size(), before);
}

}  // namespace
}  // namespace platform
