/*
 * Provides two base screens: one hosts a table with optional header and footer refresh controls,
 * the other drops keyboard focus when tapped. The refresh controls call the tableViewDidTrigger
 * methods, and a handler reports back through tableViewDidFinishTriggerHeader, which reloads the
 * table if asked and ends the refresh. Turning a control on or off loads the view first, because
 * the controls attach to table_.
 */
#include "chatkit/ui/vesk_refresh_table_view_controller.h"

#include <QApplication>

#include "platform/dispatch.h"

namespace kx::app {

VeskRefreshTableViewController::VeskRefreshTableViewController(platform::TableView::Style style,
                                                               QWidget* parent)
    : platform::Screen(parent), style_(style) {}

void VeskRefreshTableViewController::viewDidLoad() {
    table_ = new platform::TableView(style_, this);
    table_->setGeometry(rect());
    table_->setRowHeight(defaultRowHeight);
    // An empty footer hides the separators of rows that do not exist.
    table_->setTableFooterView(new QWidget);
    page_ = 0;
    showHeader_ = false;
    showFooter_ = false;
    showBlank_ = false;
}

void VeskRefreshTableViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // table_ exists only once viewDidLoad has run, and a resize may come earlier.
    if (table_) table_->setGeometry(rect());
}

void VeskRefreshTableViewController::setShowRefreshHeader(bool show) {
    if (show == showHeader_) return;
    showHeader_ = show;
    loadViewIfNeeded();
    if (!show) {
        delete header_.data();
        return;
    }
    QPointer<VeskRefreshTableViewController> self(this);
    header_ = platform::addRefreshHeader(table_, [self] {
        if (self) self->tableViewDidTriggerHeaderRefresh();
    });
}

void VeskRefreshTableViewController::setShowRefreshFooter(bool show) {
    if (show == showFooter_) return;
    showFooter_ = show;
    loadViewIfNeeded();
    if (!show) {
        delete footer_.data();
        return;
    }
    QPointer<VeskRefreshTableViewController> self(this);
    footer_ = platform::addLoadMoreFooter(table_, [self] {
        if (!self) return;
        self->tableViewDidTriggerFooterRefresh();
        // The handler may have destroyed this screen, so self is tested again. The footer ends its
        // refresh as soon as the handler returns, without waiting for work it left running.
        if (self && self->footer_) self->footer_->endRefreshing();
    });
}

void VeskRefreshTableViewController::autoTriggerHeaderRefresh() {
    if (showHeader_) tableViewDidTriggerHeaderRefresh();
}

void VeskRefreshTableViewController::tableViewDidFinishTriggerHeader(bool isHeader, bool reload) {
    QPointer<VeskRefreshTableViewController> self(this);
    // Tied to the application, so that a screen gone by then is simply not touched.
    platform::dispatchToMain(QCoreApplication::instance(), [self, isHeader, reload] {
        if (!self || !self->table_) return;
        if (reload) self->table_->reloadData();
        // The control is looked up when this runs, not when it was requested, and an absent one is
        // skipped. Reloading comes first, so the rows are renewed before the refresh ends.
        platform::RefreshControl* control = isHeader ? self->header_ : self->footer_;
        if (control) control->endRefreshing();
    });
}

VeskViewController::VeskViewController(QWidget* parent) : platform::Screen(parent) {}

void VeskViewController::viewDidLoad() {
    tap_ = new platform::GestureRecognizer(this);
    connect(tap_, &platform::GestureRecognizer::tapped, this, [this] {
        // The flag is read on each tap, so setEndEditingWhenTap takes effect without reconnecting
        // anything.
        if (endEditingWhenTap_) tapViewAction();
    });
    endEditingWhenTap_ = true;
}

void VeskViewController::setEndEditingWhenTap(bool on) {
    if (on == endEditingWhenTap_) return;
    endEditingWhenTap_ = on;
}

void VeskViewController::tapViewAction() {
    QWidget* focused = QApplication::focusWidget();
    // focusWidget() covers the whole application; the ancestor test keeps a tap here from taking
    // focus away from a field elsewhere.
    if (focused && isAncestorOf(focused)) focused->clearFocus();
}

}  // namespace kx::app
