#include "platform/table_view.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>

#include "platform/log.h"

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
        content_->setPalette(QPalette(Qt::black, groupedBackground));
        headerHeight_ = groupedSectionGap;
        footerHeight_ = groupedSectionGap;
    } else {
        content_->setPalette(QPalette(Qt::black, Qt::white));
    }
    setWidget(content_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
        realizeVisible();
        emit contentOffsetChanged(y);
    });
}

TableView::~TableView() {
    // The rows, pools and attached refresh controls live in the content widget: end them while
    // this is still a table, since the controls look at it until they go.
    delete takeWidget();
}

void TableView::setDataSource(TableDataSource* source) {
    source_ = source;
    reloadData();
}

void TableView::setDelegate(TableDelegate* delegate) {
    delegate_ = delegate;
    reloadData();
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

void TableView::registerCell(const QString& identifier, CellFactory factory) {
    factories_.insert(identifier, std::move(factory));
}

TableViewCell* TableView::dequeueCell(const QString& identifier) {
    QList<TableViewCell*>& pool = pool_[identifier];
    if (!pool.isEmpty()) {
        TableViewCell* cell = pool.takeLast();
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    return (*it)(identifier);
}

void TableView::recycle(TableViewCell* cell) {
    cell->hide();
    disconnect(cell, nullptr, this, nullptr);
    if (cell->reuseIdentifier().isEmpty()) {
        cell->deleteLater();
        return;
    }
    pool_[cell->reuseIdentifier()].append(cell);
}

QWidget* TableView::makeSectionView(int section, bool header) {
    QWidget* view = nullptr;
    if (delegate_)
        view = header ? delegate_->viewForHeader(this, section)
                      : delegate_->viewForFooter(this, section);
    if (!view && source_) {
        const QString title = header ? source_->titleForHeader(this, section)
                                     : source_->titleForFooter(this, section);
        if (!title.isNull()) {
            auto* label = new QLabel(title);
            label->setContentsMargins(15, 0, 15, 0);
            label->setAutoFillBackground(style_ == Style::Plain);
            label->setPalette(QPalette(QColor(109, 109, 114), QColor(247, 247, 247)));
            view = label;
        }
    }
    if (view) {
        view->setParent(content_);
        view->show();
    }
    return view;
}

void TableView::rebuildLayout(bool keepHeaders) {
    QList<SectionLayout> old = std::move(sections_);
    sections_.clear();
    counts_.clear();
    const int sectionCount = source_ ? std::max(0, source_->numberOfSections(this)) : 0;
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
            old[s].header = nullptr;
            old[s].footer = nullptr;
        } else {
            section.header = makeSectionView(s, true);
            section.footer = makeSectionView(s, false);
        }
        const int rows = std::max(0, source_->numberOfRows(this, s));
        counts_.append(rows);
        int hh = delegate_ ? delegate_->heightForHeader(this, s) : -1;
        if (hh < 0) hh = (section.header || style_ == Style::Grouped) ? headerHeight_ : 0;
        section.headerY = y;
        section.headerH = hh;
        y += hh;
        for (int r = 0; r < rows; ++r) {
            int h = delegate_ ? delegate_->heightForRow(this, {s, r}) : -1;
            if (h < 0) h = rowHeight_;
            section.rowY.append(y);
            section.rowH.append(h);
            y += h;
        }
        int fh = delegate_ ? delegate_->heightForFooter(this, s) : -1;
        if (fh < 0) fh = (section.footer || style_ == Style::Grouped) ? footerHeight_ : 0;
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
    if (realizing_ || !source_) return;
    realizing_ = true;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    QList<IndexPath> wanted;
    for (int s = 0; s < sections_.size(); ++s) {
        const SectionLayout& section = sections_.at(s);
        for (int r = 0; r < section.rowY.size(); ++r) {
            const int y = section.rowY.at(r);
            const int h = section.rowH.at(r);
            if (y + h > top && y < bottom && h > 0) wanted.append({s, r});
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
            cell = source_->cellForRow(this, path);
            if (!cell) {
                qCWarning(kxPlatformLog) << "table: no row for" << path.section << path.row;
                continue;
            }
            visible_.insert(path, cell);
            showCell(cell, path);
        }
        cell->setGeometry(rectForRow(path));
    }
    realizing_ = false;
}

void TableView::showCell(TableViewCell* cell, IndexPath path) {
    cell->setParent(content_);
    cell->setSelected(selected_.contains(path));
    refreshCellEditing(cell, path);
    connect(cell, &TableViewCell::tapped, this, [this, cell] { onCellTapped(cell); });
    connect(cell, &TableViewCell::swiped, this,
            [this, cell](bool left) { onCellSwiped(cell, left); });
    connect(cell, &TableViewCell::deletePressed, this, [this, cell] {
        if (auto path = indexPathForCell(cell); path && source_)
            source_->commitEditing(this, EditingStyle::Delete, *path);
    });
    connect(cell, &TableViewCell::accessoryButtonTapped, this, [this, cell] {
        if (auto path = indexPathForCell(cell); path && delegate_)
            delegate_->accessoryButtonTapped(this, *path);
    });
    if (delegate_) delegate_->willDisplayCell(this, cell, path);
    cell->show();
}

// Swiping a row to the left outside editing shows its delete button (one row at a time); a
// swipe to the right, or a tap on any row, hides it again.
void TableView::onCellSwiped(TableViewCell* cell, bool left) {
    const std::optional<IndexPath> path = indexPathForCell(cell);
    if (!path || editing_) return;
    const std::optional<IndexPath> before = swipedRow_;
    swipedRow_.reset();
    if (left && source_ && source_->canEditRow(this, *path) &&
        (!delegate_ || delegate_->editingStyleForRow(this, *path) == EditingStyle::Delete))
        swipedRow_ = *path;
    for (const std::optional<IndexPath>& p : {before, swipedRow_})
        if (p)
            if (TableViewCell* c = cellForRow(*p)) refreshCellEditing(c, *p);
}

void TableView::refreshCellEditing(TableViewCell* cell, IndexPath path) {
    using Control = TableViewCell::EditingControl;
    const bool swipedOpen = !editing_ && swipedRow_ && *swipedRow_ == path;
    if ((!editing_ && !swipedOpen) || !source_ || !source_->canEditRow(this, path)) {
        cell->setEditingControl(Control::None);
    } else if (multiEditing_ && !swipedOpen) {
        cell->setEditingControl(Control::Select);
    } else {
        const EditingStyle style =
            delegate_ ? delegate_->editingStyleForRow(this, path) : EditingStyle::Delete;
        if (style == EditingStyle::Delete) {
            cell->setEditingControl(Control::Delete,
                                    delegate_ ? delegate_->titleForDeleteConfirmation(this, path)
                                              : QStringLiteral("删除"));
        } else {
            cell->setEditingControl(Control::None);
        }
    }
}

void TableView::onCellTapped(TableViewCell* cell) {
    const std::optional<IndexPath> path = indexPathForCell(cell);
    if (!path) return;
    if (swipedRow_) {  // the tap only closes the open delete button
        const IndexPath open = *swipedRow_;
        swipedRow_.reset();
        if (TableViewCell* c = cellForRow(open)) refreshCellEditing(c, open);
        return;
    }
    if (editing_) {
        if (!multiEditing_) return;
        if (selected_.contains(*path)) {
            deselectRow(*path);
            if (delegate_) delegate_->didDeselectRow(this, *path);
        } else {
            selected_.append(*path);
            cell->setSelected(true);
            if (delegate_) delegate_->didSelectRow(this, *path);
        }
        return;
    }
    if (!allowsSelection_) return;
    for (const IndexPath& other : QList<IndexPath>(selected_))
        if (other != *path) deselectRow(other);
    if (!selected_.contains(*path)) selected_.append(*path);
    cell->setSelected(true);
    if (delegate_) delegate_->didSelectRow(this, *path);
}

void TableView::reloadData() {
    swipedRow_.reset();
    for (TableViewCell* cell : visible_) recycle(cell);
    visible_.clear();
    selected_.clear();
    rebuildLayout(false);
    emit reloaded();
}

void TableView::reloadRows(const QList<IndexPath>& rows) {
    for (const IndexPath& path : rows)
        if (TableViewCell* cell = visible_.take(path)) recycle(cell);
    rebuildLayout(true);
}

void TableView::reloadSections(const QList<int>& sections) {
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (sections.contains(it.key().section)) {
            recycle(it.value());
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    rebuildLayout(false);
}

void TableView::beginUpdates() {
    ++updateDepth_;
}

void TableView::endUpdates() {
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    const QList<int> before = counts_;
    const QList<IndexPath> deletes = std::exchange(pendingDeletes_, {});
    const QList<IndexPath> inserts = std::exchange(pendingInserts_, {});
    // The data source must already hold the changed rows: check its counts as the phone does, but
    // reload instead of stopping the app when they disagree.
    bool consistent = source_ && source_->numberOfSections(this) == before.size();
    for (int s = 0; consistent && s < before.size(); ++s) {
        int expected = before.at(s);
        for (const IndexPath& p : deletes) expected -= p.section == s;
        for (const IndexPath& p : inserts) expected += p.section == s;
        consistent = source_->numberOfRows(this, s) == expected;
    }
    if (!consistent) {
        qCWarning(kxPlatformLog) << "table: row counts after the update do not match its changes";
        reloadData();
        return;
    }
    // Rows below a deleted or inserted row move; the selection and the rows on screen follow.
    auto moved = [&](IndexPath p) -> std::optional<IndexPath> {
        for (const IndexPath& d : deletes)
            if (d == p) return std::nullopt;
        int row = p.row;
        for (const IndexPath& d : deletes) row -= d.section == p.section && d.row < p.row;
        QList<IndexPath> sorted = inserts;
        std::sort(sorted.begin(), sorted.end());
        for (const IndexPath& i : sorted) row += i.section == p.section && i.row <= row;
        return IndexPath{p.section, row};
    };
    QList<IndexPath> selection;
    for (const IndexPath& p : selected_)
        if (auto m = moved(p)) selection.append(*m);
    selected_ = selection;
    QMap<IndexPath, TableViewCell*> shown;
    for (auto it = visible_.begin(); it != visible_.end(); ++it) {
        if (auto m = moved(it.key())) {
            shown.insert(*m, it.value());
        } else {
            recycle(it.value());
        }
    }
    visible_ = shown;
    rebuildLayout(true);
}

void TableView::deleteRows(const QList<IndexPath>& rows) {
    swipedRow_.reset();
    pendingDeletes_ += rows;
    if (updateDepth_ == 0) {
        ++updateDepth_;
        endUpdates();
    }
}

void TableView::insertRows(const QList<IndexPath>& rows) {
    pendingInserts_ += rows;
    if (updateDepth_ == 0) {
        ++updateDepth_;
        endUpdates();
    }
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
    if (path.row < 0 || path.row >= s.rowY.size()) return {};
    return QRect(0, s.rowY.at(path.row), content_->width(), s.rowH.at(path.row));
}

QRect TableView::rectForHeader(int section) const {
    if (section < 0 || section >= sections_.size()) return {};
    const SectionLayout& s = sections_.at(section);
    return QRect(0, s.headerY, content_->width(), s.headerH);
}

std::optional<IndexPath> TableView::indexPathForRowAt(QPoint point) const {
    for (int s = 0; s < sections_.size(); ++s)
        for (int r = 0; r < sections_.at(s).rowY.size(); ++r)
            if (rectForRow({s, r}).contains(point)) return IndexPath{s, r};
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
    verticalScrollBar()->setRange(0, std::max(0, content_->height() - viewport()->height()));
    verticalScrollBar()->setValue(std::clamp(y, 0, verticalScrollBar()->maximum()));
    realizeVisible();
}

int TableView::contentHeight() const {
    return height_;
}

void TableView::selectRow(IndexPath path, ScrollPosition position) {
    if (rectForRow(path).isNull()) return;
    if (!(editing_ && multiEditing_))
        for (const IndexPath& other : QList<IndexPath>(selected_))
            if (other != path) deselectRow(other);
    if (!selected_.contains(path)) selected_.append(path);
    if (TableViewCell* cell = cellForRow(path)) cell->setSelected(true);
    if (position != ScrollPosition::None) scrollToRow(path, position);
}

void TableView::deselectRow(IndexPath path) {
    selected_.removeAll(path);
    if (TableViewCell* cell = cellForRow(path)) cell->setSelected(false);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.isEmpty()) return std::nullopt;
    return *std::min_element(selected_.begin(), selected_.end());
}

QList<IndexPath> TableView::indexPathsForSelectedRows() const {
    QList<IndexPath> sorted = selected_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void TableView::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    for (const IndexPath& p : QList<IndexPath>(selected_)) deselectRow(p);
    for (auto it = visible_.begin(); it != visible_.end(); ++it)
        refreshCellEditing(it.value(), it.key());
}

void TableView::rebuildIndexBar() {
    const QStringList titles = source_ ? source_->sectionIndexTitles(this) : QStringList();
    if (titles.isEmpty()) {
        delete indexBar_;
        indexBar_ = nullptr;
        return;
    }
    if (!indexBar_) {
        indexBar_ = new SectionIndexBar(this);
        connect(indexBar_, &SectionIndexBar::titleChosen, this,
                [this](int index, const QString& title) {
                    if (!source_) return;
                    // The data source's answer may name a section the table does not show;
                    // scrolling then does nothing.
                    const int section = source_->sectionForSectionIndexTitle(this, title, index);
                    scrollToRow({section, 0}, ScrollPosition::Top);
                });
    }
    indexBar_->setTitles(titles);
    indexBar_->setGeometry(width() - SectionIndexBar::kWidth, 0, SectionIndexBar::kWidth, height());
    indexBar_->raise();
    indexBar_->show();
}

void TableView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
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
