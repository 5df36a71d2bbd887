#pragma once
// The tab bar: screens side by side, one shown at a time, chosen from a bar of tabs at the bottom.
// Each tab shows its screen's tab item: title, icon and badge.
#include <QList>
#include <QPointer>
#include <functional>

#include "platform/screen.h"

class QStackedWidget;
class QToolButton;

namespace platform {

class BadgeView;

class TabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 49;
    explicit TabBar(QWidget* parent = nullptr);

    void setItems(const QList<TabBarItem*>& items);
    void setSelectedIndex(int index);
    int count() const { return buttons_.size(); }
    QToolButton* button(int index) const { return buttons_.value(index); }
    BadgeView* badge(int index) const { return badges_.value(index); }

signals:
    void tabPressed(int index);

private:
    void refresh(int index);

    QList<QPointer<TabBarItem>> items_;
    QList<QToolButton*> buttons_;
    QList<BadgeView*> badges_;
};

class TabBarController : public Screen {
    Q_OBJECT
public:
    explicit TabBarController(QWidget* parent = nullptr);
    ~TabBarController() override;

    // Takes ownership of the screens; the previous ones are deleted. The first is selected.
    void setScreens(const QList<Screen*>& screens);
    QList<Screen*> screens() const { return screens_; }

    int selectedIndex() const { return selected_; }
    Screen* selectedScreen() const { return screens_.value(selected_); }
    // Selects a tab from code (no `shouldSelect` asked); out of range does nothing.
    void setSelectedIndex(int index);
    // Asked before a tab pressed by the user is selected; false keeps the current tab.
    void setShouldSelect(std::function<bool(Screen*)> ask) { shouldSelect_ = std::move(ask); }

    TabBar* tabBar() const { return bar_; }
    bool isTabBarHidden() const;
    // Hides the bar while a pushed screen on top of the selected navigation stack asks for it.
    void refreshTabBarVisibility();

signals:
    void selectionChanged(int index);

protected:
    QList<Screen*> appearanceChildren() const override;

private:
    QStackedWidget* pages_;
    TabBar* bar_;
    QList<Screen*> screens_;
    int selected_ = -1;
    std::function<bool(Screen*)> shouldSelect_;
};

}  // namespace platform
