/*
 * Lays out and runs one table row: a content area, standard labels built on first request, an
 * accessory, and an optional delete button or selection mark. They share one horizontal layout
 * made in the constructor, which the other methods insert into or remove from. The accessory
 * pointer also decides the margins, so each change to it is followed by updateInsets(). Mouse
 * input leaves the cell as signals; a tap does not itself select the row.
 */
#include "platform/table_view_cell.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "platform/gestures.h"
#include "platform/label.h"
#include "surface_palette.h"

namespace platform {

namespace {
const QColor separatorGrey(200, 199, 204);
const QColor selectedGrey(217, 217, 217);
const QColor detailGrey(142, 142, 147);
const QColor tint(0, 122, 255);
constexpr int sideMargin = 15;
constexpr int accessoryInset = 8;  // between an accessory and the row's end
}  // namespace

TableViewCell::TableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), style_(style), reuseId_(reuseIdentifier) {
    setAutoFillBackground(true);
    setSurfaceColours(this, Qt::white, Qt::black);
    // Later methods cast layout() back to QHBoxLayout, so the cell's own layout must stay of this
    // type.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    content_ = new QWidget(this);
    row->addWidget(content_, 1);
}

TableViewCell::~TableViewCell() = default;

// The three label getters call this, so a cell whose labels nobody asks for gets no layout on
// content_ from here. The guard makes later calls return at once, so style_ shapes the arrangement
// only once.
void TableViewCell::buildStandardLayout() {
    if (standardBuilt_) return;
    standardBuilt_ = true;
    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(sideMargin, 4, 4 + accessoryInset, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);
    image_ = new Label(content_);
    image_->hide();
    // The phone's cell labels end a text too long for the row with an ellipsis.
    auto* text = new Label(content_);
    auto* detail = new Label(content_);
    text->setElides(true);
    detail->setElides(true);
    text_ = text;
    detail_ = detail;
    QPalette grey = detail_->palette();
    grey.setColor(QPalette::WindowText, style_ == Style::Value2 ? tint : detailGrey);
    detail_->setPalette(grey);
    QFont small = detail_->font();
    if (style_ == Style::Subtitle || style_ == Style::Value2)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    detail_->setFont(small);
    grid->addWidget(image_, 0, 0, 2, 1);
    switch (style_) {
        case Style::Default:
            grid->addWidget(text_, 0, 1, 2, 1);
            detail_->hide();
            break;
        case Style::Subtitle:
            grid->addWidget(text_, 0, 1);
            grid->addWidget(detail_, 1, 1);
            break;
        case Style::Value1:
            // The title keeps its room; the value gives way.
            text_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
            grid->addWidget(text_, 0, 1, 2, 1);
            grid->addWidget(detail_, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
            break;
        case Style::Value2:
            // The detail is the label on the left, the text the value; the label keeps its room.
            detail_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
            grid->addWidget(detail_, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(text_, 0, 2, 2, 1);
            break;
    }
    grid->setColumnStretch(style_ == Style::Value2 ? 2 : 1, 1);
    // An accessory may have been set before the labels were built; the right margin of 12 given
    // above then has to become 4.
    updateInsets();
}

// Without an accessory the row's right margin is 0 and the labels' is 12; with one they are 8 and
// 4, the accessory standing between the two. Before the standard layout exists only the row's
// margin is set, as content_ may then have no layout to adjust.
void TableViewCell::updateInsets() {
    // The content spans the row, as the phone's does, unless an accessory stands at its end; the
    // standard labels keep the same inset from the row's edge either way.
    layout()->setContentsMargins(0, 0, accessoryWidget_ ? accessoryInset : 0, 0);
    if (standardBuilt_)
        content_->layout()->setContentsMargins(sideMargin, 4,
                                               accessoryWidget_ ? 4 : 4 + accessoryInset, 4);
}

QLabel* TableViewCell::textLabel() {
    buildStandardLayout();
    return text_;
}

QLabel* TableViewCell::detailTextLabel() {
    buildStandardLayout();
    return detail_;
}

// Asking for the picture also makes it visible, even before it has been given an image.
QLabel* TableViewCell::imageView() {
    buildStandardLayout();
    image_->show();
    return image_;
}

// The type is remembered even while a custom view is in place, and takes effect once
// setAccessoryView(nullptr) removes that view.
void TableViewCell::setAccessoryType(Accessory type) {
    accessory_ = type;
    if (!customAccessory_) refreshAccessory();
}

// The cell takes ownership: the view becomes its child and is deleted when another accessory
// replaces it. Null brings back the accessory of the last type set.
void TableViewCell::setAccessoryView(QWidget* view) {
    delete accessoryWidget_;
    accessoryWidget_ = view;
    customAccessory_ = view != nullptr;
    if (view) {
        view->setParent(this);
        static_cast<QHBoxLayout*>(layout())->insertWidget(1, view);
        view->show();
        updateInsets();
    } else {
        refreshAccessory();
    }
}

void TableViewCell::refreshAccessory() {
    delete accessoryWidget_;
    // Cleared before the switch because updateInsets() tests this pointer, and the None case
    // returns without setting it again.
    accessoryWidget_ = nullptr;
    QWidget* made = nullptr;
    switch (accessory_) {
        case Accessory::None:
            updateInsets();
            return;
        case Accessory::DisclosureIndicator: {
            auto* arrow = new Label(QStringLiteral("›"), this);
            QPalette grey = arrow->palette();
            grey.setColor(QPalette::WindowText, detailGrey);
            arrow->setPalette(grey);
            made = arrow;
            break;
        }
        case Accessory::Checkmark: {
            auto* mark = new Label(QStringLiteral("✓"), this);
            QPalette blue = mark->palette();
            blue.setColor(QPalette::WindowText, tint);
            mark->setPalette(blue);
            made = mark;
            break;
        }
        case Accessory::DetailButton:
        case Accessory::DetailDisclosureButton: {
            auto* button = new QToolButton(this);
            button->setText(accessory_ == Accessory::DetailButton ? QStringLiteral("ⓘ")
                                                                  : QStringLiteral("ⓘ ›"));
            button->setAutoRaise(true);
            // The button handles its own mouse events, so a click here does not also count as a
            // tap on the row.
            connect(button, &QToolButton::clicked, this, &TableViewCell::accessoryButtonTapped);
            made = button;
            break;
        }
    }
    accessoryWidget_ = made;
    static_cast<QHBoxLayout*>(layout())->insertWidget(1, made);
    made->show();
    updateInsets();
}

void TableViewCell::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    if (selectMark_) {
        selectMark_->setChecked(selected);
        selectMark_->setText(selected ? QStringLiteral("●") : QStringLiteral("○"));
    }
    update();
}

// Each control is made when first needed and deleted when another is asked for, so the delete
// button and the mark never stand together. Repeating Delete keeps the button and renews its
// title.
void TableViewCell::setEditingControl(EditingControl control, const QString& deleteTitle) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (control == EditingControl::Delete) {
        if (!deleteButton_) {
            deleteButton_ = new QPushButton(this);
            deleteButton_->setStyleSheet(
                QStringLiteral("QPushButton { background: #FF3B30; color: white; border: none; "
                               "padding: 4px 10px; }"));
            connect(deleteButton_, &QPushButton::clicked, this, &TableViewCell::deletePressed);
            row->addWidget(deleteButton_);
        }
        deleteButton_->setText(literalButtonText(deleteTitle));
        deleteButton_->show();
    } else if (deleteButton_) {
        delete deleteButton_;
        deleteButton_ = nullptr;
    }
    if (control == EditingControl::Select) {
        if (!selectMark_) {
            selectMark_ = new QToolButton(this);
            selectMark_->setCheckable(true);
            selectMark_->setAutoRaise(true);
            selectMark_->setText(QStringLiteral("○"));
            // The mark shows the row's state; a press on it is a tap on the row.
            selectMark_->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->insertWidget(0, selectMark_);
        }
        // The row may have been selected before the mark existed, since setSelected() updates only
        // a mark that is already there.
        selectMark_->setChecked(selected_);
        selectMark_->show();
    } else if (selectMark_) {
        delete selectMark_;
        selectMark_ = nullptr;
    }
    if (selectMark_) selectMark_->setText(selected_ ? QStringLiteral("●") : QStringLiteral("○"));
}

void TableViewCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressAt_ = event->pos();
    }
    event->accept();
}

// A press released where it began is a tap; one dragged across the row is a swipe.
void TableViewCell::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the reset below. A release of any button clears pressed_, so letting go of the
    // right button during a left press cancels the gesture.
    const bool left = pressed_ && event->button() == Qt::LeftButton;
    pressed_ = false;
    event->accept();
    if (!left) return;
    const QPoint d = event->pos() - pressAt_;
    // A swipe must be more than twice as wide as it is high: 60 across and 30 down fails, since 60
    // is not greater than 60. The signal carries true for a leftward drag. Movement that is
    // neither swipe nor tap emits nothing.
    if (std::abs(d.x()) >= gestureTiming().swipeDistance && std::abs(d.x()) > 2 * std::abs(d.y()))
        emit swiped(d.x() < 0);
    else if (d.manhattanLength() <= gestureTiming().tapSlop && rect().contains(event->pos()))
        emit tapped();
}

void TableViewCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Filled before the line is drawn, so the separator stays visible on a selected row.
    // SelectionStyle::None leaves selected_ set but unpainted.
    if (selected_ && selectionStyle_ != SelectionStyle::None) p.fillRect(rect(), selectedGrey);
    p.setPen(separatorGrey);
    p.drawLine(sideMargin, height() - 1, width(), height() - 1);
}

}  // namespace platform
