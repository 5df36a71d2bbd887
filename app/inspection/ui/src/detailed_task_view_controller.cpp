/*
 * Shows one patrol task as a six-row form and sends it back, either to ask for rectification or to
 * close the patrol. setTask supplies the data before viewDidLoad builds the table, the tool bar
 * and the observers; viewWillAppear then fills the two frames and attaches the model. The title
 * and remark being edited live in the user settings, while handler, template and pictures are
 * members, and a change to these resets the model so that the rows are read again. Both buttons
 * end in send(), whose result comes back through the sender's finished signal.
 */
#include "inspection/ui/detailed_task_view_controller.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_manager.h"
#include "core/ui/navigation_controllers.h"
#include "inspection/inspection_events.h"
#include "inspection/patrol_reports.h"
#include "inspection/patrol_type_ids.h"
#include "inspection/task_send.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/form_rows.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"
#include "platform/table_view.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// The form's six rows with their heights.
class DetailedTaskRowsModel : public QAbstractListModel {
public:
    using Height = std::function<double(int)>;
    // The height callback is asked anew for each query, so the model stores no heights of its own.
    DetailedTaskRowsModel(Height height, QObject* parent)
        : QAbstractListModel(parent), height_(std::move(height)) {}
    // A flat list model must report no children for a valid parent, or views would take each row
    // for a branch.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
    // The model answers just the height role; what a row shows comes from the table's cell
    // factory. Heights are rounded up, so 80.2 becomes 81 and the content is not cut by a fraction
    // of a pixel.
    QVariant data(const QModelIndex& index, int role) const override {
        if (index.isValid() && role == platform::TableRole::RowHeight)
            return int(std::ceil(height_(index.row())));
        return {};
    }
    // Announces a full reset, after which the view has to ask for every height and cell again.
    // Callers change their data first and reset afterwards.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    Height height_;
};

}  // namespace

KXDetailedTaskViewController::KXDetailedTaskViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : platform::Screen(parent), context_(context), sender_(new KXTaskSend(context, this)) {
    setHidesBottomBarWhenPushed(true);
}

// The table and the model are children of this screen and outlive its members, while the height
// and cell callbacks read those members. Detaching the model here keeps the table from calling
// them during destruction. table_ is still null if viewDidLoad never ran.
KXDetailedTaskViewController::~KXDetailedTaskViewController() {
    if (table_) table_->setModel(nullptr);
}

// A null argument keeps the value already held, so the parts can be set in separate calls. The
// report and the template must both have arrived before viewDidLoad, which dereferences them.
void KXDetailedTaskViewController::setTask(std::shared_ptr<KXPatrolReport> report,
                                           std::shared_ptr<KXTemplateInfo> templateInfo,
                                           std::shared_ptr<KXGroupNode> groupInfo) {
    if (report) report_ = std::move(report);
    if (templateInfo) templateInfo_ = std::move(templateInfo);
    if (groupInfo) groupInfo_ = std::move(groupInfo);
}

// Null is accepted and clears the choice: the handler row goes empty and send() falls back to the
// report's userId. Before viewDidLoad there is no model to reset.
void KXDetailedTaskViewController::setHandlerUserInfo(std::shared_ptr<KXUserInfo> handler) {
    handler_ = std::move(handler);
    if (rows_) static_cast<DetailedTaskRowsModel*>(rows_)->reset();
}

void KXDetailedTaskViewController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("巡查任务"));
    platform::UserDefaults& defaults = context_.settings();
    // The text rows and both buttons read these two keys, so they are seeded before any row is
    // built. Emptying the remark keeps one left by an earlier form from turning up in this task.
    defaults.setString(QLatin1String(kTaskTitleKey), report_->title);
    defaults.setString(QLatin1String(kTaskCommentKey), QLatin1String(""));
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(
        QLatin1String(kUserSelectedNotification),
        [this](const platform::Notification& n) {
            setHandlerUserInfo(n.object.value<std::shared_ptr<KXUserInfo>>());
        },
        this);
    center.addObserver(
        QLatin1String(kTemplatesSelectedNotification),
        [this](const platform::Notification& n) {
            // A notification that carries no template is ignored, unlike the handler's above,
            // where an empty object clears the choice.
            if (auto templ = n.object.value<std::shared_ptr<KXTemplateInfo>>()) {
                templateInfo_ = templ;
                // The types row draws and measures from typesFrame_, so the frame needs the new
                // template before the reset below.
                typesFrame_.setTempInfo(templateInfo_);
                if (rows_) static_cast<DetailedTaskRowsModel*>(rows_)->reset();
            }
        },
        this);
    // The task reply carries no template description: the session's templates have it.
    for (const auto& templ : context_.session().templateList())
        if (templ && templ->templateId == templateInfo_->templateId)
            templateInfo_->comment = templ->comment;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setSectionHeaderHeight(0);
    platform::ImageLoader* images = &context_.images();
    // The factory casts each dequeued cell to the type registered here under its ID, without a
    // check. A changed registration needs the matching cast changed with it.
    table_->registerCell(KXCommonBasicViewCell::ID(),
                         [](const QString&) { return new KXCommonBasicViewCell; });
    table_->registerCell(KXDetailedTaskImageViewCell::ID(), [images](const QString&) {
        return new KXDetailedTaskImageViewCell(*images);
    });
    table_->registerCell(KXDetailedTaskPatrolMenuCell::ID(),
                         [](const QString&) { return new KXDetailedTaskPatrolMenuCell; });
    table_->registerCell(KXDetailedTaskTypesCell::ID(),
                         [](const QString&) { return new KXDetailedTaskTypesCell; });
    table_->registerCell(KXSnapHandlerTableViewCell::ID(),
                         [](const QString&) { return new KXSnapHandlerTableViewCell; });
    // Runs whenever the table needs a cell and reads the members at that moment, so a model reset
    // is enough to show new data. Cells are reused, so each case sets again whatever an earlier
    // row may have left in them.
    table_->setCellFactory(
        [this](platform::TableView& table, const QModelIndex& index) -> platform::TableViewCell* {
            const bool inspector = report_->isLoginUserIsInspectioner;
            platform::UserDefaults* defaults = &context_.settings();
            switch (index.row()) {
                case 0:
                case 2: {
                    const QString key =
                        QLatin1String(index.row() == 0 ? kTaskTitleKey : kTaskCommentKey);
                    auto* cell = static_cast<KXCommonBasicViewCell*>(
                        table.dequeueCell(KXCommonBasicViewCell::ID()));
                    // Rows 0 and 2 share one cell type, so a reused cell may still hold the other
                    // row's callback. It is dropped before the text is filled in; otherwise the
                    // remark could be stored under the title's key.
                    cell->setTextInfo(QString(), nullptr);
                    cell->textField()->setText(defaults->string(key));
                    // The key is captured by value, as the local is gone by the time the user
                    // types. Each edit goes straight to the settings, where the buttons read it.
                    cell->setTextInfo(
                        index.row() == 0 ? QStringLiteral("标题") : QStringLiteral("备注"),
                        [defaults, key](const QString& text) { defaults->setString(key, text); });
                    cell->textField()->setEnabled(inspector);
                    return cell;
                }
                case 1: {
                    auto* cell = static_cast<KXDetailedTaskImageViewCell*>(
                        table.dequeueCell(KXDetailedTaskImageViewCell::ID()));
                    // Drops the connections this cell already has to the screen. Without that, a
                    // reused cell would be connected a second time and one tap would open the
                    // picture twice.
                    cell->disconnect(this);
                    cell->setImagesFrame(imagesFrame_);
                    connect(cell, &KXPictureRow::pictureTapped, this,
                            &KXDetailedTaskViewController::cellDidSelectedImage);
                    return cell;
                }
                case 3: {
                    auto* cell = table.dequeueCell(KXDetailedTaskPatrolMenuCell::ID());
                    // The menu row takes no input here, so mouse events pass through the cell and
                    // its children.
                    cell->setAttribute(Qt::WA_TransparentForMouseEvents, true);
                    return cell;
                }
                case 4: {
                    auto* cell = static_cast<KXDetailedTaskTypesCell*>(
                        table.dequeueCell(KXDetailedTaskTypesCell::ID()));
                    cell->setTypesFrame(typesFrame_);
                    // Set in both directions, since a reused cell keeps the attribute: the
                    // inspector can change the types, others just see them.
                    cell->setAttribute(Qt::WA_TransparentForMouseEvents, !inspector);
                    return cell;
                }
                default: {
                    auto* cell = static_cast<KXSnapHandlerTableViewCell*>(
                        table.dequeueCell(KXSnapHandlerTableViewCell::ID()));
                    cell->disconnect(this);
                    cell->handlerTextField()->setText(handler_ ? handler_->nickName : QString());
                    cell->setAttribute(Qt::WA_TransparentForMouseEvents, !inspector);
                    connect(cell, &KXSnapHandlerTableViewCell::didSelectedView, this,
                            [this] { openHandlerPicker(); });
                    return cell;
                }
            }
        });
    // The row numbers must match the cases of the cell factory above. Rows 1 and 4 take their
    // height from the frames, so those have to be up to date before a reset.
    auto* rows = new DetailedTaskRowsModel(
        [this](int row) -> double {
            switch (row) {
                case 0:
                case 2:
                    return 65;
                case 1:
                    return imagesFrame_.rowHeight();
                case 3:
                    return 44;
                case 4:
                    return typesFrame_.rowHeight();
                default:
                    return 55;
            }
        },
        this);
    rows_ = rows;
    layout->addWidget(table_, 1);

    toolBar_ = new QWidget(this);
    toolBar_->setFixedHeight(44);
    auto* bar = new QHBoxLayout(toolBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    auto* home = new QPushButton(QStringLiteral("首页"), toolBar_);
    home->setFixedWidth(70);
    home->setMinimumHeight(44);
    connect(home, &QPushButton::clicked, this, [this] {
        if (auto* nav = navigationController()) nav->popToIndex(1, true);
    });
    operationOne_ = new QPushButton(toolBar_);
    operationOne_->setMinimumHeight(44);
    operationOne_->setStyleSheet(KXFormSubmission::filledButtonStyle(QColor(53, 121, 194)));
    connect(operationOne_, &QPushButton::clicked, this,
            &KXDetailedTaskViewController::sendBtnPressed);
    operationTwo_ = new QPushButton(toolBar_);
    operationTwo_->setMinimumHeight(44);
    operationTwo_->setStyleSheet(KXFormSubmission::filledButtonStyle(QColor(53, 192, 125)));
    connect(operationTwo_, &QPushButton::clicked, this,
            &KXDetailedTaskViewController::shareBtnPressed);
    bar->addWidget(home);
    bar->addWidget(operationOne_, 1);
    bar->addWidget(operationTwo_, 1);
    layout->addWidget(toolBar_);
    // The bar stays hidden until viewWillAppear knows whether the user is the inspector.
    toolBar_->hide();
    // Once the task went, neither button sends again while the screen leaves.
    submission_ = new KXFormSubmission(this);
    submission_->addControl(operationOne_);
    submission_->addControl(operationTwo_);

    connect(sender_, &KXTaskSend::finished, this, [this](bool ok, const QString& description) {
        // The finished signal brings a result and a description but not which button was pressed;
        // send() left that on the sender as a property, and the success text is made from it.
        const QString title = sender_->property("kxButtonTitle").toString();
        // Every end takes the progress overlay down: success, refusal or failure.
        if (ok) {
            submission_->succeeded();
            const QString text = taskSuccessText(title);
            platform::showSuccess(this, text);
            if (auto* nav = navigationController()) nav->popScreen(true);
            emit sendFinished(true, text);
        } else {
            submission_->failed();
            platform::showError(this, description);
            emit sendFinished(false, description);
        }
    });
}

// Runs on every appearance, so the frames and rows also follow changes made while another screen
// was in front.
void KXDetailedTaskViewController::viewWillAppear(bool) {
    imagesFrame_.setReport(report_);
    typesFrame_.setTempInfo(templateInfo_);
    operationOne_->setText(QStringLiteral("通知整改"));
    operationTwo_->setText(QStringLiteral("完成巡查"));
    toolBar_->setVisible(report_->isLoginUserIsInspectioner);
    // The model is attached at the first appearance, not in viewDidLoad, so the table does not ask
    // for heights before the frames have their data.
    if (!table_->model()) table_->setModel(rows_);
    static_cast<DetailedTaskRowsModel*>(rows_)->reset();
}

// The bar is hidden on leaving and viewWillAppear decides anew whether to show it. The
// notification goes out while this screen is on its way off.
void KXDetailedTaskViewController::viewWillDisappear(bool) {
    if (toolBar_) toolBar_->hide();
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kTaskViewWillAppearNotification));
}

void KXDetailedTaskViewController::sendBtnPressed() {
    if (!submission_->takesPresses()) return;
    const QString title = context_.settings().string(QLatin1String(kTaskTitleKey));
    const QString remark = context_.settings().string(QLatin1String(kTaskCommentKey));
    // The check sees the texts as typed, along with the chosen handler and the types. A failure
    // shows its text in the overlay it asks for, is reported through checkFailed, and nothing is
    // sent.
    if (const auto failure =
            checkRectificationForm(title, remark, handler_.get(), typesFrame_.tempInfo().get())) {
        using Overlay = KXTaskCheckFailure::Overlay;
        if (failure->overlay == Overlay::error)
            platform::showError(this, failure->text);
        else
            platform::showInfo(this, failure->text,
                               failure->overlay == Overlay::blockingInfo
                                   ? platform::ProgressOverlay::Backdrop::Dark
                                   : platform::ProgressOverlay::Backdrop::None);
        emit checkFailed(failure->text);
        return;
    }
    // Asking for rectification is status 2 and sends both texts without surrounding blanks, so "
    // door " goes out as "door".
    send(2, QStringLiteral("通知整改"), title.trimmed(), remark.trimmed());
}

// Closing the patrol is status 1 and does not go through checkRectificationForm. Handler and texts
// may therefore be missing, and send() fills those gaps.
void KXDetailedTaskViewController::shareBtnPressed() {
    if (!submission_->takesPresses()) return;
    send(1, QStringLiteral("完成巡查"), context_.settings().string(QLatin1String(kTaskTitleKey)),
         context_.settings().string(QLatin1String(kTaskCommentKey)));
}

void KXDetailedTaskViewController::send(qint64 status, const QString& buttonTitle,
                                        const QString& title, const QString& remark) {
    // The order matters: begin() is not called while the sender is running, so a refused press
    // does not start a new submission.
    if (sender_->isRunning() || !submission_->begin()) return;
    KXTaskReportFields fields;
    fields.runId = report_->guid;
    fields.reportStatus = status;
    // "完成巡查" before a handler was chosen names the task's inspector, as the list's close does.
    fields.handlerId = handler_ ? handler_->guid : report_->userId;
    // Qt tells a null string from an empty one; a null remark or title is turned into an empty,
    // non-null string before it goes into the fields.
    fields.comment = remark.isNull() ? QLatin1String("") : remark;
    fields.patrolTypeIds =
        typesFrame_.tempInfo() ? selectedPatrolTypeIds(*typesFrame_.tempInfo()) : QString();
    fields.title = title.isNull() ? QLatin1String("") : title;
    platform::showSpinner(this, QStringLiteral("上传图片中..."),
                          platform::ProgressOverlay::Backdrop::Dark);
    // Set before start(), so the property is in place whenever finished arrives.
    sender_->setProperty("kxButtonTitle", buttonTitle);
    sender_->start(fields, report_->imagesArray);
}

void KXDetailedTaskViewController::cellDidSelectedImage(qint64 index) {
    // The index comes from a tap and is checked against the present list: with three pictures 0 to
    // 2 pass, and -1 or 3 is ignored.
    if (index < 0 || index >= report_->imagesArray.size()) return;
    auto* screen = new KXEditAndBowseImageVC(context_);
    screen->setPhoto(report_->imagesArray.at(int(index)));
    screen->setLoginUserIsInspectioner(report_->isLoginUserIsInspectioner);
    // The editor may call back after this screen is gone. The QPointer turns null in that case,
    // and the callback tests it before touching a member.
    QPointer<KXDetailedTaskViewController> self(this);
    const int at = int(index);
    screen->setEditFinishBlock([self, at](std::shared_ptr<KXPhoto> photo) {
        // The list is measured again, because it may have become shorter while the editor was
        // open.
        if (!self || !photo || at >= self->report_->imagesArray.size()) return;
        // Replaces the picture in the report itself, so send() uploads the edited one, and whoever
        // shares this report sees it too. The frame is refreshed before the reset, which reads the
        // row height from it.
        self->report_->imagesArray[at] = photo;
        self->imagesFrame_.setReport(self->report_);
        static_cast<DetailedTaskRowsModel*>(self->rows_)->reset();
    });
    present(new KXLoginNavigationController(screen), true);
}

// The picker is given the group but no callback; a chosen handler reaches this form through the
// kUserSelectedNotification observer set up in viewDidLoad.
void KXDetailedTaskViewController::openHandlerPicker() {
    if (!report_->isLoginUserIsInspectioner) return;
    auto* picker = new KXHandlerListViewController(context_);
    picker->setGroupNode(groupInfo_);
    present(new KXSecondNavController(picker), true);
}

}  // namespace kx::app
