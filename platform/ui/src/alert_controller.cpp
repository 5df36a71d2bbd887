/*
 * Shows alerts and action sheets as a dimmed screen presented over another one. Actions and text
 * fields are collected first; viewDidLoad then builds them into one panel, so whatever is added
 * later gets no place in it. placePanel sizes and positions that panel on each show and resize. A
 * button press, or a tap beside an action sheet that has a cancel action, goes through press,
 * which dismisses the alert and then runs the handler. An action's index in actions_ ties its
 * button, enabled flag and handler together. showAlert and showActionSheet wrap these steps and
 * report the pressed button as a number.
 */
#include "platform/alert_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/label.h"
#include "platform/log.h"
#include "platform/phone_window.h"
#include "surface_palette.h"

namespace platform {

namespace {
constexpr int alertWidth = 270;
const QColor dim(0, 0, 0, 102);
}  // namespace

AlertController::AlertController(const QString& title, const QString& message, Style style)
    : title_(title), message_(message), style_(style) {
    // The screen below has to stay visible, so nothing fills the background here and paintEvent
    // lays only the dim over it.
    setModalPresentation(Presentation::OverFullScreen);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

AlertController::~AlertController() = default;

// The returned index is the one button, setActionEnabled and actionTitle take. It follows the
// order of adding, not the order on the panel.
int AlertController::addAction(const QString& title, ActionStyle style,
                               std::function<void()> handler) {
    actions_.append(Action{title, style, std::move(handler)});
    return actions_.size() - 1;
}

// The field stays a hidden child of the alert until viewDidLoad moves it into the panel.
// `configure` runs before the field joins fields_. An action sheet gets null, so callers must
// check the result.
QLineEdit* AlertController::addTextField(const std::function<void(QLineEdit*)>& configure) {
    if (style_ != Style::Alert) {
        qCWarning(kxPlatformLog) << "alert: text fields belong to alerts, not action sheets";
        return nullptr;
    }
    auto* field = new QLineEdit(this);
    field->hide();
    if (configure) configure(field);
    fields_.append(field);
    return field;
}

QString AlertController::actionTitle(int index) const {
    return index >= 0 && index < actions_.size() ? actions_.at(index).title : QString();
}

// Null for an index out of range, and also for a valid one until viewDidLoad has made the buttons.
QPushButton* AlertController::button(int index) const {
    return index >= 0 && index < actions_.size() ? actions_.at(index).button : nullptr;
}

void AlertController::setActionEnabled(int index, bool enabled) {
    if (index < 0 || index >= actions_.size()) return;
    // The flag is kept even without a button: viewDidLoad applies it when it makes one, and press
    // checks it as well.
    actions_[index].enabled = enabled;
    if (actions_[index].button) actions_[index].button->setEnabled(enabled);
}

void AlertController::viewDidLoad() {
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("alertPanel"));
    panel_->setAutoFillBackground(true);
    setSurfaceColours(panel_, QColor(248, 248, 248), Qt::black);
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(8);
    // Null and empty differ here: a null title or message gets no label, while an empty one that
    // is not null still gets one. With both null there is no scroll area, and placePanel skips the
    // text sizing.
    if (!title_.isNull() || !message_.isNull()) {
        texts_ = new QScrollArea(panel_);
        texts_->setObjectName(QStringLiteral("alertTexts"));
        texts_->setFrameShape(QFrame::NoFrame);
        // The texts are sized to the viewport's width and the height that takes (placePanel).
        texts_->setWidgetResizable(false);
        texts_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        texts_->viewport()->setAutoFillBackground(false);
        auto* inside = new QWidget;
        inside->setAutoFillBackground(false);
        auto* lines = new QVBoxLayout(inside);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(8);
        texts_->setWidget(inside);
        // QScrollArea::setWidget turns the widget's background fill on, so it has to be switched
        // off again after that call.
        inside->setAutoFillBackground(false);
        column->addWidget(texts_);
    }
    if (!title_.isNull()) {
        // An alert's texts come from anywhere (a server's error, a peer's message, a page):
        // shown as they are, never laid out as markup (a Label is plain text).
        auto* label = new Label(title_, texts_->widget());
        label->setObjectName(QStringLiteral("alertTitle"));
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWrapsAnywhere(true);
        texts_->widget()->layout()->addWidget(label);
    }
    if (!message_.isNull()) {
        auto* label = new Label(message_, texts_->widget());
        label->setObjectName(QStringLiteral("alertMessage"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // A server's text may hold a word longer than the panel (an address, a code).
        label->setWrapsAnywhere(true);
        texts_->widget()->layout()->addWidget(label);
    }
    for (QLineEdit* field : fields_) {
        // Changing a widget's parent hides it, hence the show after it is in the layout.
        field->setParent(panel_);
        column->addWidget(field);
        field->show();
    }
    // Alerts of two buttons put them side by side, cancel on the left; otherwise they stack, and
    // the cancel button comes last.
    QList<int> order;
    // Cancel 0 and OK 1 in an alert give the order 0, 1. Cancel 0, A 1 and B 2 give 1, 2, 0. An
    // action sheet puts cancel last even with two actions.
    for (int i = 0; i < actions_.size(); ++i)
        if (actions_.at(i).style != ActionStyle::Cancel) order.append(i);
    for (int i = 0; i < actions_.size(); ++i)
        if (actions_.at(i).style == ActionStyle::Cancel) {
            if (style_ == Style::Alert && actions_.size() == 2)
                order.prepend(i);
            else
                order.append(i);
        }
    QBoxLayout* buttons = (style_ == Style::Alert && actions_.size() == 2)
                              ? static_cast<QBoxLayout*>(new QHBoxLayout)
                              : static_cast<QBoxLayout*>(new QVBoxLayout);
    for (int i : order) {
        Action& action = actions_[i];
        auto* button = new QPushButton(literalButtonText(action.title), panel_);
        button->setFlat(true);
        QString colour = action.style == ActionStyle::Destructive ? "#FF3B30" : "#007AFF";
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 8px; %2 }")
                                  .arg(colour, action.style == ActionStyle::Cancel
                                                   ? QStringLiteral("font-weight: bold;")
                                                   : QString()));
        button->setEnabled(action.enabled);
        // Captures the index in actions_, not the place on the panel, so reordering the buttons
        // does not change which handler runs.
        connect(button, &QPushButton::clicked, this, [this, i] { press(i); });
        action.button = button;
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
}

// Without `over` the topmost screen of the key window is used. On false the alert is already due
// for deletion, so the caller must drop its pointer.
bool AlertController::show(Screen* over) {
    if (!over) over = topScreenOfKeyWindow();
    if (!over) {
        qCWarning(kxPlatformLog) << "alert" << title_ << ": no window to show it in";
        deleteLater();
        return false;
    }
    over->present(this, true);
    if (!fields_.isEmpty()) fields_.first()->setFocus();
    return true;
}

void AlertController::placePanel() {
    if (!panel_) return;
    const int w = style_ == Style::Alert ? alertWidth : width() - 16;
    // A layout without height-for-width reports -1, and the size hint is used instead. It is a
    // lambda because the height must be measured again after the texts' fixed height changes.
    const auto panelHeight = [&] {
        return panel_->layout()->heightForWidth(w) > 0 ? panel_->layout()->heightForWidth(w)
                                                       : panel_->sizeHint().height();
    };
    if (texts_) {
        // The texts take the height they need, as far as the window leaves room beside the
        // buttons and fields; beyond that they scroll, narrower by the scroll bar beside them.
        const QMargins m = panel_->layout()->contentsMargins();
        const int textsWidth = w - m.left() - m.right();
        QLayout* lines = texts_->widget()->layout();
        const int textsHeight = std::max(0, lines->heightForWidth(textsWidth));
        // Starts from the full text each time, undoing the scroll bar and reduced height an
        // earlier pass may have left, so a window that grows shows all the text again.
        texts_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        texts_->widget()->resize(textsWidth, textsHeight);
        texts_->setFixedHeight(textsHeight);
        // Keeps 8 pixels free above and below. In a window 480 high the panel may take 464; if it
        // needs 600, `over` is 136 and texts of 400 shrink to 264, though never below two lines.
        const int over = panelHeight() - (height() - 16);
        if (over > 0) {
            const int bar = texts_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                         texts_->verticalScrollBar());
            const int across = std::max(1, textsWidth - bar);
            texts_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            // The scroll bar takes width, so the lines wrap again and their height is computed
            // anew for the narrower column.
            texts_->widget()->resize(across, std::max(0, lines->heightForWidth(across)));
            texts_->setFixedHeight(
                std::max(2 * texts_->fontMetrics().lineSpacing(), textsHeight - over));
        }
    }
    const QSize want(w, panelHeight());
    if (style_ == Style::Alert) {
        // Centred: a panel of 270 by 200 in a window of 375 by 667 lands at 52, 233.
        panel_->setGeometry(
            QRect(QPoint((width() - want.width()) / 2, (height() - want.height()) / 2), want));
    } else {
        // At the bottom with a margin of 8: in the same window a sheet is 359 wide, and one 200
        // high starts at 8, 459.
        panel_->setGeometry(QRect(QPoint(8, height() - want.height() - 8), want));
    }
}

void AlertController::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    placePanel();
}

void AlertController::showEvent(QShowEvent* event) {
    Screen::showEvent(event);
    // A resize that came before viewDidLoad found no panel and placed nothing, so showing places
    // it too.
    placePanel();
}

void AlertController::press(int index) {
    // The enabled check matters for the tap beside a sheet, which reaches this without going
    // through a button that could be disabled.
    if (index < 0 || index >= actions_.size() || !actions_.at(index).enabled) return;
    // The handler may outlive the alert's dismissal: take it first.
    std::function<void()> handler = actions_.at(index).handler;
    dismiss(true);
    if (handler) handler();
}

void AlertController::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), dim);
}

void AlertController::mousePressEvent(QMouseEvent* event) {
    // The backdrop takes every touch; a tap beside an action sheet is its cancel button.
    event->accept();
    // The panel's own area is excluded because a press on a gap between its buttons can travel up
    // to this widget. For an alert, a press on the backdrop does nothing.
    if (style_ != Style::ActionSheet || (panel_ && panel_->geometry().contains(event->pos())))
        return;
    for (int i = 0; i < actions_.size(); ++i)
        if (actions_.at(i).style == ActionStyle::Cancel) return press(i);
}

// Follows the chain of presented screens to its end, so a new alert goes over one already showing.
// Null without a key window or a root screen.
Screen* topScreenOfKeyWindow() {
    PhoneWindow* window = PhoneWindow::keyWindow();
    if (!window || !window->rootScreen()) return nullptr;
    Screen* top = window->rootScreen();
    while (top->presentedScreen()) top = top->presentedScreen();
    return top;
}

// `clicked` gets 0 for cancel when there is one, then the others in order: Cancel, A, B report 0,
// 1, 2, while A, B alone report 0, 1. With no button at all nothing is shown and null is returned,
// as a tap on the backdrop would not close it.
AlertController* showAlert(const QString& title, const QString& message, const QString& cancelTitle,
                           const QStringList& otherTitles, std::function<void(int)> clicked,
                           Screen* over) {
    if (cancelTitle.isNull() && otherTitles.isEmpty()) return nullptr;
    auto* alert = new AlertController(title, message, AlertController::Style::Alert);
    auto report = [clicked](int index) {
        return [clicked, index] {
            if (clicked) clicked(index);
        };
    };
    int index = 0;
    if (!cancelTitle.isNull())
        alert->addAction(cancelTitle, AlertController::ActionStyle::Cancel, report(index++));
    for (const QString& other : otherTitles)
        alert->addAction(other, AlertController::ActionStyle::Default, report(index++));
    return alert->show(over) ? alert : nullptr;
}

// Numbers follow the order destructive, others, cancel: Delete, Copy, Move, Cancel report 0, 1, 2,
// 3. A missing title takes no number, so without Delete, Copy is 0. A tap beside the sheet reports
// the cancel number.
AlertController* showActionSheet(const QString& title, const QString& cancelTitle,
                                 const QString& destructiveTitle, const QStringList& otherTitles,
                                 std::function<void(int)> clicked, Screen* over) {
    auto* sheet = new AlertController(title, QString(), AlertController::Style::ActionSheet);
    auto report = [clicked](int index) {
        return [clicked, index] {
            if (clicked) clicked(index);
        };
    };
    int index = 0;
    if (!destructiveTitle.isNull())
        sheet->addAction(destructiveTitle, AlertController::ActionStyle::Destructive,
                         report(index++));
    for (const QString& other : otherTitles)
        sheet->addAction(other, AlertController::ActionStyle::Default, report(index++));
    if (!cancelTitle.isNull())
        sheet->addAction(cancelTitle, AlertController::ActionStyle::Cancel, report(index++));
    // After a failed show the sheet is waiting to be deleted, so null is returned in its place.
    return sheet->show(over) ? sheet : nullptr;
}

}  // namespace platform
