/*
 * Shows a list of patrol tasks with a status filter, a date range, paging and a photo browser over
 * one row's pictures. The controller turns taps into calls on the list model, and the model
 * answers through signals, from which refusals and failed loads are shown as errors. The
 * constructor puts the proxy over the model; viewDidLoad builds the table on both and starts the
 * first load. Rows travel as plain numbers and are looked up in the model at each use, so each use
 * has to cope with a row that is gone.
 */
#include "inspection/ui/patrol_task_view_controller.h"

#include <QVBoxLayout>

#include "core/group_node.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/patrol_image_list_view.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/dispatch.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/table_view.h"

namespace kx::app {

KXPatrolTaskViewController::KXPatrolTaskViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      model_(new KXPatrolListModel(KXPatrolKind::task, context,
                                   &KXPatrolImageListView::sizeOfViewWithImageCount,
                                   kPatrolScreenWidth, this)),
      proxy_(new KXPatrolRowsProxy(this)) {
    proxy_->setSourceModel(model_);
    setHidesBottomBarWhenPushed(true);
    connect(model_, &KXPatrolListModel::rapidProcessed, this,
            [this](bool closed, const QString& message) {
                // A refusal is shown: the row stays and the user knows why.
                if (!closed) platform::showError(this, message);
            });
}

// The model was created before the table, and Qt deletes children in the order they were added.
// Detaching first keeps the table from reaching a model that is already destroyed. The test covers
// a screen that ends before viewDidLoad has built the table.
KXPatrolTaskViewController::~KXPatrolTaskViewController() {
    if (list_.table) list_.table->setModel(nullptr);
}

void KXPatrolTaskViewController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("巡查任务"));
    navigationItem()->setRightItem(QStringLiteral("日历"), [this] { chooseDateBtnPressed(); });
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kTaskViewWillAppearNotification),
        [this](const platform::Notification&) {
            platform::dispatchToMain(this, [this] { viewShowUpdateData(); });
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    KXPatrolListActions actions;
    actions.filterSelected = [this](int row) { menuDidSelectRow(row); };
    actions.openRow = [this](int row) { openRow(row); };
    actions.imageTapped = [this](int row, qint64 image) { cellDidSelectedImage(row, image); };
    actions.infoTapped = [this](std::shared_ptr<KXReportFrame> frame) {
        cellDidSelectedInfo(std::move(frame));
    };
    actions.refresh = [this] { refreshList(); };
    actions.loadMore = [this] { loadMoreList(); };
    // Has to stay ahead of the loadFailed connection below: Qt runs slots in the order they were
    // connected, so what the list hooks to that signal runs before the error is shown.
    list_ =
        buildPatrolList(this, layout, this, model_, proxy_, context_.images(), std::move(actions));
    // After the indicators have ended: a failed page is told.
    connect(model_, &KXPatrolListModel::loadFailed, this,
            [this](const QString& text) { platform::showError(this, text); });
    model_->reload(KXRangeForm::exactInstants);
}

// Asks with exactInstants, as the first load and the status filter do. refreshList and setRange
// ask with wholeDays, so the two reloads are not interchangeable.
void KXPatrolTaskViewController::viewShowUpdateData() {
    model_->reload(KXRangeForm::exactInstants);
}

void KXPatrolTaskViewController::menuDidSelectRow(int row) {
    // The row number goes to the model unchanged as the status, so the filter's rows must keep the
    // order of the status values 0 to 3.
    if (row < 0 || row > 3) return;
    model_->setStatus(row);
    model_->reload(KXRangeForm::exactInstants);
}

void KXPatrolTaskViewController::chooseDateBtnPressed() {
    // The picker's callback may run after this screen is gone, so it holds a guarded pointer. A
    // list without exactly two dates leaves the range as it was.
    QPointer<KXPatrolTaskViewController> self(this);
    presentDatePicker(this, [self](const QList<QDateTime>& range) {
        if (self && range.size() == 2) self->setRange(range[0], range[1]);
    });
}

void KXPatrolTaskViewController::setRange(const QDateTime& start, const QDateTime& end) {
    model_->setRange(start, end);
    model_->reload(KXRangeForm::wholeDays);
}

void KXPatrolTaskViewController::refreshList() {
    model_->reload(KXRangeForm::wholeDays);
}

void KXPatrolTaskViewController::loadMoreList() {
    model_->loadMore();
}

void KXPatrolTaskViewController::openRow(int row) {
    const auto report = model_->reportAt(row);
    if (!report) return;
    auto* form = new KXDetailedTaskViewController(context_);
    auto group = std::make_shared<KXGroupNode>();
    // The group carries nothing but the shop's id, taken from the report. The form gets its task
    // before it is pushed, so it has its data when it is shown.
    group->groupId = report->shopIntId;
    form->setTask(report, report->templateInfo, group);
    if (auto* nav = navigationController()) nav->pushScreen(form, true);
    emit taskOpened(form);
}

void KXPatrolTaskViewController::cellDidSelectedInfo(std::shared_ptr<KXReportFrame> frame) {
    // The outcome comes back later through rapidProcessed, connected in the constructor, where
    // only a refusal is told to the user.
    if (frame) model_->rapidProcess(frame->report());
}

void KXPatrolTaskViewController::cellDidSelectedImage(int row, qint64 index) {
    // The browser's callbacks below carry no row, so the tapped one is remembered before the
    // browser is created and can ask for photos.
    selectedRow_ = row;
    auto* browser = new KXPhotoBrowserController(context_, this, this);
    // A negative index becomes 0 first; cast directly, -1 would turn into the largest 64-bit
    // number.
    browser->setCurrentPhotoIndex(std::uint64_t(qMax<qint64>(index, 0)));
    if (auto* nav = navigationController()) nav->pushScreen(browser, true);
}

std::int64_t KXPatrolTaskViewController::numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) {
    const auto report = model_->reportAt(selectedRow_);
    return report ? report->imagesArray.size() : 0;
}

std::shared_ptr<KXPhoto> KXPatrolTaskViewController::photoAtIndex(KXPhotoBrowserController*,
                                                                  std::uint64_t index) {
    // The list may have been emptied by a reload since the tap.
    const auto report = model_->reportAt(selectedRow_);
    // The last valid index is one below the size: with 3 photos, 0 to 2 give a photo and 3 gives
    // null.
    if (!report || index >= std::uint64_t(report->imagesArray.size())) return nullptr;
    return report->imagesArray.at(int(index));
}

bool KXPatrolTaskViewController::allPhotosIsNeededEdit(KXPhotoBrowserController*) {
    return false;
}

}  // namespace kx::app
