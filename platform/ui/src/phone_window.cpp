#include "platform/phone_window.h"

#include <QApplication>
#include <QResizeEvent>

#include "platform/modal_loop.h"
#include "platform/screen.h"

namespace platform {

namespace {

// Runs the appearance hooks of the root and of every screen presented over it.
void appearLayers(Screen* root, bool appearing) {
    QList<Screen*> layers;
    for (Screen* s = root; s; s = s->presentedScreen()) layers.append(s);
    for (Screen* s : layers) s->beginAppearance(appearing, false);
    for (Screen* s : layers) s->endAppearance(false);
}

}  // namespace

PhoneWindow::PhoneWindow(QSize size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size_);
}

PhoneWindow::~PhoneWindow() {
    // Presented screens hang off the root; delete it first so they go while it still knows them.
    deleteUnlessInModalLoop(root_.data());
}

void PhoneWindow::setPhoneSize(QSize size) {
    size_ = size;
    setFixedSize(size_);
}

void PhoneWindow::setRootScreen(Screen* screen) {
    if (screen == root_) return;
    if (root_) {
        if (isVisible()) appearLayers(root_, false);
        deleteUnlessInModalLoop(root_.data());
    }
    root_ = screen;
    if (!screen) return;
    screen->setParent(this);
    screen->setGeometry(rect());
    screen->loadViewIfNeeded();
    screen->lower();
    screen->show();
    if (isVisible()) appearLayers(screen, true);
}

PhoneWindow* PhoneWindow::keyWindow() {
    if (auto* active = qobject_cast<PhoneWindow*>(QApplication::activeWindow())) return active;
    PhoneWindow* any = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<PhoneWindow*>(w);
        if (!window) continue;
        if (window->isVisible()) return window;
        if (!any) any = window;
    }
    return any;
}

void PhoneWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (root_) appearLayers(root_, true);
}

void PhoneWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (root_) appearLayers(root_, false);
}

void PhoneWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The root and presented screens fill the window.
    for (QObject* child : children())
        if (auto* screen = qobject_cast<Screen*>(child)) screen->setGeometry(rect());
}

}  // namespace platform
