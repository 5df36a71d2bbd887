/*
 * Shows patrol reports on two pages: a filtered list and a set of ranking web pages, switched by
 * KXReportMenuView. The date range is kept in the list model alone; the range label, the list
 * request and the ranking addresses all read it from there, so a new range is stored first and the
 * rest refreshed after. The list itself comes from buildPatrolList, with this screen supplying the
 * actions. A tapped picture opens a photo browser that asks this screen for the pictures of the
 * row remembered in selectedRow_.
 */
#include "inspection/ui/patrol_report_controller.h"

#include <QPainter>
#include <QVBoxLayout>

#include "core/date_formatter_manager.h"
#include "core/request_failure.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/patrol_image_list_view.h"
#include "core/web_service_client.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/table_view.h"
#include "platform/web_view.h"

namespace kx::app {

namespace {

// The same colour as the checked text in the menu's style sheet; the two are written separately
// and have to be changed together.
const QColor kReportMenuBlue(53, 121, 193);

}  // namespace

KXReportMenuView::KXReportMenuView(QWidget* parent) : QWidget(parent) {}

// Replaces any earlier buttons and selects the first without emitting didSelectedIndex, so
// whatever follows the menu has to start at index 0 too.
void KXReportMenuView::setItems(const QStringList& titles) {
    qDeleteAll(buttons_);
    buttons_.clear();
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setFlat(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: #555555; font-size: 14px; border: none; } "
                           "QPushButton:checked { color: rgb(53,121,193); }"));
        connect(button, &QPushButton::clicked, this, [this, i] { itemSelected(i); });
        buttons_.append(button);
    }
    selected_ = 0;
    place();
}

void KXReportMenuView::itemSelected(int index) {
    if (index < 0 || index >= buttons_.size()) return;
    selected_ = index;
    // A click toggles a checkable button, so pressing the selected one would leave it unchecked.
    // Setting every button from the index repairs that and keeps exactly one checked. The signal
    // is sent for a repeated press as well.
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(i == index);
    update();
    emit didSelectedIndex(index);
}

void KXReportMenuView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Shares out the width with a gap of 5 before, between and after the buttons. At width 375 with
// two titles each is (375 - 15) / 2 = 180 wide, at x = 5 and x = 190. With no buttons it returns
// before dividing by zero.
void KXReportMenuView::place() {
    const int n = int(buttons_.size());
    if (n == 0) return;
    const double w = (width() - (n + 1) * 5.0) / n;
    for (int i = 0; i < n; ++i)
        buttons_[i]->setGeometry(int(i * w + (i + 1) * 5), 5, int(w), qMax(0, height() - 10));
}

void KXReportMenuView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 0.5), QColor(211, 211, 211));
    // Takes the marker's position from the selected button, so it follows both a new choice,
    // through update, and a resize.
    if (selected_ >= 0 && selected_ < buttons_.size()) {
        const QRect b = buttons_[selected_]->geometry();
        painter.fillRect(QRect(b.x(), height() - 2, b.width(), 1), kReportMenuBlue);
    }
}

KXPatrolReportController::KXPatrolReportController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      model_(new KXPatrolListModel(KXPatrolKind::report, context,
                                   &KXPatrolImageListView::sizeOfViewWithImageCount,
                                   kPatrolScreenWidth, this)),
      proxy_(new KXPatrolRowsProxy(this)) {
    proxy_->setSourceModel(model_);
    setHidesBottomBarWhenPushed(true);
}

KXPatrolReportController::~KXPatrolReportController() {
    // The table would otherwise outlive this class's members with a model still attached, as Qt
    // deletes child widgets only later.
    if (list_.table) list_.table->setModel(nullptr);
}

void KXPatrolReportController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("巡查报告"));
    navigationItem()->setRightItem(QStringLiteral("日历"), [this] { selectedCaBtn(); });
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kReportViewWillAppearNotification),
        [this](const platform::Notification&) {
            // Handing the reload to the main thread keeps the model, which feeds the widgets, from
            // being changed elsewhere. The range and status stay as they are.
            platform::dispatchToMain(this, [this] { model_->reload(KXRangeForm::wholeDays); });
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menu_ = new KXReportMenuView(this);
    menu_->setFixedHeight(40);
    menu_->setItems({QStringLiteral("巡店记录"), QStringLiteral("巡查排行")});
    layout->addWidget(menu_);
    pager_ = new QStackedWidget(this);
    // The order matters: page 0 is the list and page 1 the rankings, matching the menu's titles,
    // because the menu's index is passed straight to the pager.
    pager_->addWidget(buildListPage());
    pager_->addWidget(buildRankingsPage());
    layout->addWidget(pager_, 1);
    connect(menu_, &KXReportMenuView::didSelectedIndex, pager_, &QStackedWidget::setCurrentIndex);
    // The label and the web views are created by the two page builders, so these calls can't move
    // above them.
    updateRangeLabel();
    webViewLoadReuestData();
    model_->reload(KXRangeForm::wholeDays);
}

QWidget* KXPatrolReportController::buildListPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rangeLabel_ = new platform::Label(page);
    rangeLabel_->setFixedHeight(20);
    rangeLabel_->setAlignment(Qt::AlignCenter);
    rangeLabel_->setStyleSheet(QStringLiteral("color: #555555; font-size: 12px"));
    layout->addWidget(rangeLabel_);
    layout->addSpacing(10);
    KXPatrolListActions actions;
    actions.filterSelected = [this](int row) { menuDidSelectRow(row); };
    actions.openRow = [this](int row) { openRow(row); };
    actions.imageTapped = [this](int row, qint64 image) { cellDidSelectedImage(row, image); };
    actions.refresh = [this] { refreshList(); };
    actions.loadMore = [this] { loadMoreList(); };
    // A failed list request changes nothing and shows nothing; the indicators end. A refused
    // certificate is said, and so is a reply that cannot be read (the list emptied by its
    // reload would otherwise pass for a range without reports).
    list_ =
        buildPatrolList(page, layout, this, model_, proxy_, context_.images(), std::move(actions));
    connect(model_, &KXPatrolListModel::loadFailed, this, [this](const QString& description) {
        if (isSaidWhereverMet(description)) platform::showError(this, description);
    });
    return page;
}

QWidget* KXPatrolReportController::buildRankingsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    // The pages reach the screen's foot: the phone's 44 points below them lay under its own
    // bars, which the page here does not reach.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(page);
    bar->setFixedHeight(40);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 5, 10, 5);
    barLayout->setSpacing(10);
    const QStringList titles = rankingPageTitles();
    // Button i belongs to web view i, so the number of titles has to equal kRankingPageCount;
    // segButtonPressed checks its index against the buttons only and then uses it for the views.
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], bar);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setFixedHeight(30);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { color: #555555; font-size: 14px; background: #eeeeee; border: none; } "
            "QPushButton:checked { color: white; background: rgb(53,121,194); }"));
        connect(button, &QPushButton::clicked, this, [this, i] { segButtonPressed(i); });
        barLayout->addWidget(button);
        rankingButtons_.append(button);
    }
    layout->addWidget(bar);
    auto* stack = new QStackedWidget(page);
    for (int i = 0; i < kRankingPageCount; ++i) {
        auto* view = new platform::WebView(context_.http(), stack);
        stack->addWidget(view);
        webViews_.append(view);
        // The pages show no progress nor failure; only a refused certificate is said.
        connect(view, &platform::WebView::didFailLoad, this,
                [this](const QString& description) { tellRefusedCertificate(description); });
    }
    layout->addWidget(stack, 1);
    return page;
}

// Stricter than the list's rule: an unreadable reply or any other failure on a ranking page isn't
// mentioned.
void KXPatrolReportController::tellRefusedCertificate(const QString& description) {
    if (isCertificateRefusal(description)) platform::showError(this, description);
}

int KXPatrolReportController::currentPage() const {
    // Before the view is loaded there is no pager, and the first page is reported.
    return pager_ ? pager_->currentIndex() : 0;
}

void KXPatrolReportController::updateRangeLabel() {
    const auto day = KXDateFormatterManager::ymdFormatter();
    rangeLabel_->setText(QStringLiteral("%1-%2").arg(day.string(model_->startDate()),
                                                     day.string(model_->endDate())));
}

void KXPatrolReportController::menuDidSelectRow(int row) {
    // Filter rows 0 to 3 serve directly as the status value, so their order in the menu carries
    // meaning. Any other row keeps the present status but still reloads.
    if (row >= 0 && row <= 3) model_->setStatus(row);
    model_->reload(KXRangeForm::wholeDays);
}

void KXPatrolReportController::selectedCaBtn() {
    QPointer<KXPatrolReportController> self(this);
    presentDatePicker(this, [self](const QList<QDateTime>& range) {
        // Anything but a pair of dates leaves the range alone, and so does an answer that comes
        // after the screen is gone.
        if (self && range.size() == 2) self->setRange(range[0], range[1]);
    });
}

// The model must take the range first, since the label and the ranking addresses read their dates
// back from it.
void KXPatrolReportController::setRange(const QDateTime& start, const QDateTime& end) {
    model_->setRange(start, end);
    updateRangeLabel();
    model_->reload(KXRangeForm::wholeDays);
    webViewLoadReuestData();
    auto* stack =
        webViews_.isEmpty() ? nullptr : qobject_cast<QStackedWidget*>(webViews_[0]->parentWidget());
    // Keeps the visible ranking in line with the chosen button after the pages are loaded again.
    if (stack) stack->setCurrentIndex(selectedRanking_);
}

void KXPatrolReportController::segButtonPressed(int index) {
    if (index < 0 || index >= rankingButtons_.size()) return;
    if (index == selectedRanking_) {
        // The click has already unchecked the button, so it is checked again; the pages aren't
        // reloaded for a choice that didn't change.
        rankingButtons_[index]->setChecked(true);
        return;
    }
    selectedRanking_ = index;
    for (int i = 0; i < rankingButtons_.size(); ++i) rankingButtons_[i]->setChecked(i == index);
    if (auto* stack = qobject_cast<QStackedWidget*>(webViews_[index]->parentWidget()))
        stack->setCurrentIndex(index);
    // Loads every ranking page, not just the one brought to the front.
    webViewLoadReuestData();
}

void KXPatrolReportController::webViewLoadReuestData() {
    const QString base = context_.web().settings().baseAddress;
    // The position of a view is also the ranking type in its address, so views can't be reordered
    // without changing which ranking each shows.
    for (int type = 0; type < webViews_.size(); ++type)
        webViews_[type]->load(
            rankingPageAddress(base, type, model_->startDate(), model_->endDate()));
}

void KXPatrolReportController::refreshList() {
    model_->reload(KXRangeForm::wholeDays);
}

void KXPatrolReportController::loadMoreList() {
    model_->loadMore();
}

void KXPatrolReportController::openRow(int row) {
    const auto frame = model_->frameAt(row);
    // The list may have been emptied by a reload between the tap and this call, in which case
    // nothing opens.
    if (!frame) return;
    auto* detail = new KXDetailedReportController(context_);
    detail->setReportFrame(frame);
    if (auto* nav = navigationController()) nav->pushScreen(detail, true);
    emit detailOpened(detail);
}

void KXPatrolReportController::cellDidSelectedImage(int row, qint64 index) {
    // Set before the browser exists, because the browser's questions to this screen are answered
    // from this row.
    selectedRow_ = row;
    auto* browser = new KXPhotoBrowserController(context_, this, this);
    // The index becomes unsigned here; without the lower bound of 0 a value of -1 would turn into
    // a huge number.
    browser->setCurrentPhotoIndex(std::uint64_t(qMax<qint64>(index, 0)));
    if (auto* nav = navigationController()) nav->pushScreen(browser, true);
}

std::int64_t KXPatrolReportController::numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) {
    // The row's pictures as the list holds them now: a refresh may have emptied it.
    const auto report = model_->reportAt(selectedRow_);
    photos_ = report ? report->imagesArray : QList<std::shared_ptr<KXPhoto>>();
    return photos_.size();
}

// Looks the row up again instead of relying on the earlier count, because the list can change
// while the browser is open. An index past the end, or a row that is gone, gives null.
std::shared_ptr<KXPhoto> KXPatrolReportController::photoAtIndex(KXPhotoBrowserController*,
                                                                std::uint64_t index) {
    const auto report = model_->reportAt(selectedRow_);
    photos_ = report ? report->imagesArray : QList<std::shared_ptr<KXPhoto>>();
    return index < std::uint64_t(photos_.size()) ? photos_.at(int(index)) : nullptr;
}

bool KXPatrolReportController::allPhotosIsNeededEdit(KXPhotoBrowserController*) {
    return false;
}

}  // namespace kx::app
