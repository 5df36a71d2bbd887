/*
 * Lists records in a sectioned table from which the user can pick. Records pass through two proxy
 * models, first `sorted_` and then `sections_`, and the table shows the second. An index from the
 * table must therefore be mapped back through both, in reverse order, before a record is read or
 * passed to didSelectRecord(). The button at the right of the navigation bar either switches
 * choosing on and off or, when editing is the default, finishes directly.
 */
#include "chat/ui/vk_choose_view_controller.h"

#include <QLabel>
#include <QResizeEvent>

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/vk_indexed_collation.h"
#include "platform/navigation_controller.h"

namespace kx::app {

VKChooseViewController::VKChooseViewController(int sectionTitleRole, QWidget* parent)
    : platform::Screen(parent), sections_(sectionTitleRole) {
    sorted_.setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted_.setSortRole(Qt::DisplayRole);
    sorted_.setDynamicSortFilter(true);
    sections_.setSourceModel(&sorted_);
    sections_.setSectionOrder(VKIndexedCollation::sectionTitles());
}

void VKChooseViewController::setRecordsModel(QAbstractItemModel* records) {
    // A sort proxy keeps the source order until sort() names a column; after this call the dynamic
    // sorting set in the constructor keeps later changes in order.
    sorted_.setSourceModel(records);
    sorted_.sort(0);
}

void VKChooseViewController::viewDidLoad() {
    QAction* choose = navigationItem()->setRightItem(
        chatText(defaultEditing_ ? QStringLiteral("down") : QStringLiteral("choose")),
        [this] { defaultEditing_ ? doneAction() : chooseAction(); });
    choose->setObjectName(QStringLiteral("choose"));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setSectionHeaderHeight(kChatSectionHeaderHeight);
    table_->setAllowsMultipleSelectionDuringEditing(true);
    table_->setEditing(defaultEditing_);
    // Only headers get a view; the null for a footer means none.
    table_->setSectionViewFactory([](const QModelIndex& section, bool header) -> QWidget* {
        return header ? makeChatSectionHeader(section.data().toString()) : nullptr;
    });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        const QModelIndex record = sorted_.mapToSource(sections_.mapToSource(index));
        // The hook may decline a record by returning null, and then the plain cell below is used.
        if (cellForRecord)
            if (platform::TableViewCell* cell = cellForRecord(table, record)) return cell;
        const QString id = QStringLiteral("Cell");
        platform::TableViewCell* cell = table.dequeueCell(id);
        if (!cell) cell = new platform::TableViewCell(platform::TableViewCell::Style::Subtitle, id);
        cell->textLabel()->setText(record.data().toString());
        return cell;
    });
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        didSelectRecord(sorted_.mapToSource(sections_.mapToSource(index)));
    });
    // A selection counts as a pick only while the table is editing; outside editing it is ignored
    // here and rowTapped reports the pick.
    connect(table_, &platform::TableView::selected, this, [this](const QModelIndex& index) {
        if (table_->isEditing()) didSelectRecord(sorted_.mapToSource(sections_.mapToSource(index)));
    });
    table_->setModel(&sections_, platform::TableView::Sections::topLevelRows);
    table_->setGeometry(rect());
}

void VKChooseViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // The table follows the screen only while it still fills the old size, so a table given
    // another geometry keeps it.
    if (table_ && table_->geometry() == QRect(QPoint(), event->oldSize()))
        table_->setGeometry(rect());
}

std::optional<platform::IndexPath> VKChooseViewController::indexPathForRecord(
    const QModelIndex& record) const {
    const QModelIndex at = sections_.mapFromSource(sorted_.mapFromSource(record));
    // An index without a parent is a section row, not a record, so it has no path either.
    if (!at.isValid() || !at.parent().isValid()) return std::nullopt;
    return platform::IndexPath{at.parent().row(), at.row()};
}

QModelIndex VKChooseViewController::recordAt(platform::IndexPath path) const {
    const QModelIndex section = sections_.index(path.section, 0);
    return sorted_.mapToSource(sections_.mapToSource(sections_.index(path.row, 0, section)));
}

QStringList VKChooseViewController::sectionIndexTitles() const {
    QStringList titles;
    // One title for each section present, in table order, so a title's position is also its
    // section number.
    for (int s = 0; s < sections_.rowCount(); ++s) titles << sections_.sectionKey(s);
    return titles;
}

void VKChooseViewController::chooseAction() {
    // The first press turns `choosing_` on, starts editing and relabels the button; the second
    // undoes this and leaves the screen through doneAction().
    choosing_ = !choosing_;
    table_->setEditing(choosing_, true);
    if (!navigationItem()->rightItems().isEmpty())
        navigationItem()->rightItems().front()->setText(
            chatText(choosing_ ? QStringLiteral("down") : QStringLiteral("choose")));
    if (!choosing_) doneAction();
}

void VKChooseViewController::doneAction() {
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
