/*
 * Shows one person's record as five rows and reacts to taps on them according to pushType_. With
 * value 1 only the phone row acts, and it dials. With 0 the page belongs to the signed-in user: it
 * fetches the record at each appearance, uploads a picked photo and opens the editor. Both the
 * fetch and the editor's profileChanged signal replace userInfo_ and the session's user, then
 * refill the rows. pickerImage_ and changedSinceFetched_ bridge the time between a local change
 * and the next successful fetch.
 */
#include "messages/ui/person_info_view_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/bootstrap_replies.h"
#include "core/request_failure.h"
#include "core/web_service_client.h"
#include "messages/account_checks.h"
#include "messages/account_operations.h"
#include "messages/messages_log.h"
#include "messages/ui/account_edit_controllers.h"
#include "platform/alert_controller.h"
#include "platform/avatar_view.h"
#include "platform/dispatch.h"
#include "platform/image_loader.h"
#include "platform/image_picker.h"
#include "platform/label.h"
#include "platform/openers.h"
#include "platform/picture_encoder.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"

namespace kx::app {

namespace {

// Makes a plain QWidget tappable without subclassing it: installed as an event filter, it calls
// the stored function when a mouse button is released. Its parent is the row it watches, so both
// are destroyed together.
class RowTap : public QObject {
public:
    RowTap(QObject* parent, std::function<void()> tapped)
        : QObject(parent), tapped_(std::move(tapped)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) tapped_();
        // False lets the event go on to the row, so the filter observes without consuming.
        return false;
    }

private:
    std::function<void()> tapped_;
};

}  // namespace

KXPersonInfoViewController::KXPersonInfoViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXPersonInfoViewController"));
    setTitle(QStringLiteral("个人信息"));
}

// May be called before the view exists. The rows are then not built yet and reloadRows would index
// empty lists, so the record is only stored; viewDidLoad ends with reloadRows and shows it.
void KXPersonInfoViewController::setUserInfo(std::shared_ptr<KXUserInfo> user) {
    userInfo_ = std::move(user);
    if (isViewLoaded()) reloadRows();
}

// Builds the row widgets once. titles_, values_ and indicators_ are appended in step, so one row
// number addresses the same line in all three, and reloadRows and didSelectRow rely on that
// numbering.
void KXPersonInfoViewController::viewDidLoad() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // Created ahead of the loop because row 0 puts it into its layout.
    headImageView_ = new platform::AvatarView(this);
    headImageView_->setFixedSize(40, 40);
    for (int row = 0; row < 5; ++row) {
        auto* line = new QWidget(this);
        line->setFixedHeight(55);
        line->setAutoFillBackground(true);
        auto* h = new QHBoxLayout(line);
        auto* title = new platform::Label(line);
        title->setStyleSheet(QStringLiteral("color: #444444"));
        auto* value = platform::elidingLabel(line);
        value->setStyleSheet(QStringLiteral("color: #999999"));
        auto* indicator = new platform::Label(QStringLiteral("›"), line);
        h->addWidget(title);
        h->addStretch(1);
        if (row == 0) h->addWidget(headImageView_);
        h->addWidget(value);
        h->addWidget(indicator);
        titles_ << title;
        values_ << value;
        indicators_ << indicator;
        // The row number is captured by value, so each filter keeps its own after the loop has
        // moved on.
        line->installEventFilter(new RowTap(line, [this, row] { didSelectRow(row); }));
        layout->addWidget(line);
    }
    layout->addStretch(1);
    imagePickerController_ = new platform::ImagePicker(this);
    imagePickerController_->setAllowsEditing(true);
    // Read once, here: pushType_ has to be set before the view loads for the password button to
    // match the page.
    if (pushType_ == 0)
        navigationItem()->setRightItem(QStringLiteral("修改密码"), [this] {
            performSegue(QStringLiteral("passwordModifyPush"));
        });
    reloadRows();
}

void KXPersonInfoViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    // Another person's page keeps the record it was handed through setUserInfo; only the own page
    // asks the service.
    if (pushType_ == 0) getUserInfo();
}

QString KXPersonInfoViewController::rowTitle(int row) const {
    // value() yields a null pointer for a row outside the list, so an unknown row, or a call
    // before the view loads, gives an empty string instead of an invalid index.
    return titles_.value(row) ? titles_[row]->text() : QString();
}

QString KXPersonInfoViewController::rowValue(int row) const {
    return values_.value(row) ? values_[row]->text() : QString();
}

bool KXPersonInfoViewController::rowHasIndicator(int row) const {
    // isHidden() reports the flag set in reloadRows, whereas isVisible() would also be false while
    // the page itself is not on screen.
    return indicators_.value(row) && !indicators_[row]->isHidden();
}

// Fills the existing widgets from userInfo_ and may run any number of times after viewDidLoad. The
// order of titles and values must match the row numbers used in didSelectRow.
void KXPersonInfoViewController::reloadRows() {
    static const char* const titles[] = {"头像", "姓名", "电话", "所属部门", "职位"};
    // Stands in for a missing record, so the rows show empty values and need no null checks.
    const KXUserInfo empty;
    const KXUserInfo& u = userInfo_ ? *userInfo_ : empty;
    const QString values[] = {QString(), u.nickName, u.mobile, u.department, u.position};
    for (int row = 0; row < 5; ++row) {
        // On a contact's page row 2 is titled as a call action, since tapping it dials; the number
        // still appears as its value.
        titles_[row]->setText(row == 2 && pushType_ == 1 ? QStringLiteral("拨打电话")
                                                         : QString::fromUtf8(titles[row]));
        values_[row]->setText(values[row]);
        // The own page: rows 1 to 4 show the indicator (the avatar row shows the picture).
        indicators_[row]->setHidden(pushType_ != 0 || row == 0);
    }
    const QImage placeholder(QStringLiteral(":/me_head_default.png"));
    headImageView_->setPlaceholder(placeholder);
    // A picture just picked wins over the record's avatar, so refilling the rows during the upload
    // does not bring the old one back. getUserInfo clears it once a new record is there.
    if (!pickerImage_.isNull()) return headImageView_->setImage(pickerImage_);
    if (u.avatar.isEmpty()) return headImageView_->setImage(QImage());
    // The load may finish after the page is gone, hence the guarded pointer. A null image leaves
    // the view as it is.
    QPointer<platform::AvatarView> view(headImageView_);
    context_.images().load(QUrl(u.avatar), platform::pictureLimits(platform::PictureUse::avatar),
                           {}, [view](const QImage& image, const QString&) {
                               if (view && !image.isNull()) view->setImage(image);
                           });
}

void KXPersonInfoViewController::didSelectRow(int row) {
    if (pushType_ == 1) {
        if (row != 2 || !userInfo_ || userInfo_->mobile.isEmpty()) return;
        // Only digits with an optional "+": the number comes from the server.
        const QString number = dialableNumber(userInfo_->mobile);
        // A null result means no dialable number could be made from the record's text; the tap is
        // then logged and otherwise ignored.
        if (number.isNull()) {
            qCWarning(kxMessagesLog) << "a contact's phone number that cannot be dialled";
            return;
        }
        platform::openTelephone(number);
        return;
    }
    if (row == 0) {
        auto* sheet = new platform::AlertController(QString(), QString(),
                                                    platform::AlertController::Style::ActionSheet);
        sheet->addAction(QStringLiteral("拍照"), platform::AlertController::ActionStyle::Default,
                         [this] { actionSheetClicked(0); });
        sheet->addAction(QStringLiteral("从手机相册选择"),
                         platform::AlertController::ActionStyle::Default,
                         [this] { actionSheetClicked(1); });
        sheet->addAction(QStringLiteral("取消"), platform::AlertController::ActionStyle::Cancel,
                         [this] { actionSheetClicked(2); });
        present(sheet, true);
        return;
    }
    // The phone number is not editable from this page, so the tap ends here.
    if (row == 2) return;
    // Stored before the segue because prepareForSegue passes it on. At this point it is 1, 3 or 4:
    // name, department or position. Tapping the department row, for example, opens the editor with
    // editType 3.
    editType_ = row;
    performSegue(QStringLiteral("editPersonPush"));
}

void KXPersonInfoViewController::actionSheetClicked(int index) {
    // Index 2, the cancel action, ends here.
    if (index != 0 && index != 1) return;
    imagePickerController_->setSourceType(index == 0 ? platform::ImageSource::camera
                                                     : platform::ImageSource::photoLibrary);
    QPointer<KXPersonInfoViewController> self(this);
    imagePickerController_->present(window(), [self](std::optional<platform::PickedMedia> media) {
        if (!self || !media) return;
        // The cropped version is preferred; the original is used when the picker delivered no
        // edited picture.
        const QImage picture = media->edited.isNull() ? media->original : media->edited;
        if (!picture.isNull()) self->setPickedAvatar(picture);
    });
}

// Shows the photo at once and uploads it afterwards. The worker's lambda holds its own QImage,
// which shares the pixels through an atomic reference count, so the GUI thread can go on using
// pickerImage_.
void KXPersonInfoViewController::setPickedAvatar(const QImage& image) {
    pickerImage_ = image;
    headImageView_->setImage(image);
    // The photo is encoded (JPEG at 0.5, then Base64) off the GUI thread; "UpdateProfile" goes
    // once it is.
    platform::dispatchToGlobalThenMain(
        this, [image] { return base64WithLineBreaks(platform::encodePicture(image, "JPG", 50)); },
        [this](const QString& imageFile) { updateAvatar(imageFile); });
}

// The update request takes name, department and position together with the picture, so the current
// record's values are sent along with it.
void KXPersonInfoViewController::updateAvatar(const QString& imageFile) {
    const KXUserInfo empty;
    const KXUserInfo& u = userInfo_ ? *userInfo_ : empty;
    QPointer<KXPersonInfoViewController> self(this);
    context_.web().send(
        updateProfileOperation(context_.session().credentials(), u.nickName, u.department,
                               u.position, imageFile),
        this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            if (replyCode(reply, QStringLiteral("UpdateProfile")) == QLatin1String("1")) {
                platform::showSuccess(self, QStringLiteral("修改个人头像成功"));
                emit self->messageShown(QStringLiteral("修改个人头像成功"));
                // Set before the fetch starts, so that if the fetch fails, reloadFailed tells the
                // user that the profile was changed but not reloaded.
                self->changedSinceFetched_ = true;
                self->getUserInfo();
            } else {
                platform::showError(self, QStringLiteral("修改个人头像失败"));
                emit self->messageShown(QStringLiteral("修改个人头像失败"));
            }
        },
        [self](const QString& description) {
            if (!self) return;
            platform::showError(self, description);
            emit self->messageShown(description);
        });
}

void KXPersonInfoViewController::getUserInfo() {
    QPointer<KXPersonInfoViewController> self(this);
    context_.web().send(
        getUserInfoOperation(context_.session().credentials()), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            auto user = readUserInfo(reply);
            // A reply without a record, or with one that names no account, keeps the record
            // (and the session's user) as they are; the module list of the sign-in is kept on
            // the new record.
            if (!user) return self->reloadFailed(unreadableReplyText());
            // The fetched record replaces the session's user, so the fields taken over from the
            // previous one have to be copied first; after setUserInfo below they would be lost.
            const auto old = self->context_.session().userInfo();
            user->licenseModules = {};
            if (old) {
                user->licenseModules = old->licenseModules;
                user->isStoreContact = old->isStoreContact;
                user->firstLetter = old->firstLetter;
            }
            // Cleared before reloadRows, which would otherwise keep showing the local photo
            // instead of the avatar the service now names.
            self->pickerImage_ = QImage();
            self->changedSinceFetched_ = false;
            self->userInfo_ = user;
            self->context_.session().setUserInfo(user);
            self->reloadRows();
            emit self->userInfoReloaded();
        },
        [self](const QString& description) {
            if (self) self->reloadFailed(description);
        });
}

void KXPersonInfoViewController::takeChange(const QString& nickName, const QString& department,
                                            const QString& position) {
    // The service holds these now: the page and the session's user show them (a new record, as
    // a reload makes one), before the reload brings the rest.
    auto changed =
        userInfo_ ? std::make_shared<KXUserInfo>(*userInfo_) : std::make_shared<KXUserInfo>();
    changed->nickName = nickName;
    changed->department = department;
    changed->position = position;
    userInfo_ = changed;
    if (pushType_ == 0) context_.session().setUserInfo(changed);
    changedSinceFetched_ = true;
    if (isViewLoaded()) reloadRows();
}

// Decides whether a failed fetch is worth a message. After an unfetched change it always is, with
// a fixed text; otherwise only descriptions that isSaidWhereverMet accepts are shown, and the rest
// are just logged.
void KXPersonInfoViewController::reloadFailed(const QString& description) {
    qCInfo(kxMessagesLog) << "profile not reloaded:" << description;
    // After a change the service took, the record was not fetched again: said so, as the
    // change was said to be made.
    QString text;
    if (changedSinceFetched_)
        text = QString::fromUtf8(kProfileReloadFailedText);
    else if (isSaidWhereverMet(description))
        text = description;
    if (text.isNull()) return;
    platform::showError(this, text);
    emit messageShown(text);
}

void KXPersonInfoViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* destination = segue.destination();
    // Other segues, such as the one to the password screen, need no data from here.
    if (!destination || segue.identifier != QLatin1String("editPersonPush")) return;
    destination->setProperty("editType", editType_);
    // Passes the shared pointer, not a copy of the record. Edits come back through profileChanged,
    // and takeChange then builds a new record.
    destination->setProperty("userInfo", QVariant::fromValue(userInfo_));
    if (auto* editor = qobject_cast<KXEditPersonInfoViewController*>(destination))
        connect(editor, &KXEditPersonInfoViewController::profileChanged, this,
                &KXPersonInfoViewController::takeChange);
}

}  // namespace kx::app
