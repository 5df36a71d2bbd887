/*
 * Shows the form for a new store and sends it. The area comes from a modal list that answers by
 * notification, the icon from the camera or the photo library, and the rest from text fields. A
 * press on the add button checks the form, locks it through submission_, encodes the icon in the
 * background and then sends the request. Success reloads the store tree and closes the screen
 * after a short delay; a failure leaves the form open.
 */
#include "video/ui/add_store_controller.h"

#include <QFormLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/image_picker.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "video/store_handoff.h"
#include "video/ui/store_group_list_controller.h"
#include "video/ui/tree_reload_notice.h"

namespace kx::app {

KXAddStoreController::KXAddStoreController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXAddStoreController"));
}

void KXAddStoreController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("添加门店"));
    // The node set beforehand comes first, then the property, then the session's tree. It is what
    // the area list will show, not the chosen area, which stays in selectedGroupInfo_.
    if (!groupNode_) groupNode_ = property("groupNode").value<std::shared_ptr<KXGroupNode>>();
    if (!groupNode_) groupNode_ = context_.session().groupNode();

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    areaTextField_ = new QLineEdit(this);
    areaTextField_->setObjectName(QStringLiteral("areaTextField"));
    // The area cannot be typed. A click is caught by the event filter and opens the list, and
    // updateStoreInfo writes the name, so the text matches the stored node.
    areaTextField_->setReadOnly(true);
    areaTextField_->setPlaceholderText(QStringLiteral("请选择区域"));
    areaTextField_->installEventFilter(this);
    form->addRow(new platform::Label(QStringLiteral("所属区域"), this), areaTextField_);
    // The order is fixed by addBtnPressed, which reads the fields by index: index 4, for example,
    // is the address here and form.address there. A new or moved row has to be changed in both
    // places, along with the loop's limit.
    const char* const labels[] = {"门店编号", "门店名称", "门店类型", "联系电话",
                                  "地址",     "营业时间", "门店面积"};
    for (int i = 0; i < 7; ++i) {
        fields_[i] = new QLineEdit(this);
        form->addRow(new platform::Label(QString::fromUtf8(labels[i]), this), fields_[i]);
    }
    shopIconImageView_ = new platform::Label(QStringLiteral("点击添加门店图标"), this);
    shopIconImageView_->setObjectName(QStringLiteral("shopIconImageView"));
    shopIconImageView_->setFixedSize(80, 80);
    shopIconImageView_->setAlignment(Qt::AlignCenter);
    shopIconImageView_->setWordWrap(true);
    // The picked photo is scaled to the fixed 80 by 80 square, whatever its own size.
    shopIconImageView_->setScaledContents(true);
    shopIconImageView_->setStyleSheet(
        QStringLiteral("background: rgb(234, 234, 234); color: grey;"));
    shopIconImageView_->installEventFilter(this);
    form->addRow(new platform::Label(QStringLiteral("门店图标"), this), shopIconImageView_);
    layout->addLayout(form);
    addButton_ = new QPushButton(QStringLiteral("添加"), this);
    addButton_->setObjectName(QStringLiteral("addButton"));
    addButton_->setFixedHeight(40);
    addButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(53, 151, 194); color: white; border-radius: 8px; }"
        "QPushButton:disabled { background: rgb(172, 200, 214); color: rgb(238, 238, 238); }"));
    connect(addButton_, &QPushButton::clicked, this, [this] { addBtnPressed(); });
    submission_ = new KXFormSubmission(this);
    submission_->addControl(addButton_);
    layout->addWidget(addButton_);
    layout->addStretch();

    // The list does not call this screen directly; the chosen node comes as the notification's
    // object. An object of another type converts to a null pointer, which updateStoreInfo ignores.
    platform::NotificationCenter::defaultCenter().addObserver(
        KXStoreGroupListController::kAddStoresInfoNotification,
        [this](const platform::Notification& note) {
            updateStoreInfo(note.object.value<std::shared_ptr<KXGroupNode>>());
        },
        this);

    request_ = new KXAddShopRequest(context_.web(), this);
    connect(request_, &KXAddShopRequest::added, this, [this] {
        // The store exists now: the form takes no further press while it stays under the
        // overlay, so a double click against a quick reply does not add it twice.
        submission_->succeeded();
        show(QStringLiteral("添加门店成功"), false);
        reloadStoreTree(context_.session(), context_.web(), failedReloadShownOn(this));
        // Waits 1.5 seconds so that the message can be read. The comparison with the top screen
        // keeps it from popping another screen if the user has moved on meanwhile.
        platform::callAfter(std::chrono::milliseconds(1500), this, [this] {
            if (auto* nav = navigationController(); nav && nav->topScreen() == this)
                nav->popScreen(true);
        });
    });
    // A refusal brings no text of its own, so a fixed one is shown; the failed signal below
    // carries its description.
    connect(request_, &KXAddShopRequest::refused, this, [this] {
        submission_->failed();
        show(QStringLiteral("添加门店失败"), true);
    });
    connect(request_, &KXAddShopRequest::failed, this, [this](const QString& description) {
        submission_->failed();
        show(description, true);
    });
}

// Opens the area list or the icon menu on mouse release, but not once the form is sent, so neither
// can change under a running request. submission_ is tested for null because viewDidLoad installs
// the filter before making it. The event still goes to the base class, so the widgets handle it as
// usual.
bool KXAddStoreController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && submission_ && !submission_->isSent()) {
        if (watched == areaTextField_) performSegue(QStringLiteral("storesGroupModal"), this);
        if (watched == shopIconImageView_) imageTouch();
    }
    return KXAnalyticsScreen::eventFilter(watched, event);
}

void KXAddStoreController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    if (segue.identifier != QLatin1String("storesGroupModal")) return;
    if (auto* picker = qobject_cast<KXStoreGroupListController*>(segue.destination()))
        picker->setGroupNode(groupNode_);
}

// A null area leaves the former choice as it was. Node and shown name change together.
void KXAddStoreController::updateStoreInfo(std::shared_ptr<KXGroupNode> area) {
    if (!area) return;
    selectedGroupInfo_ = std::move(area);
    areaTextField_->setText(selectedGroupInfo_->groupName);
}

void KXAddStoreController::imageTouch() {
    platform::showActionSheet(
        QString(), QStringLiteral("取消"), QString(),
        {QStringLiteral("拍照"), QStringLiteral("从手机相册选择")},
        [this](int index) {
            // Index 0 is the camera and 1 the photo library; a higher index picks neither and ends
            // here.
            if (index > 1) return;
            // The picker is made on first use and kept, so only its source is set anew each time.
            if (!imagePickerController_) {
                imagePickerController_ = new platform::ImagePicker(this);
                imagePickerController_->setAllowsEditing(true);
            }
            imagePickerController_->setSourceType(index == 0 ? platform::ImageSource::camera
                                                             : platform::ImageSource::photoLibrary);
            // The user may take long to pick, and the screen may be gone by then; the guarded
            // pointer is null in that case and the photo is dropped.
            QPointer<KXAddStoreController> self(this);
            imagePickerController_->present(
                window(), [self](std::optional<platform::PickedMedia> media) {
                    if (!self || !media) return;
                    // The edited picture goes before the original. If both are null, the earlier
                    // icon stays.
                    const QImage image = media->edited.isNull() ? media->original : media->edited;
                    if (!image.isNull()) self->setIconImage(image);
                });
        },
        this);
}

void KXAddStoreController::setIconImage(const QImage& image) {
    iconImage_ = image;
    // The old text belongs to the previous photo; a new one is made when the form is sent.
    encodedImageStr_.clear();
    shopIconImageView_->setPixmap(QPixmap::fromImage(image));
}

void KXAddStoreController::addBtnPressed() {
    // The spinner lets touches through: a press while the store is being added, or after it
    // was added, sends nothing.
    if (!submission_->takesPresses()) return;
    KXAddShopForm form;
    // Null until an area has been picked.
    form.area = selectedGroupInfo_;
    form.shopNo = fields_[0]->text();
    form.name = fields_[1]->text();
    form.shopType = fields_[2]->text();
    form.phone = fields_[3]->text();
    form.address = fields_[4]->text();
    form.openTime = fields_[5]->text();
    form.floorArea = fields_[6]->text();
    // The icon is checked last, as a text; its text is made once the press is taken.
    form.imageFile = iconImage_.isNull() ? QString() : QStringLiteral("icon");
    // The word "icon" only stands for a picture being present during this check. The encoded text
    // replaces it before the request is sent.
    const QString error = addShopFormError(form);
    if (!error.isEmpty()) return show(error, true);
    // Comes after the check, so a faulty form is not locked, and before the encoding, so a second
    // press during the encoding is turned away above.
    submission_->begin();
    platform::showSpinner(this, QStringLiteral("正在添加门店"),
                          platform::ProgressOverlay::Backdrop::None);
    // The photo is encoded (JPEG, Base64) off the GUI thread; the request goes once it is. The
    // session's credentials: the password lives there (and in the secure store), never in the
    // plain settings.
    platform::dispatchToGlobalThenMain(
        this, [icon = iconImage_] { return encodeShopIcon(icon); },
        [this, form](const QString& text) mutable {
            // The form is this callback's own copy, so text typed after the press does not get
            // into the request.
            encodedImageStr_ = text;
            form.imageFile = text;
            request_->send(form, context_.session().credentials());
        });
}

// Every message also goes out through messageShown, whether it is an error or not.
void KXAddStoreController::show(const QString& text, bool error) {
    if (error)
        platform::showError(this, text);
    else
        platform::showSuccess(this, text);
    emit messageShown(text);
}

}  // namespace kx::app
