#pragma once
// Search as the user types on a chat list: the bar's text filters a flat list model (the rows
// whose searched text, lower-cased, contains the lower-cased search text; see
// chat/vk_realtime_search.h) and a results table takes the place of the screen's table below
// the bar while the text is not empty. Cancelling empties the text, stops the search and gives
// the screen's table back. The filter runs on the GUI thread over the list as it is, so a list
// the screen changes is never read half-changed; the results follow its changes.
//
// The screen supplies the results' cells and hears taps through the blocks below; each gets the
// index of the source model (not of the results), so the screen finds its own record.
#include <QObject>
#include <QPointer>
#include <functional>

#include "chat/vk_realtime_search.h"
#include "platform/table_view.h"

namespace kx::app {

class VKSearchBar;

class VKSearchDisplayController : public QObject {
    Q_OBJECT
public:
    // `contents` is the screen's table the results cover; the results table is made as a child
    // of `contents`' parent widget.
    VKSearchDisplayController(VKSearchBar* searchBar, platform::TableView* contents);

    // The flat list searched (not owned) and the role of its searched text.
    void setSourceModel(QAbstractItemModel* source, int searchRole = Qt::DisplayRole);

    VKSearchBar* searchBar() const { return bar_; }
    platform::TableView* searchResultsTableView() const { return results_; }
    // The rows the results table shows.
    VKRealtimeSearchModel* resultsSource() { return &filter_; }
    bool isActive() const { return active_; }

    // Makes a result's cell for the source row; unset: a "ContactListCell" row with the row's
    // display text.
    std::function<platform::TableViewCell*(platform::TableView& table,
                                           const QModelIndex& sourceIndex)>
        cellForRowAtIndexPathCompletion;
    std::function<void(const QModelIndex& sourceIndex)> didSelectRowAtIndexPathCompletion;

    // Ends the search: empty text, no results table (what the bar's cancel button does).
    void cancelSearch();

signals:
    void searchEnded();

private:
    void textChanged(const QString& text);
    void setActive(bool active);
    void placeResults();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<VKSearchBar> bar_;
    QPointer<QWidget> contents_;  // the screen's table
    VKRealtimeSearchModel filter_;
    platform::TableView* results_ = nullptr;
    bool active_ = false;
};

}  // namespace kx::app
