#pragma once
// Pull-down refresh headers and pull-up load-more footers for tables. A header starts refreshing
// when the list is pulled down at its top (a wheel turned up there, on the desktop) and a footer
// when the list is pushed on past its end; both run their action once per start and show a strip
// with a text until the owner ends them. Code can start them as well.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <functional>

namespace platform {

class TableView;

class RefreshControl : public QLabel {
    Q_OBJECT
public:
    enum class Kind { Header, Footer };
    static constexpr int stripHeight = 44;

    // Attaches to `table` (which owns the control from then on).
    RefreshControl(TableView* table, Kind kind, std::function<void()> action);
    ~RefreshControl() override;

    Kind kind() const { return kind_; }
    bool isRefreshing() const { return refreshing_; }
    // Shows the strip and runs the action (once; a second start while refreshing does nothing).
    void beginRefreshing();
    void endRefreshing();
    // The texts shown while refreshing.
    void setRefreshingText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<TableView> table_;
    Kind kind_;
    std::function<void()> action_;
    bool refreshing_ = false;
};

// The forms the list screens use: attach a header or a footer with its action.
RefreshControl* addRefreshHeader(TableView* table, std::function<void()> action);
RefreshControl* addLoadMoreFooter(TableView* table, std::function<void()> action);

}  // namespace platform
