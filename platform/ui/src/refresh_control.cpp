/*
 * Shows a strip inside a table's content, at the top for refreshing or at the bottom for loading
 * more, while data is being fetched. A wheel turn at the matching end of the list, or for the
 * footer a scroll onto the end, leads to beginRefreshing(), which makes room through the table's
 * insets and then runs the action or asks the model for rows. The strip stays until
 * endRefreshing() gives the room back. refreshing_ keeps a second start out, and adjusting_ masks
 * offset changes caused by the strip itself.
 */
#include "platform/refresh_control.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/table_view.h"

namespace platform {

RefreshControl::RefreshControl(TableView* table, Kind kind, std::function<void()> action)
    : Label(table->contentWidget()), table_(table), kind_(kind), action_(std::move(action)) {
    setAlignment(Qt::AlignCenter);
    QPalette grey = palette();
    grey.setColor(QPalette::WindowText, QColor(90, 90, 90));
    setPalette(grey);
    setText(kind == Kind::Header ? QStringLiteral("正在刷新数据中...")
                                 : QStringLiteral("正在加载更多的数据..."));
    hide();
    table->viewport()->installEventFilter(this);
    // The test y > 0 leaves out a list that fits its viewport: its maximum is 0, so a plain offset
    // of 0 would otherwise count as reaching the end.
    connect(table, &TableView::contentOffsetChanged, this, [this](int y) {
        // Scrolling onto the end of the list asks for more.
        // The strip's own coming and going moves the end too: that is no push past it.
        if (kind_ == Kind::Footer && !refreshing_ && !adjusting_ && table_ &&
            table_->contentHeight() > 0 && y > 0 && y >= table_->verticalScrollBar()->maximum())
            beginRefreshing();
    });
    connect(table, &TableView::reloaded, this, [this] {
        // Rows arriving end a page asked of the model.
        if (refreshing_ && pagesTheModel()) endRefreshing();
        place();
    });
}

RefreshControl::~RefreshControl() = default;

void RefreshControl::setRefreshingText(const QString& text) {
    setText(text);
}

void RefreshControl::beginRefreshing() {
    if (refreshing_ || !table_) return;
    // Set before the insets change, since moving them can report a new offset and lead back here.
    refreshing_ = true;
    adjusting_ = true;
    if (kind_ == Kind::Header) {
        table_->setContentInsets(stripHeight, table_->bottomInset());
        table_->setContentOffset(0);
    } else {
        table_->setContentInsets(table_->topInset(), stripHeight);
    }
    adjusting_ = false;
    place();
    show();
    raise();
    emit started();
    // The strip is fully set up by now, so an action that finishes at once may call
    // endRefreshing() itself. The model is asked only when there is no action.
    if (action_)
        action_();
    else if (pagesTheModel())
        fetchMore();
}

void RefreshControl::fetchMore() {
    QAbstractItemModel* model = table_ ? table_->model() : nullptr;
    // With nothing left to fetch no rows will arrive to end the run, so it is ended here.
    if (!model || !model->canFetchMore(QModelIndex())) {
        endRefreshing();
        return;
    }
    model->fetchMore(QModelIndex());
}

void RefreshControl::endRefreshing() {
    if (!refreshing_ || !table_) return;
    refreshing_ = false;
    hide();
    // refreshing_ is already false, so this flag alone keeps the footer from starting again when
    // removing its inset moves the end of the list.
    adjusting_ = true;
    if (kind_ == Kind::Header) {
        table_->setContentInsets(0, table_->bottomInset());
    } else {
        table_->setContentInsets(table_->topInset(), 0);
    }
    adjusting_ = false;
}

void RefreshControl::place() {
    if (!table_) return;
    const int width = table_->viewport()->width();
    if (kind_ == Kind::Header) {
        setGeometry(0, 0, width, stripHeight);
    } else {
        // Depends on the current content height, so it has to run again after the insets or the
        // rows change.
        setGeometry(0, table_->contentHeight() - stripHeight, width, stripHeight);
    }
}

bool RefreshControl::eventFilter(QObject* watched, QEvent* event) {
    if (!table_ || watched != table_->viewport() || event->type() != QEvent::Wheel) return false;
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    QScrollBar* bar = table_->verticalScrollBar();
    if (kind_ == Kind::Header && delta > 0 && bar->value() == 0) beginRefreshing();
    // A list shorter than the screen has no end to scroll onto: pushing on at the end is enough.
    if (kind_ == Kind::Footer && delta < 0 && bar->value() == bar->maximum()) beginRefreshing();
    // The wheel event is passed on even when it starts a refresh, so the table still scrolls.
    return false;
}

RefreshControl* addRefreshHeader(TableView* table, std::function<void()> action) {
    return new RefreshControl(table, RefreshControl::Kind::Header, std::move(action));
}

RefreshControl* addLoadMoreFooter(TableView* table, std::function<void()> action) {
    return new RefreshControl(table, RefreshControl::Kind::Footer, std::move(action));
}

}  // namespace platform
