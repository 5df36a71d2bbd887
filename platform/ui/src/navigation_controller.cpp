#include "platform/navigation_controller.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/label.h"
#include "platform/log.h"
#include "platform/modal_loop.h"
#include "platform/tab_bar_controller.h"
#include "platform/text_layout.h"

namespace platform {

namespace {
// The back button's text when the screen below has neither back title nor title, and when the
// title it has does not fit beside the screen's own.
const QString defaultBackTitle = QStringLiteral("返回");
const QString backChevron = QStringLiteral("‹");
// The bar's margin at either end, and the gap kept between the title and what is beside it.
constexpr int kBarMargin = 8;
constexpr int kTitleGap = 4;
// A back title cut shorter than this many characters says too little: "返回" says more.
constexpr int kFewestCutCharacters = 2;

// One line of a title (a title from outside may hold line breaks).
QString oneLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}
}  // namespace

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationBar"));
    setFixedHeight(height);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kBarMargin, 0, kBarMargin, 0);
    row->setSpacing(kTitleGap);
    back_ = new QPushButton(this);
    back_->setFlat(true);
    back_->setObjectName(QStringLiteral("backButton"));
    connect(back_, &QPushButton::clicked, this, &NavigationBar::backPressed);
    left_ = new QHBoxLayout;
    right_ = new QHBoxLayout;
    // The title sits in the middle of the bar whatever the sides hold (placeTitle).
    auto* title = new Label(this);
    // A screen's title may be a name from outside (a store's, a group's) of any length.
    title->setElides(true);
    title_ = title;
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    row->addWidget(back_);
    row->addLayout(left_);
    row->addStretch(1);
    row->addLayout(right_);
    back_->hide();
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTitle();
}

int NavigationBar::titleWidth() const {
    if (titleView_) {
        QSize size = titleView_->size().isEmpty() ? titleView_->sizeHint() : titleView_->size();
        return size.expandedTo(titleView_->minimumSizeHint()).width();
    }
    const QFontMetricsF metrics(title_->font());
    return int(std::ceil(metrics.horizontalAdvance(
               elidedLine(metrics, oneLine(title_->text()), std::max(0, width()))))) +
           1;
}

void NavigationBar::fitBackTitle() {
    if (backTitle_.isNull()) return;
    const auto widthWith = [this](const QString& text) {
        back_->setText(text);
        return back_->sizeHint().width();
    };
    // The screen's own title keeps its place in the middle of the bar: the back button takes
    // what the title leaves on its side, and at least room for the chevron, so that the way
    // back is never lost to a long title.
    const int chevronOnly = widthWith(backChevron);
    const int titleRoom = std::max(0, width() - 2 * (kBarMargin + chevronOnly + kTitleGap));
    const int title = std::min(titleWidth(), titleRoom);
    const int room = (width() - title) / 2 - kBarMargin - kTitleGap;
    // The title below whole, else cut with "…" where enough of it shows, else "返回", else the
    // chevron alone.
    const QString chevron = backChevron + QLatin1Char(' ');
    const QString line = oneLine(backTitle_);
    const QFontMetricsF metrics(back_->font());
    // What the button adds around its text is learnt from its answer: the room for the text
    // shrinks by what the button wanted beyond its room.
    int textRoom = room;
    for (int attempt = 0; attempt < 3 && textRoom > 0; ++attempt) {
        const QString shown =
            elidedLine(metrics, line, textRoom - metrics.horizontalAdvance(chevron));
        const bool cut = shown != line;
        if (cut && shown.size() - 1 < kFewestCutCharacters) break;
        const int wanted = widthWith(chevron + literalButtonText(shown));
        if (wanted <= room) return;
        textRoom -= wanted - room;
    }
    if (widthWith(chevron + defaultBackTitle) <= room) return;
    back_->setText(backChevron);
}

void NavigationBar::placeTitle() {
    if (back_->isVisibleTo(this)) fitBackTitle();
    layout()->activate();
    int leftEdge = 0;
    int rightEdge = width();
    if (back_->isVisibleTo(this)) leftEdge = back_->geometry().right() + 1;
    for (QToolButton* b : leftButtons_) leftEdge = std::max(leftEdge, b->geometry().right() + 1);
    for (QToolButton* b : rightButtons_) rightEdge = std::min(rightEdge, b->geometry().left());
    const int side = std::max(leftEdge, width() - rightEdge) + 4;
    const QRect middle(side, 0, std::max(0, width() - 2 * side), height);
    QWidget* shown = titleView_ ? titleView_.data() : title_;
    if (titleView_) {
        // A title view keeps its own size, centred, within the free middle, but never less than
        // its contents need (a view made without a size has Qt's 100 x 30, which cuts a row of
        // segment buttons).
        QSize size = titleView_->size().isEmpty() ? titleView_->sizeHint() : titleView_->size();
        size = size.expandedTo(titleView_->minimumSizeHint());
        size = size.boundedTo(middle.size());
        QRect r(QPoint(0, 0), size);
        r.moveCenter(middle.center());
        titleView_->setGeometry(r);
    } else {
        shown->setGeometry(middle);
    }
}

void NavigationBar::show(NavigationItem* item, const QString& backTitle) {
    if (itemChanged_) disconnect(itemChanged_);
    item_ = item;
    backTitle_ = backTitle;
    if (item) itemChanged_ = connect(item, &NavigationItem::changed, this, &NavigationBar::rebuild);
    rebuild();
}

QString NavigationBar::titleText() const {
    return title_->text();
}

void NavigationBar::fillSide(QHBoxLayout* side, const QList<QAction*>& actions,
                             QList<QToolButton*>& buttons) {
    qDeleteAll(buttons);
    buttons.clear();
    for (QAction* action : actions) {
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        side->addWidget(button);
        button->show();
        buttons.append(button);
    }
}

void NavigationBar::rebuild() {
    NavigationItem* item = item_;
    fillSide(left_, item ? item->leftItems() : QList<QAction*>{}, leftButtons_);
    fillSide(right_, item ? item->rightItems() : QList<QAction*>{}, rightButtons_);
    // Left items take the back button's place, as on the phone.
    const bool showBack =
        item && !backTitle_.isNull() && !item->hidesBackButton() && leftButtons_.isEmpty();
    // Titled once the bar knows what room the screen's own title leaves it (placeTitle).
    back_->setText(backChevron);
    back_->setVisible(showBack);
    QWidget* view = item ? item->titleView() : nullptr;
    if (titleView_ && titleView_ != view) {
        // The title view belongs to its item's owner: hand it back hidden, not deleted.
        titleView_->hide();
        titleView_->setParent(titleViewHome_);
    }
    titleView_ = view;
    titleViewHome_ = item ? item->owner() : nullptr;
    if (view) {
        view->setParent(this);
        view->show();
        title_->hide();
    } else {
        title_->setText(item ? item->title() : QString());
        title_->show();
    }
    placeTitle();
}

NavigationController::NavigationController(Screen* root, QWidget* parent) : Screen(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new NavigationBar(this);
    pages_ = new QStackedWidget(this);
    column->addWidget(bar_);
    column->addWidget(pages_, 1);
    connect(bar_, &NavigationBar::backPressed, this, [this] {
        Screen* top = topScreen();
        if (top && top->navigationItem()->backAction())
            top->navigationItem()->backAction()();
        else
            popScreen(true);
    });
    if (root) pushScreen(root, false);
}

NavigationController::~NavigationController() {
    // The bar may hold a title view that belongs to a screen item; let it go first.
    bar_->show(nullptr, QString());
    // Screens taken off the stack whose turn of the event loop never came (the program ends
    // first): they go with the controller, so that nothing they hold (a web page, which must go
    // before the web engine's profile) outlives the window.
    // One a modal loop still runs within goes once the loop has returned (retire).
    for (const QPointer<Screen>& s : qAsConst(retired_))
        if (!ModalLoop::runsWithin(s.data())) delete s.data();
}

QList<Screen*> NavigationController::appearanceChildren() const {
    if (Screen* top = topScreen()) return {top};
    return {};
}

bool NavigationController::isNavigationBarHidden() const {
    return bar_->isHidden();
}

void NavigationController::setNavigationBarHidden(bool hidden) {
    bar_->setHidden(hidden);
}

void NavigationController::transition(Screen* from, Screen* to, bool animated) {
    const bool visible = isAppeared();
    if (to) to->loadViewIfNeeded();
    if (visible) {
        if (from) from->beginAppearance(false, animated);
        if (to) to->beginAppearance(true, animated);
    }
    if (to) pages_->setCurrentWidget(to);
    refreshBar();
    if (visible) {
        if (from) from->endAppearance(animated);
        if (to) to->endAppearance(animated);
    }
    emit topChanged(to);
}

void NavigationController::refreshBar() {
    Screen* top = topScreen();
    QString back;  // null: no back button
    if (stack_.size() > 1) {
        NavigationItem* below = stack_.at(stack_.size() - 2)->navigationItem();
        back = below->backTitle().isNull() ? below->title() : below->backTitle();
        if (back.isEmpty()) back = defaultBackTitle;
    }
    bar_->show(top ? top->navigationItem() : nullptr, back);
    if (TabBarController* tabs = tabBarController()) tabs->refreshTabBarVisibility();
}

void NavigationController::pushScreen(Screen* screen, bool animated) {
    if (!screen || stack_.contains(screen)) return;
    Screen* from = topScreen();
    stack_.append(screen);
    pages_->addWidget(screen);
    transition(from, screen, animated);
}

void NavigationController::dropScreens(const QList<Screen*>& screens) {
    for (Screen* s : screens) {
        stack_.removeAll(s);
        pages_->removeWidget(s);
        s->hide();
        retire(s);
    }
}

void NavigationController::retire(Screen* screen) {
    screen->setParent(nullptr);
    // Never inside a modal loop of its own (a page's alert): the loop is ended and the screen
    // goes once it has returned.
    deleteOutsideModalLoops(screen);
    retired_.removeAll(QPointer<Screen>());  // those deleted meanwhile
    retired_.append(screen);
}

Screen* NavigationController::popScreen(bool animated) {
    if (stack_.size() < 2) return nullptr;
    const QList<Screen*> popped = popToIndex(stack_.size() - 2, animated);
    return popped.isEmpty() ? nullptr : popped.last();
}

QList<Screen*> NavigationController::popToScreen(Screen* screen, bool animated) {
    const int index = stack_.indexOf(screen);
    if (index < 0) {
        qCWarning(kxPlatformLog) << "popToScreen: screen not on the stack";
        return {};
    }
    return popToIndex(index, animated);
}

QList<Screen*> NavigationController::popToIndex(int index, bool animated) {
    if (index < 0 || index >= stack_.size() - 1) return {};
    Screen* from = topScreen();
    const QList<Screen*> popped = stack_.mid(index + 1);
    Screen* to = stack_.at(index);
    // The new top shows before the popped screens leave the stack, so their hooks see the move.
    const bool visible = isAppeared();
    to->loadViewIfNeeded();
    if (visible) {
        from->beginAppearance(false, animated);
        to->beginAppearance(true, animated);
    }
    pages_->setCurrentWidget(to);
    stack_ = stack_.mid(0, index + 1);
    refreshBar();
    if (visible) {
        from->endAppearance(animated);
        to->endAppearance(animated);
    }
    dropScreens(popped);
    emit topChanged(to);
    return popped;
}

QList<Screen*> NavigationController::popToRoot(bool animated) {
    return popToIndex(0, animated);
}

void NavigationController::setScreens(const QList<Screen*>& screens, bool animated) {
    Screen* from = topScreen();
    QList<Screen*> leaving;
    for (Screen* s : stack_)
        if (!screens.contains(s)) leaving.append(s);
    Screen* to = screens.isEmpty() ? nullptr : screens.last();
    for (Screen* s : screens)
        if (pages_->indexOf(s) < 0) pages_->addWidget(s);
    stack_ = screens;
    if (from != to) {
        transition(from, to, animated);
    } else {
        refreshBar();
    }
    for (Screen* s : leaving) {
        if (s == from) continue;
        pages_->removeWidget(s);
        retire(s);
    }
    if (from && leaving.contains(from)) {
        pages_->removeWidget(from);
        from->hide();
        retire(from);
    }
}

}  // namespace platform
