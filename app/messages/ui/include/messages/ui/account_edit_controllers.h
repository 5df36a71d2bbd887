#pragma once
// Two small account screens. The field editor `KXEditPersonInfoViewController` changes the nick
// name (1), the department (3) or the position (any other type) with "UpdateProfile", sending the
// other two fields unchanged, and closes on success. Each sends one request per press and none
// once it succeeded (KXFormSubmission). The password change
// `KXPasswordModifyController` checks the old password against the one the secure store keeps
// for the sign-in form, checks the new one, sends "ModifyPassword", and on "true" forgets the
// stored password and returns to the sign-in screen half a second later.
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"

namespace kx::app {

class KXEditPersonInfoViewController : public KXAnalyticsScreen {
    Q_OBJECT
    Q_PROPERTY(int editType MEMBER editType_)
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> userInfo MEMBER userInfo_)
public:
    explicit KXEditPersonInfoViewController(const KXAppContext& context, QWidget* parent = nullptr);
    QLineEdit* editTextField() const { return editTextField_; }
    QPushButton* submitButton() const { return submitButton_; }
    void submitEditInfo();

signals:
    void messageShown(const QString& text);
    // The service took the change ("UpdateProfile" answered 1), just before the editor closes:
    // the three texts it now holds.
    void profileChanged(const QString& nickName, const QString& department,
                        const QString& position);

protected:
    void viewDidLoad() override;

private:
    void show(const QString& text, bool success);
    KXAppContext context_;
    int editType_ = 0;
    std::shared_ptr<KXUserInfo> userInfo_;
    QLineEdit* editTextField_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    KXFormSubmission* submission_;
};

class KXPasswordModifyController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXPasswordModifyController(const KXAppContext& context, QWidget* parent = nullptr);
    QLineEdit* oldPassTextField() const { return oldPass_; }
    QLineEdit* resetPassTextField() const { return newPass_; }
    QLineEdit* ensurePassTextField() const { return ensurePass_; }
    QPushButton* modifyButton() const { return modifyButton_; }
    void modifyBtnPressed();

signals:
    void messageShown(const QString& text);
    // After a successful change, once the sign-in screen shows again.
    void returnedToSignIn();

protected:
    void viewDidLoad() override;

private:
    void show(const QString& text, int kind);
    void modifyPassword(const QString& signInName, const QString& stored, const QString& newPass);
    void popToTabBarController();
    KXAppContext context_;
    KXFormSubmission* submission_;
    QLineEdit* oldPass_ = nullptr;
    QLineEdit* newPass_ = nullptr;
    QLineEdit* ensurePass_ = nullptr;
    QPushButton* modifyButton_ = nullptr;
};

}  // namespace kx::app
