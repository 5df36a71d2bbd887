#pragma once
// A screen: the Qt form of the phone's view controller. The screen is itself the widget it shows;
// its contents are built once, on first need, by `viewDidLoad`, and the containers that show it
// (navigation stack, tab bar, modal presentation, parent screen) call the appearance hooks around
// every transition. Transitions take effect at once: `animated` is accepted for the callers' sake
// and only passed on to the hooks.
#include <QAction>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/storyboard.h"

namespace platform {

class NavigationController;
class TabBarController;

// What a navigation bar shows while this screen is on top: the title (or a title widget), the
// items left and right (QActions, owned by the screen) and the back button's text and presence.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    // `owner` keeps the title view while no bar shows it.
    explicit NavigationItem(QWidget* owner) : QObject(owner), owner_(owner) {}

    QWidget* owner() const { return owner_; }
    QString title() const { return title_; }
    void setTitle(const QString& title);
    // A widget shown in place of the title text, owned by the item's owner; the bar borrows it
    // while it shows the item.
    QWidget* titleView() const { return titleView_; }
    void setTitleView(QWidget* view);
    QList<QAction*> leftItems() const { return left_; }
    QList<QAction*> rightItems() const { return right_; }
    void setLeftItems(const QList<QAction*>& items);
    void setRightItems(const QList<QAction*>& items);
    // Shorthands: one item with a text and a handler; a null handler makes a plain item.
    QAction* setLeftItem(const QString& text, std::function<void()> handler);
    QAction* setRightItem(const QString& text, std::function<void()> handler);
    // The text of the back button that leads back to this screen; null means the title.
    QString backTitle() const { return backTitle_; }
    void setBackTitle(const QString& text);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides);
    // What the bar's back button does while it shows this item, for a screen that has more to do
    // as the user leaves it than go (and goes itself); none: the screen is popped.
    const std::function<void()>& backAction() const { return backAction_; }
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

signals:
    void changed();

private:
    QWidget* owner_;
    QString title_;
    QPointer<QWidget> titleView_;
    QList<QAction*> left_;
    QList<QAction*> right_;
    QString backTitle_;
    bool hidesBack_ = false;
    std::function<void()> backAction_;
};

// The tab a screen shows in a tab bar. The badge tells a null text (no badge) from "" (a dot
// without text) and from a text.
class TabBarItem : public QObject {
    Q_OBJECT
public:
    explicit TabBarItem(QObject* parent = nullptr) : QObject(parent) {}

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QIcon icon() const { return icon_; }
    void setIcon(const QIcon& icon);
    QIcon selectedIcon() const { return selectedIcon_; }
    void setSelectedIcon(const QIcon& icon);
    QString badgeValue() const { return badge_; }
    void setBadgeValue(const QString& badge);

signals:
    void changed();

private:
    QString title_;
    QIcon icon_;
    QIcon selectedIcon_;
    QString badge_;
};

class Screen : public QWidget {
    Q_OBJECT
public:
    // How a presented screen covers its presenter: full screen takes the presenter off screen
    // (its disappear hooks run); over full screen leaves it showing underneath (alerts, sheets).
    enum class Presentation { FullScreen, OverFullScreen };

    explicit Screen(QWidget* parent = nullptr);
    ~Screen() override;

    // Builds the contents on first call (`viewDidLoad` runs once); every container calls it
    // before showing the screen.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return loaded_; }
    // True between did appear and will disappear.
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }

    QString title() const;
    void setTitle(const QString& title);
    NavigationItem* navigationItem() { return &navItem_; }
    TabBarItem* tabBarItem() { return &tabItem_; }
    // A pushed screen with this set hides the tab bar while it is on top of the stack.
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBar_ = hides; }

    // The containers this screen is in (null when none).
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    Screen* parentScreen() const { return parentScreen_; }
    // Presentation: the screen this one presents, and the one that presented it.
    Screen* presentedScreen() const { return presented_; }
    Screen* presentingScreen() const { return presenting_; }

    // Shows `screen` over this one (over the top of what this one presents already), taking
    // ownership; `completion` runs once it shows.
    void present(Screen* screen, bool animated = true, std::function<void()> completion = {});
    // Dismisses what this screen presents, or, when it presents nothing, this screen from its
    // presenter. Screens presented above the dismissed one go with it. `completion` runs after.
    void dismiss(bool animated = true, std::function<void()> completion = {});
    Presentation modalPresentation() const { return presentation_; }
    void setModalPresentation(Presentation p) { presentation_ = p; }

    // Child screens: the child's widget goes where the parent's layout puts it; its appearance
    // hooks follow the parent's.
    void addChildScreen(Screen* child);
    void removeFromParentScreen();
    QList<Screen*> childScreens() const { return children_; }

    // The storyboard and scene this screen was made from (set by `Storyboard::instantiate`).
    Storyboard* storyboard() const { return storyboard_; }
    QString sceneIdentifier() const { return sceneId_; }
    // Runs the storyboard segue `identifier` from this screen: `prepareForSegue` then push,
    // present or the segue's own action. False (and a warning) when the storyboard has no such
    // segue for this scene.
    bool performSegue(const QString& identifier, QObject* sender = nullptr);

    // The appearance transition, for containers: each call moves the hooks on by one step and
    // forwards to the child screens; repeated or out-of-order calls are ignored.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool animated);

signals:
    void titleChanged(const QString& title);

protected:
    // Builds the contents; the screen is the widget, so there is no separate view to make.
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    // Called by `performSegue` before the destination is shown.
    virtual void prepareForSegue(StoryboardSegue& /*segue*/, QObject* /*sender*/) {}
    // The screens that appear and disappear with this one: the child screens here; a navigation
    // stack gives its top, a tab bar its selected tab.
    virtual QList<Screen*> appearanceChildren() const { return children_; }

private:
    friend class Storyboard;
    friend class NavigationController;
    friend class TabBarController;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

    void setStoryboard(Storyboard* storyboard, const QString& sceneId);
    void dismissPresented(Screen* target, bool animated, std::function<void()> completion);

    bool loaded_ = false;
    bool loading_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    NavigationItem navItem_{this};
    TabBarItem tabItem_{this};
    bool hidesBottomBar_ = false;
    Presentation presentation_ = Presentation::FullScreen;
    QPointer<Screen> parentScreen_;
    QList<Screen*> children_;
    QPointer<Screen> presented_;
    QPointer<Screen> presenting_;
    QPointer<Storyboard> storyboard_;
    QString sceneId_;
};

// The chain of containers a widget sits in leads to its screen; null when none.
Screen* screenOf(QWidget* widget);

}  // namespace platform
