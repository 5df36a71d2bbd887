#pragma once
// A table over a Qt item model: sections of rows in a vertical scroll view, with section headers
// and footers, a table header and footer, an index of section titles at the side, selection,
// editing (delete, or selecting many) and the model's changes as they come. Only the rows on
// screen exist as widgets: a cell factory makes or configures a row for a model index, and rows
// scrolled away go to a pool by reuse identifier and come back through `dequeueCell`.
//
// The model is flat (one section of its top-level rows) or sectioned (each top-level row a
// section, its children the rows; `SectionProxyModel` groups a flat model so). Search and filters
// are `QSortFilterProxyModel`s in front; paging is the model's `canFetchMore`/`fetchMore`, asked
// by the load-more footer (`refresh_control.h`). Taps, selection and delete requests come out as
// signals with the model index; the screen changes the model, and the table follows.
#include <QHash>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollArea>
#include <QVector>
#include <functional>
#include <optional>

#include "platform/section_index_bar.h"
#include "platform/table_roles.h"
#include "platform/table_view_cell.h"

class QAbstractItemModel;

namespace platform {

// A row's place in the table: its section and its row in that section.
struct IndexPath {
    int section = 0;
    int row = 0;
    friend bool operator==(const IndexPath& a, const IndexPath& b) {
        return a.section == b.section && a.row == b.row;
    }
    friend bool operator!=(const IndexPath& a, const IndexPath& b) { return !(a == b); }
    friend bool operator<(const IndexPath& a, const IndexPath& b) {
        return a.section != b.section ? a.section < b.section : a.row < b.row;
    }
};

class TableView : public QScrollArea {
    Q_OBJECT
public:
    enum class Style { Plain, Grouped };
    enum class ScrollPosition { None, Top, Middle, Bottom };
    // How the model's rows become sections.
    enum class Sections {
        single,        // one section: the model's top-level rows
        topLevelRows,  // each top-level row a section (its display text the header), its children
                       // rows
    };
    // Makes the row for `index`: usually `table.dequeueCell(identifier)` configured for it. The
    // table owns what it returns.
    using CellFactory = std::function<TableViewCell*(TableView& table, const QModelIndex& index)>;
    // Makes a row widget for a reuse identifier when its pool is empty.
    using CellMaker = std::function<TableViewCell*(const QString& identifier)>;
    // A widget for a section's header or footer (owned by the table); null: the title, if any.
    using SectionViewFactory = std::function<QWidget*(const QModelIndex& section, bool header)>;
    // The section a side-index title scrolls to (any other number scrolls nothing).
    using SectionForIndexTitle = std::function<int(const QString& title, int position)>;

    explicit TableView(Style style = Style::Plain, QWidget* parent = nullptr);
    ~TableView() override;

    Style style() const { return style_; }
    // Not owned; it must outlive the table or be unset first (a screen owning both does).
    void setModel(QAbstractItemModel* model, Sections sections = Sections::single);
    QAbstractItemModel* model() const { return model_; }
    Sections sections() const { return sectioning_; }
    void setCellFactory(CellFactory factory);
    void setSectionViewFactory(SectionViewFactory factory);

    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height);
    // True: every row is `rowHeight()` high and TableRole::RowHeight is not asked (long lists).
    void setUniformRowHeights(bool uniform);
    int sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(int height);
    int sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(int height);

    // Widgets above the first and below the last section; the table takes ownership.
    void setTableHeaderView(QWidget* view);
    QWidget* tableHeaderView() const { return tableHeader_; }
    void setTableFooterView(QWidget* view);
    QWidget* tableFooterView() const { return tableFooter_; }

    // Rows by identifier: a maker registered for an identifier makes rows when its pool is
    // empty. Null when the pool is empty and nothing is registered.
    void registerCell(const QString& identifier, CellMaker maker);
    TableViewCell* dequeueCell(const QString& identifier);
    // How many row widgets exist (on screen and pooled).
    int cellWidgetCount() const;

    // Reads the model afresh and clears the selection.
    void reloadData();

    int numberOfSections() const { return counts_.size(); }
    int numberOfRows(int section) const { return counts_.value(section); }
    // Between places and model indexes (an invalid index / nothing when there is none).
    QModelIndex indexAt(IndexPath path) const;
    std::optional<IndexPath> indexPathFor(const QModelIndex& index) const;
    QModelIndex sectionIndex(int section) const;
    // The row's widget when it is on screen, else null.
    TableViewCell* cellForRow(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    QList<TableViewCell*> visibleCells() const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    // A row spans the table but for the side index, when one shows.
    QRect rectForRow(IndexPath path) const;
    QRect rectForHeader(int section) const;
    std::optional<IndexPath> indexPathForRowAt(QPoint contentPoint) const;
    void scrollToRow(IndexPath path, ScrollPosition position);
    int contentOffset() const;
    void setContentOffset(int y);
    int contentHeight() const;

    // Selection: kept as persistent indexes, so it moves with its rows as the model changes.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    bool allowsMultipleSelectionDuringEditing() const { return multiEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool allows) { multiEditing_ = allows; }
    void selectRow(IndexPath path, ScrollPosition position = ScrollPosition::None);
    void deselectRow(IndexPath path);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    QList<IndexPath> indexPathsForSelectedRows() const;
    QModelIndexList selectedIndexes() const;

    // Editing: with many-selection allowed, taps mark rows; otherwise rows that can be edited
    // show a delete button whose press asks for the delete (`deleteRequested`).
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);

    // The side index (null while there are no titles). Its titles are those set here, else the
    // sections' TableRole::SectionIndexTitle texts. A chosen title is announced, then scrolls to
    // the section `sectionFor` names (by default the section carrying that title).
    SectionIndexBar* sectionIndexBar() const { return indexBar_; }
    void setSectionIndexTitles(const QStringList& titles, SectionForIndexTitle sectionFor = {});

    // The rows scrolled (for refresh headers and load-more footers).
    QWidget* contentWidget() const { return content_; }
    // Room kept above the first and below the last row (a refresh header or footer showing).
    void setContentInsets(int top, int bottom);
    int topInset() const { return topInset_; }
    int bottomInset() const { return bottomInset_; }

signals:
    // A row tapped outside editing (selection on or off), then `selected` when it was selected.
    void rowTapped(const QModelIndex& index);
    void selected(const QModelIndex& index);
    void deselected(const QModelIndex& index);
    // A delete button pressed: the owner removes the row from the model (or not).
    void deleteRequested(const QModelIndex& index);
    void accessoryTapped(const QModelIndex& index);
    void willDisplayCell(platform::TableViewCell* cell, const QModelIndex& index);
    void sectionIndexTitleChosen(int position, const QString& title);
    void contentOffsetChanged(int y);
    // The layout was rebuilt from the model (a reload or a change of its rows).
    void reloaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SectionLayout {
        int headerY = 0, headerH = 0;
        int footerY = 0, footerH = 0;
        QVector<int> rowY;  // uniform heights leave these empty and compute the places
        QVector<int> rowH;
        int firstRowY = 0;
        int rows = 0;
        QPointer<QWidget> header;
        QPointer<QWidget> footer;
    };

    void connectModel();
    void onRowsChanged();
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void rebuildLayout(bool keepHeaders);
    void realizeVisible();
    void recycle(TableViewCell* cell);
    void recycleAllVisible();
    void showCell(TableViewCell* cell, IndexPath path);
    void onCellTapped(TableViewCell* cell);
    void rebuildIndexBar();
    bool canEdit(IndexPath path) const;
    void refreshCellEditing(TableViewCell* cell, IndexPath path);
    void onCellSwiped(TableViewCell* cell, bool left);
    QWidget* makeSectionView(int section, bool header);
    int rowTop(const SectionLayout& section, int row) const;
    int rowHeightAt(const SectionLayout& section, int row) const;
    int firstRowBelow(const SectionLayout& section, int y) const;
    std::optional<IndexPath> pathOf(const QPersistentModelIndex& index) const;
    void dropInvalidSelection();

    Style style_;
    QPointer<QAbstractItemModel> model_;
    Sections sectioning_ = Sections::single;
    QList<QMetaObject::Connection> modelConnections_;
    CellFactory cellFactory_;
    SectionViewFactory sectionViewFactory_;
    QWidget* content_;
    QPointer<QWidget> tableHeader_;
    QPointer<QWidget> tableFooter_;
    int rowHeight_ = 44;
    bool uniformHeights_ = false;
    int headerHeight_ = 22;
    int footerHeight_ = 0;
    QList<int> counts_;
    QList<SectionLayout> sections_;
    int height_ = 0;
    QMap<IndexPath, TableViewCell*> visible_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QHash<QString, CellMaker> makers_;
    QList<QPersistentModelIndex> selected_;
    bool allowsSelection_ = true;
    bool multiEditing_ = false;
    bool editing_ = false;
    QPersistentModelIndex swipedRow_;  // the row whose delete button a swipe showed
    QStringList indexTitles_;
    SectionForIndexTitle sectionForTitle_;
    SectionIndexBar* indexBar_ = nullptr;
    bool realizing_ = false;
    int topInset_ = 0;
    int bottomInset_ = 0;
};

}  // namespace platform
