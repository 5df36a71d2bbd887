/*
 * Shows the device alarms page by page, filtered by store and time range, and opens an alarm's
 * picture in the photo browser. filter_ holds the choice and supplies both the request's arguments
 * and the text of the bar above the list; pager_ fetches the pages and the table reads its model
 * through proxy_. A new choice either reloads the first page or, when the filter says there is
 * nothing to ask, resets the pager without a request. In that second case no answer will come, so
 * a pull on the list must stop its own indicator.
 */
#include "messages/ui/device_alarm_view_controller.h"

#include <QEvent>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/date_formatter_manager.h"
#include "core/request_failure.h"
#include "core/ui/core_scenes.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/patrol_image_list_view.h"
#include "messages/notice_operations.h"
#include "messages/ui/affiche_rows.h"
#include "platform/date_formatter.h"
#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"

namespace kx::app {

KXDeviceAlarmHeaderView::KXDeviceAlarmHeaderView(int width, QWidget* parent)
    : QWidget(parent),
      storeLabel_(platform::elidingLabel(this)),
      screenButton_(new QPushButton(this)) {
    resize(width, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.91, 0.91, 0.91));
    setPalette(palette);
    QFont font;
    font.setPixelSize(14);
    storeLabel_->setFont(font);
    storeLabel_->setText(QStringLiteral("所有门店(默认为最近一周)"));
    // Placed by hand because Qt holds back the resize event of a widget that is not yet shown.
    placeViews(width);
    screenButton_->setFlat(true);
    screenButton_->setFont(font);
    screenButton_->setText(QStringLiteral("筛选"));
    screenButton_->setStyleSheet(QStringLiteral("color: gray; border: none;"));
    connect(screenButton_, &QPushButton::clicked, this, [this] { screenBtnClick(); });
}

void KXDeviceAlarmHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews(this->width());
}

// Shares the width between text and button. At 400 the label runs from 10 to 330 and the button,
// 60 wide, starts at 400 - 60 - 10 = 330.
void KXDeviceAlarmHeaderView::placeViews(int width) {
    storeLabel_->setGeometry(10, 0, int(0.8 * width), kHeight);
    const int buttonWidth = int(0.15 * width);
    screenButton_->setGeometry(width - buttonWidth - 10, 0, buttonWidth, kHeight);
}

void KXDeviceAlarmHeaderView::screenBtnClick() {
    if (screenBtnBlock_) screenBtnBlock_();
}

KXDeviceAlarmViewCell::KXDeviceAlarmViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      alarmImageView_(new KXCommonImageView(contentView())),
      dateTimeLabel_(new platform::Label(contentView())),
      areaLabel_(platform::elidingLabel(contentView())),
      typeLabel_(platform::elidingLabel(contentView())) {
    alarmImageView_->setGeometry(10, 10, 100, 70);
    alarmImageView_->setUserInteractionEnabled(true);
    QFont small;
    small.setPixelSize(13);
    for (QLabel* label : {dateTimeLabel_, areaLabel_, typeLabel_}) label->setFont(small);
    dateTimeLabel_->setGeometry(120, 10, 190, 20);
    areaLabel_->setGeometry(120, 35, 190, 20);
    typeLabel_->setGeometry(120, 60, 190, 20);
    // The cell sends itself along, so the screen can read the picture and its address from the
    // tapped row.
    connect(alarmImageView_, &KXCommonImageView::selected, this,
            [this](qint64) { emit tapImage(this); });
}

KXDeviceAlarmViewController::KXDeviceAlarmViewController(const KXAppContext& context,
                                                         QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      filter_(std::make_unique<KXAlarmFilter>(platform::now())),
      pager_(new KXNoticePager(
          context, QStringLiteral("GetAlarmHistory"), KXNoticeKind::alarm, kLastAlarmTimeKey,
          KXNoticeListModel::Shape::flat,
          [this](qint64 page) {
              // Evaluated for each page, so a request carries the filter as it is at that moment.
              // The texts are read before firstRequestSent(), so the first request still goes out
              // with the filter's opening state.
              const auto op = getAlarmHistoryOperation(
                  context_.session().credentials(), filter_->startTimeText(),
                  filter_->endTimeText(), page, filter_->snString());
              filter_->firstRequestSent();
              return op;
          },
          this)),
      proxy_(new KXNoticeTableProxy(&pager_->model(), this)) {
    // Alarm rows all have the same height, matching the uniform row height set on the table in
    // viewDidLoad().
    pager_->model().setRowHeight([](const KXNoticeObject&) { return kRowHeight; });
    connect(pager_, &KXNoticePager::loaded, this, [this](int items, bool replaced) {
        // Only an answer that replaced the list decides about the empty message; an appended page
        // leaves it alone.
        if (replaced) showNoData(pager_->model().isEmpty());
        stopIndicators();
        emit alarmsShown(items, replaced);
    });
    // A failed request only stops the indicators; the list stays and nothing is shown, unless
    // the certificate was refused or the reply cannot be read.
    connect(pager_, &KXNoticePager::failed, this, [this](const QString& description) {
        stopIndicators();
        if (isSaidWhereverMet(description)) platform::showError(this, description);
    });
}

KXDeviceAlarmViewController::~KXDeviceAlarmViewController() {
    // The table is detached while proxy_ and pager_ still exist; as children they are destroyed
    // after this body.
    if (table_) table_->setModel(nullptr);
}

void KXDeviceAlarmViewController::viewDidLoad() {
    setTitle(QStringLiteral("设备报警"));
    navigationItem()->setTitle(QStringLiteral("设备报警"));
    navigationItem()->setRightItem(QStringLiteral("日历"), [this] { selctedCalendar(); });
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setRowHeight(kRowHeight);
    table_->setUniformRowHeights(true);
    table_->setSectionHeaderHeight(KXDeviceAlarmHeaderView::kHeight);
    table_->setTableFooterView(new QWidget);
    // Makes the filter bar for the section header and no view for the footer. A bar can be built
    // again at any reload, so it takes its text from the filter and not from its constructor's
    // default.
    table_->setSectionViewFactory([this](const QModelIndex&, bool header) -> QWidget* {
        if (!header) return nullptr;
        auto* view = new KXDeviceAlarmHeaderView(int(afficheScreenWidth()));
        view->storeLabel()->setText(filter_->headerText());
        QPointer<KXDeviceAlarmViewController> self(this);
        view->setScreenBtnBlock([self] {
            if (self) self->openStoreFilter();
        });
        // Remembers the latest bar, so that a new choice can change its text directly.
        headerView_ = view;
        return view;
    });
    table_->registerCell(KXDeviceAlarmViewCell::ID(), [this](const QString&) {
        auto* cell = new KXDeviceAlarmViewCell;
        connect(cell, &KXDeviceAlarmViewCell::tapImage, this,
                [this](KXDeviceAlarmViewCell* tapped) { tapImage(tapped); });
        return cell;
    });
    platform::ImageLoader* images = &context_.images();
    const platform::PictureLimits thumbnail =
        platform::pictureLimits(platform::PictureUse::thumbnail);
    // Cells are reused, so each field is set on every pass, with an empty text where the alarm or
    // its value is missing. The loader and the limits are captured once, as the factory runs long
    // after viewDidLoad() has returned.
    table_->setCellFactory(
        [this, images, thumbnail](platform::TableView& table, const QModelIndex& index) {
            auto* cell =
                static_cast<KXDeviceAlarmViewCell*>(table.dequeueCell(KXDeviceAlarmViewCell::ID()));
            const auto alarm = pager_->model().notice(index.row());
            const QString address = alarm ? alarm->imageUrlStr : QString();
            // The placeholder goes in first; otherwise a reused row would show the previous
            // alarm's picture until the new one arrives, or for good if there is none.
            cell->alarmImageView()->setImage(KXPatrolImageListView::placeholderImage());
            // Marks the cell with the address it now stands for. The load callback compares it on
            // arrival, and tapImage() reads it for the browser.
            cell->setProperty("kxAlarmImage", address);
            if (!address.isEmpty()) {
                QPointer<KXDeviceAlarmViewCell> view(cell);
                images->load(
                    QUrl(address), thumbnail, {},
                    [view, address](const QImage& image, const QString&) {
                        // A reused row shows another alarm by now: the picture is not its own.
                        if (view && !image.isNull() &&
                            view->property("kxAlarmImage").toString() == address)
                            view->alarmImageView()->setImage(image);
                    },
                    platform::TrustPolicy::pinned);
            }
            cell->dateTimeLabel()->setText(
                alarm && alarm->dayTime.isValid()
                    ? KXDateFormatterManager::ymdHmsFormatter().string(alarm->dayTime)
                    : QString());
            cell->typeLabel()->setText(alarm ? alarm->content : QString());
            cell->areaLabel()->setText(alarm ? alarm->deviceName : QString());
            return static_cast<platform::TableViewCell*>(cell);
        });
    table_->setModel(proxy_, platform::TableView::Sections::single);
    header_ = platform::addRefreshHeader(table_, [this] {
        // Without a request neither loaded nor failed would be emitted, and those are what
        // normally stop the indicator, so the other branch stops it itself.
        if (filter_->flag())
            pager_->reload();
        else {
            pager_->resetWithoutRequest();
            stopIndicators();
        }
    });
    footer_ = platform::addLoadMoreFooter(table_, [this] {
        if (filter_->flag())
            pager_->loadMore();
        else
            stopIndicators();
    });
    // Comes last, when the table, header and footer that the answer works on are in place.
    pager_->reload();
}

void KXDeviceAlarmViewController::reloadFirstPage() {
    pager_->reload();
    // The table does not exist until viewDidLoad(), so a choice made earlier only goes to the
    // pager.
    if (table_) table_->reloadData();  // the filter bar shows the new text
}

void KXDeviceAlarmViewController::selctedCalendar() {
    QPointer<KXDeviceAlarmViewController> self(this);
    presentDatePicker(this, [self](const QList<QDateTime>& range) {
        // Needs both ends of the range; a shorter list is ignored and the filter keeps its old
        // range.
        if (self && range.size() >= 2) self->chooseRange(range.at(0), range.at(1));
    });
}

void KXDeviceAlarmViewController::chooseRange(const QDateTime& start, const QDateTime& end) {
    filter_->firstRequestSent();  // a chosen range is always asked in whole days
    const bool request = filter_->chooseRange(start, end);
    // The bar follows the choice even when no request is sent.
    if (headerView_) headerView_->storeLabel()->setText(filter_->headerText());
    if (request)
        reloadFirstPage();
    else
        pager_->resetWithoutRequest();
}

// Opens the store list and waits for its pick. If the scene cannot be created or there is no
// navigation controller, nothing happens and the unique_ptr frees the scene.
void KXDeviceAlarmViewController::openStoreFilter() {
    auto* board = storyboard();
    std::unique_ptr<platform::Screen> stores =
        board ? board->instantiate(kStoresListScene) : nullptr;
    auto* nav = navigationController();
    if (!stores || !nav) return;
    stores->setProperty("pushType", 3);
    QPointer<KXDeviceAlarmViewController> self(this);
    // The scene is known here only as a Screen, so the callback travels as a dynamic property. It
    // is set before the push, to be there when the screen appears.
    stores->setProperty(
        "filtrateSuccessBlock",
        QVariant::fromValue(KXStorePickedBlock([self](std::shared_ptr<KXGroupNode> store) {
            if (self) self->chooseStore(store);
        })));
    // release() gives up ownership at the push; up to here an early return still deletes the
    // scene.
    nav->pushScreen(stores.release(), true);
}

// A null store changes nothing. Otherwise the filter takes the store and its return value tells
// whether there is something to ask for.
void KXDeviceAlarmViewController::chooseStore(const std::shared_ptr<KXGroupNode>& store) {
    if (!store) return;
    if (filter_->chooseStore(*store)) {
        if (headerView_) headerView_->storeLabel()->setText(filter_->headerText());
        reloadFirstPage();
        return;
    }
    // A store without cameras: an empty list, and nothing asked until one with cameras.
    if (headerView_) headerView_->storeLabel()->setText(filter_->headerText());
    pager_->resetWithoutRequest();
    // No answer will come to replace the rows, so the old store's alarms are removed by hand.
    pager_->model().replace({});
    if (table_) table_->reloadData();
}

// Creates the label on first use, together with the event filter that keeps it centred, so the
// filter is installed once. A label 320 wide in a table 400 wide sits at x = 40.
void KXDeviceAlarmViewController::showNoData(bool show) {
    if (!table_) return;
    if (!noDataView_) {
        noDataView_ = new platform::Label(QStringLiteral("暂无报警消息!"), table_);
        QFont font;
        font.setPixelSize(16);
        noDataView_->setFont(font);
        noDataView_->setAlignment(Qt::AlignCenter);
        noDataView_->resize(int(afficheScreenWidth()), 30);
        table_->installEventFilter(this);
    }
    noDataView_->move((table_->width() - noDataView_->width()) / 2,
                      (table_->height() - noDataView_->height()) / 2);
    noDataView_->setVisible(show);
    // Raised above the table's other children, which could otherwise cover it.
    if (show) noDataView_->raise();
}

// Recentres the label when the table changes size. The event is passed on to the base class and
// not swallowed, so the table still handles its own resize.
bool KXDeviceAlarmViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::Resize && noDataView_)
        noDataView_->move((table_->width() - noDataView_->width()) / 2,
                          (table_->height() - noDataView_->height()) / 2);
    return KXAnalyticsScreen::eventFilter(watched, event);
}

bool KXDeviceAlarmViewController::showsNoData() const {
    // isHidden() reflects the label's own state, whereas isVisible() would also be false while the
    // whole screen is not shown.
    return noDataView_ && !noDataView_->isHidden();
}

// The pager's answer can call this before viewDidLoad() has made the indicators, hence the checks.
void KXDeviceAlarmViewController::stopIndicators() {
    if (header_) header_->endRefreshing();
    if (footer_) footer_->endRefreshing();
}

// Builds the photo from what the row shows at that moment, which is the placeholder if the picture
// has not loaded, and adds the address when the alarm has one. browsedPhoto_ is set before the
// browser is created, because the two methods below answer from it.
void KXDeviceAlarmViewController::tapImage(KXDeviceAlarmViewCell* cell) {
    if (!cell) return;
    auto photo = std::make_shared<KXPhoto>();
    const QImage picture = cell->alarmImageView()->image();
    photo->setImage(picture);
    photo->setUnderlyingImage(picture);
    photo->setEmptyImage(false);
    const QString address = cell->property("kxAlarmImage").toString();
    if (!address.isEmpty()) photo->setPhotoURL(QUrl(address));
    browsedPhoto_ = photo;
    auto* browser = new KXPhotoBrowserController(context_, nullptr, this);
    browser->setCurrentPhotoIndex(0);
    browser_ = browser;
    if (auto* nav = navigationController())
        nav->pushScreen(browser, true);
    else
        present(browser, true);
}

std::int64_t KXDeviceAlarmViewController::numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) {
    return browsedPhoto_ ? 1 : 0;
}

std::shared_ptr<KXPhoto> KXDeviceAlarmViewController::photoAtIndex(KXPhotoBrowserController*,
                                                                   std::uint64_t index) {
    // There is one photo at most, so index 0 is the only one answered, and it is null until a row
    // was tapped.
    return index == 0 ? browsedPhoto_ : nullptr;
}

}  // namespace kx::app
