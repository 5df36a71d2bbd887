/*
 * Shows the form for a new group and sends the request that creates it. The form collects a name,
 * a description and two switches; its bar action checks the name and pushes a contact picker, and
 * the picker's choice comes back to didFinishSelectedSources, which sends everything to the chat
 * manager. submission_ guards both steps, so one form does not send a second request while the
 * first is under way or after it has succeeded. The server's answer either closes the form or
 * leaves it open with a hint.
 */
#include "chat/ui/create_group_view_controller.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/vk_alert_view.h"
#include "core/im_chat_manager.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"

namespace kx::app {
namespace {

// The room left of and right of the form.
constexpr int kFormMargin = 10;

QLabel* createGroupLabel(const QString& text, const QRect& frame, int pixels, bool grey,
                         QWidget* parent) {
    auto* label = new platform::Label(text, parent);
    label->setGeometry(frame);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    if (grey) label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

}  // namespace

// The context's chat manager is the default and is held by plain pointer, so setChatManager can
// put another in its place.
CreateGroupViewController::CreateGroupViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      chat_(&context.chatManager()),
      submission_(new KXFormSubmission(this)) {
    setObjectName(QStringLiteral("CreateGroupViewController"));
}

// The second switch changes its meaning with the first: for a public group it says whether people
// may join without approval, for a private one whether members may invite. A private group with
// the switch off gives privateOnlyOwnerInvite.
ImGroupStyle CreateGroupViewController::groupStyleFor(bool isPublic, bool isMemberOn) {
    if (isPublic)
        return isMemberOn ? ImGroupStyle::publicOpenJoin : ImGroupStyle::publicJoinNeedApproval;
    return isMemberOn ? ImGroupStyle::privateMemberCanInvite : ImGroupStyle::privateOnlyOwnerInvite;
}

// Each label starts with the text for an unticked box, because toggled is emitted only on a change
// and nothing else would fill them in at the start. The switches are connected after all the
// labels exist, since the handlers write to them.
void CreateGroupViewController::viewDidLoad() {
    setTitle(chatText(QStringLiteral("title.createGroup")));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, chatSectionGrey());
    setPalette(palette);
    QAction* add = navigationItem()->setRightItem(
        chatText(QStringLiteral("group.create.addOccupant")), [this] { addContacts(); });
    add->setObjectName(QStringLiteral("addOccupant"));

    textField_ = new QLineEdit(this);
    textField_->setPlaceholderText(chatText(QStringLiteral("group.create.inputName")));
    textField_->setClearButtonEnabled(true);
    textField_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: white; border: 0.5px solid lightgrey; border-radius: 3px; "
        "padding-left: 5px; font-size: 15px; }"));
    connect(textField_, &QLineEdit::returnPressed, textField_, &QWidget::clearFocus);

    textView_ = new VKTextView(this);
    textView_->setReturnKeyEndsEditing(true);
    textView_->setPlaceholder(chatText(QStringLiteral("group.create.inputDescribe")));

    auto* panel = new QWidget(this);
    panel_ = panel;
    createGroupLabel(chatText(QStringLiteral("group.create.groupPermission")), QRect(0, 0, 100, 35),
                     14, false, panel);
    typeSwitch_ = new QCheckBox(panel);
    typeSwitch_->setObjectName(QStringLiteral("groupTypeSwitch"));
    typeSwitch_->move(100, 0);
    typeSwitch_->resize(typeSwitch_->sizeHint().width(), 35);
    // QRect::right() is the last column inside the box, so a box 20 wide at x = 100 ends at 119
    // and its label starts at 125.
    typeLabel_ =
        createGroupLabel(chatText(QStringLiteral("group.create.private")),
                         QRect(typeSwitch_->geometry().right() + 6, 0, 100, 35), 12, true, panel);
    memberTitleLabel_ =
        createGroupLabel(chatText(QStringLiteral("group.create.occupantPermissions")),
                         QRect(0, 55, 100, 35), 14, false, panel);
    memberSwitch_ = new QCheckBox(panel);
    memberSwitch_->setObjectName(QStringLiteral("groupMemberSwitch"));
    memberSwitch_->move(100, 55);
    memberSwitch_->resize(memberSwitch_->sizeHint().width(), 35);
    memberLabel_ = createGroupLabel(
        chatText(QStringLiteral("group.create.unallowedOccupantInvite")),
        QRect(memberSwitch_->geometry().right() + 6, 55, 150, 35), 12, true, panel);
    connect(typeSwitch_, &QCheckBox::toggled, this, [this] { groupTypeChange(); });
    connect(memberSwitch_, &QCheckBox::toggled, this, [this] { groupMemberChange(); });
    placeForm();
}

void CreateGroupViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    placeForm();
}

// panel_ is made after the two text fields, so once it is set the others exist as well; an earlier
// resize does nothing. At a width of 375 the form is 375 - 20 = 355 wide. The panel's height of 90
// just holds its two rows, at 0 to 35 and 55 to 90.
void CreateGroupViewController::placeForm() {
    if (!panel_) return;
    // Built before its stack gives it its size: the phone's width until then.
    const int shown = testAttribute(Qt::WA_Resized) && width() > 0
                          ? width()
                          : platform::PhoneWindow::defaultSize.width();
    const int w = std::max(0, shown - 2 * kFormMargin);
    textField_->setGeometry(kFormMargin, 10, w, 40);
    textView_->setGeometry(kFormMargin, 70, w, 80);
    panel_->setGeometry(kFormMargin, 160, w, 90);
}

// Since the second switch means something else after a change of type, it goes back to off.
// isPublic_ has to be set first, because groupMemberChange reads it to choose its texts.
void CreateGroupViewController::groupTypeChange() {
    isPublic_ = typeSwitch_->isChecked();
    {
        // With signals blocked, groupMemberChange runs exactly once, through the call below.
        // Relying on the signal would miss the case where the switch was off already, as
        // setChecked then emits nothing and the labels would keep the old type's texts.
        const QSignalBlocker quiet(memberSwitch_);
        memberSwitch_->setChecked(false);
    }
    groupMemberChange();
    typeLabel_->setText(chatText(isPublic_ ? QStringLiteral("group.create.public")
                                           : QStringLiteral("group.create.private")));
}

void CreateGroupViewController::groupMemberChange() {
    const bool on = memberSwitch_->isChecked();
    if (isPublic_) {
        memberTitleLabel_->setText(
            chatText(QStringLiteral("group.create.occupantJoinPermissions")));
        memberLabel_->setText(chatText(on ? QStringLiteral("group.create.open")
                                          : QStringLiteral("group.create.needApply")));
    } else {
        memberTitleLabel_->setText(chatText(QStringLiteral("group.create.occupantPermissions")));
        memberLabel_->setText(
            chatText(on ? QStringLiteral("group.create.allowedOccupantInvite")
                        : QStringLiteral("group.create.unallowedOccupantInvite")));
    }
    isMemberOn_ = on;
}

// The view is loaded before the text field is read, as the field does not exist until viewDidLoad
// has run. A press made while a request is pending, or after one has succeeded, is dropped.
void CreateGroupViewController::addContacts() {
    if (!submission_->takesPresses()) return;
    loadViewIfNeeded();
    if (textField_->text().isEmpty()) {
        VKAlertView::showAlertWithTitle(chatText(QStringLiteral("prompt")),
                                        chatText(QStringLiteral("group.create.inputName")), {},
                                        chatText(QStringLiteral("ok")), {}, this);
        return;
    }
    textField_->clearFocus();
    textView_->clearFocus();
    auto* picker = new ContactSelectionViewController(context_);
    // The picker may outlive the form, so it holds only a guarded pointer. If the form is gone the
    // callback returns true, which lets the picker close.
    QPointer<CreateGroupViewController> self(this);
    picker->didFinishSelectedSources = [self](const QList<std::shared_ptr<KXUserInfo>>& chosen) {
        return !self || self->didFinishSelectedSources(chosen);
    };
    // With no navigation controller there is nobody to hand the picker to, so it is deleted here.
    if (auto* nav = navigationController())
        nav->pushScreen(picker, true);
    else
        delete picker;
}

// The return value is the picker's cue: true closes it, false leaves it open so the user can
// change the choice.
bool CreateGroupViewController::didFinishSelectedSources(
    const QList<std::shared_ptr<KXUserInfo>>& chosen) {
    // A group is being made, or was: the picker goes and nothing more is made.
    if (!submission_->takesPresses()) return true;
    // The maker takes a place too, so the choice must stay below the limit: were kMaxUsersCount
    // 200, 199 people would pass and 200 would be refused.
    if (chosen.size() >= kMaxUsersCount) {
        VKAlertView::showAlertWithTitle(chatText(QStringLiteral("group.maxUserCount")), QString(),
                                        {}, chatText(QStringLiteral("ok")), {});
        return false;
    }
    // Set before the request goes out, so the state is already right even if the answer comes at
    // once.
    submission_->begin();
    hud_.showHudInView(this, chatText(QStringLiteral("group.create.ongoing")));
    QStringList invitees;
    for (const auto& user : chosen) invitees << user->imUser;
    ImGroupStyleSetting setting;
    setting.groupMaxUsersCount = kMaxUsersCount;
    setting.groupStyle = groupStyleFor(isPublic_, isMemberOn_);
    ImChatManager& chat = *chat_;
    const QString me = chat.loginInfo().value(QStringLiteral("username")).toString();
    const QString name = textField_->text();
    const QString welcome = groupInvitationText(me, name);
    QPointer<CreateGroupViewController> self(this);
    chat.createGroup(
        name, textView_->text(), invitees, welcome, setting,
        [self](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            // An answer without a group counts as a failure even when no error came with it. The
            // form stays open with its contents.
            if (!group || error) {
                self->submission_->failed();
                veskShowHint(self, chatText(QStringLiteral("group.create.fail")));
                return;
            }
            self->submission_->succeeded();
            // The form closes: the list it returns to tells, and keeps the hint to itself.
            platform::NavigationController* nav = self->navigationController();
            // Pops only if the form itself is on top; otherwise the pop would close some other
            // screen that lies above it. nav is fetched beforehand, so the hint below can go to
            // the screen that is on top afterwards without touching the form.
            if (nav && nav->topScreen() == self) nav->popScreen(true);
            veskShowHint(nav ? nav->topScreen() : static_cast<QWidget*>(self),
                         chatText(QStringLiteral("group.create.success")));
        });
    return true;
}

// Keeps only the address, so the manager must outlive the form. A request already sent stays with
// the manager it was sent through.
void CreateGroupViewController::setChatManager(ImChatManager& chat) {
    chat_ = &chat;
}

}  // namespace kx::app
