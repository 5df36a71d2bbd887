#pragma once
// Pull-down refresh headers and pull-up load-more footers for tables. A header starts refreshing
// when the list is pulled down at its top (a wheel turned up there, on the desktop) and a footer
// when the list is pushed on past its end; both run their action once per start (and signal
// `started`) and show a strip with a text until the owner ends them. Code can start them as well.
// A footer without an action pages the table's model: each start asks `fetchMore` of the model's
// root while `canFetchMore` says there is more, and ends by itself when rows arrive (at once when
// there is nothing more to fetch); its owner ends it when a page brings nothing.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <functional>

#include "platform/label.h"

namespace platform {

class TableView;

class RefreshControl : public Label {
    Q_OBJECT
public:
    enum class Kind { Header, Footer };
    static constexpr int stripHeight = 44;

    // Attaches to `table` (which owns the control from then on).
    RefreshControl(TableView* table, Kind kind, std::function<void()> action = {});
    ~RefreshControl() override;

    Kind kind() const { return kind_; }
    bool isRefreshing() const { return refreshing_; }
    // Shows the strip and runs the action (once; a second start while refreshing does nothing).
    void beginRefreshing();
    void endRefreshing();
    // The texts shown while refreshing.
    void setRefreshingText(const QString& text);

signals:
    void started();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    bool pagesTheModel() const { return kind_ == Kind::Footer && !action_; }
    void fetchMore();

    QPointer<TableView> table_;
    Kind kind_;
    std::function<void()> action_;
    bool refreshing_ = false;
    bool adjusting_ = false;  // while the strip's room is given or taken back
};

// The forms the list screens use: attach a header or a footer with its action (a footer without
// one pages the table's model through fetchMore).
RefreshControl* addRefreshHeader(TableView* table, std::function<void()> action);
RefreshControl* addLoadMoreFooter(TableView* table, std::function<void()> action = {});

}  // namespace platform
