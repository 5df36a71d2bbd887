#pragma once
// The navigation stack: a bar on top (title, left and right items, back) over the top screen of a
// stack of screens it owns. Popped screens are deleted once control returns to the event loop.
#include <QList>
#include <QPointer>

#include "platform/screen.h"

class QLabel;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace platform {

class NavigationBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 44;
    explicit NavigationBar(QWidget* parent = nullptr);

    // Shows `item`, with a back button titled `backTitle` unless that is null.
    void show(NavigationItem* item, const QString& backTitle);
    QString titleText() const;
    // The widgets, for tests that press them.
    QPushButton* backButton() const { return back_; }
    QLabel* titleLabel() const { return title_; }
    QList<QToolButton*> leftButtons() const { return leftButtons_; }
    QList<QToolButton*> rightButtons() const { return rightButtons_; }

signals:
    void backPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeTitle();
    // The width the title (or title view) wants.
    int titleWidth() const;
    // The back button's text in the room the title leaves it.
    void fitBackTitle();
    void fillSide(QHBoxLayout* side, const QList<QAction*>& actions, QList<QToolButton*>& buttons);

    QPointer<NavigationItem> item_;
    QString backTitle_;
    QMetaObject::Connection itemChanged_;
    QPushButton* back_;
    QHBoxLayout* left_;
    QHBoxLayout* right_;
    QLabel* title_;
    QPointer<QWidget> titleView_;
    QPointer<QWidget> titleViewHome_;
    QList<QToolButton*> leftButtons_;
    QList<QToolButton*> rightButtons_;
};

class NavigationController : public Screen {
    Q_OBJECT
public:
    explicit NavigationController(Screen* root = nullptr, QWidget* parent = nullptr);
    ~NavigationController() override;

    // Takes ownership of `screen` and shows it on top.
    void pushScreen(Screen* screen, bool animated = true);
    // Removes the top screen (never the root); returns it, or null when only the root is left.
    Screen* popScreen(bool animated = true);
    // Removes every screen above `screen` (which must be on the stack); returns them, lowest first.
    QList<Screen*> popToScreen(Screen* screen, bool animated = true);
    QList<Screen*> popToIndex(int index, bool animated = true);
    QList<Screen*> popToRoot(bool animated = true);
    // Replaces the stack; screens left out are deleted, new ones are taken over.
    void setScreens(const QList<Screen*>& screens, bool animated = false);

    QList<Screen*> screens() const { return stack_; }
    Screen* topScreen() const { return stack_.isEmpty() ? nullptr : stack_.last(); }
    Screen* rootScreen() const { return stack_.isEmpty() ? nullptr : stack_.first(); }

    NavigationBar* navigationBar() const { return bar_; }
    bool isNavigationBarHidden() const;
    void setNavigationBarHidden(bool hidden);

signals:
    // After each change of the top screen.
    void topChanged(Screen* top);

protected:
    QList<Screen*> appearanceChildren() const override;

private:
    void transition(Screen* from, Screen* to, bool animated);
    void refreshBar();
    void dropScreens(const QList<Screen*>& screens);
    // Takes a screen off the widget tree and deletes it on the next turn of the event loop, or
    // with the controller if that turn never comes.
    void retire(Screen* screen);

    NavigationBar* bar_;
    QStackedWidget* pages_;
    QList<Screen*> stack_;
    QList<QPointer<Screen>> retired_;  // taken off, not deleted yet
};

}  // namespace platform
