#pragma once
// Search as the user types: a row matches when the text the row shows, lower-cased, contains
// the lower-cased search text ("AB" matches "xaby"); an empty search text matches every row.
// The filter runs on the GUI thread over the model it wraps, so the list it reads is never
// changed under it.
#include <QSortFilterProxyModel>

namespace kx::app {

// Whether `text` matches `search` as above: no when either is missing (null), yes for an empty
// search, no for an empty text.
bool VKRealtimeSearchString(const QString& search, const QString& text);

class VKRealtimeSearchModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit VKRealtimeSearchModel(QObject* parent = nullptr);

    // The role whose text is searched (the display text by default).
    void setSearchRole(int role);
    void setSearchText(const QString& text);
    const QString& searchText() const { return search_; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    QString search_;
    int role_ = Qt::DisplayRole;
};

}  // namespace kx::app
