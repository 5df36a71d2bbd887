/*
 * Runs two account form screens, one that registers a user and one that resets a password by
 * mobile number. Each checks its form locally, sends a web operation, and treats only reply code
 * "1" as success. Two submissions hold back repeated presses: one for the code request, one for
 * the final send. After a code is granted, the countdown greys the code button, and its askable
 * signal reopens the code submission. A successful final send shows its message, emits finished
 * and pops the screen after a delay. viewDidLoad must run before any press handler, since it
 * creates the fields, submissions and countdown the handlers use.
 */
#include "messages/ui/sign_up_controllers.h"

#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <cmath>

#include "core/web_service_client.h"
#include "messages/account_checks.h"
#include "messages/account_operations.h"
#include "messages/account_timing.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"

namespace kx::app {

namespace {

using Backdrop = platform::ProgressOverlay::Backdrop;

// Appends one labelled row, so the order of calls is the order on screen. The layout must already
// be installed on a widget: its parentWidget() becomes the parent, and so the owner, of both the
// label and the edit.
QLineEdit* field(QFormLayout* layout, const QString& label, bool secret = false) {
    auto* edit = new QLineEdit(layout->parentWidget());
    if (secret) edit->setEchoMode(QLineEdit::Password);
    layout->addRow(new platform::Label(label, layout->parentWidget()), edit);
    return edit;
}

// Leaves the message just shown readable for returnDelay before the screen goes. The navigation
// controller is looked up when the timer fires, not when it is set, so a screen destroyed or
// without a controller by then pops nothing.
void popLater(platform::Screen* screen) {
    QPointer<platform::Screen> self(screen);
    QTimer::singleShot(accountTiming().returnDelay, screen, [self] {
        if (self && self->navigationController()) self->navigationController()->popScreen(true);
    });
}

}  // namespace

KXCaptchaCountdown::KXCaptchaCountdown(QPushButton* button, const QString& title, QObject* parent)
    : QObject(parent), button_(button), title_(title) {}

// Begins a fresh run, also when one is under way: stop() removes the old timer first, so two
// timers never tick on the same button. Both end times are fixed here and compared with the clock
// on each tick, so a late tick does not lengthen the wait.
void KXCaptchaCountdown::start() {
    stop();
    button_->setEnabled(false);
    // Cleared for each run, so that askable can be emitted once more.
    askable_ = false;
    const KXAccountTiming& t = accountTiming();
    startTime_ = QDateTime::currentDateTime();
    reenableTime_ = startTime_.addMSecs(t.captchaReenable.count());
    validityEnd_ = startTime_.addMSecs(t.captchaValidity.count());
    timer_ = new QTimer(this);
    timer_->setInterval(t.captchaTick);
    connect(timer_, &QTimer::timeout, this, &KXCaptchaCountdown::updateButtonInfo);
    timer_->start();
    // Shows the remaining time at once instead of leaving the old title until the first tick.
    updateButtonInfo();
}

// Ends the ticks without touching the button. With no timer the delete does nothing, so it may be
// called before start() or twice in a row.
void KXCaptchaCountdown::stop() {
    delete timer_;
    timer_ = nullptr;
}

// Works with two limits. From reenableTime_ on, the button can be pressed while the seconds still
// run; at validityEnd_ the title returns. If these lay 60 and 120 seconds after the start, the
// button at 70 seconds would be enabled and read 有效期(50s).
void KXCaptchaCountdown::updateButtonInfo() {
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 left = now.msecsTo(validityEnd_);
    if (left <= 0) {
        // Past the validity: the button's own title again, usable, and no more ticks.
        stop();
        button_->setText(title_);
        enableButton();
        return;
    }
    // Rounded to the nearest second: 1500 ms left shows 2s, and 400 ms left shows 0s although the
    // validity has not quite ended.
    button_->setText(QStringLiteral("有效期(%1s)").arg(std::lround(double(left) / 1000.0)));
    if (reenableTime_ <= now) enableButton();
}

// Reached on every tick after the re-enable time and again at the end of the validity, so askable_
// lets the signal out only the first time in a run.
void KXCaptchaCountdown::enableButton() {
    button_->setEnabled(true);
    if (askable_) return;
    askable_ = true;
    emit askable();
}

// Call this once the code button has its final text, because the countdown keeps that text as the
// title to restore.
void KXAccountFormScreen::setUpSubmissions(QPushButton* codeButton, QPushButton* sendButton) {
    countdown_ = new KXCaptchaCountdown(codeButton, codeButton->text(), this);
    submission_ = new KXFormSubmission(this);
    submission_->addControl(sendButton);
    // The countdown greys and enables the code button itself.
    codeSubmission_ = new KXFormSubmission(this);
    codeSubmission_->setObjectName(QStringLiteral("kxCaptchaSubmission"));
    // This is what lets a second code be requested: after a success the code submission stays
    // closed until the countdown reports askable.
    connect(countdown_, &KXCaptchaCountdown::askable, codeSubmission_, &KXFormSubmission::reopen);
}

// Pairs each overlay with messageShown carrying the same text, so a listener hears what the user
// sees. Overlays raised directly through platform calls do not pass here and need their own emit.
void KXAccountFormScreen::show(const QString& text, Mark mark, Backdrop backdrop) {
    if (mark == Mark::info)
        platform::showInfo(this, text, backdrop);
    else if (mark == Mark::error)
        platform::showError(this, text, backdrop);
    else
        platform::showSuccess(this, text, backdrop);
    emit messageShown(text);
}

KXRegisterAccountController::KXRegisterAccountController(const KXAppContext& context,
                                                         QWidget* parent)
    : KXAccountFormScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXRegisterAccountController"));
    setTitle(QStringLiteral("注册"));
}

// The layout is installed on the screen before any field is added, since field() takes its parent
// from it.
void KXRegisterAccountController::viewDidLoad() {
    auto* layout = new QFormLayout(this);
    company_ = field(layout, QStringLiteral("企业账号"));
    userName_ = field(layout, QStringLiteral("用户名"));
    phone_ = field(layout, QStringLiteral("手机号"));
    code_ = field(layout, QStringLiteral("验证码"));
    codeButton_ = new QPushButton(QStringLiteral("获取验证码"), this);
    layout->addRow(codeButton_);
    pass_ = field(layout, QStringLiteral("密码"), true);
    ensurePass_ = field(layout, QStringLiteral("确认密码"), true);
    registerButton_ = new QPushButton(QStringLiteral("注册"), this);
    registerButton_->setStyleSheet(QStringLiteral("border-radius: 8px"));
    layout->addRow(registerButton_);
    // "点击注册即表示您同意《服务协议》" with 服务协议 (from index 11) in blue.
    auto* notice = new platform::Label(this);
    notice->setObjectName(QStringLiteral("signUpNotice"));
    platform::setAppMarkup(notice,
                           QStringLiteral("点击注册即表示您同意《<span style=\"color:#3579c1\">"
                                          "服务协议</span>》"));
    layout->addRow(notice);
    setUpSubmissions(codeButton_, registerButton_);
    navigationItem()->setLeftItem(QStringLiteral("返回"), [this] {
        if (navigationController()) navigationController()->popScreen(true);
    });
    connect(codeButton_, &QPushButton::clicked, this, [this] { verficationBtnPressed(); });
    connect(registerButton_, &QPushButton::clicked, this, [this] { registerBtnPressed(); });
}

void KXRegisterAccountController::viewWillDisappear(bool animated) {
    KXAccountFormScreen::viewWillDisappear(animated);
    // The countdown is null if the screen disappears without viewDidLoad having run.
    if (countdown_) countdown_->stop();
}

void KXRegisterAccountController::verficationBtnPressed() {
    // A code request is also refused while the registration itself counts as sent, so the two
    // requests do not compete for the screen's overlay.
    if (!codeSubmission_->takesPresses() || submission_->isSent()) return;
    const QString mobile = phone_->text();
    if (!KXObjectMathes::isMobileNumberValidate(mobile))
        return show(QStringLiteral("手机号不合法"), Mark::info, Backdrop::Gradient);
    // Begun only after the number has passed, so a mistyped number leaves the button open for
    // another try.
    codeSubmission_->begin();
    platform::showSpinner(this, QString(), Backdrop::Gradient);
    // Both handlers go through this guarded pointer: a reply that arrives after the screen was
    // destroyed finds it null and does nothing.
    QPointer<KXRegisterAccountController> self(this);
    context_.web().send(
        requestCaptchaOperation(QStringLiteral(""), mobile), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            if (replyCode(reply, QStringLiteral("RequestMobileCaptcha")) != QLatin1String("1")) {
                self->codeSubmission_->failed();
                return self->show(QStringLiteral("获取信息失败"), Mark::error, Backdrop::None);
            }
            // Asked again only once the countdown allows it.
            self->codeSubmission_->succeeded();
            self->show(QStringLiteral("获取验证码成功"), Mark::success, Backdrop::None);
            // Started on success only; a failed request imposes no wait before the next one.
            self->countdown_->start();
        },
        [self](const QString& description) {
            if (!self) return;
            self->codeSubmission_->failed();
            self->show(description, Mark::error, Backdrop::None);
        });
}

// Reads the fields once into a form that serves both the check and the request, so what is sent is
// exactly what was checked.
void KXRegisterAccountController::registerBtnPressed() {
    if (!submission_->takesPresses()) return;
    KXSignUpForm form;
    form.company = company_->text();
    form.userName = userName_->text();
    form.mobile = phone_->text();
    form.captcha = code_->text();
    form.password = pass_->text();
    form.repeatPassword = ensurePass_->text();
    const QString refusal = signUpRefusal(form);
    // A null string means the form is acceptable; any non-null text is the refusal to show. The
    // backdrop is chosen by comparing that text, so rewording this message in signUpRefusal
    // without changing it here would silently switch its backdrop to Gradient.
    if (!refusal.isNull())
        return show(refusal, Mark::info,
                    refusal == QStringLiteral("新密码不可使用中文字符") ? Backdrop::None
                                                                        : Backdrop::Gradient);
    submission_->begin();
    // The 0.5 is a fixed position: nothing here advances it, and the bar stands until the outcome
    // is shown.
    platform::showProgress(this, QStringLiteral("正在注册账号"), 0.5, Backdrop::Gradient);
    // Emitted by hand because showProgress does not go through show().
    emit messageShown(QStringLiteral("正在注册账号"));
    QPointer<KXRegisterAccountController> self(this);
    context_.web().send(
        registerUserOperation(form.userName, form.company, form.password, form.mobile,
                              form.captcha),
        this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            if (replyCode(reply, QStringLiteral("RegisterUserWithMobile")) != QLatin1String("1")) {
                self->submission_->failed();
                return self->show(QStringLiteral("注册失败"), Mark::error, Backdrop::None);
            }
            // Nothing reopens this submission after a success, so the account is not registered
            // twice while the screen waits to be popped.
            self->submission_->succeeded();
            self->show(QStringLiteral("注册成功"), Mark::success, Backdrop::None);
            emit self->finished();
            popLater(self);
        },
        [self](const QString& description) {
            if (!self) return;
            self->submission_->failed();
            self->show(description, Mark::error, Backdrop::None);
        });
}

KXForgotPassController::KXForgotPassController(const KXAppContext& context, QWidget* parent)
    : KXAccountFormScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXForgotPassController"));
    setTitle(QStringLiteral("找回密码"));
}

// Builds its rows like the registration screen, but adds no left navigation item of its own.
void KXForgotPassController::viewDidLoad() {
    auto* layout = new QFormLayout(this);
    tel_ = field(layout, QStringLiteral("手机号"));
    captcha_ = field(layout, QStringLiteral("验证码"));
    captchaButton_ = new QPushButton(QStringLiteral("获取验证码"), this);
    layout->addRow(captchaButton_);
    pass_ = field(layout, QStringLiteral("新密码"), true);
    ensure_ = field(layout, QStringLiteral("确认密码"), true);
    finishedButton_ = new QPushButton(QStringLiteral("完成"), this);
    finishedButton_->setStyleSheet(QStringLiteral("border-radius: 8px"));
    layout->addRow(finishedButton_);
    setUpSubmissions(captchaButton_, finishedButton_);
    connect(captchaButton_, &QPushButton::clicked, this, [this] { captchaBtnPressed(); });
    connect(finishedButton_, &QPushButton::clicked, this, [this] { finishedBtnPressed(); });
}

void KXForgotPassController::viewWillDisappear(bool animated) {
    KXAccountFormScreen::viewWillDisappear(animated);
    if (countdown_) countdown_->stop();
}

// Follows the same steps as the registration screen's code request, except that a bad number is
// shown as an error without a backdrop.
void KXForgotPassController::captchaBtnPressed() {
    if (!codeSubmission_->takesPresses() || submission_->isSent()) return;
    const QString mobile = tel_->text();
    if (!KXObjectMathes::isMobileNumberValidate(mobile))
        return show(QStringLiteral("输入的手机号不合法"), Mark::error, Backdrop::None);
    codeSubmission_->begin();
    platform::showSpinner(this, QString(), Backdrop::Gradient);
    QPointer<KXForgotPassController> self(this);
    // The number is passed in both arguments here; registration passes it only as the second.
    context_.web().send(
        requestCaptchaOperation(mobile, mobile), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            if (replyCode(reply, QStringLiteral("RequestMobileCaptcha")) != QLatin1String("1")) {
                self->codeSubmission_->failed();
                return self->show(QStringLiteral("获取验证码失败"), Mark::error, Backdrop::None);
            }
            // Asked again only once the countdown allows it.
            self->codeSubmission_->succeeded();
            self->show(QStringLiteral("获取验证码成功"), Mark::success, Backdrop::None);
            self->countdown_->start();
        },
        [self](const QString& description) {
            if (!self) return;
            self->codeSubmission_->failed();
            self->show(description, Mark::error, Backdrop::None);
        });
}

// Sends the reset only when resetRefusal returns a null string. The Dark backdrop of the progress
// is kept for the reply's message, good or bad, while a transport failure is shown without one.
void KXForgotPassController::finishedBtnPressed() {
    if (!submission_->takesPresses()) return;
    KXResetForm form;
    form.mobile = tel_->text();
    form.captcha = captcha_->text();
    form.password = pass_->text();
    form.repeatPassword = ensure_->text();
    const QString refusal = resetRefusal(form);
    if (!refusal.isNull()) return show(refusal, Mark::info, Backdrop::Gradient);
    submission_->begin();
    platform::showProgress(this, QStringLiteral("正在验证"), 0.5, Backdrop::Dark);
    emit messageShown(QStringLiteral("正在验证"));
    QPointer<KXForgotPassController> self(this);
    context_.web().send(
        resetPasswordOperation(form.mobile, form.password, form.captcha), this,
        [self](const KXReplyDocument& reply) {
            if (!self) return;
            if (replyCode(reply, QStringLiteral("ResetPasswordByMobile")) != QLatin1String("1")) {
                self->submission_->failed();
                return self->show(QStringLiteral("找回密码失败"), Mark::error, Backdrop::Dark);
            }
            self->submission_->succeeded();
            self->show(QStringLiteral("找回密码成功"), Mark::success, Backdrop::Dark);
            emit self->finished();
            popLater(self);
        },
        [self](const QString& description) {
            if (!self) return;
            self->submission_->failed();
            self->show(description, Mark::error, Backdrop::None);
        });
}

}  // namespace kx::app
