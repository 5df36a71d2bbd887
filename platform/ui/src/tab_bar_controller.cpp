/*
 * Shows one of several screens at a time above a row of tab buttons. TabBar mirrors a list of
 * items as buttons with badges and reports presses by index; TabBarController holds the page stack
 * and decides whether a press changes the page. Page switches go through setSelectedIndex(), which
 * brackets the switch with appearance calls, moves the stack and the bar together, and then emits
 * selectionChanged().
 */
#include "platform/tab_bar_controller.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/badge_view.h"
#include "platform/label.h"
#include "platform/modal_loop.h"
#include "platform/navigation_controller.h"

namespace platform {

TabBar::TabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tabBar"));
    setFixedHeight(height);
    setAutoFillBackground(true);
    // The selected tab shows in the tint colour, not as a pressed button.
    setStyleSheet(
        QStringLiteral("QToolButton { border: none; color: #929292; }"
                       "QToolButton:checked { color: #1E88E5; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

void TabBar::setItems(const QList<TabBarItem*>& items) {
    qDeleteAll(buttons_);  // the badges are the buttons' children
    buttons_.clear();
    badges_.clear();
    items_.clear();
    for (int i = 0; i < items.size(); ++i) {
        TabBarItem* item = items.at(i);
        auto* button = new QToolButton(this);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The index captured here stays right because setItems() replaces all buttons at once.
        connect(button, &QToolButton::clicked, this, [this, i] { emit tabPressed(i); });
        layout()->addWidget(button);
        auto* badge = new BadgeView(button);
        badge->setCentreOffset(QPoint(-button->width() / 2 + 14, 8));
        buttons_.append(button);
        badges_.append(badge);
        items_.append(item);
        connect(item, &TabBarItem::changed, this, [this, i] { refresh(i); });
        refresh(i);
    }
}

void TabBar::refresh(int index) {
    TabBarItem* item = items_.value(index);
    QToolButton* button = buttons_.value(index);
    if (!item || !button) return;
    button->setText(literalButtonText(item->title()));
    const QIcon icon =
        button->isChecked() && !item->selectedIcon().isNull() ? item->selectedIcon() : item->icon();
    button->setIcon(icon);
    badges_.at(index)->setValue(item->badgeValue());
}

void TabBar::setSelectedIndex(int index) {
    for (int i = 0; i < buttons_.size(); ++i) {
        // The checked state has to be set first, because refresh() reads it to choose between the
        // normal and the selected icon.
        buttons_.at(i)->setChecked(i == index);
        refresh(i);
    }
}

TabBarController::TabBarController(QWidget* parent) : Screen(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pages_ = new QStackedWidget(this);
    bar_ = new TabBar(this);
    column->addWidget(pages_, 1);
    column->addWidget(bar_);
    connect(bar_, &TabBar::tabPressed, this, [this](int index) {
        if (index == selected_) {
            bar_->setSelectedIndex(selected_);  // a press on the current tab keeps it checked
            return;
        }
        // The clicked button has already checked itself by now, so a refused press has to restore
        // the bar.
        if (shouldSelect_ && !shouldSelect_(screens_.value(index))) {
            bar_->setSelectedIndex(selected_);
            return;
        }
        setSelectedIndex(index);
    });
}

TabBarController::~TabBarController() = default;

QList<Screen*> TabBarController::appearanceChildren() const {
    if (Screen* s = selectedScreen()) return {s};
    return {};
}

void TabBarController::setScreens(const QList<Screen*>& screens) {
    Screen* old = selectedScreen();
    // The current screen gets its disappearance calls while it is still in the stack, provided
    // this controller is itself on screen.
    if (old && isAppeared()) {
        old->beginAppearance(false, false);
        old->endAppearance(false);
    }
    for (Screen* s : screens_) {
        if (screens.contains(s)) continue;
        pages_->removeWidget(s);
        deleteOutsideModalLoops(s);
    }
    screens_ = screens;
    QList<TabBarItem*> items;
    for (Screen* s : screens_) {
        pages_->addWidget(s);
        items.append(s->tabBarItem());
    }
    bar_->setItems(items);
    // Without this, setSelectedIndex(0) would return early when tab 0 was selected before, and the
    // new first screen would not be shown. With an empty list the index stays at -1.
    selected_ = -1;
    setSelectedIndex(0);
}

void TabBarController::setSelectedIndex(int index) {
    if (index < 0 || index >= screens_.size() || index == selected_) return;
    Screen* from = selectedScreen();
    Screen* to = screens_.at(index);
    // Read once, so that the begin and end calls below stay paired even if a screen's reaction
    // changes the state in between.
    const bool visible = isAppeared();
    to->loadViewIfNeeded();
    if (visible) {
        // Both begin calls come before the switch and both end calls after it; listeners of
        // selectionChanged() find the bar, the page and selected_ already in agreement.
        if (from) from->beginAppearance(false, false);
        to->beginAppearance(true, false);
    }
    selected_ = index;
    pages_->setCurrentWidget(to);
    bar_->setSelectedIndex(index);
    refreshTabBarVisibility();
    if (visible) {
        if (from) from->endAppearance(false);
        to->endAppearance(false);
    }
    emit selectionChanged(index);
}

bool TabBarController::isTabBarHidden() const {
    return bar_->isHidden();
}

void TabBarController::refreshTabBarVisibility() {
    bool hide = false;
    if (auto* nav = qobject_cast<NavigationController*>(selectedScreen())) {
        // Any pushed screen that asks hides the bar, as long as it stays on the stack.
        const QList<Screen*> stack = nav->screens();
        // Counting starts at 1 because the root screen was not pushed. With a stack of root, list
        // and detail, a request by list keeps the bar hidden while detail is on top.
        for (int i = 1; i < stack.size(); ++i) hide |= stack.at(i)->hidesBottomBarWhenPushed();
    }
    bar_->setHidden(hide);
}

}  // namespace platform
