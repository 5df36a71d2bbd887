/*
 * Runs a search over a table: text typed in the bar filters a proxy of the source model, and a
 * second table with the matches covers the first while the text is not empty. Cells and taps are
 * passed to the owner's callbacks with source indexes, never with those of the filter. setActive()
 * alone shows and hides the results, and an event filter on the covered table keeps them in place
 * when it moves or resizes.
 */
#include "chat/ui/vk_search_display_controller.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/vk_search_bar.h"

namespace kx::app {

VKSearchDisplayController::VKSearchDisplayController(VKSearchBar* searchBar,
                                                     platform::TableView* contents)
    : QObject(contents), bar_(searchBar), contents_(contents) {
    // The results are a sibling of the covered table when it has a parent, so they can lie over it
    // in the same coordinates.
    QWidget* host = contents && contents->parentWidget() ? contents->parentWidget() : contents;
    results_ = new platform::TableView(platform::TableView::Style::Plain, host);
    results_->setObjectName(QStringLiteral("searchResults"));
    results_->setAccessibleName(chatText(QStringLiteral("searchResults")));
    results_->setRowHeight(kChatRowHeight);
    results_->setUniformRowHeights(true);
    results_->setModel(&filter_);
    results_->hide();
    results_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        const QModelIndex source = filter_.mapToSource(index);
        if (cellForRowAtIndexPathCompletion)
            if (platform::TableViewCell* cell = cellForRowAtIndexPathCompletion(table, source))
                return cell;
        const QString id = QStringLiteral("ContactListCell");
        // The unchecked cast holds only while each cell queued under this id in the results table
        // is a BaseTableViewCell; a cell made by the callback must not reuse the id for another
        // type.
        auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(id));
        if (!cell) cell = new BaseTableViewCell(platform::TableViewCell::Style::Default, id);
        cell->setUsername(index.data().toString());
        return static_cast<platform::TableViewCell*>(cell);
    });
    connect(results_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        const QModelIndex source = filter_.mapToSource(index);
        if (auto path = results_->indexPathFor(index)) results_->deselectRow(*path);
        if (bar_) bar_->field()->clearFocus();
        if (didSelectRowAtIndexPathCompletion && source.isValid())
            didSelectRowAtIndexPathCompletion(source);
    });
    if (bar_) {
        connect(bar_, &platform::SearchBar::textChanged, this,
                &VKSearchDisplayController::textChanged);
        connect(bar_, &platform::SearchBar::searchPressed, this,
                [this] { bar_->field()->clearFocus(); });
        connect(bar_, &platform::SearchBar::cancelled, this,
                &VKSearchDisplayController::cancelSearch);
    }
    if (contents_) contents_->installEventFilter(this);
}

void VKSearchDisplayController::setSourceModel(QAbstractItemModel* source, int searchRole) {
    filter_.setSearchRole(searchRole);
    filter_.setSourceModel(source);
}

void VKSearchDisplayController::textChanged(const QString& text) {
    filter_.setSearchText(text);
    setActive(!text.isEmpty());
}

void VKSearchDisplayController::cancelSearch() {
    if (bar_) {
        // Blocked so that clearing the bar doesn't come back through textChanged(); the filter and
        // the state are reset once below, which also works without a bar.
        const QSignalBlocker quiet(bar_);
        bar_->setText(QString());
        bar_->field()->clearFocus();
    }
    filter_.setSearchText(QString());
    setActive(false);
}

void VKSearchDisplayController::setActive(bool active) {
    // Typing on while active only places the results again, and a repeated cancel does not emit
    // searchEnded a second time.
    if (active == active_) {
        if (active) placeResults();
        return;
    }
    active_ = active;
    if (active) {
        placeResults();
        results_->show();
        results_->raise();
    } else {
        results_->hide();
        emit searchEnded();
    }
}

// The results cover the screen's table below the bar.
void VKSearchDisplayController::placeResults() {
    if (!contents_) return;
    QRect area = contents_->geometry();
    if (bar_ && bar_->isVisible() && results_->parentWidget()) {
        // mapTo() needs the results' parent to be an ancestor of the bar.
        const int barBottom = bar_->mapTo(results_->parentWidget(), QPoint(0, bar_->height())).y();
        // setTop() keeps the bottom edge, so the area shrinks: a table top of 64 with the bar
        // ending at 108 gives 108, while a table already starting at 120 stays there.
        area.setTop(std::max(area.top(), barBottom));
    }
    results_->setGeometry(area);
}

bool VKSearchDisplayController::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed; the table still handles it itself.
    if (watched == contents_ && active_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeResults();
    return QObject::eventFilter(watched, event);
}

}  // namespace kx::app
