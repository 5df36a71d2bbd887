#pragma once
// Sections for a table from a flat list model: rows grouped by the text of a key role (the
// pinyin initial of a name, a day), one top-level row per key, the rows of that key its children
// in the source's order. Sections come in the order `setSectionOrder` names (keys it does not
// name after those, in text order), so a sorting or filtering proxy in front decides the rows and
// this one only groups them. A section's display text and its TableRole::SectionIndexTitle are its
// key, which is what a table's side index reads. The source's rows coming, going and changing key
// move through as row insertions and removals, so selections and persistent indexes follow;
// `canFetchMore`/`fetchMore` on the root go to the source's root.
#include <QAbstractProxyModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QStringList>
#include <vector>

namespace platform {

class SectionProxyModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit SectionProxyModel(int keyRole, QObject* parent = nullptr);
    ~SectionProxyModel() override;

    void setSourceModel(QAbstractItemModel* source) override;
    int keyRole() const { return keyRole_; }
    void setSectionOrder(const QStringList& keys);

    // The section of a key, or -1.
    int sectionOf(const QString& key) const;
    QString sectionKey(int section) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Section {
        quintptr id = 0;  // stable while the section lives: its children's internal id
        QString key;
        std::vector<int> sourceRows;  // ascending
    };

    QString keyOfSourceRow(int row) const;
    bool keyBefore(const QString& a, const QString& b) const;
    int sectionPositionFor(const QString& key) const;
    int sectionRowOfId(quintptr id) const;
    void rebuild();
    void insertSourceRow(int sourceRow);
    void removeSourceRow(int sourceRow);
    void shiftSourceRows(int from, int delta);
    void onRowsInserted(const QModelIndex& parent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void onRowsRemoved(const QModelIndex& parent, int first, int last);
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                       const QVector<int>& roles);
    void resetFromSource();

    int keyRole_;
    QStringList order_;
    std::vector<Section> sections_;
    quintptr nextId_ = 1;
    // Per source row: the key it was grouped under.
    std::vector<QString> keys_;
    QList<QMetaObject::Connection> connections_;
    // Carried across a source's layout change.
    QModelIndexList layoutProxies_;
    QList<QPersistentModelIndex> layoutSources_;
    QStringList layoutKeys_;
};

}  // namespace platform
