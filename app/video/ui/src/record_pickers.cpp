/*
 * Holds the two screens that lead to a list of recordings: the first picks a store, the second
 * picks sources, a time range and a device. The store screen shows its sections through a proxy
 * that adds table roles, with a search bar and a letter index, and passes the chosen store on as a
 * property. The device screen keeps each source's choice on its button and reads all three when a
 * device is tapped. It then hands device, dates and record type to the list screen, which searches
 * with them as it loads.
 */
#include "video/ui/record_pickers.h"

#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/ui/date_picker_controller.h"
#include "platform/alert_controller.h"
#include "platform/date_formatter.h"
#include "platform/progress_overlay.h"
#include "platform/small_views.h"
#include "platform/storyboard.h"
#include "platform/table_roles.h"
#include "platform/table_view.h"
#include "video/record_list.h"
#include "video/store_sections_model.h"
#include "video/ui/record_list_controller.h"
#include "video/ui/store_cells.h"
#include "video/ui/table_roles_proxy.h"
#include "video/ui/video_scenes.h"

namespace kx::app {

namespace {

const QString kNormalColor = QStringLiteral("white");
const QString kSelectedColor = QStringLiteral("rgb(53, 121, 194)");

}  // namespace

KXRecordStoresController::KXRecordStoresController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecordStoresController"));
}

KXRecordStoresController::~KXRecordStoresController() {
    // The table drops its model before the child objects, the proxy and the sections among them,
    // are deleted.
    if (table_) table_->setModel(nullptr);
}

void KXRecordStoresController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("录像回放"));
    // A group set before loading is kept; the session's group is only the fallback.
    if (!groupNode_) groupNode_ = context_.session().groupNode();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    sections_ = new KXStoreSectionsModel(this);
    sections_->setShowsStoreCount(false);
    // The table asks for the height under its own role, and the proxy answers with the sections
    // model's rowHeightRole. Indexes from the table therefore belong to the proxy and must be
    // mapped before sections_ can use them.
    proxy_ = new KXTableRolesProxy(
        sections_, {{platform::TableRole::RowHeight, KXStoreSectionsModel::rowHeightRole}}, this);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("recordStoresTableView"));
    table_->setRowHeight(65);
    table_->setUniformRowHeights(true);
    table_->setSectionHeaderHeight(30);
    table_->registerCell(KXStoreViewCell::kReuseIdentifier,
                         [this](const QString&) { return new KXStoreViewCell(context_.images()); });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXStoreViewCell*>(table.dequeueCell(KXStoreViewCell::kReuseIdentifier));
        // The icon and device text are read with the sections model's own roles, so the index is
        // mapped to that model first.
        const QModelIndex source = proxy_->mapToSource(index);
        cell->setImageUrl(source.data(KXStoreSectionsModel::iconRole).toString(),
                          source.data().toString(),
                          source.data(KXStoreSectionsModel::deviceTextRole).toString());
        return cell;
    });
    table_->setModel(proxy_, platform::TableView::Sections::topLevelRows);
    // The letter index beside the table: a letter scrolls to the first store whose name's
    // pinyin key begins with it, at the bottom of the table.
    QStringList titles;
    for (char c = 'A'; c <= 'Z'; ++c) titles << QString(QLatin1Char(c));
    // Makes 27 titles in all: A to Z, then "#".
    titles << QStringLiteral("#");
    // The callback gives -1 for each title; the scrolling is done by the handler connected below,
    // which asks the sections model for the place.
    table_->setSectionIndexTitles(titles, [](const QString&, int) { return -1; });
    connect(table_, &platform::TableView::sectionIndexTitleChosen, this,
            [this](int, const QString& title) {
                // A title without a matching place leaves the table where it is.
                if (const auto place = sections_->placeForIndexTitle(title))
                    table_->scrollToRow({place->first, place->second},
                                        platform::TableView::ScrollPosition::Bottom);
            });
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        didSelectStore(sections_->store(proxy_->mapToSource(index)));
    });
    searchBar_ = new platform::SearchBar;
    searchBar_->setFixedHeight(44);
    connect(searchBar_, &platform::SearchBar::textChanged, this,
            [this](const QString& text) { updateSearch(true, text); });
    connect(searchBar_, &platform::SearchBar::cancelled, this,
            [this] { updateSearch(false, QString()); });
    table_->setTableHeaderView(searchBar_);
    layout->addWidget(table_);
    // Filled last, once the table, index and search bar are in place. Without a group the table
    // stays empty.
    if (groupNode_) sections_->setSections(KXStoreSectionsModel::sectionsOf(*groupNode_));
}

// Both the search bar's signals and a store's selection come through here, so the active flag and
// the text change together. The flag is separate because an open search may have an empty text.
void KXRecordStoresController::updateSearch(bool active, const QString& text) {
    if (!sections_) return;
    sections_->setSearchActive(active);
    sections_->setSearchText(text);
}

void KXRecordStoresController::didSelectStore(const std::shared_ptr<KXGroupNode>& store) {
    if (!store) return;
    selectedGroup_ = store;
    // A store without devices gets an alert and the search is left as it was, so the user can pick
    // another.
    if (store->devicesArray.isEmpty()) {
        platform::showAlert(QStringLiteral("提示"), QStringLiteral("该门店下无设备"),
                            QStringLiteral("取消"), {}, {}, this);
        return;
    }
    if (sections_->isSearchActive()) {
        // Clearing the text would otherwise emit textChanged, whose handler calls
        // updateSearch(true, ...) and refilters an active search just before it is switched off.
        const QSignalBlocker block(searchBar_);
        searchBar_->setText(QString());
        updateSearch(false, QString());
    }
    // prepareForSegue reads selectedGroup_, which was set above before the search was reset.
    performSegue(kRecordDevicePush, this);
}

void KXRecordStoresController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != kRecordDevicePush || !segue.destination()) return;
    segue.destination()->setProperty("group", QVariant::fromValue(selectedGroup_));
}

KXRecordDeviceListController::KXRecordDeviceListController(const KXAppContext& context,
                                                           QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRecordDeviceListController"));
}

KXRecordDeviceListController::~KXRecordDeviceListController() {
    if (table_) table_->setModel(nullptr);
}

// The dynamic property "selected" holds the choice and the background only mirrors it. Both start
// as not chosen, and toggle must keep changing them together.
QPushButton* KXRecordDeviceListController::makeSourceButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setFixedHeight(32);
    button->setProperty("selected", false);
    button->setStyleSheet(QStringLiteral("border-radius: 8px; background: %1;").arg(kNormalColor));
    connect(button, &QPushButton::clicked, this, [this, button] { toggle(button); });
    return button;
}

void KXRecordDeviceListController::toggle(QPushButton* button) {
    const bool selected = !button->property("selected").toBool();
    button->setProperty("selected", selected);
    button->setStyleSheet(QStringLiteral("border-radius: 8px; background: %1;")
                              .arg(selected ? kSelectedColor : kNormalColor));
}

void KXRecordDeviceListController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(group_ ? group_->groupName : QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 8, 10, 8);
    localRecordBtn_ = makeSourceButton(QStringLiteral("本地录像"));
    cameraBtn_ = makeSourceButton(QStringLiteral("摄像机录像"));
    cloudBtn_ = makeSourceButton(QStringLiteral("录像机录像"));
    calendarBtn_ = new QPushButton(QStringLiteral("日期"), this);
    connect(calendarBtn_, &QPushButton::clicked, this, [this] { calendarBtnTouch(); });
    // The button was made unselected, so one toggle leaves local recordings chosen from the start.
    toggle(localRecordBtn_);
    for (auto* b : {localRecordBtn_, cameraBtn_, cloudBtn_, calendarBtn_}) bar->addWidget(b);
    layout->addLayout(bar);

    // Stays 0 until a device is tapped with at least one source chosen.
    recordType_ = 0;
    endDate_ = platform::now().toLocalTime();
    // 518400 seconds are 6 * 86400, so the default range covers the six days up to now: an end of
    // the 7th at 10:00 gives a start of the 1st at 10:00.
    startDate_ = endDate_.addSecs(-518400);

    model_ = new QStandardItemModel(this);
    if (group_)
        for (const auto& device : group_->storeDevicesArray) {
            // A null device still gets a row, with an empty name, so that row numbers match the
            // indexes of storeDevicesArray.
            auto* item = new QStandardItem(device ? device->name : QString());
            item->setEditable(false);
            model_->appendRow(item);
        }
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("deviceListTableView"));
    table_->setRowHeight(55);
    table_->setUniformRowHeights(true);
    table_->registerCell(KXStoreDeviceCell::kReuseIdentifier,
                         [](const QString&) { return new KXStoreDeviceCell; });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXStoreDeviceCell*>(table.dequeueCell(KXStoreDeviceCell::kReuseIdentifier));
        // group_ is not null here, because rows are added only when there is a group.
        const auto& devices = group_->storeDevicesArray;
        if (index.row() < devices.size() && devices[index.row()])
            cell->setDevice(*devices[index.row()]);
        cell->deviceSettingImageView()->hide();
        return cell;
    });
    table_->setModel(model_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectDevice(index.row()); });
    layout->addWidget(table_);
}

// Takes the dates in the order given. Call it after viewDidLoad, which overwrites both with the
// default range.
void KXRecordDeviceListController::setRange(const QDateTime& start, const QDateTime& end) {
    startDate_ = start;
    endDate_ = end;
}

void KXRecordDeviceListController::calendarBtnTouch() {
    presentDatePicker(this, [this](const QList<QDateTime>& range) {
        // A result with fewer than two dates keeps the earlier range.
        if (range.size() >= 2) setRange(range[0], range[1]);
    });
}

void KXRecordDeviceListController::didSelectDevice(int row) {
    if (!group_ || row < 0 || row >= group_->storeDevicesArray.size()) return;
    // Folds the three button states into one number; 0 means that no source is chosen, and the tap
    // then ends with an error message.
    const int choice = recordTypeForSources(localRecordBtn_->property("selected").toBool(),
                                            cameraBtn_->property("selected").toBool(),
                                            cloudBtn_->property("selected").toBool());
    if (choice == 0) {
        platform::showError(this, QStringLiteral("至少选择一种录像类型"));
        return;
    }
    // The device and type are stored before the segue, because prepareForSegue hands them on.
    selectedDeviceInfo_ = group_->storeDevicesArray[row];
    recordType_ = choice;
    performSegue(kAllRecordListPush, this);
}

void KXRecordDeviceListController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != kAllRecordListPush) return;
    // The list screen starts its search in viewDidLoad from these four values, so they have to
    // reach it before it loads.
    if (auto* list = qobject_cast<KXRecordListController*>(segue.destination())) {
        list->setDeviceInfo(selectedDeviceInfo_);
        list->setStartDate(startDate_);
        list->setEndDate(endDate_);
        list->setRecordType(recordType_);
    }
}

}  // namespace kx::app
