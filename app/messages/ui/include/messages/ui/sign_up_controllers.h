#pragma once
// Sign-up `KXRegisterAccountController` and password reset `KXForgotPassController`, reached
// from the sign-in screen before any session exists. Both ask for an SMS code
// ("RequestMobileCaptcha"), count its validity down on the code button (usable again after
// 120 s while the 600 s keep counting), check their form in order and send
// "RegisterUserWithMobile" or "ResetPasswordByMobile"; on success they go back to sign-in. Each
// request goes once per press until its answer; the form sends nothing once it succeeded, and
// the code is asked for again only when the countdown allows it (KXFormSubmission).
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "platform/progress_overlay.h"

namespace kx::app {

// The code button's countdown: disabled at the start, titled "有效期(<n>s)" with the seconds left
// of the validity, enabled again once the re-ask window has passed. A new start replaces a
// running countdown; past the validity the button gets its own title back and the timer stops.
class KXCaptchaCountdown : public QObject {
    Q_OBJECT
public:
    KXCaptchaCountdown(QPushButton* button, const QString& title, QObject* parent);
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    void updateButtonInfo();

signals:
    // The code may be asked for again: the button was enabled again.
    void askable();

private:
    void enableButton();

    QPushButton* button_;
    QString title_;
    QTimer* timer_ = nullptr;
    QDateTime startTime_;
    QDateTime reenableTime_;
    QDateTime validityEnd_;
    bool askable_ = true;
};

class KXAccountFormScreen : public KXAnalyticsScreen {
    Q_OBJECT
public:
    using KXAnalyticsScreen::KXAnalyticsScreen;

signals:
    void messageShown(const QString& text);
    // Just before the screen goes back to sign-in after a success.
    void finished();

protected:
    enum class Mark { info, error, success };
    void show(const QString& text, Mark mark, platform::ProgressOverlay::Backdrop backdrop);
    // The countdown on `codeButton` (titled as it is now), and what keeps both requests to one
    // per press: `submission_` for the form, `codeSubmission_` for the code.
    void setUpSubmissions(QPushButton* codeButton, QPushButton* sendButton);

    KXCaptchaCountdown* countdown_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
    KXFormSubmission* codeSubmission_ = nullptr;
};

class KXRegisterAccountController : public KXAccountFormScreen {
    Q_OBJECT
public:
    explicit KXRegisterAccountController(const KXAppContext& context, QWidget* parent = nullptr);
    QLineEdit* companyTextField() const { return company_; }
    QLineEdit* userNameTextField() const { return userName_; }
    QLineEdit* phoneTextField() const { return phone_; }
    QLineEdit* codeTextField() const { return code_; }
    QLineEdit* passTextField() const { return pass_; }
    QLineEdit* ensurePassTextField() const { return ensurePass_; }
    QPushButton* verificationCodeButton() const { return codeButton_; }
    QPushButton* registerButton() const { return registerButton_; }
    KXCaptchaCountdown* countdown() const { return countdown_; }
    void verficationBtnPressed();
    void registerBtnPressed();

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    KXAppContext context_;
    QLineEdit* company_ = nullptr;
    QLineEdit* userName_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QLineEdit* ensurePass_ = nullptr;
    QPushButton* codeButton_ = nullptr;
    QPushButton* registerButton_ = nullptr;
};

class KXForgotPassController : public KXAccountFormScreen {
    Q_OBJECT
public:
    explicit KXForgotPassController(const KXAppContext& context, QWidget* parent = nullptr);
    QLineEdit* telTextField() const { return tel_; }
    QLineEdit* captchaTextField() const { return captcha_; }
    QLineEdit* passTextField() const { return pass_; }
    QLineEdit* ensureTextField() const { return ensure_; }
    QPushButton* captchaButton() const { return captchaButton_; }
    QPushButton* finishedButton() const { return finishedButton_; }
    KXCaptchaCountdown* countdown() const { return countdown_; }
    void captchaBtnPressed();
    void finishedBtnPressed();

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    KXAppContext context_;
    QLineEdit* tel_ = nullptr;
    QLineEdit* captcha_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QLineEdit* ensure_ = nullptr;
    QPushButton* captchaButton_ = nullptr;
    QPushButton* finishedButton_ = nullptr;
};

}  // namespace kx::app
