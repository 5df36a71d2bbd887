#pragma once
// A table: sections of rows in a vertical scroll view, with section headers and footers, a table
// header and footer, an index of section titles at the side, selection, editing (delete, or
// selecting many) and updates. Only the rows on screen exist as widgets; rows scrolled away go to
// a pool by reuse identifier and come back through `dequeueCell`.
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>

#include "platform/section_index_bar.h"
#include "platform/table_view_cell.h"

namespace platform {

class TableView;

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

enum class EditingStyle { None, Delete, Insert };

// What the table shows. `cellForRow` returns a row the table takes ownership of (usually from
// `dequeueCell`).
class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int numberOfSections(TableView*) { return 1; }
    virtual int numberOfRows(TableView*, int section) = 0;
    virtual TableViewCell* cellForRow(TableView*, IndexPath) = 0;
    // A null text means no title.
    virtual QString titleForHeader(TableView*, int /*section*/) { return QString(); }
    virtual QString titleForFooter(TableView*, int /*section*/) { return QString(); }
    virtual QStringList sectionIndexTitles(TableView*) { return {}; }
    virtual int sectionForSectionIndexTitle(TableView*, const QString& /*title*/, int index) {
        return index;
    }
    virtual bool canEditRow(TableView*, IndexPath) { return true; }
    virtual void commitEditing(TableView*, EditingStyle, IndexPath) {}
};

// How the table looks and what it tells. Heights below zero mean "the table's own".
class TableDelegate {
public:
    virtual ~TableDelegate() = default;
    virtual int heightForRow(TableView*, IndexPath) { return -1; }
    virtual int heightForHeader(TableView*, int /*section*/) { return -1; }
    virtual int heightForFooter(TableView*, int /*section*/) { return -1; }
    // A new widget for the section's header or footer, owned by the table; null: the title, if any.
    virtual QWidget* viewForHeader(TableView*, int /*section*/) { return nullptr; }
    virtual QWidget* viewForFooter(TableView*, int /*section*/) { return nullptr; }
    virtual void willDisplayCell(TableView*, TableViewCell*, IndexPath) {}
    virtual void didSelectRow(TableView*, IndexPath) {}
    virtual void didDeselectRow(TableView*, IndexPath) {}
    virtual EditingStyle editingStyleForRow(TableView*, IndexPath) { return EditingStyle::Delete; }
    virtual QString titleForDeleteConfirmation(TableView*, IndexPath) {
        return QStringLiteral("删除");
    }
    virtual void accessoryButtonTapped(TableView*, IndexPath) {}
};

class TableView : public QScrollArea {
    Q_OBJECT
public:
    enum class Style { Plain, Grouped };
    enum class ScrollPosition { None, Top, Middle, Bottom };
    using CellFactory = std::function<TableViewCell*(const QString& identifier)>;

    explicit TableView(Style style = Style::Plain, QWidget* parent = nullptr);
    ~TableView() override;

    Style style() const { return style_; }
    // Not owned; both must outlive the table or be unset first (a screen owning its table is).
    void setDataSource(TableDataSource* source);
    void setDelegate(TableDelegate* delegate);

    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height);
    int sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(int height);
    int sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(int height);

    // Widgets above the first and below the last section; the table takes ownership.
    void setTableHeaderView(QWidget* view);
    QWidget* tableHeaderView() const { return tableHeader_; }
    void setTableFooterView(QWidget* view);
    QWidget* tableFooterView() const { return tableFooter_; }

    // Rows by identifier: a factory registered for an identifier makes rows when its pool is
    // empty. Null when the pool is empty and nothing is registered.
    void registerCell(const QString& identifier, CellFactory factory);
    TableViewCell* dequeueCell(const QString& identifier);

    void reloadData();
    void reloadRows(const QList<IndexPath>& rows);
    void reloadSections(const QList<int>& sections);
    // Inside begin/end the changes are checked against the data source's new counts at the end;
    // outside they apply at once.
    void beginUpdates();
    void endUpdates();
    void deleteRows(const QList<IndexPath>& rows);
    void insertRows(const QList<IndexPath>& rows);

    int numberOfSections() const { return counts_.size(); }
    int numberOfRows(int section) const { return counts_.value(section); }
    // The row's widget when it is on screen, else null.
    TableViewCell* cellForRow(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    QList<TableViewCell*> visibleCells() const;
    QList<IndexPath> indexPathsForVisibleRows() const;
    QRect rectForRow(IndexPath path) const;
    QRect rectForHeader(int section) const;
    std::optional<IndexPath> indexPathForRowAt(QPoint contentPoint) const;
    void scrollToRow(IndexPath path, ScrollPosition position);
    int contentOffset() const;
    void setContentOffset(int y);
    int contentHeight() const;

    // Selection.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    bool allowsMultipleSelectionDuringEditing() const { return multiEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool allows) { multiEditing_ = allows; }
    void selectRow(IndexPath path, ScrollPosition position = ScrollPosition::None);
    void deselectRow(IndexPath path);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    QList<IndexPath> indexPathsForSelectedRows() const;

    // Editing: with many-selection allowed, taps mark rows; otherwise rows that can be edited show
    // a delete button whose press commits the delete to the data source.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);

    // The side index of section titles (null while the data source gives none): a title chosen
    // by a tap or a drag scrolls to the section the data source names for it.
    SectionIndexBar* sectionIndexBar() const { return indexBar_; }

    // The rows scrolled (for refresh headers and load-more footers).
    QWidget* contentWidget() const { return content_; }
    // Room kept above the first and below the last row (a refresh header or footer showing).
    void setContentInsets(int top, int bottom);
    int topInset() const { return topInset_; }
    int bottomInset() const { return bottomInset_; }

signals:
    void contentOffsetChanged(int y);
    void reloaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SectionLayout {
        int headerY = 0, headerH = 0;
        int footerY = 0, footerH = 0;
        QList<int> rowY;
        QList<int> rowH;
        QPointer<QWidget> header;
        QPointer<QWidget> footer;
    };

    void rebuildLayout(bool keepHeaders);
    void realizeVisible();
    void recycle(TableViewCell* cell);
    void showCell(TableViewCell* cell, IndexPath path);
    void onCellTapped(TableViewCell* cell);
    void rebuildIndexBar();
    void refreshCellEditing(TableViewCell* cell, IndexPath path);
    void onCellSwiped(TableViewCell* cell, bool left);
    QWidget* makeSectionView(int section, bool header);

    Style style_;
    TableDataSource* source_ = nullptr;
    TableDelegate* delegate_ = nullptr;
    QWidget* content_;
    QPointer<QWidget> tableHeader_;
    QPointer<QWidget> tableFooter_;
    int rowHeight_ = 44;
    int headerHeight_ = 22;
    int footerHeight_ = 0;
    QList<int> counts_;
    QList<SectionLayout> sections_;
    int height_ = 0;
    QMap<IndexPath, TableViewCell*> visible_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QHash<QString, CellFactory> factories_;
    QList<IndexPath> selected_;
    bool allowsSelection_ = true;
    bool multiEditing_ = false;
    bool editing_ = false;
    std::optional<IndexPath> swipedRow_;  // the row whose delete button a swipe showed
    int updateDepth_ = 0;
    QList<IndexPath> pendingDeletes_;
    QList<IndexPath> pendingInserts_;
    SectionIndexBar* indexBar_ = nullptr;
    bool realizing_ = false;
    int topInset_ = 0;
    int bottomInset_ = 0;
};

}  // namespace platform
