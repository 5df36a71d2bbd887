/*
 * Builds two account forms, one that changes a single profile field and one that changes the
 * password, and sends what they hold to the service. Both follow the same path: a press is
 * checked, the submission object is marked as begun, the request goes out, and the answer marks it
 * succeeded or failed before the user is told. The profile form validates before it begins, while
 * the password form begins first, because the stored password it checks against arrives
 * asynchronously. Success hands the new profile values to listeners and pops one screen, or clears
 * the stored password and returns to the root screen.
 */
#include "messages/ui/account_edit_controllers.h"

#include <QFormLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/sign_in_store.h"
#include "core/web_service_client.h"
#include "messages/account_checks.h"
#include "messages/account_operations.h"
#include "messages/account_timing.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"

namespace kx::app {

namespace {
constexpr auto kDark = platform::ProgressOverlay::Backdrop::Dark;
}

KXEditPersonInfoViewController::KXEditPersonInfoViewController(const KXAppContext& context,
                                                               QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), submission_(new KXFormSubmission(this)) {
    setObjectName(QStringLiteral("KXEditPersonInfoViewController"));
    setTitle(QStringLiteral("修改信息"));
}

void KXEditPersonInfoViewController::viewDidLoad() {
    auto* layout = new QVBoxLayout(this);
    editTextField_ = new QLineEdit(this);
    submitButton_ = new QPushButton(QStringLiteral("提交"), this);
    submitButton_->setStyleSheet(QStringLiteral("border-radius: 8px"));
    layout->addWidget(editTextField_);
    layout->addWidget(submitButton_);
    layout->addStretch(1);
    connect(submitButton_, &QPushButton::clicked, this, [this] { submitEditInfo(); });
    submission_->addControl(submitButton_);
    // Without a record the field stays empty. An edit type that is neither nick name nor
    // department is treated as the position, here and in submitEditInfo().
    if (userInfo_)
        editTextField_->setText(editType_ == kEditNickName     ? userInfo_->nickName
                                : editType_ == kEditDepartment ? userInfo_->department
                                                               : userInfo_->position);
}

void KXEditPersonInfoViewController::show(const QString& text, bool success) {
    if (success)
        platform::showSuccess(this, text, kDark);
    else
        platform::showError(this, text, kDark);
    emit messageShown(text);
}

void KXEditPersonInfoViewController::submitEditInfo() {
    // This only asks whether a press counts; begin() comes after the checks, so a refused text
    // leaves the form ready for the next press.
    if (!submission_->takesPresses()) return;
    const QString text = editTextField_->text();
    // A null string means the text is accepted. The test is isNull(), so an empty but non-null
    // string would still count as a refusal.
    const QString refusal = profileFieldRefusal(editType_, text);
    if (!refusal.isNull()) return show(refusal, false);
    // Stands in when no record was set, so the reference below is always valid; the two fields not
    // being edited are then sent empty.
    const KXUserInfo empty;
    const KXUserInfo& u = userInfo_ ? *userInfo_ : empty;
    // The request carries all three fields, so the two that were not edited are sent back from the
    // record. Editing the department to "Sales", for instance, sends the old nick name, "Sales"
    // and the old position.
    QString nick = u.nickName, department = u.department, position = u.position;
    if (editType_ == kEditNickName)
        nick = text;
    else if (editType_ == kEditDepartment)
        department = text;
    else
        position = text;
    const QString progress = editType_ == kEditNickName ? QStringLiteral("正在修改名称")
                                                        : QStringLiteral("正在修改所属部门");
    submission_->begin();
    platform::showSpinner(this, progress, kDark);
    emit messageShown(progress);
    // The answer comes later, when the screen may be gone; both callbacks test this pointer before
    // touching it.
    QPointer<KXEditPersonInfoViewController> self(this);
    context_.web().send(
        updateProfileOperation(context_.session().credentials(), nick, department, position,
                               QStringLiteral("")),
        this,
        [self, nick, department, position](const KXReplyDocument& reply) {
            if (!self) return;
            // A reply that arrives can still be a refusal: any code but "1" gets the fixed failure
            // text, while a failed request shows its own description.
            if (replyCode(reply, QStringLiteral("UpdateProfile")) != QLatin1String("1")) {
                self->submission_->failed();
                return self->show(QStringLiteral("修改信息失败"), false);
            }
            self->submission_->succeeded();
            self->show(QStringLiteral("修改信息成功"), true);
            // Carries the values captured at the press, not what the field holds now, and goes out
            // before the screen is popped.
            emit self->profileChanged(nick, department, position);
            if (auto* nav = self->navigationController()) nav->popScreen(true);
        },
        [self](const QString& description) {
            if (!self) return;
            self->submission_->failed();
            self->show(description, false);
        });
}

KXPasswordModifyController::KXPasswordModifyController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context), submission_(new KXFormSubmission(this)) {
    setObjectName(QStringLiteral("KXPasswordModifyController"));
    setTitle(QStringLiteral("修改密码"));
}

void KXPasswordModifyController::viewDidLoad() {
    auto* layout = new QFormLayout(this);
    oldPass_ = new QLineEdit(this);
    newPass_ = new QLineEdit(this);
    ensurePass_ = new QLineEdit(this);
    for (QLineEdit* field : {oldPass_, newPass_, ensurePass_})
        field->setEchoMode(QLineEdit::Password);
    modifyButton_ = new QPushButton(QStringLiteral("确认修改"), this);
    modifyButton_->setStyleSheet(QStringLiteral("border-radius: 8px"));
    layout->addRow(new platform::Label(QStringLiteral("原始密码"), this), oldPass_);
    layout->addRow(new platform::Label(QStringLiteral("新密码"), this), newPass_);
    layout->addRow(new platform::Label(QStringLiteral("确认密码"), this), ensurePass_);
    layout->addRow(modifyButton_);
    connect(modifyButton_, &QPushButton::clicked, this, [this] { modifyBtnPressed(); });
    submission_->addControl(modifyButton_);
}

// 0 info, 1 error, 2 success (blocking).
void KXPasswordModifyController::show(const QString& text, int kind) {
    // Any kind other than 0 and 1 ends in the success branch.
    if (kind == 0)
        platform::showInfo(this, text);
    else if (kind == 1)
        platform::showError(this, text);
    else
        platform::showSuccess(this, text, kDark);
    emit messageShown(text);
}

void KXPasswordModifyController::modifyBtnPressed() {
    // Read before the store is asked, so typing while it answers changes neither what is checked
    // nor what is sent.
    const QString oldText = oldPass_->text();
    const QString newText = newPass_->text();
    const QString repeat = ensurePass_->text();
    // One change per press: from the press (the secure store answers later) until its outcome,
    // another press does nothing, and after a change none does.
    if (!submission_->begin()) return;
    // The stored password lives in the secure store: it is read for each press.
    QPointer<KXPasswordModifyController> self(this);
    KXSignInStore(context_.settings())
        .readForm([self, oldText, newText, repeat](const KXSignInForm& form) {
            if (!self) return;
            const QString refusal = passwordChangeRefusal(oldText, form.password, newText, repeat);
            // The submission has already begun here, so a refusal must end it with failed() before
            // the message shows.
            if (!refusal.isNull()) {
                self->submission_->failed();
                // The mark is chosen by comparing the text: only the wrong old password shows as
                // an error, other refusals as information. The literal must stay identical to the
                // one passwordChangeRefusal() returns.
                return self->show(refusal, refusal == QStringLiteral("原始密码错误") ? 1 : 0);
            }
            platform::showProgress(self, QStringLiteral("正在修改密码"), 0.3, kDark);
            emit self->messageShown(QStringLiteral("正在修改密码"));
            // The sign-in name joins user and company, so "li" and "acme" give "li@acme". The old
            // password sent is the stored one, not the typed one.
            self->modifyPassword(form.userName + QLatin1Char('@') + form.companyAccount,
                                 form.password, repeat);
        });
}

void KXPasswordModifyController::modifyPassword(const QString& signInName, const QString& stored,
                                                const QString& newPass) {
    QPointer<KXPasswordModifyController> self(this);
    context_.web().send(
        modifyPasswordOperation(signInName, stored, newPass), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            // Only the exact text "true" counts as changed.
            if (modifyPasswordResult(reply) != QLatin1String("true")) {
                self->submission_->failed();
                return self->show(QStringLiteral("修改密码失败"), 1);
            }
            // Changed: the screen goes back to sign-in and sends nothing more.
            self->submission_->succeeded();
            self->show(QStringLiteral("修改密码成功"), 2);
            // The old password goes from the secure store; the user signs in with the new one.
            KXSignInStore(self->context_.settings()).clearAtSignOut([self](bool) {
                if (!self) return;
                // With the screen as context object, Qt drops the timer call if the screen is
                // destroyed first, so the lambda needs no check of its own.
                QTimer::singleShot(accountTiming().returnDelay, self,
                                   [self] { self->popToTabBarController(); });
            });
        },
        [self](const QString& description) {
            // The stored password is left as it was on this path.
            if (!self) return;
            self->submission_->failed();
            self->show(description, 1);
        });
}

void KXPasswordModifyController::popToTabBarController() {
    // Without a navigation controller nothing happens, not even the signal. The signal goes out
    // before the pop, while this screen is still on the stack.
    if (auto* nav = navigationController()) {
        emit returnedToSignIn();
        nav->popToRoot(true);
    }
}

}  // namespace kx::app
