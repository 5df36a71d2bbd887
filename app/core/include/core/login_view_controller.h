#pragma once
// The sign-in screen: a picture banner over the form (company account, user name, password)
// and the sign-in button. Loading it asks the web service for the start pictures
// ("GetAppSettings") and, when that answers and the last start ended signed in, signs in by
// itself with the remembered form. The press checks the form, shows the blocking progress
// overlay and runs the sign-in and bootstrap chain (`KXBootstrapChain`), which ends by pushing
// the chosen home on this screen's navigation stack.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <memory>

#include "core/analytics_screen.h"
#include "core/bootstrap_chain.h"
#include "platform/picture_banner.h"

class KXAppManager;
class ImChatManager;
namespace platform {
class UserDefaults;
}

// What the screen works with; unset members are the app's own (the session, the standard
// defaults, the shared chat service's manager).
struct KXLoginContext {
    KXAppManager* session = nullptr;
    platform::UserDefaults* defaults = nullptr;
    ImChatManager* chat = nullptr;
};

class KXLoginViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXLoginViewController(KXLoginContext context = {}, QWidget* parent = nullptr);

    // The form's widgets, for the keyboard bar and for tests.
    QLineEdit* companyTextField() const { return companyTextField_; }
    QLineEdit* userNameTextField() const { return userNameTextField_; }
    QLineEdit* userPassTextField() const { return userPassTextField_; }
    QPushButton* loginButton() const { return loginButton_; }
    platform::PictureBanner* scrollView() const { return scrollView_; }

    // The banner's pictures: the files in the start-picture folder, or the shipped picture
    // (named ":login_ad_pic_1@2x") in first place.
    QStringList pageImages;
    std::shared_ptr<KXUserInfo> userInfo;
    QString loginName;
    QString loginPass;

    // Checks the form and signs in (also the automatic sign-in).
    void loginBtnPressed();
    void startLogin(const QString& companyAccount, const QString& userName,
                    const QString& password);
    void getAppImageSettings();
    // The full home: "homePagePush".
    void homePagePush();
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

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void showProgress(double fraction);
    void showFailure(const QString& text, bool blocking);
    void openHome(KXHome home);
    void fillBanner();

    KXAppManager& session_;
    platform::UserDefaults& defaults_;
    ImChatManager* chat_;
    QPointer<QLineEdit> companyTextField_;
    QPointer<QLineEdit> userNameTextField_;
    QPointer<QLineEdit> userPassTextField_;
    QPointer<QPushButton> loginButton_;
    QPointer<platform::PictureBanner> scrollView_;
    bool formLoaded_ = false;
    bool autoLoginDue_ = false;
};
