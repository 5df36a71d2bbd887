/*
 * Runs the life of screens: loading, appearing and disappearing, being presented over one another,
 * and being nested as children. Each visibility change is a pair, beginAppearance() before the
 * widgets are shown or hidden and endAppearance() after, and both pass from a screen down to its
 * appearance children. Presented screens form a chain through presented_ and presenting_, which
 * present() extends at its far end and dismiss() cuts. The navigation and tab items hold what the
 * bars display and emit changed() when it is set.
 */
#include "platform/screen.h"

#include <QTimer>

#include "platform/log.h"
#include "platform/modal_loop.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/storyboard.h"
#include "platform/tab_bar_controller.h"

namespace platform {

namespace {

// The owner is both the action's parent and the context of the connection, so action and handler
// go with it. An empty handler is left unconnected because calling an empty std::function throws.
QAction* makeItem(QObject* owner, const QString& text, std::function<void()> handler) {
    auto* action = new QAction(text, owner);
    if (handler)
        QObject::connect(action, &QAction::triggered, owner, [h = std::move(handler)] { h(); });
    return action;
}

// The widget presented screens are stacked in: the phone window, else the top-level widget.
QWidget* presentationHost(QWidget* widget) {
    return widget->window();
}

// The screen at the bottom of the layer `screen` is in: walk up the containers until a screen
// that was presented (or has no screen above it).
Screen* layerRoot(Screen* screen) {
    while (screen && !screen->presentingScreen()) {
        Screen* up = screen->parentWidget() ? screenOf(screen->parentWidget()) : nullptr;
        if (!up) break;
        screen = up;
    }
    return screen;
}

}  // namespace

void NavigationItem::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    emit changed();
}

void NavigationItem::setTitleView(QWidget* view) {
    // The item owns its title view: a different one replaces and deletes the old, while passing
    // the same view again keeps it. Null just clears it.
    if (titleView_ && titleView_ != view) delete titleView_.data();
    titleView_ = view;
    if (view) {
        // Hidden explicitly, so that it does not appear inside the owner when the owner is shown.
        view->hide();
        view->setParent(owner_);
    }
    emit changed();
}

void NavigationItem::setLeftItems(const QList<QAction*>& items) {
    left_ = items;
    emit changed();
}

void NavigationItem::setRightItems(const QList<QAction*>& items) {
    right_ = items;
    emit changed();
}

QAction* NavigationItem::setLeftItem(const QString& text, std::function<void()> handler) {
    auto* action = makeItem(this, text, std::move(handler));
    setLeftItems({action});
    return action;
}

QAction* NavigationItem::setRightItem(const QString& text, std::function<void()> handler) {
    auto* action = makeItem(this, text, std::move(handler));
    setRightItems({action});
    return action;
}

void NavigationItem::setBackTitle(const QString& text) {
    backTitle_ = text;
    emit changed();
}

void NavigationItem::setHidesBackButton(bool hides) {
    hidesBack_ = hides;
    emit changed();
}

void TabBarItem::setTitle(const QString& title) {
    title_ = title;
    emit changed();
}

void TabBarItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    emit changed();
}

void TabBarItem::setSelectedIcon(const QIcon& icon) {
    selectedIcon_ = icon;
    emit changed();
}

void TabBarItem::setBadgeValue(const QString& badge) {
    // QString's == does not tell null from "", which is the whole point here.
    if (badge_ == badge && badge_.isNull() == badge.isNull()) return;
    badge_ = badge;
    emit changed();
}

Screen::Screen(QWidget* parent) : QWidget(parent) {
    // A screen paints its own background, as a view controller's view does.
    setAutoFillBackground(true);
}

Screen::~Screen() {
    // What this screen presents lives in the window's tree, not in ours: it goes with us (once a
    // modal loop running within it has returned).
    if (presented_) deleteUnlessInModalLoop(presented_.data());
    // Checked because the presenter may have let go of this screen already, as dismissPresented()
    // does, and may hold another by now.
    if (presenting_ && presenting_->presented_ == this) presenting_->presented_ = nullptr;
    if (parentScreen_) parentScreen_->children_.removeAll(this);
}

void Screen::loadViewIfNeeded() {
    // loading_ stops viewDidLoad() from being entered again if it leads back here; loaded_ turns
    // true once it has returned.
    if (loaded_ || loading_) return;
    loading_ = true;
    viewDidLoad();
    loading_ = false;
    loaded_ = true;
}

QString Screen::title() const {
    return navItem_.title();
}

void Screen::setTitle(const QString& title) {
    navItem_.setTitle(title);
    // The tab takes the title only while it has none, so a tab title set separately survives later
    // title changes.
    if (tabItem_.title().isEmpty()) tabItem_.setTitle(title);
    emit titleChanged(title);
}

NavigationController* Screen::navigationController() const {
    // The search starts at the parent, so a navigation controller asking this gets an enclosing
    // one, not itself.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* nav = qobject_cast<NavigationController*>(w)) return nav;
    return nullptr;
}

TabBarController* Screen::tabBarController() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<TabBarController*>(w)) return tabs;
    return nullptr;
}

// Starts a change of visibility. Asking for the state the screen is already in or heading for does
// nothing, and its children are not visited either. A change under way can be reversed: from
// Appearing the screen may go straight to Disappearing, without viewDidAppear() in between. The
// view is loaded before viewWillAppear(), and the parent hears before its children.
void Screen::beginAppearance(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
        loadViewIfNeeded();
        appearance_ = Appearance::Appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing)
            return;
        appearance_ = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
    for (Screen* child : appearanceChildren()) child->beginAppearance(appearing, animated);
}

// Settles whichever direction beginAppearance() set, so callers need not say which. Without a
// begun change it returns, leaving the children alone too.
void Screen::endAppearance(bool animated) {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(animated);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(animated);
    } else {
        return;
    }
    for (Screen* child : appearanceChildren()) child->endAppearance(animated);
}

void Screen::present(Screen* screen, bool animated, std::function<void()> completion) {
    if (!screen || screen == this) return;
    // New screens go on top of the chain. If A already presents B, then A.present(C) makes B the
    // presenter of C.
    Screen* presenter = this;
    while (presenter->presented_) presenter = presenter->presented_;
    // What gets covered is the presenter's whole layer, containers included, so the appearance
    // calls start at its root.
    Screen* covered = layerRoot(presenter);
    const bool coverVisible = covered && covered->isAppeared();
    const bool fullScreen = screen->presentation_ == Presentation::FullScreen;

    QWidget* host = presentationHost(this);
    screen->setParent(host);
    screen->setGeometry(host->rect());
    screen->presenting_ = presenter;
    presenter->presented_ = screen;
    // Done regardless of visibility, because beginAppearance(), which also loads, is skipped when
    // the covered layer is not on screen.
    screen->loadViewIfNeeded();
    if (coverVisible) {
        // Other presentations leave the covered layer appeared, as it may still be seen around the
        // new screen.
        if (fullScreen) covered->beginAppearance(false, animated);
        screen->beginAppearance(true, animated);
    }
    screen->show();
    screen->raise();
    if (coverVisible) {
        if (fullScreen) {
            covered->endAppearance(animated);
            // A covered screen that is itself the window is also the host of the new one, and
            // hiding it would hide both.
            if (!covered->isWindow()) covered->hide();
        }
        screen->endAppearance(animated);
    }
    if (completion) completion();
}

// Takes down what a screen presents before considering the screen itself. With A presenting B and
// B presenting C, dismissing on C or on B removes C, while dismissing on A removes B and C. The
// completion runs even if there is nothing to dismiss.
void Screen::dismiss(bool animated, std::function<void()> completion) {
    // The nearest screen of this one's containers that presents something, or was presented.
    for (Screen* s = this; s; s = s->parentWidget() ? screenOf(s->parentWidget()) : nullptr) {
        if (s->presented_) return dismissPresented(s->presented_, animated, std::move(completion));
        if (s->presenting_) return dismissPresented(s, animated, std::move(completion));
    }
    qCWarning(kxPlatformLog) << "dismiss: nothing presented" << metaObject()->className();
    if (completion) completion();
}

void Screen::dismissPresented(Screen* target, bool animated, std::function<void()> completion) {
    QList<Screen*> going;
    // Ordered from the target upwards; the loops below walk it backwards, so the topmost screen
    // hears of its disappearance first.
    for (Screen* s = target; s; s = s->presented_) going.append(s);
    Screen* presenter = target->presenting_;
    Screen* uncovered = layerRoot(presenter);
    const bool targetVisible = going.last()->isAppeared();
    bool fullScreenGoing = false;
    for (Screen* s : going) fullScreenGoing |= s->presentation_ == Presentation::FullScreen;

    for (auto it = going.rbegin(); it != going.rend(); ++it)
        (*it)->beginAppearance(false, animated);
    // Only a full-screen presentation took the layer beneath away, so only then is it brought
    // back. If a full-screen C lies on a sheet B over A, A never disappeared; dismissing B and C
    // together still gets here, and beginAppearance() returns at once for A.
    if (uncovered && fullScreenGoing && targetVisible) {
        if (!uncovered->isWindow()) uncovered->show();
        uncovered->beginAppearance(true, animated);
    }
    for (auto it = going.rbegin(); it != going.rend(); ++it) {
        (*it)->endAppearance(animated);
        (*it)->hide();
    }
    if (uncovered && fullScreenGoing && targetVisible) uncovered->endAppearance(animated);
    // Both links are cut before the deletion and the completion, so the completion can present
    // something new from the same presenter, and the target's destructor leaves that link alone.
    if (presenter) presenter->presented_ = nullptr;
    // Deleting the lowest takes those above it along (see the destructor).
    target->presenting_ = nullptr;
    deleteOutsideModalLoops(target);
    if (completion) completion();
}

void Screen::addChildScreen(Screen* child) {
    if (!child || child == this || child->parentScreen_ == this) return;
    // A child has one parent screen at a time, so it leaves the old one first, with its
    // disappearance calls if it was visible there.
    child->removeFromParentScreen();
    child->parentScreen_ = this;
    children_.append(child);
    if (child->parentWidget() != this) child->setParent(this);
    child->loadViewIfNeeded();
    // The child catches up with a parent already on screen. QWidget::setParent() hides a widget,
    // hence the explicit show() between the two appearance steps.
    if (isAppeared()) {
        child->beginAppearance(true, false);
        child->show();
        child->endAppearance(false);
    }
}

void Screen::removeFromParentScreen() {
    if (!parentScreen_) return;
    // The disappearance is reported while the parent link still stands. The widget itself is
    // neither hidden, reparented nor deleted here; that is left to the caller.
    if (isAppeared()) {
        beginAppearance(false, false);
        endAppearance(false);
    }
    parentScreen_->children_.removeAll(this);
    parentScreen_ = nullptr;
}

void Screen::setStoryboard(Storyboard* storyboard, const QString& sceneId) {
    storyboard_ = storyboard;
    sceneId_ = sceneId;
}

bool Screen::performSegue(const QString& identifier, QObject* sender) {
    if (!storyboard_) {
        qCWarning(kxPlatformLog) << "performSegue" << identifier << ": screen has no storyboard";
        return false;
    }
    return storyboard_->perform(this, identifier, sender);
}

// Counts the widget itself, so callers looking for the screen above one pass its parentWidget().
Screen* screenOf(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* screen = qobject_cast<Screen*>(w)) return screen;
    return nullptr;
}

}  // namespace platform
