/*
 * Lays out a model's rows in a scrolling column and keeps cell widgets on screen just for the rows
 * in view. rebuildLayout() measures sections, headers and rows from top to bottom into sections_
 * and counts_; realizeVisible() then compares the viewport with that layout, recycles cells that
 * left it and asks the factory for the missing ones. Scrolling repeats the second step alone,
 * while model signals and setters redo the first as needed. visible_ maps paths to cells, pool_
 * holds hidden cells for reuse, and the selection is kept as persistent indexes, so it follows
 * rows as they move.
 */
#include "platform/table_view.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>

#include "platform/label.h"
#include "platform/log.h"
#include "surface_palette.h"

namespace platform {

namespace {
const QColor groupedBackground(239, 239, 244);
constexpr int groupedSectionGap = 18;
}  // namespace

TableView::TableView(Style style, QWidget* parent) : QScrollArea(parent), style_(style) {
    setFrameShape(QFrame::NoFrame);
    // Phone lists scroll without a bar beside them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(true);
    if (style_ == Style::Grouped) {
        setSurfaceColours(content_, groupedBackground, Qt::black);
        headerHeight_ = groupedSectionGap;
        footerHeight_ = groupedSectionGap;
    } else {
        setSurfaceColours(content_, Qt::white, Qt::black);
    }
    setWidget(content_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
        // Cells are brought up to date before the signal, so its listeners find those for the new
        // offset.
        realizeVisible();
        emit contentOffsetChanged(y);
    });
}

TableView::~TableView() {
    // The rows, pools and attached refresh controls live in the content widget: end them while
    // this is still a table, since the controls look at it until they go.
    delete takeWidget();
}

void TableView::setModel(QAbstractItemModel* model, Sections sections) {
    for (const QMetaObject::Connection& c : modelConnections_) disconnect(c);
    modelConnections_.clear();
    model_ = model;
    sectioning_ = sections;
    connectModel();
    reloadData();
}

void TableView::connectModel() {
    QAbstractItemModel* m = model_;
    if (!m) return;
    auto rows = [this] { onRowsChanged(); };
    modelConnections_ = {
        connect(m, &QAbstractItemModel::rowsInserted, this, rows),
        connect(m, &QAbstractItemModel::rowsRemoved, this, rows),
        connect(m, &QAbstractItemModel::rowsMoved, this, rows),
        connect(m, &QAbstractItemModel::layoutChanged, this, rows),
        connect(m, &QAbstractItemModel::modelReset, this, [this] { reloadData(); }),
        connect(m, &QAbstractItemModel::dataChanged, this, &TableView::onDataChanged),
        connect(m, &QObject::destroyed, this, [this] { reloadData(); }),
    };
}

void TableView::setCellFactory(CellFactory factory) {
    cellFactory_ = std::move(factory);
    // Cells on screen came from the former factory, so they are recycled and the new one is asked
    // for them again. It may still receive pooled cells through dequeueCell().
    recycleAllVisible();
    realizeVisible();
}

void TableView::setSectionViewFactory(SectionViewFactory factory) {
    sectionViewFactory_ = std::move(factory);
    // Passing false discards the present header and footer views, so the new factory gets to make
    // them.
    rebuildLayout(false);
}

void TableView::setUniformRowHeights(bool uniform) {
    uniformHeights_ = uniform;
    rebuildLayout(true);
}

void TableView::setRowHeight(int height) {
    rowHeight_ = height;
    rebuildLayout(true);
}

void TableView::setSectionHeaderHeight(int height) {
    headerHeight_ = height;
    rebuildLayout(true);
}

void TableView::setSectionFooterHeight(int height) {
    footerHeight_ = height;
    rebuildLayout(true);
}

void TableView::setTableHeaderView(QWidget* view) {
    // The table owns this view: a replaced one is deleted, while setting the same view again keeps
    // it and just measures it anew.
    if (tableHeader_ != view) delete tableHeader_.data();
    tableHeader_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    rebuildLayout(true);
}

void TableView::setTableFooterView(QWidget* view) {
    if (tableFooter_ != view) delete tableFooter_.data();
    tableFooter_ = view;
    if (view) {
        view->setParent(content_);
        view->show();
    }
    rebuildLayout(true);
}

void TableView::registerCell(const QString& identifier, CellMaker maker) {
    makers_.insert(identifier, std::move(maker));
}

TableViewCell* TableView::dequeueCell(const QString& identifier) {
    // A pooled cell is preferred and is deselected and told to prepare for its next row; otherwise
    // the registered maker builds one. The result is null for an identifier with neither, which
    // the calling factory has to handle.
    QList<TableViewCell*>& pool = pool_[identifier];
    if (!pool.isEmpty()) {
        TableViewCell* cell = pool.takeLast();
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    auto it = makers_.find(identifier);
    if (it == makers_.end()) return nullptr;
    return (*it)(identifier);
}

int TableView::cellWidgetCount() const {
    int count = visible_.size();
    for (const QList<TableViewCell*>& pool : pool_) count += pool.size();
    return count;
}

void TableView::recycle(TableViewCell* cell) {
    cell->hide();
    // showCell() connects a cell each time it comes into view, so without this a reused cell would
    // answer one tap several times.
    disconnect(cell, nullptr, this, nullptr);
    if (cell->reuseIdentifier().isEmpty()) {
        // Recycling can happen inside one of the cell's own signals, for example when a delete
        // request removes the row, so an immediate delete would pull the object away from under
        // its running code.
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier()].append(cell);
}

void TableView::recycleAllVisible() {
    for (TableViewCell* cell : visible_) recycle(cell);
    visible_.clear();
}

QModelIndex TableView::sectionIndex(int section) const {
    if (!model_ || sectioning_ != Sections::topLevelRows) return {};
    return model_->index(section, 0);
}

QModelIndex TableView::indexAt(IndexPath path) const {
    // Paths are checked against counts_, the state at the last layout, so a path outside it gives
    // an invalid index without the model being asked.
    if (!model_ || path.section < 0 || path.section >= counts_.size() || path.row < 0 ||
        path.row >= counts_.at(path.section))
        return {};
    if (sectioning_ == Sections::single) return model_->index(path.row, 0);
    return model_->index(path.row, 0, model_->index(path.section, 0));
}

std::optional<IndexPath> TableView::indexPathFor(const QModelIndex& index) const {
    if (!model_ || !index.isValid() || index.model() != model_.data()) return std::nullopt;
    const QModelIndex parent = index.parent();
    IndexPath path;
    if (sectioning_ == Sections::single) {
        if (parent.isValid()) return std::nullopt;
        path = {0, index.row()};
    } else {
        // Rows sit directly beneath a section, so the section entries themselves and anything
        // deeper have no path.
        if (!parent.isValid() || parent.parent().isValid()) return std::nullopt;
        path = {parent.row(), index.row()};
    }
    if (path.section >= counts_.size() || path.row >= counts_.at(path.section)) return std::nullopt;
    return path;
}

std::optional<IndexPath> TableView::pathOf(const QPersistentModelIndex& index) const {
    return indexPathFor(QModelIndex(index));
}

QWidget* TableView::makeSectionView(int section, bool header) {
    QWidget* view = nullptr;
    const QModelIndex index = sectionIndex(section);
    // The factory's view wins; the model's title is used when there is no factory or it returns
    // null. A null title makes no view, whereas an empty but non-null one still makes a label.
    if (sectionViewFactory_) view = sectionViewFactory_(index, header);
    if (!view && index.isValid()) {
        const QVariant title =
            index.data(header ? int(Qt::DisplayRole) : int(TableRole::SectionFooterTitle));
        if (title.isValid() && !title.toString().isNull()) {
            auto* label = new Label(title.toString());
            label->setElides(true);
            label->setContentsMargins(15, 0, 15, 0);
            label->setAutoFillBackground(style_ == Style::Plain);
            setSurfaceColours(label, QColor(247, 247, 247), QColor(109, 109, 114));
            view = label;
        }
    }
    if (view) {
        view->setParent(content_);
        view->show();
    }
    return view;
}

int TableView::rowTop(const SectionLayout& section, int row) const {
    return section.rowY.isEmpty() ? section.firstRowY + row * rowHeight_ : section.rowY.at(row);
}

int TableView::rowHeightAt(const SectionLayout& section, int row) const {
    return section.rowH.isEmpty() ? rowHeight_ : section.rowH.at(row);
}

// The first row of `section` whose bottom lies below `y` (its row count when none does).
int TableView::firstRowBelow(const SectionLayout& section, int y) const {
    // Equal heights need no stored positions: with rows 44 high from 100, y = 200 gives (200 -
    // 100) / 44 = 2, the row spanning 188 to 232. The clamp covers points above the first row and
    // below the last.
    if (section.rowY.isEmpty()) {
        if (rowHeight_ <= 0) return section.rows;
        return std::clamp((y - section.firstRowY) / rowHeight_, 0, section.rows);
    }
    // Rows lie in order: the last row starting at or above `y` may still reach below it.
    const auto it = std::upper_bound(section.rowY.begin(), section.rowY.end(), y);
    // With tops 100, 150, 150 and 210, y = 160 lands on row 2, past the zero-height row 1. Below
    // the last row this still gives the last one, so callers test the rows themselves.
    return std::max(0, int(it - section.rowY.begin()) - 1);
}

// keepHeaders reuses header and footer views by section position, so it is right just while a
// position still means the same section. Otherwise the views are made anew from the factory or the
// model.
void TableView::rebuildLayout(bool keepHeaders) {
    QList<SectionLayout> old = std::move(sections_);
    sections_.clear();
    counts_.clear();
    QAbstractItemModel* m = model_;
    int sectionCount = 0;
    if (m) sectionCount = sectioning_ == Sections::single ? 1 : std::max(0, m->rowCount());
    int y = topInset_;
    const int width = viewport()->width();
    if (tableHeader_) {
        const int h =
            tableHeader_->height() > 0 ? tableHeader_->height() : tableHeader_->sizeHint().height();
        tableHeader_->setGeometry(0, y, width, h);
        y += h;
    }
    for (int s = 0; s < sectionCount; ++s) {
        SectionLayout section;
        if (keepHeaders && s < old.size()) {
            section.header = old[s].header;
            section.footer = old[s].footer;
            // Clearing the pointers marks the views as taken over; the cleanup loop below deletes
            // whatever is still held in old.
            old[s].header = nullptr;
            old[s].footer = nullptr;
        } else {
            section.header = makeSectionView(s, true);
            section.footer = makeSectionView(s, false);
        }
        const QModelIndex parent = sectioning_ == Sections::single ? QModelIndex() : m->index(s, 0);
        const int rows = std::max(0, m->rowCount(parent));
        counts_.append(rows);
        section.rows = rows;
        // A plain section without a header takes no space for one, whereas a grouped section keeps
        // its gap.
        const int hh = (section.header || style_ == Style::Grouped) ? headerHeight_ : 0;
        section.headerY = y;
        section.headerH = hh;
        y += hh;
        section.firstRowY = y;
        if (uniformHeights_) {
            // rowY and rowH stay empty here, which tells rowTop(), rowHeightAt() and
            // firstRowBelow() to compute instead. No row is asked for its height, so a long
            // section costs no more to measure than a short one.
            y += rows * rowHeight_;
        } else {
            section.rowY.reserve(rows);
            section.rowH.reserve(rows);
            for (int r = 0; r < rows; ++r) {
                const QVariant asked = m->index(r, 0, parent).data(TableRole::RowHeight);
                // A missing or negative answer falls back to rowHeight_. Zero is accepted and
                // hides the row, since realizeVisible() skips rows without height.
                const int h = asked.isValid() && asked.toInt() >= 0 ? asked.toInt() : rowHeight_;
                section.rowY.append(y);
                section.rowH.append(h);
                y += h;
            }
        }
        const int fh = (section.footer || style_ == Style::Grouped) ? footerHeight_ : 0;
        section.footerY = y;
        section.footerH = fh;
        y += fh;
        if (section.header) section.header->setGeometry(0, section.headerY, width, hh);
        if (section.footer) section.footer->setGeometry(0, section.footerY, width, fh);
        sections_.append(section);
    }
    for (SectionLayout& gone : old) {
        delete gone.header.data();
        delete gone.footer.data();
    }
    if (tableFooter_) {
        const int h =
            tableFooter_->height() > 0 ? tableFooter_->height() : tableFooter_->sizeHint().height();
        tableFooter_->setGeometry(0, y, width, h);
        y += h;
    }
    y += bottomInset_;
    height_ = y;
    content_->resize(width, std::max(y, viewport()->height()));
    // Rows whose place no longer exists go back to their pools.
    for (auto it = visible_.begin(); it != visible_.end();) {
        // counts_ already describes the new layout, so this finds cells whose path fell off the
        // end. Cells whose path still exists are kept as they are.
        if (it.key().section >= counts_.size() || it.key().row >= counts_.at(it.key().section)) {
            recycle(it.value());
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    realizeVisible();
    rebuildIndexBar();
}

void TableView::realizeVisible() {
    // Making or showing a cell runs foreign code, such as a willDisplayCell() handler that
    // scrolls. The flag makes a nested call return at once instead of starting a second pass
    // within the first.
    if (realizing_ || !model_ || !cellFactory_) return;
    realizing_ = true;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    QList<IndexPath> wanted;
    for (int s = 0; s < sections_.size(); ++s) {
        const SectionLayout& section = sections_.at(s);
        if (section.rows == 0 || section.footerY <= top || section.firstRowY >= bottom) continue;
        for (int r = firstRowBelow(section, top); r < section.rows; ++r) {
            const int y = rowTop(section, r);
            if (y >= bottom) break;
            const int h = rowHeightAt(section, r);
            // A row that merely touches the upper edge is not wanted: at offset 88, a row from 44
            // to 88 ends where the view begins.
            if (y + h > top && h > 0) wanted.append({s, r});
        }
    }
    // Rows leaving the screen go to their pools first, so the new ones can come from there.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!wanted.contains(it.key())) {
            recycle(it.value());
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const IndexPath& path : wanted) {
        TableViewCell* cell = visible_.value(path);
        if (!cell) {
            cell = cellFactory_(*this, indexAt(path));
            if (!cell) {
                qCWarning(kxPlatformLog) << "table: no row for" << path.section << path.row;
                // A path without a cell is not entered in visible_, so the next pass asks the
                // factory again.
                continue;
            }
            // The cell is registered before showCell(), because that emits willDisplayCell() and a
            // handler may look the cell up by path.
            visible_.insert(path, cell);
            showCell(cell, path);
        }
        // Cells that stay on screen are placed again too, since the layout or the row width may
        // have changed around them.
        cell->setGeometry(rectForRow(path));
    }
    realizing_ = false;
}

void TableView::showCell(TableViewCell* cell, IndexPath path) {
    cell->setParent(content_);
    const QModelIndex index = indexAt(path);
    // A reused cell may still carry the state of its last row, so selection and editing control
    // are set from the table's own records.
    cell->setSelected(selected_.contains(QPersistentModelIndex(index)));
    refreshCellEditing(cell, path);
    connect(cell, &TableViewCell::tapped, this, [this, cell] { onCellTapped(cell); });
    connect(cell, &TableViewCell::swiped, this,
            [this, cell](bool left) { onCellSwiped(cell, left); });
    connect(cell, &TableViewCell::deletePressed, this, [this, cell] {
        // The path is looked up when the button is pressed; a cell no longer in visible_ gives
        // none and the press is dropped.
        if (auto p = indexPathForCell(cell)) emit deleteRequested(indexAt(*p));
    });
    connect(cell, &TableViewCell::accessoryButtonTapped, this, [this, cell] {
        if (auto p = indexPathForCell(cell)) emit accessoryTapped(indexAt(*p));
    });
    emit willDisplayCell(cell, index);
    cell->show();
}

bool TableView::canEdit(IndexPath path) const {
    const QVariant can = indexAt(path).data(TableRole::CanEdit);
    return !can.isValid() || can.toBool();
}

// Swiping a row to the left outside editing shows its delete button (one row at a time); a
// swipe to the right, or a tap on any row, hides it again.
void TableView::onCellSwiped(TableViewCell* cell, bool left) {
    const std::optional<IndexPath> path = indexPathForCell(cell);
    if (!path || editing_) return;
    // The row opened before is noted ahead of the overwrite, so that both rows get refreshed
    // below: the old one closes and the new one opens.
    const std::optional<IndexPath> before = pathOf(swipedRow_);
    swipedRow_ = QPersistentModelIndex();
    if (left && canEdit(*path)) swipedRow_ = QPersistentModelIndex(indexAt(*path));
    for (const std::optional<IndexPath>& p : {before, pathOf(swipedRow_)})
        if (p)
            if (TableViewCell* c = cellForRow(*p)) refreshCellEditing(c, *p);
}

void TableView::refreshCellEditing(TableViewCell* cell, IndexPath path) {
    using Control = TableViewCell::EditingControl;
    const std::optional<IndexPath> swiped = pathOf(swipedRow_);
    const bool swipedOpen = !editing_ && swiped && *swiped == path;
    // Outside editing just the swiped row shows a control, the delete button. While editing,
    // editable rows show the selection control if multiEditing_ is set, and the delete control if
    // not.
    if ((!editing_ && !swipedOpen) || !canEdit(path)) {
        cell->setEditingControl(Control::None);
    } else if (multiEditing_ && !swipedOpen) {
        cell->setEditingControl(Control::Select);
    } else {
        const QVariant title = indexAt(path).data(TableRole::DeleteTitle);
        cell->setEditingControl(Control::Delete,
                                title.isValid() ? title.toString() : QStringLiteral("删除"));
    }
}

void TableView::onCellTapped(TableViewCell* cell) {
    const std::optional<IndexPath> path = indexPathForCell(cell);
    if (!path) return;
    if (const std::optional<IndexPath> open = pathOf(swipedRow_)) {
        // The tap only closes the open delete button.
        swipedRow_ = QPersistentModelIndex();
        if (TableViewCell* c = cellForRow(*open)) refreshCellEditing(c, *open);
        return;
    }
    const QModelIndex index = indexAt(*path);
    // A handler of rowTapped() may remove the row, so a persistent index is kept and tested after
    // the signal before anything is selected.
    const QPersistentModelIndex kept(index);
    if (editing_) {
        // Without multiEditing_, taps do nothing while editing; with it they toggle the row and
        // leave the other selected rows alone.
        if (!multiEditing_) return;
        if (selected_.contains(kept)) {
            deselectRow(*path);
            emit deselected(index);
        } else {
            selected_.append(kept);
            cell->setSelected(true);
            emit selected(index);
        }
        return;
    }
    emit rowTapped(index);
    if (!allowsSelection_ || !kept.isValid()) return;
    // Outside editing a tap leaves one row selected. Tapping it again does not deselect it, but
    // emits selected() once more.
    for (const IndexPath& other : indexPathsForSelectedRows())
        if (other != *path) deselectRow(other);
    if (!selected_.contains(kept)) selected_.append(kept);
    if (TableViewCell* c = cellForRow(*path)) c->setSelected(true);
    emit selected(QModelIndex(kept));
}

void TableView::reloadData() {
    swipedRow_ = QPersistentModelIndex();
    recycleAllVisible();
    // Selection does not survive a reload, and no deselected() is emitted for it.
    selected_.clear();
    rebuildLayout(false);
    emit reloaded();
}

// Rows came, went or moved: the rows on screen are made again for their new places; the
// selection and an open delete button follow their rows through the persistent indexes.
void TableView::onRowsChanged() {
    // visible_ is keyed by path, and after a change the same path can mean another row, so all
    // cells have to be filled again.
    recycleAllVisible();
    dropInvalidSelection();
    // With a single section its header still belongs to it; with sections from the model,
    // positions may have shifted, so their views are made anew.
    rebuildLayout(sectioning_ == Sections::single);
    emit reloaded();
}

void TableView::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    const QModelIndex parent = topLeft.parent();
    const bool sectionRows = sectioning_ == Sections::topLevelRows && !parent.isValid();
    // A changed section entry needs new header views, and with varying heights any change can move
    // the rows below it; both call for a full layout. With uniform heights the affected cells on
    // screen are simply made again.
    if (sectionRows || !uniformHeights_) {
        // Titles or heights may have changed.
        recycleAllVisible();
        rebuildLayout(!sectionRows);
        return;
    }
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const std::optional<IndexPath> path = indexPathFor(model_->index(r, 0, parent));
        if (!path) continue;
        if (TableViewCell* cell = visible_.take(*path)) recycle(cell);
    }
    realizeVisible();
}

void TableView::dropInvalidSelection() {
    QList<QPersistentModelIndex> kept;
    for (const QPersistentModelIndex& index : selected_)
        if (index.isValid()) kept.append(index);
    selected_ = kept;
}

TableViewCell* TableView::cellForRow(IndexPath path) const {
    return visible_.value(path);
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    for (auto it = visible_.begin(); it != visible_.end(); ++it)
        if (it.value() == cell) return it.key();
    return std::nullopt;
}

QList<TableViewCell*> TableView::visibleCells() const {
    return visible_.values();
}

QList<IndexPath> TableView::indexPathsForVisibleRows() const {
    return visible_.keys();
}

QRect TableView::rectForRow(IndexPath path) const {
    if (path.section < 0 || path.section >= sections_.size()) return {};
    const SectionLayout& s = sections_.at(path.section);
    if (path.row < 0 || path.row >= s.rows) return {};
    // A side index takes the rows' end, as on the phone: their texts stop before it.
    const int width = content_->width() - (indexBar_ ? SectionIndexBar::kWidth : 0);
    return QRect(0, rowTop(s, path.row), std::max(0, width), rowHeightAt(s, path.row));
}

QRect TableView::rectForHeader(int section) const {
    if (section < 0 || section >= sections_.size()) return {};
    const SectionLayout& s = sections_.at(section);
    return QRect(0, s.headerY, content_->width(), s.headerH);
}

std::optional<IndexPath> TableView::indexPathForRowAt(QPoint point) const {
    for (int s = 0; s < sections_.size(); ++s) {
        const SectionLayout& section = sections_.at(s);
        if (section.rows == 0 || point.y() < section.firstRowY || point.y() >= section.footerY)
            continue;
        for (int r = firstRowBelow(section, point.y()); r < section.rows; ++r) {
            if (rowTop(section, r) > point.y()) break;
            // With a side index the rectangle stops before the strip, so a point beneath the strip
            // finds no row.
            if (rectForRow({s, r}).contains(point)) return IndexPath{s, r};
        }
    }
    return std::nullopt;
}

void TableView::scrollToRow(IndexPath path, ScrollPosition position) {
    QRect r = rectForRow(path);
    if (r.isNull()) {
        // A section without rows scrolls to its header.
        r = rectForHeader(path.section);
        if (r.isNull()) return;
    }
    const int view = viewport()->height();
    int y = contentOffset();
    switch (position) {
        case ScrollPosition::Top:
            y = r.top();
            break;
        case ScrollPosition::Middle:
            y = r.center().y() - view / 2;
            break;
        case ScrollPosition::Bottom:
            // QRect::bottom() is top + height - 1, so one is added: a row 44 high at 440 in a view
            // 400 high gives 483 + 1 - 400 = 84.
            y = r.bottom() + 1 - view;
            break;
        case ScrollPosition::None:
            if (r.top() < y)
                y = r.top();
            else if (r.bottom() + 1 > y + view)
                y = r.bottom() + 1 - view;
            break;
    }
    setContentOffset(y);
}

void TableView::setContentInsets(int top, int bottom) {
    topInset_ = std::max(0, top);
    bottomInset_ = std::max(0, bottom);
    rebuildLayout(true);
}

int TableView::contentOffset() const {
    return verticalScrollBar()->value();
}

void TableView::setContentOffset(int y) {
    // The range is worked out from the current content height first, so the offset is clamped
    // against the present layout and not against an earlier range.
    verticalScrollBar()->setRange(0, std::max(0, content_->height() - viewport()->height()));
    verticalScrollBar()->setValue(std::clamp(y, 0, verticalScrollBar()->maximum()));
    // The scroll bar emits nothing when its value stays the same, so cells are updated here in any
    // case.
    realizeVisible();
}

int TableView::contentHeight() const {
    return height_;
}

void TableView::selectRow(IndexPath path, ScrollPosition position) {
    const QPersistentModelIndex index(indexAt(path));
    if (!index.isValid()) return;
    // Outside multiple-selection editing one row stays selected, as with a tap. Unlike a tap,
    // selecting from code emits no selected().
    if (!(editing_ && multiEditing_))
        for (const IndexPath& other : indexPathsForSelectedRows())
            if (other != path) deselectRow(other);
    if (!selected_.contains(index)) selected_.append(index);
    if (TableViewCell* cell = cellForRow(path)) cell->setSelected(true);
    if (position != ScrollPosition::None) scrollToRow(path, position);
}

void TableView::deselectRow(IndexPath path) {
    selected_.removeAll(QPersistentModelIndex(indexAt(path)));
    if (TableViewCell* cell = cellForRow(path)) cell->setSelected(false);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    const QList<IndexPath> all = indexPathsForSelectedRows();
    if (all.isEmpty()) return std::nullopt;
    // This is the topmost selected row, not the one chosen first, because the list is sorted by
    // path.
    return all.first();
}

QList<IndexPath> TableView::indexPathsForSelectedRows() const {
    QList<IndexPath> sorted;
    for (const QPersistentModelIndex& index : selected_)
        if (auto path = pathOf(index)) sorted.append(*path);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

QModelIndexList TableView::selectedIndexes() const {
    QModelIndexList out;
    for (const IndexPath& path : indexPathsForSelectedRows()) out.append(indexAt(path));
    return out;
}

void TableView::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    for (const IndexPath& p : indexPathsForSelectedRows()) deselectRow(p);
    selected_.clear();
    for (auto it = visible_.begin(); it != visible_.end(); ++it)
        refreshCellEditing(it.value(), it.key());
}

void TableView::setSectionIndexTitles(const QStringList& titles, SectionForIndexTitle sectionFor) {
    indexTitles_ = titles;
    sectionForTitle_ = std::move(sectionFor);
    const bool hadIndex = indexBar_ != nullptr;
    rebuildIndexBar();
    if (hadIndex != (indexBar_ != nullptr)) realizeVisible();  // the rows' width changed
}

void TableView::rebuildIndexBar() {
    QStringList titles = indexTitles_;
    // Titles set by the caller win. Otherwise the sections supply them, as SectionProxyModel does
    // with its keys; sections without a title are left out of the strip.
    if (titles.isEmpty() && model_ && sectioning_ == Sections::topLevelRows) {
        for (int s = 0; s < counts_.size(); ++s) {
            const QVariant title = sectionIndex(s).data(TableRole::SectionIndexTitle);
            if (title.isValid()) titles.append(title.toString());
        }
    }
    if (titles.isEmpty()) {
        delete indexBar_;
        indexBar_ = nullptr;
        return;
    }
    if (!indexBar_) {
        indexBar_ = new SectionIndexBar(this);
        connect(
            indexBar_, &SectionIndexBar::titleChosen, this,
            [this](int position, const QString& title) {
                emit sectionIndexTitleChosen(position, title);
                // The answer may name a section the table does not show; scrolling then
                // does nothing.
                int section = -1;
                // The caller's function decides if there is one; else the first section with the
                // same title is taken.
                if (sectionForTitle_) {
                    section = sectionForTitle_(title, position);
                } else {
                    for (int s = 0; s < counts_.size() && section < 0; ++s)
                        if (sectionIndex(s).data(TableRole::SectionIndexTitle).toString() == title)
                            section = s;
                }
                // Row 0 may be absent in an empty section; scrollToRow() then uses the header.
                scrollToRow({section, 0}, ScrollPosition::Top);
            });
    }
    indexBar_->setTitles(titles);
    // The strip is a child of the table and not of the content, so it stays in place while rows
    // scroll beneath it.
    indexBar_->setGeometry(width() - SectionIndexBar::kWidth, 0, SectionIndexBar::kWidth, height());
    indexBar_->raise();
    indexBar_->show();
}

void TableView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Headers, footers and rows span the width, so a new width needs a full layout. A new height
    // changes just how much is visible and how tall the content must be at least.
    if (event->size().width() != event->oldSize().width()) {
        rebuildLayout(true);
    } else {
        content_->resize(viewport()->width(), std::max(height_, viewport()->height()));
        realizeVisible();
    }
    if (indexBar_)
        indexBar_->setGeometry(width() - SectionIndexBar::kWidth, 0, SectionIndexBar::kWidth,
                               height());
}

}  // namespace platform
