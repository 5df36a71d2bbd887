#include "platform/menu_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

namespace platform {

MenuController& MenuController::shared() {
    static MenuController controller;
    return controller;
}

void MenuController::setTargetRect(const QRect& rect, QWidget* view) {
    target_ = rect;
    view_ = view;
}

void MenuController::setMenuVisible(bool visible, bool) {
    if (menu_) {
        menu_->close();
        menu_->deleteLater();
        menu_ = nullptr;
    }
    if (!visible || items_.isEmpty() || !view_) return;
    // The menu belongs to the target's window, so it never outlives the widgets it points at;
    // and it closes when the view it points at goes (its screen closed from outside).
    auto* menu = new QMenu(view_->window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(view_, &QObject::destroyed, menu, &QWidget::close);
    for (const MenuItem& item : items_) {
        QAction* action = menu->addAction(item.title);
        QObject::connect(action, &QAction::triggered, menu, [handler = item.action] {
            if (handler) handler();
        });
    }
    menu_ = menu;
    const QPoint anchor = view_->mapToGlobal(QPoint(target_.center().x(), target_.top()));
    menu->popup(anchor - QPoint(menu->sizeHint().width() / 2, menu->sizeHint().height()));
}

bool MenuController::isMenuVisible() const {
    return menu_ && menu_->isVisible();
}

namespace pasteboard {

QString string() {
    return QGuiApplication::clipboard()->text();
}

void setString(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

}  // namespace pasteboard

}  // namespace platform
