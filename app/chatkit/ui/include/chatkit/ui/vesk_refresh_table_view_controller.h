#pragma once
// Two plain base screens of the kit. `VeskRefreshTableViewController` owns one table filling the
// screen, a list of rows and a free store for subclasses, an optional pull-down refresh header and
// an optional load-more footer, and hooks that subclasses override to load their rows; finishing
// a refresh may be asked from any thread and runs on the main thread while the screen exists.
// `VeskViewController` closes the keyboard when its view is tapped.
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include "platform/gestures.h"
#include "platform/refresh_control.h"
#include "platform/screen.h"
#include "platform/table_view.h"

namespace kx::app {

class VeskRefreshTableViewController : public platform::Screen {
    Q_OBJECT
public:
    static constexpr int defaultRowHeight = 50;

    explicit VeskRefreshTableViewController(
        platform::TableView::Style style = platform::TableView::Style::Plain,
        QWidget* parent = nullptr);

    platform::TableView::Style style() const { return style_; }
    // Null before the screen is loaded.
    platform::TableView* tableView() const { return table_; }
    QVariantList& dataArray() { return dataArray_; }
    QVariantMap& dataDictionary() { return dataDictionary_; }
    int page() const { return page_; }
    void setPage(int page) { page_ = page; }

    bool showRefreshHeader() const { return showHeader_; }
    void setShowRefreshHeader(bool show);
    bool showRefreshFooter() const { return showFooter_; }
    void setShowRefreshFooter(bool show);
    bool showTableBlankView() const { return showBlank_; }
    void setShowTableBlankView(bool show) { showBlank_ = show; }
    platform::RefreshControl* refreshHeader() const { return header_; }
    platform::RefreshControl* refreshFooter() const { return footer_; }

    // Runs the header hook when the header is on (no animation).
    void autoTriggerHeaderRefresh();
    // From any thread: on the main thread, reloads the table when asked and ends the header's (or
    // the footer's) refreshing, unless the screen is gone by then.
    void tableViewDidFinishTriggerHeader(bool isHeader, bool reload);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void tableViewDidTriggerHeaderRefresh() {}
    virtual void tableViewDidTriggerFooterRefresh() {}

private:
    platform::TableView::Style style_;
    platform::TableView* table_ = nullptr;
    QVariantList dataArray_;
    QVariantMap dataDictionary_;
    int page_ = 0;
    bool showHeader_ = false;
    bool showFooter_ = false;
    bool showBlank_ = false;
    QPointer<platform::RefreshControl> header_;
    QPointer<platform::RefreshControl> footer_;
};

class VeskViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit VeskViewController(QWidget* parent = nullptr);
    bool endEditingWhenTap() const { return endEditingWhenTap_; }
    void setEndEditingWhenTap(bool on);
    platform::GestureRecognizer* tapRecognizer() const { return tap_; }

protected:
    void viewDidLoad() override;
    // Closes the keyboard: the focused field inside the screen lets go of it.
    void tapViewAction();

private:
    bool endEditingWhenTap_ = false;
    platform::GestureRecognizer* tap_ = nullptr;
};

}  // namespace kx::app
