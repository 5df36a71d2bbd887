/*
 * Shows a row of buttons, one per column, each opening a list of that column's rows beneath the
 * bar. open builds a mask and a list as children of the window and records them with openColumn_;
 * close tears all of it down, so at most one column is open. A click in the list closes it, stores
 * the row and emits selected, while setSelectedRow called from code emits nothing.
 */
#include "platform/drop_down_menu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <algorithm>

#include "platform/label.h"
#include "surface_palette.h"

namespace platform {

DropDownMenu::DropDownMenu(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setSurfaceColours(this, Qt::white, Qt::black);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

// The mask and the list belong to the window, not to this widget, so they would outlive it without
// this.
DropDownMenu::~DropDownMenu() {
    close();
}

void DropDownMenu::setColumns(const QList<QStringList>& columns, const QList<int>& selected) {
    // openColumn_ and the open list refer to the old columns, so they go first.
    close();
    qDeleteAll(buttons_);
    buttons_.clear();
    columns_ = columns;
    selected_.clear();
    for (int c = 0; c < columns_.size(); ++c) {
        const int rows = columns_.at(c).size();
        // A missing choice counts as 0 and one out of range moves to the nearest row: 7 in a
        // column of 3 rows becomes 2. An empty column gets -1, as clamp needs an upper bound that
        // is not below the lower one.
        selected_.append(rows == 0 ? -1 : std::clamp(selected.value(c, 0), 0, rows - 1));
        // The whole column takes the press; a flat push button lays its title and triangle out
        // together in its middle (a tool button starts them at its edge).
        auto* button = new QPushButton(this);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setLayoutDirection(Qt::RightToLeft);  // the triangle after the title
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The captured c stays right because every setColumns makes new buttons.
        connect(button, &QPushButton::clicked, this, [this, c] {
            if (openColumn_ == c)
                close();
            else
                open(c);
        });
        layout()->addWidget(button);
        button->show();
        buttons_.append(button);
    }
    refreshTitles();
}

void DropDownMenu::setSelectedRow(int column, int row) {
    if (column < 0 || column >= columns_.size() || row < 0 || row >= columns_.at(column).size())
        return;
    selected_[column] = row;
    refreshTitles();
}

QString DropDownMenu::columnTitle(int column) const {
    const int row = selected_.value(column, -1);
    // The row lies within its column, as setColumns and setSelectedRow let no other in.
    return row < 0 ? QString() : columns_.at(column).at(row);
}

void DropDownMenu::setIndicatorColour(const QColor& c) {
    indicator_ = c;
    refreshTitles();
}

void DropDownMenu::setSeparatorColour(const QColor& c) {
    separator_ = c;
    update();
}

void DropDownMenu::setTextColour(const QColor& c) {
    text_ = c;
    refreshTitles();
}

namespace {

// The small triangle beside a column title, pointing up while its list is open.
QIcon indicatorIcon(const QColor& colour, bool up) {
    QPixmap pixmap(10, 6);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QPolygonF down({QPointF(0, 0), QPointF(10, 0), QPointF(5, 6)});
    const QPolygonF upward({QPointF(0, 6), QPointF(10, 6), QPointF(5, 0)});
    p.drawPolygon(up ? upward : down);
    return QIcon(pixmap);
}

}  // namespace

void DropDownMenu::refreshTitles() {
    for (int c = 0; c < buttons_.size(); ++c) {
        QPushButton* button = buttons_.at(c);
        button->setText(literalButtonText(columnTitle(c)));
        button->setIcon(indicatorIcon(indicator_, openColumn_ == c));
        button->setIconSize(QSize(10, 6));
        // The colour by the palette: a style sheet on a button laid out right to left starts its
        // title at the button's edge again.
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, text_);
        button->setPalette(palette);
    }
    update();
}

void DropDownMenu::open(int column) {
    // Comes before the range check, so an index out of range just closes what was open.
    close();
    if (column < 0 || column >= columns_.size()) return;
    QWidget* top = window();
    auto* mask = new QWidget(top);
    mask->setAutoFillBackground(true);
    setSurfaceColours(mask, QColor(0, 0, 0, 80), Qt::white);
    mask->installEventFilter(this);
    mask->show();
    auto* list = new QListWidget(top);
    list->addItems(columns_.at(column));
    list->setCurrentRow(selected_.at(column));
    // The chosen row shows in the tint colour on the list's own white.
    list->setStyleSheet(
        QStringLiteral("QListWidget { color: %1; } QListWidget::item { height: %2px; "
                       "border-bottom: 1px solid %3; } QListWidget::item:selected { "
                       "color: #1E88E5; background: white; }")
            .arg(text_.name())
            .arg(rowHeight)
            .arg(separator_.name()));
    connect(list, &QListWidget::itemClicked, this, [this, list, column](QListWidgetItem* item) {
        // The row is read before close gives the list up, and stored before the signal, so a slot
        // asking for columnTitle gets the new one.
        const int row = list->row(item);
        close();
        setSelectedRow(column, row);
        emit selected(column, row);
    });
    list->show();
    list->raise();
    mask_ = mask;
    list_ = list;
    openColumn_ = column;
    // Needs mask_, list_ and openColumn_ set; with any of them missing it does nothing.
    placeOpenList();
    top->installEventFilter(this);
    watchedWindow_ = top;
    refreshTitles();
}

void DropDownMenu::placeOpenList() {
    QWidget* top = window();
    if (!mask_ || !list_ || openColumn_ < 0) return;
    // The mask covers the window below the bar; the list hangs from the bar's bottom edge.
    const QPoint below = mapTo(top, QPoint(0, height()));
    mask_->setGeometry(0, below.y(), top->width(), std::max(0, top->height() - below.y()));
    // Each row takes one pixel more than rowHeight for its bottom border. With a rowHeight of 44,
    // 5 rows ask for 5 * 45 + 2 = 227; if the window has only 200 left below the bar, the list
    // gets 200.
    const int h = std::min(int(columns_.at(openColumn_).size()) * (rowHeight + 1) + 2,
                           std::max(0, top->height() - below.y()));
    list_->setGeometry(below.x(), below.y(), width(), h);
}

void DropDownMenu::close() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = nullptr;
    if (mask_) mask_->deleteLater();
    if (list_) {
        list_->hide();
        // deleteLater, since close also runs inside the list's own itemClicked signal and while
        // the mask's press is being delivered, where deleting at once would destroy an object
        // still in use.
        list_->deleteLater();
    }
    mask_ = nullptr;
    list_ = nullptr;
    if (openColumn_ >= 0) {
        openColumn_ = -1;
        refreshTitles();
    }
}

bool DropDownMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mask_ && event->type() == QEvent::MouseButtonPress) {
        close();
        // Closing uses the press up. The mask starts below the bar, so a press on another column
        // still reaches its button.
        return true;
    }
    if (watched == watchedWindow_ && event->type() == QEvent::Resize) placeOpenList();
    return false;
}

void DropDownMenu::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOpenList();
}

void DropDownMenu::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeOpenList();
}

void DropDownMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(separator_);
    p.drawLine(0, height() - 1, width(), height() - 1);
    for (int c = 1; c < buttons_.size(); ++c) {
        // With 3 columns in a width of 300 the lines stand at 100 and 200.
        const int x = c * width() / buttons_.size();
        p.drawLine(x, height() / 4, x, height() * 3 / 4);
    }
}

}  // namespace platform
