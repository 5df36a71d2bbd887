/*
 * Shows a store's cameras live in four panes, with a strip of buttons to choose cameras, a list
 * mode that covers the grid, and a tool bar for calls and snapshots. players_, playDevices_ and
 * paneFrames_ run in parallel, with pane n at index n - 1. viewDidLoad builds the panes without
 * starting them; viewWillAppear starts those with an online camera and viewWillDisappear stops
 * them. A snapshot starts in snapBtnPressed and ends in writeSnapshots, which also stops the pane.
 * Segues get their data from prepareForSegue, while didSelectDeviceRow sets up the device details
 * itself.
 */
#include "video/ui/four_screen_view_controller.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "core/snapshot_files.h"
#include "platform/dispatch.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/openers.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "platform/user_defaults.h"
#include "video/device_texts.h"
#include "video/recent_stores.h"
#include "video/snapshot_writer.h"
#include "video/store_handoff.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/store_cells.h"
#include "video/ui/store_tool_bar.h"
#include "video/ui/video_scenes.h"

namespace kx::app {

namespace {

// Both the key and the value that turns the setting on: when the stored string equals this one,
// the page has no tool bar.
const QString kFourScreenOnlyVideo = QStringLiteral("KOnlyVideo");
constexpr int kFourScreenRowHeight = 55;
constexpr int kFourScreenSnapImages = 4;  // what the snapshot report is told
// The list model carries the name as display text and the online flag under this role, so the cell
// factory can draw a row without reaching for the devices.
enum FourScreenRole { fourScreenOnlineRole = Qt::UserRole + 1 };

}  // namespace

KXFourScreenViewController::KXFourScreenViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXFourScreenViewController"));
}

KXFourScreenViewController::~KXFourScreenViewController() {
    // The observers registered in viewDidLoad capture this page, so they go before anything else
    // is torn down.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // devicesModel_ is a member and is destroyed before the base class deletes the child table, so
    // the table must let go of it first.
    if (devicesListTableView_) devicesListTableView_->setModel(nullptr);
    // Each player's stop keeps running on its own queue after the pane has gone.
    for (auto* player : players_) delete player;
}

// Panes are counted from 1 to 4 and the arrays from 0, so pane 4 reads index 3, and 0 or 5 gives
// null. The two getters below follow the same rule.
KXPlayVideoViewController* KXFourScreenViewController::playVideoController(int pane) const {
    return pane >= 1 && pane <= 4 ? players_[std::size_t(pane - 1)] : nullptr;
}

std::shared_ptr<KXDeviceInfo> KXFourScreenViewController::playDevice(int pane) const {
    return pane >= 1 && pane <= 4 ? playDevices_[std::size_t(pane - 1)] : nullptr;
}

QRectF KXFourScreenViewController::playControllerFrame(int pane) const {
    return pane >= 1 && pane <= 4 ? paneFrames_[std::size_t(pane - 1)] : QRectF();
}

// Buttons come back in the order initDeviceButton made them, which is camera order; layOutForWidth
// relies on that to give button k the frame of slot k. Before the strip exists the list is empty.
QList<KXDeviceButton*> KXFourScreenViewController::deviceButtons() const {
    return stripContent_
               ? stripContent_->findChildren<KXDeviceButton*>(QString(), Qt::FindDirectChildrenOnly)
               : QList<KXDeviceButton*>{};
}

// Without user information every right is refused. The value is a set of bits: with powerValue 6,
// a right of value 2 is granted and one of value 1 is not.
bool KXFourScreenViewController::hasRight(qint64 bit) const {
    return devicesUserInfo_ && (devicesUserInfo_->powerValue & bit) != 0;
}

void KXFourScreenViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    // Both come as dynamic properties and are read just once, so whoever opens the page must set
    // them before it loads. Either may be null.
    group_ = property("group").value<std::shared_ptr<KXGroupNode>>();
    devicesUserInfo_ = property("devicesUserInfo").value<std::shared_ptr<KXUserInfo>>();
    setTitle(group_ ? group_->groupName : QString());

    // 1. The way back stops the panes first.
    navigationItem()->setLeftItem(QStringLiteral("返回"), [this] { popself(); });
    // 2. Adding a camera needs its right.
    if (hasRight(kRightAddStoresAndDevices))
        addAction_ =
            navigationItem()->setRightItem(QStringLiteral("添加"), [this] { addBarPressed(); });
    setupModeButtons();

    // 3. The store's particulars, for the call to the store and the single-camera page.
    if (group_) {
        // The reply comes later. Until then shopInfo_ is as it began, and the call button and the
        // single-camera page use it in that state.
        auto* request =
            new KXShopInfoRequest(context_.web(), context_.session().credentials(), this);
        connect(request, &KXShopInfoRequest::loaded, this,
                [this](const KXShopInfo& info) { shopInfo_ = info; });
        connect(request, &KXShopInfoRequest::failed, this, [this](const QString& description) {
            if (isSaidWhereverMet(description)) platform::showError(this, description);
        });
        request->start(group_->groupId);
    }

    // 4. The grid.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(234, 234, 234));
    setPalette(background);
    screenWidth_ = shownWidth();
    const KXFourScreenLayout layout(screenWidth_, 0);
    const QList<std::shared_ptr<KXDeviceInfo>> devices =
        group_ ? group_->storeDevicesArray : QList<std::shared_ptr<KXDeviceInfo>>{};
    for (int pane = 1; pane <= 4; ++pane) {
        auto* player = new KXPlayVideoViewController(context_);
        player->setObjectName(QStringLiteral("pane%1").arg(pane));
        // The page's panes are small: the sub stream.
        player->setCodeStream(2);
        addChildScreen(player);
        players_[std::size_t(pane - 1)] = player;
        paneFrames_[std::size_t(pane - 1)] = layout.paneFrame(pane);
        // The first four cameras fill the panes in order; a store with two leaves panes 3 and 4
        // with a null device, which startIfOnline passes over.
        if (pane - 1 < devices.size()) playDevices_[std::size_t(pane - 1)] = devices[pane - 1];
        connect(player, &KXPlayVideoViewController::didSelectedIndex, this,
                [this, player](QWidget*) { controllerDidSelect(player); });
        connect(&player->player(), &KXLivePlayer::snapFinished, this,
                [this, player](const QList<QImage>& images) { writeSnapshots(player, images); });
        setControllerPlaying(player, playDevices_[std::size_t(pane - 1)],
                             paneFrames_[std::size_t(pane - 1)]);
    }

    // 5. The camera strip.
    devicesScrollView_ = new QScrollArea(this);
    devicesScrollView_->setObjectName(QStringLiteral("devicesScrollView"));
    devicesScrollView_->setFrameShape(QFrame::NoFrame);
    devicesScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripContent_ = new QWidget;
    devicesScrollView_->setWidget(stripContent_);
    initDeviceButton();

    // 6. Background and active.
    auto& center = platform::NotificationCenter::defaultCenter();
    // Coming to the foreground drops the streams and becoming active starts them afresh.
    // startAllVideoPlay skips panes that play, so without this stop they would be left on the
    // stream from before.
    center.addObserver(
        QStringLiteral("KWillEnterForegroundNotification"),
        [this](const platform::Notification&) { stopAllVideoPlay(); }, this);
    center.addObserver(
        QStringLiteral("KDidBecomeActiveNotification"),
        [this](const platform::Notification&) {
            // A page covered by another stays stopped; viewWillAppear starts it when it comes
            // back.
            if (!covered_) startAllVideoPlay();
        },
        this);

    // 7. The camera list, hidden in grid mode.
    devicesListTableView_ = new platform::TableView(platform::TableView::Style::Plain, this);
    devicesListTableView_->setObjectName(QStringLiteral("devicesListTableView"));
    devicesListTableView_->setRowHeight(kFourScreenRowHeight);
    devicesListTableView_->setUniformRowHeights(true);
    devicesListTableView_->setAllowsSelection(false);
    devicesListTableView_->registerCell(KXStoreDeviceCell::kReuseIdentifier,
                                        [](const QString&) { return new KXStoreDeviceCell; });
    devicesListTableView_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<KXStoreDeviceCell*>(table.dequeueCell(KXStoreDeviceCell::kReuseIdentifier));
        KXDeviceInfo shown;
        shown.name = index.data().toString();
        shown.isOnline = index.data(fourScreenOnlineRole).toBool();
        cell->setDevice(shown);
        return cell;
    });
    reloadDevicesList();
    devicesListTableView_->setModel(&devicesModel_);
    connect(devicesListTableView_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectDeviceRow(index.row()); });
    devicesListTableView_->hide();

    // 8. The tool bar; 9. the visit.
    setupToolBar();
    // Comes after setupToolBar, since the strip's height depends on whether there is a bar.
    layOutBelowGrid();
    writeRecentStore();
}

void KXFourScreenViewController::setupModeButtons() {
    auto* segments = new QWidget;
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    segLeftBtn_ = new QPushButton(QStringLiteral("视频"), segments);
    segLeftBtn_->setObjectName(QStringLiteral("segLeftBtn"));
    segRightBtn_ = new QPushButton(QStringLiteral("列表"), segments);
    segRightBtn_->setObjectName(QStringLiteral("segRightBtn"));
    for (QPushButton* b : {segLeftBtn_, segRightBtn_}) {
        b->setCheckable(true);
        row->addWidget(b);
        // The press itself does not flip the button: `valueChanged` decides.
        connect(b, &QPushButton::clicked, this, [this, b] {
            // A checkable button has already flipped when clicked arrives. Flipping it back gives
            // valueChanged the state before the press: the chosen button reads checked and is
            // ignored, the other reads unchecked and is switched to.
            b->setChecked(!b->isChecked());
            valueChanged(b);
        });
    }
    segLeftBtn_->setChecked(true);
    navigationItem()->setTitleView(segments);
}

void KXFourScreenViewController::setupToolBar() {
    // toolBar_ then stays null for the life of the page, which is why the other methods test it
    // before use.
    if (context_.settings().string(kFourScreenOnlyVideo) == kFourScreenOnlyVideo) return;
    auto* bar = new KXStoreToolBar(this);
    toolBar_ = bar;
    connect(bar, &KXStoreToolBar::homePressed, this,
            &KXFourScreenViewController::homePageBtnPressed);
    connect(bar, &KXStoreToolBar::callPressed, this, &KXFourScreenViewController::telBtnPressed);
    connect(bar, &KXStoreToolBar::snapPressed, this, &KXFourScreenViewController::snapBtnPressed);
    toolBar_->show();
}

double KXFourScreenViewController::shownWidth() const {
    // Built before its stack gives it its size: the phone's width until then.
    return testAttribute(Qt::WA_Resized) && width() > 0
               ? width()
               : platform::PhoneWindow::defaultSize.width();
}

// Can run on a resize before viewDidLoad has built the panes and the strip, so each is tested for
// null. It sets the frames that follow from the width, then leaves the rest to layOutBelowGrid.
void KXFourScreenViewController::layOutForWidth() {
    screenWidth_ = shownWidth();
    const KXFourScreenLayout layout(screenWidth_, 0);
    for (std::size_t i = 0; i < players_.size(); ++i) {
        paneFrames_[i] = layout.paneFrame(int(i) + 1);
        if (players_[i] && players_[i]->parentWidget() == this)
            players_[i]->setGeometry(paneFrames_[i].toRect());
    }
    if (stripContent_) {
        const QList<KXDeviceButton*> buttons = deviceButtons();
        stripContent_->setFixedSize(
            int(screenWidth_), int(KXFourScreenLayout::stripContentHeight(int(buttons.size()))));
        for (int k = 0; k < buttons.size(); ++k)
            buttons[k]->setGeometry(layout.stripButtonFrame(k).toRect());
    }
    layOutBelowGrid();
}

void KXFourScreenViewController::layOutBelowGrid() {
    if (!devicesScrollView_) return;
    const int w = int(screenWidth_);
    const int h = height() > 0 ? height() : platform::PhoneWindow::defaultSize.height();
    // isHidden reads the bar's own flag, so a bar on a page not yet shown is counted, which
    // isVisible would miss.
    const int barHeight = toolBar_ && !toolBar_->isHidden() ? kStoreToolBarHeight : 0;
    const int stripTop = int(KXFourScreenLayout(screenWidth_, 0).stripTop());
    // With a page 600 high, a strip top of 400 and a bar of 50, the strip gets 150. The max keeps
    // a short window from giving a negative height.
    devicesScrollView_->setGeometry(0, stripTop, w, std::max(0, h - stripTop - barHeight));
    if (toolBar_) toolBar_->setGeometry(0, h - kStoreToolBarHeight, w, kStoreToolBarHeight);
    // The list takes the whole page, grid and strip included, so showing and raising it is enough
    // to cover them.
    if (devicesListTableView_) devicesListTableView_->setGeometry(0, 0, w, h);
}

void KXFourScreenViewController::resizeEvent(QResizeEvent* event) {
    KXAnalyticsScreen::resizeEvent(event);
    // Another phone, or the window resized: the grid, the strip and the list take the width.
    layOutForWidth();
}

void KXFourScreenViewController::initDeviceButton() {
    // Deleted at once rather than later, so this must not run from a button's own pressed handler,
    // which would return into a freed object.
    for (auto* old : deviceButtons()) delete old;
    const QList<std::shared_ptr<KXDeviceInfo>> devices =
        group_ ? group_->storeDevicesArray : QList<std::shared_ptr<KXDeviceInfo>>{};
    const KXFourScreenLayout layout(screenWidth_, 0);
    stripContent_->setFixedSize(int(screenWidth_),
                                int(KXFourScreenLayout::stripContentHeight(int(devices.size()))));
    for (int k = 0; k < devices.size(); ++k) {
        auto* button = new KXDeviceButton(layout.stripButtonFrame(k).toRect(), stripContent_);
        button->setDeviceInfo(devices[k]);
        button->setStyleSheet(QStringLiteral("background: white;"));
        // Touch-down, as the strip reacts before the finger lifts.
        connect(button, &QAbstractButton::pressed, this,
                [this, button] { deviceButtonTouch(button); });
        // A child added to a parent already on the screen stays hidden until shown; that is the
        // case when deviceRenamed rebuilds the strip.
        button->show();
    }
}

void KXFourScreenViewController::reloadDevicesList() {
    devicesModel_.clear();
    if (!group_) return;
    // A null device still gets a row, so row numbers match indexes in storeDevicesArray, as
    // didSelectDeviceRow and deviceRenamed expect.
    for (const auto& device : group_->storeDevicesArray) {
        auto* item = new QStandardItem(device ? device->name : QString());
        item->setData(device && device->isOnline, fourScreenOnlineRole);
        item->setEditable(false);
        devicesModel_.appendRow(item);
    }
}

// Gives a pane its camera and its place without starting it; deviceButtonTouch follows with
// startIfOnline, and viewDidLoad leaves the start to viewWillAppear. A running stream is stopped
// first, while the pane still has its old device. raise() puts the pane above its siblings, so
// deviceButtonTouch has to lift the list and the bar again.
void KXFourScreenViewController::setControllerPlaying(KXPlayVideoViewController* controller,
                                                      const std::shared_ptr<KXDeviceInfo>& device,
                                                      const QRectF& frame) {
    if (controller->isPlaying()) controller->stopVideoPlay();
    controller->hide();
    controller->setParent(this);
    controller->setTargetDevice(device);
    controller->setGeometry(frame.toRect());
    controller->show();
    controller->raise();
}

void KXFourScreenViewController::startIfOnline(const std::shared_ptr<KXDeviceInfo>& device,
                                               KXPlayVideoViewController* controller) {
    if (device && device->isOnline) controller->startVideoPlay();
}

void KXFourScreenViewController::startAllVideoPlay() {
    // Panes without a camera, or with an offline one, have nothing to start.
    for (int pane = 1; pane <= 4; ++pane) {
        KXPlayVideoViewController* player = players_[std::size_t(pane - 1)];
        // A pane that plays or connects is left alone, so the home button, a mode change and the
        // page's return can all call this without breaking a stream.
        if (player && !player->isPlaying() && !player->isConnecting())
            startIfOnline(playDevices_[std::size_t(pane - 1)], player);
    }
}

void KXFourScreenViewController::stopAllVideoPlay() {
    for (auto* player : players_)
        if (player) player->stopVideoPlay();
}

void KXFourScreenViewController::deviceButtonTouch(KXDeviceButton* button) {
    const auto device = button ? button->deviceInfo() : nullptr;
    if (!device) return;
    if (!device->isOnline) {
        platform::showInfo(this, deviceOfflineText(device->name),
                           platform::ProgressOverlay::Backdrop::Clear);
        return;
    }
    const int k = group_ ? int(group_->storeDevicesArray.indexOf(device)) : -1;
    if (k < 0) return;
    // The camera's index decides the pane, not which pane is free: a touch replaces whatever that
    // pane was playing, and touching the camera it already plays restarts it.
    const int pane = fourScreenPaneOf(k);
    KXPlayVideoViewController* player = players_[std::size_t(pane - 1)];
    playDevices_[std::size_t(pane - 1)] = device;
    setControllerPlaying(player, device, paneFrames_[std::size_t(pane - 1)]);
    startIfOnline(device, player);
    // The list lies above the re-added pane.
    if (devicesListTableView_) devicesListTableView_->raise();
    // Raised last, the bar ends above both the pane and the list. Raising a hidden widget does not
    // show it.
    if (toolBar_) toolBar_->raise();
}

void KXFourScreenViewController::controllerDidSelect(KXPlayVideoViewController* controller) {
    const auto shown = controller ? controller->targetDevice() : nullptr;
    if (!shown) return;
    if (!shown->isOnline) {
        platform::showInfo(this, deviceOfflineText(shown->name),
                           platform::ProgressOverlay::Backdrop::Clear);
        return;
    }
    // Finds the page's own shared pointer for the device the pane shows. This comes before the
    // segue, since prepareForSegue passes selectedDevice_ on.
    for (const auto& device : playDevices_)
        if (device.get() == shown.get()) selectedDevice_ = device;
    if (storyboard()) (void)performSegue(QStringLiteral("singleScreenPush"), this);
}

void KXFourScreenViewController::valueChanged(QPushButton* button) {
    if (!button || button->isChecked()) return;
    button->setChecked(true);
    if (button == segLeftBtn_) {
        segRightBtn_->setChecked(false);
        devicesListTableView_->hide();
        startAllVideoPlay();
        if (toolBar_)
            toolBar_->setVisible(context_.settings().string(kFourScreenOnlyVideo) !=
                                 kFourScreenOnlyVideo);
    } else {
        // The panes are not stopped in list mode; they go on playing beneath the list.
        segLeftBtn_->setChecked(false);
        devicesListTableView_->show();
        devicesListTableView_->raise();
        if (toolBar_) toolBar_->hide();
    }
}

void KXFourScreenViewController::didSelectDeviceRow(int row) {
    if (!group_ || row < 0 || row >= group_->storeDevicesArray.size()) return;
    platform::Storyboard* board = storyboard();
    auto details =
        board ? board->instantiateAs<KXDetailedDeviceInfoController>(kDetailedDeviceInfoScene)
              : nullptr;
    if (!details) return;
    details->setDetailedDeviceInfo(group_->storeDevicesArray[row]);
    // A rename may be answered after this page has gone; the QPointer is null by then and the
    // block does nothing.
    QPointer<KXFourScreenViewController> self(this);
    details->setDevieceChangeSuccessBlock([self, row](const QString& name) {
        if (self) self->deviceRenamed(row, name);
    });
    if (auto* nav = navigationController()) nav->pushScreen(details.release(), true);
}

void KXFourScreenViewController::deviceRenamed(int row, const QString& name) {
    if (!group_ || row < 0 || row >= group_->storeDevicesArray.size()) return;
    const auto& device = group_->storeDevicesArray[row];
    // The device is shared, so the new name also reaches the entries in playDevices_. The list
    // model holds its own copy of the text and has to be rebuilt.
    if (device) device->name = name;
    reloadDevicesList();
    initDeviceButton();
}

void KXFourScreenViewController::addBarPressed() {
    if (storyboard()) (void)performSegue(QStringLiteral("addDevicePush"), this);
}

void KXFourScreenViewController::homePageBtnPressed() {
    startAllVideoPlay();
}

void KXFourScreenViewController::telBtnPressed() {
    (void)platform::openTelephone(shopInfo_.phone);
}

void KXFourScreenViewController::snapBtnPressed() {
    if (!hasRight(kRightFourViewSnapshot)) {
        platform::showError(this, QStringLiteral("没有权限"));
        return;
    }
    // anyPlaying needs one pane, allConnecting needs all four. With one live pane and three that
    // do neither, the first is true and the second false, so the snapshot goes on.
    bool anyPlaying = false, allConnecting = true;
    for (auto* player : players_) {
        anyPlaying = anyPlaying || player->isPlaying();
        allConnecting = allConnecting && player->isConnecting();
    }
    if (!anyPlaying) {
        platform::showError(this, QStringLiteral("当前无视频"));
        return;
    }
    if (allConnecting) {
        platform::showError(this, QStringLiteral("正在连接视频"));
        return;
    }
    // The snaps start before the segue: leaving the page makes viewWillDisappear stop the panes
    // that are not snapping, so this order keeps the chosen streams alive until writeSnapshots has
    // their pictures.
    for (auto* player : players_)
        if (player->isPlaying() && !player->isConnecting())
            (void)player->player().startSnap(1, std::chrono::milliseconds(100));
    if (storyboard()) (void)performSegue(QStringLiteral("fourScreenSnapPush"), this);
}

void KXFourScreenViewController::writeSnapshots(KXPlayVideoViewController* controller,
                                                const QList<QImage>& images) {
    const auto device = controller->targetDevice();
    const QString guid = device ? device->guid : QString();
    const QString folder = context_.session().inspectionImagesPath();
    // The index goes into the path along with the guid and the time, and the signal is sent only
    // for a picture that was written. With no images the loop is skipped and the pane still stops.
    for (int i = 0; i < images.size(); ++i) {
        const QString path =
            fourViewSnapshotFilePath(folder, guid, i, QDateTime::currentDateTimeUtc());
        if (writeInspectionSnapshot(images[i], path, device)) emit snapshotWritten(path);
    }
    // The pane that gave its picture stops; it starts again when the page shows again.
    controller->stopVideoPlay();
}

// Fills the next page before it shows. Property names follow the receiver: the same user goes out
// as devicesUserInfo to one page and as userInfo to another, so a name has to change on both sides
// together. An identifier not listed here gets nothing.
void KXFourScreenViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* next = segue.destination();
    if (!next) return;
    if (segue.identifier == QLatin1String("singleScreenPush")) {
        next->setProperty("groupInfo", QVariant::fromValue(group_));
        next->setProperty("deviceInfo", QVariant::fromValue(selectedDevice_));
        next->setProperty("devicesUserInfo", QVariant::fromValue(devicesUserInfo_));
        next->setProperty("shopInfo", QVariant::fromValue(shopInfo_));
    } else if (segue.identifier == QLatin1String("fourScreenSnapPush")) {
        // The report names the store its pictures come from.
        next->setProperty("groupInfo", QVariant::fromValue(group_));
        next->setProperty("imageCount", qint64(kFourScreenSnapImages));
    } else if (segue.identifier == QLatin1String("addDevicePush")) {
        next->setProperty("userInfo", QVariant::fromValue(devicesUserInfo_));
        next->setProperty("groupInfo", QVariant::fromValue(group_));
    }
}

void KXFourScreenViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    covered_ = false;
    // First showing, or back from a screen that covered the page: the panes play.
    startAllVideoPlay();
}

void KXFourScreenViewController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    covered_ = true;
    // Covered or left: the panes stop, except those still taking a patrol snapshot (they stop
    // once their picture is written).
    for (auto* player : players_)
        if (!player->player().isSnaping()) player->stopVideoPlay();
}

// Records the visit once per load, not at each return to the page; without a group there is
// nothing to record.
void KXFourScreenViewController::writeRecentStore() {
    if (!group_) return;
    KXRecentStores recent(context_.session().recentBrowseStorePath());
    (void)recent.writeRecentStore(group_->groupId, QDateTime::currentDateTime());
}

// Unlike viewWillDisappear, this also stops panes in the middle of a snapshot.
void KXFourScreenViewController::popself() {
    // The stops run on the players' queues; their shared state outlives the page.
    stopAllVideoPlay();
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
