/*
 * Assembles the list part shared by patrol screens: a status filter, a table with refresh and
 * load-more controls, and a note for an empty list. The page supplies the callbacks and the model.
 * Taps and pulls go out through those callbacks, and the model's signals come back to end the
 * indicators and to show or hide the note. The returned views belong to their parent widgets, so
 * the caller only borrows them.
 */
#include "inspection/ui/patrol_list_setup.h"

#include <QEvent>
#include <QVBoxLayout>

#include "inspection/patrol_reports.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/drop_down_menu.h"
#include "platform/label.h"
#include "platform/refresh_control.h"
#include "platform/table_view.h"

namespace kx::app {

namespace {

// Keeps the empty list's line in the middle of the table as the table is resized.
class EmptyNoteCentring : public QObject {
public:
    // Parented to the note, so the filter object is deleted with it and needs no owner of its own.
    // The first call to centre places the note before any resize happens.
    EmptyNoteCentring(QWidget* table, QLabel* note) : QObject(note), table_(table), note_(note) {
        table_->installEventFilter(this);
        centre();
    }
    void centre() {
        // A table 430 high puts the 30 high note at y = 200, leaving 200 above and below it.
        note_->setGeometry(0, (table_->height() - kHeight) / 2, table_->width(), kHeight);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == table_ && event->type() == QEvent::Resize) centre();
        // False lets the table handle the event as well; returning true would swallow its resize.
        return false;
    }

private:
    static constexpr int kHeight = 30;
    QWidget* table_;
    QLabel* note_;
};

}  // namespace

QString patrolEmptyListText(KXPatrolKind kind) {
    return kind == KXPatrolKind::task ? QStringLiteral("暂无巡查任务")
                                      : QStringLiteral("暂无巡查报告");
}

// The model and rows must number their entries alike: the table shows rows, but cells and
// callbacks use the row number directly on the model. infoTapped may be left empty; the other
// actions are called without a test and must be set.
KXPatrolListViews buildPatrolList(QWidget* page, QVBoxLayout* layout, QObject* screen,
                                  KXPatrolListModel* model, QAbstractItemModel* rows,
                                  platform::ImageLoader& images, KXPatrolListActions actions) {
    KXPatrolListViews views;
    auto* filter = new platform::DropDownMenu(page);
    filter->setFixedHeight(45);
    filter->setColumns({patrolStatusFilterTitles()}, {0});
    filter->setIndicatorColour(QColor(175, 175, 175));
    filter->setSeparatorColour(QColor(210, 210, 210));
    filter->setTextColour(QColor(83, 83, 83));
    QObject::connect(filter, &platform::DropDownMenu::selected, screen,
                     [selected = actions.filterSelected](int, int row) { selected(row); });
    layout->addWidget(filter);
    views.filter = filter;

    auto* table = new platform::TableView(platform::TableView::Style::Grouped, page);
    table->setSectionHeaderHeight(3);
    table->setSectionFooterHeight(3);
    platform::ImageLoader* loader = &images;
    table->registerCell(KXPatrolViewCell::ID(),
                        [loader](const QString&) { return new KXPatrolViewCell(*loader); });
    table->setCellFactory(
        [screen, model, actions](platform::TableView& t, const QModelIndex& index) {
            auto* cell = static_cast<KXPatrolViewCell*>(t.dequeueCell(KXPatrolViewCell::ID()));
            // A reused cell still has the connections of its earlier row. They are lambdas, which
            // Qt::UniqueConnection can't recognise as duplicates, so all links to the screen are
            // cut before new ones are made. Otherwise one tap would be answered several times.
            cell->disconnect(screen);
            cell->setCellIndexPath(index.row());
            cell->setReportFrame(model->frameAt(index.row()));
            if (actions.infoTapped)
                QObject::connect(cell, &KXPatrolViewCell::didSelectedInfo, screen,
                                 [info = actions.infoTapped](KXPatrolViewCell*,
                                                             std::shared_ptr<KXReportFrame> frame) {
                                     info(std::move(frame));
                                 });
            QObject::connect(cell, &KXPatrolViewCell::didSelectedImage, screen,
                             [image = actions.imageTapped](KXPatrolViewCell* c, qint64 i) {
                                 // The row is read from the cell at the moment of the tap, not
                                 // captured when the cell was built.
                                 image(c->cellIndexPath(), i);
                             });
            return static_cast<platform::TableViewCell*>(cell);
        });
    table->setModel(rows);
    QObject::connect(table, &platform::TableView::rowTapped, screen,
                     [open = actions.openRow](const QModelIndex& index) { open(index.row()); });
    auto* header = platform::addRefreshHeader(table, actions.refresh);
    auto* footer = platform::addLoadMoreFooter(table, actions.loadMore);
    // Either indicator may have started the request, so both are ended, on success and on failure
    // alike.
    const auto endBoth = [header, footer] {
        header->endRefreshing();
        footer->endRefreshing();
    };
    QObject::connect(model, &KXPatrolListModel::pageLoaded, screen, endBoth);
    QObject::connect(model, &KXPatrolListModel::loadFailed, screen, endBoth);
    layout->addWidget(table, 1);

    auto* note = new platform::Label(patrolEmptyListText(model->kind()), table);
    note->setObjectName(QStringLiteral("emptyListNote"));
    QFont noteFont = note->font();
    noteFont.setPixelSize(16);
    note->setFont(noteFont);
    note->setAlignment(Qt::AlignCenter);
    note->hide();
    new EmptyNoteCentring(table, note);
    // Said once a page came back (or the last row was closed) and nothing is listed; a reload
    // empties the list first and takes it away until its page is back.
    const auto sayWhetherEmpty = [model, note] {
        // isLoading keeps the note away while a page is still on its way.
        const bool empty = model->rowCount() == 0 && !model->isLoading();
        note->setVisible(empty);
        if (empty) note->raise();
    };
    // The note is the context of these connections, so they end with it and can't touch a deleted
    // label.
    QObject::connect(model, &KXPatrolListModel::pageLoaded, note, sayWhetherEmpty);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, note, sayWhetherEmpty);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, note, [note] { note->hide(); });
    QObject::connect(model, &QAbstractItemModel::modelReset, note, [note] { note->hide(); });
    views.emptyNote = note;
    views.table = table;
    views.header = header;
    views.footer = footer;
    return views;
}

}  // namespace kx::app
