#pragma once
// The edit menu over a view (copy, delete on a chat row) and the general pasteboard. The menu is
// a QMenu popped up without blocking; its items run their handlers when chosen.
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>

class QMenu;
class QWidget;

namespace platform {

struct MenuItem {
    QString title;
    std::function<void()> action;
};

class MenuController {
public:
    // The one menu of the app, made on first use.
    static MenuController& shared();

    void setMenuItems(QList<MenuItem> items) { items_ = std::move(items); }
    QList<MenuItem> menuItems() const { return items_; }
    // Where the menu points: a rectangle in `view`'s coordinates.
    void setTargetRect(const QRect& rect, QWidget* view);
    void setMenuVisible(bool visible, bool animated = true);
    bool isMenuVisible() const;
    // The menu while it shows (its actions trigger the items), else null.
    QMenu* menu() const { return menu_; }

private:
    MenuController() = default;

    QList<MenuItem> items_;
    QRect target_;
    QPointer<QWidget> view_;
    QPointer<QMenu> menu_;
};

// The general pasteboard (the desktop clipboard).
namespace pasteboard {
QString string();
void setString(const QString& text);
}  // namespace pasteboard

}  // namespace platform
