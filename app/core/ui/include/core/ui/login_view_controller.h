#pragma once
// The sign-in screen: a picture banner over the form (company account, user name, password), the
// sign-in button, and the sign-up and forgotten-password buttons ("registerPush", "forgotPush").
// Loading it asks the web service for the start pictures ("GetAppSettings") and, when that
// answers and the last start ended signed in, signs in by itself with the remembered form. The
// press checks the form, shows the blocking progress overlay and runs the sign-in flow
// (`KXSignInFlow`), which ends with the chosen home pushed on this screen's navigation stack.
// One sign-in runs at a time, and none once a home has been opened from here (until the screen
// shows again).
//
// While a field has the focus a keyboard bar under the form offers previous, next and done:
// previous is off on the company field, next on the password field.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include "core/app_context.h"
#include "core/bootstrap_replies.h"
#include "core/ui/analytics_screen.h"
#include "platform/picture_banner.h"

namespace kx::app {

class KXAppImageSettings;
class KXSignInFlow;

class KXLoginViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXLoginViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXLoginViewController() override;

    // The form's widgets, for tests.
    QLineEdit* companyTextField() const { return companyTextField_; }
    QLineEdit* userNameTextField() const { return userNameTextField_; }
    QLineEdit* userPassTextField() const { return userPassTextField_; }
    QPushButton* loginButton() const { return loginButton_; }
    QPushButton* registerButton() const { return registerButton_; }
    QPushButton* forgotButton() const { return forgotButton_; }
    QWidget* keyboardBar() const { return keyboardBar_; }
    QToolButton* previousButton() const { return previousButton_; }
    QToolButton* nextButton() const { return nextButton_; }
    QToolButton* doneButton() const { return doneButton_; }
    platform::PictureBanner* scrollView() const { return scrollView_; }

    // The banner's pictures: the files in the start-picture folder, or the shipped picture
    // (named ":login_ad_pic_1@2x") in first place. The files are read off the GUI thread, with
    // their declared sizes checked, once the view loads (`bannerFilled`).
    QStringList pageImages() const { return pageImages_; }

    // Checks the form and signs in (also the automatic sign-in); nothing while a sign-in runs or
    // after a home was opened.
    void loginBtnPressed();
    void startLogin(const QString& companyAccount, const QString& userName,
                    const QString& password);
    bool isSigningIn() const;
    void getAppImageSettings();
    // The full home: "homePagePush".
    void homePagePush();
    void registerAccountBtnPressed();
    void forgotPassBtnPressed();
    // The keyboard bar.
    void previousAction();
    void nextAction();
    void doneAction();

signals:
    // The blocking progress overlay's fraction, each time it is set.
    void progressChanged(double fraction);
    // A failure text was shown.
    void failureShown(const QString& text);
    // "GetAppSettings" answered (and the automatic sign-in, if due, has started).
    void appSettingsAnswered();
    // "GetAppSettings" failed: no pictures, no automatic sign-in.
    void appSettingsFailed();
    // The form was filled from what was remembered.
    void formFilled();
    // The banner's stored pictures were read (pageImages holds them).
    void bannerFilled();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showProgress(double fraction);
    void showFailure(const QString& text, bool blocking);
    void openHome(KXHome home);
    void fillBanner();
    void buildKeyboardBar();
    void editField(QLineEdit* field);

    KXAppContext context_;
    QPointer<KXSignInFlow> flow_;
    QPointer<KXAppImageSettings> appSettings_;
    QStringList pageImages_;
    QPointer<QLineEdit> companyTextField_;
    QPointer<QLineEdit> userNameTextField_;
    QPointer<QLineEdit> userPassTextField_;
    QPointer<QPushButton> loginButton_;
    QPointer<QPushButton> registerButton_;
    QPointer<QPushButton> forgotButton_;
    QPointer<QWidget> keyboardBar_;
    QPointer<QToolButton> previousButton_;
    QPointer<QToolButton> nextButton_;
    QPointer<QToolButton> doneButton_;
    QPointer<QLineEdit> editing_;  // the field the keyboard bar is for
    QPointer<platform::PictureBanner> scrollView_;
    bool formLoaded_ = false;
    bool autoLoginDue_ = false;
    bool homeShown_ = false;
    bool autoLoginSpent_ = false;  // the automatic sign-in runs at most once per screen
};

}  // namespace kx::app
