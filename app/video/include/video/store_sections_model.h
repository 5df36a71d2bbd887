#pragma once
// The store list's rows: the session's stores in A-Z sections (each top-level row a section, its
// children the stores), narrowed to a region by the region filter or replaced by the stores
// whose names contain a search text. What it shows, in this order of precedence: an active
// search (one section of the matches), an applied filter (the sections of the stores under the
// region), the sections of every store.
//
// The sections follow the pinyin key of each store's name ("A".."Z", then "#", then "0".."9").
// A store whose key begins with none of them (a name that starts with punctuation, an empty
// name) joins the "#" section rather than falling out of the list, so every store of the tree
// can be found, searched and opened.
//
// Loading a tree works off the main thread (a company may have tens of thousands of stores); a
// load overtaken by a later one is dropped when it comes back. Lives on the main thread.
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/group_node.h"
#include "video/sections_tree_model.h"

namespace kx::app {

class KXStoreSectionsModel : public KXSectionsTreeModel {
    Q_OBJECT
public:
    using Node = std::shared_ptr<KXGroupNode>;
    using Sections = QList<QList<Node>>;

    enum Role {
        groupIdRole = Qt::UserRole + 1,  // store: qint64
        iconRole,                        // store: its picture address
        deviceTextRole,                  // store: "<online devices>/<devices>"
        sectionKeyRole,                  // section: its key ("" for the search results)
        countTextRole,                   // section: "%ld家店" on the first of the full list
        rowHeightRole,                   // store: 65
    };

    explicit KXStoreSectionsModel(QObject* parent = nullptr);

    // The root's sections computed on the global queue; `loaded` when they are shown. A load
    // started later wins: the answer of an earlier one is dropped.
    void load(std::shared_ptr<KXGroupNode> root);
    // The sections of `root` with the catch-all, computed here and now.
    static Sections sectionsOf(const KXGroupNode& root);
    // Puts the stores that `sections` leave out into the "#" section (made where the key order
    // puts it, or merged in store order into one that exists); sets their `firstLetter`.
    static Sections withCatchAll(Sections sections, const KXGroupNode& root);
    // Shows `sections` as the full list (drops an applied filter and the search results).
    void setSections(const Sections& sections);

    const Sections& sectionsList() const { return sections_; }
    const Sections& filtersList() const { return filtered_; }
    // The search's matches as a list (made when asked for: the table itself reads the matches
    // row by row).
    const QList<Node>& searchResults() const;
    int storeCount() const { return int(flat_.size()); }

    // The region filter: the stores whose parent is one of `parentIds`, in their sections.
    void applyFilter(const QSet<qint64>& parentIds);
    void clearFilter();
    bool isFiltered() const { return filteredActive_; }

    // The search: while active, the stores of the full list (never the filtered one) whose name
    // contains the text, ignoring case; an empty text matches nothing.
    void setSearchActive(bool active);
    bool isSearchActive() const { return searchActive_; }
    void setSearchText(const QString& text);
    QString searchText() const { return searchText_; }

    // Whether the first section of the full list carries the store count (not in video-only
    // mode).
    void setShowsStoreCount(bool shows);

    // The store of a row (null for a section or outside the rows).
    Node store(const QModelIndex& index) const;
    // The shown place (section, row) of the first store of the full list that an index title
    // leads to: its pinyin key begins with the title; for "#", the first store of the "#" or a
    // digit section. Nothing when the title leads to no store or that store is not shown.
    std::optional<std::pair<int, int>> placeForIndexTitle(const QString& title) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void loaded();

protected:
    int shownSectionCount() const override;
    int shownRowCount(int section) const override;

private:
    // A store of the full list: its place in sections_ (which holds the node, so the entry
    // holds no reference of its own) and what the search and the letter index read.
    struct Entry {
        int section = 0;
        int row = 0;
        QString name;       // as it was when the list was set
        QChar pinyinFirst;  // the first unit of the name's pinyin key, for the letter index
    };
    // The sections shown when no search is active (the filtered or the full list).
    const Sections& shownSections() const;
    const Node& entryNode(const Entry& entry) const {
        return sections_.at(entry.section).at(entry.row);
    }
    void runSearch();
    std::optional<std::pair<int, int>> placeOf(const KXGroupNode* store) const;

    Sections sections_;
    Sections filtered_;
    // searchHits_ as a list of nodes, made when searchResults() asks after a search.
    mutable QList<Node> results_;
    mutable bool resultsMade_ = true;
    std::vector<Entry> flat_;           // the full list in section order
    std::vector<QString> sectionKeys_;  // each section's key when the list was set
    // flat_'s names case-folded, made at the first search: one text, name i at
    // [foldedStart_[i], foldedStart_[i + 1]), so that a search reads one block from end to end.
    QString folded_;
    std::vector<int> foldedStart_;
    // The positions in flat_ of the search's matches, in list order: the rows the search
    // shows. Kept between searches with its block, so that a keystroke allocates nothing.
    std::vector<int> searchHits_;
    bool filteredActive_ = false;
    bool searchActive_ = false;
    bool showsCount_ = true;
    QString searchText_;
    quint64 generation_ = 0;
};

}  // namespace kx::app
