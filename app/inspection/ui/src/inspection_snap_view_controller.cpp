/*
 * Runs the form that turns live-view snapshots into a patrol report or a share. Results from other
 * screens arrive as notifications (a picture, a template, a handler); each changes a member and
 * calls reloadTable, which resizes the fixed rows and has the cell factory fill them from those
 * members. Title and remark live in the settings store, written by the text fields and read back
 * when a button is pressed. Send and share each check the form first, then run a fresh
 * KXSnapshotReportSender whose signals decide the notice and, after a sent report, the way back.
 */
#include "inspection/ui/inspection_snap_view_controller.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "core/request_failure.h"
#include "core/service_keys.h"
#include "core/sign_in_flow.h"
#include "core/snapshot_files.h"
#include "core/ui/navigation_controllers.h"
#include "inspection/inspection_events.h"
#include "inspection/inspection_log.h"
#include "inspection/snapshot_report_sender.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/form_rows.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "platform/date_formatter.h"
#include "platform/dispatch.h"
#include "platform/http_client.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/outside_services.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"
#include "platform/table_view.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// File-local, so showNotice takes its overlay as a plain int; a new value here needs its own case
// there, since anything unlisted is shown as a success.
enum SnapNotice { snapNoticeError, snapNoticeInfo, snapNoticeSuccess };

// How long the success overlay shows before the screen leaves.
constexpr std::chrono::milliseconds kSnapLeaveDelay{500};

}  // namespace

// The model carries no content: it has rowCount rows whose only data is the height reloadTable
// writes, while the cells are filled from the screen's members.
KXInspectionSnapViewController::KXInspectionSnapViewController(const KXAppContext& context,
                                                               QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      model_(new QStandardItemModel(rowCount, 1, this)) {
    setHidesBottomBarWhenPushed(true);
}

KXInspectionSnapViewController::~KXInspectionSnapViewController() {
    // The bus callbacks capture this, so they are withdrawn before the members they change go
    // away.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The table is a child widget, deleted by Qt only after this class's members are destroyed.
    // Taking its model away here keeps it from asking for rows meanwhile. The pointer is null if
    // the view was never loaded.
    if (table_) table_->setModel(nullptr);
}

// Reads the settings store rather than the text field, because the field sits in a reusable cell
// and may not exist. The cell's edit callback keeps the store up to date.
QString KXInspectionSnapViewController::titleText() const {
    return context_.settings().string(QLatin1String(kSnapTitleKey));
}

QString KXInspectionSnapViewController::remarkText() const {
    return context_.settings().string(QLatin1String(kSnapCommentKey));
}

void KXInspectionSnapViewController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("巡查抓拍"));
    // What the opener handed over as properties (the storyboard's way).
    const QVariant store = property("groupInfo");
    // A group set directly on the screen wins over the one handed over as a property.
    if (store.canConvert<std::shared_ptr<KXGroupNode>>() && !groupInfo_)
        groupInfo_ = store.value<std::shared_ptr<KXGroupNode>>();
    if (property("imageCount").isValid()) imageCount_ = property("imageCount").toLongLong();

    // Must follow the group lookup, since the default title is built from the group's name. Both
    // texts outlive the screen in the store, so each opening overwrites the title and removes the
    // remark; otherwise the last report's words would show up in the new one.
    setTeportDefaultTitle();
    context_.settings().remove(QLatin1String(kSnapCommentKey));

    auto& bus = platform::NotificationCenter::defaultCenter();
    bus.addObserver(
        QLatin1String(kSnapImageWriteSucceedNotification),
        [this](const platform::Notification& n) {
            // The notification's object is the local path of the written picture, and its user
            // info holds the device it came from. A missing device arrives as a null pointer,
            // which updateImage accepts.
            updateImage(n.object.toString(), n.userInfo.value(QLatin1String(kSnapDeviceInfoKey))
                                                 .value<std::shared_ptr<KXDeviceInfo>>());
        },
        this);
    bus.addObserver(
        QLatin1String(kTemplatesSelectedNotification),
        [this](const platform::Notification& n) {
            getTemplatesInfo(n.object.value<std::shared_ptr<KXTemplateInfo>>());
        },
        this);
    bus.addObserver(
        QLatin1String(kUserSelectedNotification),
        [this](const platform::Notification& n) {
            getUserInfo(n.object.value<std::shared_ptr<KXUserInfo>>());
        },
        this);

    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(table_, 1);
    platform::ImageLoader* images = &context_.images();
    table_->registerCell(KXCommonBasicViewCell::ID(),
                         [](const QString&) { return new KXCommonBasicViewCell; });
    table_->registerCell(KXSnapImagesCell::ID(),
                         [images](const QString&) { return new KXSnapImagesCell(*images); });
    table_->registerCell(KXDetailedTaskPatrolMenuCell::ID(),
                         [](const QString&) { return new KXDetailedTaskPatrolMenuCell; });
    table_->registerCell(KXSnapTemplateTypesViewCell::ID(),
                         [](const QString&) { return new KXSnapTemplateTypesViewCell; });
    table_->registerCell(KXSnapHandlerTableViewCell::ID(),
                         [](const QString&) { return new KXSnapHandlerTableViewCell; });
    QPointer<KXInspectionSnapViewController> self(this);
    // Cells are reused, so each branch sets everything its row shows instead of relying on what
    // the cell held before. The factory is held by the table, hence the guarded pointer to the
    // screen.
    table_->setCellFactory([self](platform::TableView& table,
                                  const QModelIndex& index) -> platform::TableViewCell* {
        if (!self) return table.dequeueCell(KXCommonBasicViewCell::ID());
        platform::UserDefaults& settings = self->context_.settings();
        switch (index.row()) {
            case titleRow:
            case remarkRow: {
                auto* cell = static_cast<KXCommonBasicViewCell*>(
                    table.dequeueCell(KXCommonBasicViewCell::ID()));
                const bool title = index.row() == titleRow;
                const QString key = QLatin1String(title ? kSnapTitleKey : kSnapCommentKey);
                // The title and remark rows share one cell class, so a reused cell may still hold
                // the other row's callback. It is emptied before the text is set and the right one
                // is given afterwards; in another order, filling the cell could store the title
                // under the remark's key or the reverse.
                cell->setTextInfo(QString(), {});
                cell->textField()->setText(settings.string(key));
                cell->textField()->setEnabled(true);
                // The callback keeps a reference to the settings and its own copy of the key, so
                // it stays correct whatever row is built next.
                cell->setTextInfo(
                    title ? QStringLiteral("标题") : QStringLiteral("备注"),
                    [&settings, key](const QString& text) { settings.setString(key, text); });
                return cell;
            }
            case picturesRow: {
                auto* cell =
                    static_cast<KXSnapImagesCell*>(table.dequeueCell(KXSnapImagesCell::ID()));
                cell->setImageFrame(self->imageFrame_);
                // This line runs at every reload, often for the same cell. Without
                // Qt::UniqueConnection one tap would open several editors. The flag works with
                // member function pointers only, so a lambda can't take the slot's place here.
                connect(cell, &KXPictureRow::pictureTapped, self.data(),
                        &KXInspectionSnapViewController::pictureTapped, Qt::UniqueConnection);
                return cell;
            }
            case templateMenuRow:
                return table.dequeueCell(KXDetailedTaskPatrolMenuCell::ID());
            case itemsRow: {
                auto* cell = static_cast<KXSnapTemplateTypesViewCell*>(
                    table.dequeueCell(KXSnapTemplateTypesViewCell::ID()));
                cell->setTypesFrame(self->typesFrame_);
                return cell;
            }
            // The handler row. The field is cleared when no handler is chosen, because a reused
            // cell could still show an earlier name.
            default: {
                auto* cell = static_cast<KXSnapHandlerTableViewCell*>(
                    table.dequeueCell(KXSnapHandlerTableViewCell::ID()));
                if (self->handlerUserInfo_)
                    cell->showHandler(*self->handlerUserInfo_);
                else
                    cell->handlerTextField()->clear();
                connect(cell, &KXSnapHandlerTableViewCell::didSelectedView, self.data(),
                        &KXInspectionSnapViewController::openHandlerPicker, Qt::UniqueConnection);
                return cell;
            }
        }
    });
    table_->setModel(model_);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        // Only the template menu row answers a tap on the row itself; the picture and handler rows
        // report taps through their cells' own signals.
        if (index.row() == templateMenuRow) (void)performSegue(QStringLiteral("templatesPush"));
    });

    // Needs the screen's layout and the table to be in place, as the bar is appended below the
    // table. The template request goes last, so its answer finds a complete screen to refresh.
    buildToolBar();
    imageFrame_.setImagesArray(photos_);
    reloadTable();
    getTemplateList();
}

void KXInspectionSnapViewController::setTeportDefaultTitle() {
    // Without a group the title is made from an empty name and the current time.
    context_.settings().setString(
        QLatin1String(kSnapTitleKey),
        snapshotDefaultTitle(groupInfo_ ? groupInfo_->groupName : QString(), platform::now()));
}

void KXInspectionSnapViewController::getTemplateList() {
    // The sign-in chain's template request, run alone; the list is fetched again at every
    // opening, so no item starts ticked. A failed fetch leaves no template.
    templateFlow_ = new KXSignInFlow(context_, this);
    QPointer<KXInspectionSnapViewController> self(this);
    connect(templateFlow_, &KXSignInFlow::templatesLoaded, this,
            [self](const QList<std::shared_ptr<KXTemplateInfo>>& templates) {
                if (!self) return;
                // An empty list leaves a blank template object rather than null, and typesFrame_
                // untouched, so the items row keeps height 0 if no template was set before. With a
                // filled list, the first template is preselected until the user picks another.
                self->templateInfo_ = std::make_shared<KXTemplateInfo>();
                if (!templates.isEmpty()) {
                    self->templateInfo_ = templates.first();
                    self->typesFrame_.setTempInfo(self->templateInfo_);
                }
                self->reloadTable();
                // Emitted after the reload, so a listener finds the rows already showing the new
                // template.
                emit self->templatesLoaded();
            });
    // A failed fetch says nothing, unless the certificate was refused or the reply cannot be
    // read (the templates held stay either way).
    connect(templateFlow_, &KXSignInFlow::templatesFailed, this,
            [this](const QString& description) {
                if (isSaidWhereverMet(description)) platform::showError(this, description);
            });
    templateFlow_->reloadTemplates();
}

void KXInspectionSnapViewController::buildToolBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("snapToolBar"));
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    homeButton_ = new QPushButton(bar);
    homeButton_->setObjectName(QStringLiteral("homeButton"));
    homeButton_->setFixedSize(70, 44);
    homeButton_->setFlat(true);
    auto* homeLayout = new QVBoxLayout(homeButton_);
    homeLayout->setContentsMargins(0, 2, 0, 0);
    homeLayout->setSpacing(0);
    auto* homeIcon = new platform::Label(QStringLiteral("⌂"), homeButton_);
    homeIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    homeIcon->setFixedHeight(21);
    auto* homeText = new platform::Label(QStringLiteral("首页"), homeButton_);
    homeText->setAlignment(Qt::AlignCenter);
    homeText->setFixedHeight(15);
    homeText->setStyleSheet(QStringLiteral("font-size: 10px; color: #555555;"));
    homeLayout->addWidget(homeIcon);
    homeLayout->addStretch(1);
    homeLayout->addWidget(homeText);
    operationOneButton_ = new QPushButton(QStringLiteral("发送"), bar);
    operationOneButton_->setFixedHeight(44);
    operationOneButton_->setStyleSheet(KXFormSubmission::filledButtonStyle(QColor(53, 121, 194)));
    operationTwoButton_ = new QPushButton(QStringLiteral("分享"), bar);
    operationTwoButton_->setFixedHeight(44);
    operationTwoButton_->setStyleSheet(KXFormSubmission::filledButtonStyle(QColor(53, 192, 125)));
    row->addWidget(homeButton_);
    row->addWidget(operationOneButton_, 1);
    row->addWidget(operationTwoButton_, 1);
    // The cast relies on viewDidLoad having installed a QVBoxLayout; giving the screen another
    // kind of layout means changing this line too.
    static_cast<QVBoxLayout*>(layout())->addWidget(bar);
    connect(homeButton_, &QPushButton::clicked, this, [this] { homePageBtnPressed(); });
    connect(operationOneButton_, &QPushButton::clicked, this, [this] { sendBtnPressed(); });
    connect(operationTwoButton_, &QPushButton::clicked, this, [this] { shareBtnPressed(); });
    // Once the report went, the screen sends and shares nothing more while it leaves.
    submission_ = new KXFormSubmission(this);
    submission_->addControl(operationOneButton_);
    submission_->addControl(operationTwoButton_);
}

void KXInspectionSnapViewController::viewWillAppear(bool) {
    reloadTable();
}

void KXInspectionSnapViewController::reloadTable() {
    // The heights stand in row order: title, pictures, remark, template menu, template items,
    // handler. Moving a row constant means moving its height here as well. Without a template the
    // items row gets 0 and takes no space.
    const double heights[rowCount] = {
        65, imageFrame_.rowHeight(), 65, 44, typesFrame_.tempInfo() ? typesFrame_.rowHeight() : 0,
        55};
    // Heights are whole numbers in the model and are rounded up, so a computed 80.2 becomes 81 and
    // the row's content isn't cut. They are written before reloadData so that the table lays out
    // with the new values.
    for (int r = 0; r < rowCount; ++r)
        model_->setData(model_->index(r, 0), int(std::ceil(heights[r])),
                        platform::TableRole::RowHeight);
    // The observers are registered before the table is created, so a reload may come while there
    // is none yet; the heights are then simply stored.
    if (table_) table_->reloadData();
}

void KXInspectionSnapViewController::updateImage(const QString& path,
                                                 std::shared_ptr<KXDeviceInfo> device) {
    // An empty path adds neither picture nor device.
    if (path.isEmpty()) return;
    // devicesList_ and photos_ grow together: entry n of one belongs to entry n of the other. A
    // null device is kept as a placeholder, because skipping it would shift later pictures to the
    // wrong camera.
    devicesList_.append(std::move(device));
    photos_.append(KXPhoto::photoWithURL(QUrl::fromLocalFile(path)));
    imageFrame_.setImagesArray(photos_);
    reloadTable();
}

// The chosen template goes to two places: templateInfo_ is what the send reads, typesFrame_ is
// what the items row draws. They share one object, so both see the same item flags.
void KXInspectionSnapViewController::getTemplatesInfo(std::shared_ptr<KXTemplateInfo> info) {
    templateInfo_ = std::move(info);
    typesFrame_.setTempInfo(templateInfo_);
    reloadTable();
}

void KXInspectionSnapViewController::getUserInfo(std::shared_ptr<KXUserInfo> handler) {
    handlerUserInfo_ = std::move(handler);
    reloadTable();
}

void KXInspectionSnapViewController::openHandlerPicker() {
    (void)performSegue(QStringLiteral("handlerPresent"));
}

// Gives the picker the group before it is shown. The destination must still belong to the segue at
// this point, since the scene's custom step releases it into a navigation stack.
void KXInspectionSnapViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier == QLatin1String("handlerPresent"))
        if (auto* picker = qobject_cast<KXHandlerListViewController*>(segue.destination()))
            picker->setGroupNode(groupInfo_);
}

void KXInspectionSnapViewController::pictureTapped(qint64 index) {
    const auto pictures = imageFrame_.imagesArray();
    // A tap outside the picture list, such as index 3 with three pictures, does nothing.
    if (index < 0 || index >= pictures.size()) return;
    auto* editor = new KXEditAndBowseImageVC(context_);
    editor->setPhoto(pictures.at(index));
    editor->setLoginUserIsInspectioner(true);
    QPointer<KXInspectionSnapViewController> self(this);
    // The block runs when the editor is done, by which time the screen may be gone or the list
    // changed. So it checks the screen, takes the list anew and tests the index again. Setting the
    // list also updates the frame before the rows are resized.
    editor->setEditFinishBlock([self, index](std::shared_ptr<KXPhoto> photo) {
        if (!self) return;
        auto list = self->imageFrame_.imagesArray();
        if (index < list.size()) list[index] = std::move(photo);
        self->imageFrame_.setImagesArray(list);
        self->reloadTable();
    });
    present(new KXLoginNavigationController(editor), true);
}

// Emits noticeShown after every overlay, whichever kind it is, so listeners learn the text without
// looking at the overlay.
void KXInspectionSnapViewController::showNotice(int overlay, const QString& text) {
    switch (overlay) {
        case snapNoticeError:
            platform::showError(this, text);
            break;
        case snapNoticeInfo:
            platform::showInfo(this, text, platform::ProgressOverlay::Backdrop::Dark);
            break;
        default:
            platform::showSuccess(this, text);
            break;
    }
    emit noticeShown(text);
}

// Each run gets its own sender, so the handlers a caller connects belong to that run alone;
// reusing one would let a share's handlers answer a later send. Callers make sure the old sender
// isn't running before they come here.
KXSnapshotReportSender* KXInspectionSnapViewController::makeSender() {
    if (sender_) sender_->deleteLater();
    sender_ = new KXSnapshotReportSender(context_.http(), context_.web(), this);
    // The cast avoids integer division: 1 of 4 gives 0.25, not 0. With a total of 0 the bar is
    // shown full instead of dividing by zero.
    connect(sender_, &KXSnapshotReportSender::uploadProgress, this, [this](int done, int total) {
        platform::showProgress(this, QStringLiteral("正在上传图片"),
                               total > 0 ? double(done) / total : 1.0);
    });
    return sender_;
}

void KXInspectionSnapViewController::sendBtnPressed() {
    // Two separate locks: submission_ covers a report being sent or already sent, and isRunning
    // also covers an upload started by the share button, which doesn't go through submission_.
    if (!submission_->takesPresses() || (sender_ && sender_->isRunning())) return;
    // The lines below use templateInfo_ and handlerUserInfo_ without testing them, so they lean on
    // this check turning away a form that lacks either.
    const KXSnapshotCheck check = checkSnapshotSend(titleText(), remarkText(), templateInfo_,
                                                    handlerUserInfo_, photos_.size());
    if (!check.passed()) {
        showNotice(
            check.overlay == KXSnapshotCheck::Overlay::info ? snapNoticeInfo : snapNoticeError,
            check.text);
        return;
    }
    // The items the user ticked, in the template's order.
    QStringList ids;
    for (const auto& item : templateInfo_->patrolTypes)
        if (item && item->isSelected) ids.append(item->typeId);
    // Texts are trimmed here and not in the store, so the fields keep what the user typed. Ticked
    // items with ids 12 and 15 become "12,15". Without a group the shop id is 0.
    KXPatrolReportRequest request;
    request.shopId = groupInfo_ ? groupInfo_->groupId : 0;
    request.title = trimmedFormText(titleText());
    request.comment = trimmedFormText(remarkText());
    request.patrolTypeIds = ids.join(QLatin1Char(','));
    request.handlerId = handlerUserInfo_->guid;
    request.templateId = templateInfo_->templateId;
    QStringList cameras;
    // One entry for each snapshot, in the order taken; an unknown device gives an empty string so
    // that the positions still match photos_.
    for (const auto& device : devicesList_) cameras.append(device ? device->guid : QString());

    // From here every outcome has to call failed or succeeded on the submission, or the buttons
    // would stay locked. A new outcome signal needs the same treatment.
    submission_->begin();
    platform::showProgress(this, QStringLiteral("正在上传巡查报告"), 0.1);
    KXSnapshotReportSender* sender = makeSender();
    connect(sender, &KXSnapshotReportSender::reportStarted, this,
            [this] { platform::showProgress(this, QStringLiteral("正在上传巡查报告"), 0.5); });
    connect(sender, &KXSnapshotReportSender::nothingStored, this,
            [this, sender](const QStringList&) {
                // Reached when no picture could be stored, in which case the report itself isn't
                // sent and the user can press again.
                submission_->failed();
                showNotice(snapNoticeError,
                           failureText(sender->uploadRefusal(),
                                       QStringLiteral("图片上传失败，巡查报告未发送")));
            });
    connect(sender, &KXSnapshotReportSender::reportRefused, this, [this] {
        submission_->failed();
        showNotice(snapNoticeError, QStringLiteral("添加巡店报告失败"));
    });
    connect(sender, &KXSnapshotReportSender::reportFailed, this,
            [this](const QString& description) {
                submission_->failed();
                showNotice(snapNoticeError, description);
            });
    // A report counts as sent even if some pictures didn't make it; their file names are then
    // added to the success text.
    connect(sender, &KXSnapshotReportSender::reportSent, this,
            [this](const QStringList& failedFiles) {
                submission_->succeeded();
                QString text = QStringLiteral("添加巡店报告成功");
                if (!failedFiles.isEmpty()) {
                    const QString missing =
                        QStringLiteral("未上传的图片：%1").arg(snapshotFileNames(failedFiles));
                    text += QStringLiteral("，") + missing;
                    // Said again for as long as the screen stays; its notice holds it too.
                    platform::showHint(this, missing);
                }
                showNotice(snapNoticeSuccess, text);
                emit reportSent();
                // The wait lets the success overlay be read. The call is tied to this screen, and
                // the submission stays in its succeeded state, so no second report can start
                // during the delay.
                platform::callAfter(kSnapLeaveDelay, this, [this] { popToBeforeController(); });
            });
    // Started only after all the signals are connected, so that an early answer isn't lost.
    sender->sendReport(photos_, cameras, request);
}

void KXInspectionSnapViewController::shareBtnPressed() {
    // Sharing doesn't call begin on the submission. While the upload runs, the isRunning test in
    // both handlers keeps further presses out, and afterwards the form can be shared again or
    // sent.
    if (!submission_->takesPresses() || (sender_ && sender_->isRunning())) return;
    const KXSnapshotCheck check = checkSnapshotShare(titleText(), photos_.size());
    if (!check.passed()) {
        showNotice(
            check.overlay == KXSnapshotCheck::Overlay::info ? snapNoticeInfo : snapNoticeError,
            check.text);
        return;
    }
    platform::showProgress(this, QStringLiteral("正在上传图片"), 0.1);
    KXSnapshotReportSender* sender = makeSender();
    connect(sender, &KXSnapshotReportSender::uploadedForShare, this,
            [this, sender](const QList<KXImageInfo>& stored, const QStringList& failedFiles) {
                // The progress overlay goes first, so it doesn't stay over the share sheet or a
                // notice.
                platform::ProgressOverlay::dismiss(this);
                // The server is not the service: nothing is shared of what it may hold.
                if (!sender->uploadRefusal().isNull())
                    return showNotice(snapNoticeError, sender->uploadRefusal());
                if (!failedFiles.isEmpty())
                    platform::showHint(
                        this,
                        QStringLiteral("未上传的图片：%1").arg(snapshotFileNames(failedFiles)));
                share(stored);
            });
    sender->uploadForShare(photos_);
}

void KXInspectionSnapViewController::share(const QList<KXImageInfo>& stored) {
    // Only the first stored picture serves as the preview, read from its local file. With nothing
    // stored an empty image is passed.
    const QImage picture = stored.isEmpty() ? QImage() : QImage(stored.first().localName);
    const QString address = snapshotShareAddress(stored, context_.web().settings());
    const KXServiceKeys& keys = serviceKeys();
    // The handler carries the address to be shared, so it has to be set again before each sheet is
    // presented.
    platform::share::setMessagingHandler(keys.messagingAppId, keys.messagingAppSecret, address);
    QPointer<KXInspectionSnapViewController> self(this);
    platform::share::presentShareSheet(
        keys.analyticsAppKey, trimmedFormText(titleText()), picture,
        {QStringLiteral("wxsession"), QStringLiteral("wxtimeline")}, [self](int code) {
            // The answer may come after the screen has closed, so it is logged before the guard.
            // Success and failure bring a notice; any other code shows nothing but is still passed
            // on through shareAnswered.
            qCInfo(kxInspectionLog) << "share result" << code;
            if (!self) return;
            if (code == platform::share::kShareSucceeded)
                self->showNotice(snapNoticeSuccess, QStringLiteral("分享成功"));
            else if (code == platform::share::kShareFailed)
                self->showNotice(snapNoticeError, QStringLiteral("分享失败"));
            emit self->shareAnswered(code);
        });
}

void KXInspectionSnapViewController::homePageBtnPressed() {
    (void)performSegue(QStringLiteral("inspectionPop"));
}

// Goes back a single screen, to whichever one pushed this form, unlike the home button, which goes
// to a fixed place in the stack. Without a navigation controller the screen stays.
void KXInspectionSnapViewController::popToBeforeController() {
    if (platform::NavigationController* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
