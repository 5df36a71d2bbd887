#pragma once
// Search as the user types: a row matches when the text the row shows, lower-cased, contains
// the lower-cased search text ("AB" matches "xaby"); an empty search text matches every row.
//
// The matching runs off the GUI thread, on one search queue of the model's own (a single
// worker, so searches run one at a time in the order they were asked), over a copy of the
// rows' texts taken when the search starts: the list it reads is never changed under it. The
// newest search wins: the result of an older one, or of one whose list changed meanwhile, is
// dropped. Until a result comes the rows of the search before stay shown; a row that changed
// since is matched on the spot.
#include <QSortFilterProxyModel>
#include <QThreadPool>
#include <memory>
#include <vector>

namespace kx::app {

// Whether `text` matches `search` as above: no when either is missing (null), yes for an empty
// search, no for an empty text.
bool VKRealtimeSearchString(const QString& search, const QString& text);

class VKRealtimeSearchModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit VKRealtimeSearchModel(QObject* parent = nullptr);
    ~VKRealtimeSearchModel() override;

    void setSourceModel(QAbstractItemModel* source) override;
    // The role whose text is searched (the display text by default).
    void setSearchRole(int role);
    void setSearchText(const QString& text);
    const QString& searchText() const { return search_; }
    // A search runs and its result is not shown yet.
    bool isSearching() const { return running_ != 0; }

signals:
    // The rows of the newest search are shown.
    void searchFinished();

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    void startSearch();
    void sourceChanging();

    QString search_;   // asked for
    QString applied_;  // whose rows are shown
    int role_ = Qt::DisplayRole;
    std::vector<char>
        matched_;  // by source row, for `applied_` over the list of `matchedRevision_`
    quint64 sourceRevision_ = 0;
    quint64 matchedRevision_ = 0;
    quint64 generation_ = 0;
    int running_ = 0;
    QThreadPool queue_;  // the search queue: one worker
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kx::app
