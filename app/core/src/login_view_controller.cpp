/*
 * Shows the sign-in form and takes the user from there to a home screen. Two answers arrive on
 * their own when the screen opens, the remembered form and the app's image settings, and an
 * automatic sign-in needs both; formLoaded_ and autoLoginDue_ join them in whichever order they
 * come. Pressed or automatic, a sign-in runs through loginBtnPressed(), which checks the fields,
 * and startLogin(), which hands them to a KXBootstrapChain. The chain reports back through hooks
 * that show progress or a failure, or open the home.
 */
#include "core/login_view_controller.h"

#include <QFrame>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_image_settings.h"
#include "core/app_manager.h"
#include "core/home_screens.h"
#include "core/im_service.h"
#include "core/login_form.h"
#include "core/shipped_images.h"
#include "core_log.h"
#include "platform/navigation_controller.h"
#include "platform/picture_banner.h"
#include "platform/progress_overlay.h"
#include "platform/user_defaults.h"

using platform::ProgressOverlay;

namespace {
const QString kShippedBanner = QStringLiteral(":login_ad_pic_1@2x");
const QString kProgressText = QStringLiteral("正在获取登录信息");
}  // namespace

// Whatever the context leaves null comes from the app-wide instance. ImService's shared instance
// is touched only when no chat manager is given.
KXLoginViewController::KXLoginViewController(KXLoginContext context, QWidget* parent)
    : KXAnalyticsScreen(parent),
      session_(context.session ? *context.session : KXAppManager::sharedManager()),
      defaults_(context.defaults ? *context.defaults : platform::UserDefaults::standard()),
      chat_(context.chat ? context.chat : &ImService::sharedInstance().chatManager()) {
    setObjectName(QStringLiteral("KXLoginViewController"));
}

void KXLoginViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("登录"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new platform::PictureBanner(this);
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    scrollView_->setFixedHeight(150);
    layout->addWidget(scrollView_);

    auto* textBgView = new QFrame(this);
    textBgView->setObjectName(QStringLiteral("textBgView"));
    textBgView->setStyleSheet(QStringLiteral(
        "#textBgView { border: 0.5px solid #c8c8c8; border-radius: 8px; background: white; }"
        "QLineEdit { border: none; padding: 6px; }"));
    auto* fields = new QVBoxLayout(textBgView);
    // Fields are added to the layout as they are made, so the order of the calls below is their
    // order on the screen.
    auto makeField = [&](const char* name, const QString& placeholder) {
        auto* field = new QLineEdit(textBgView);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(placeholder);
        fields->addWidget(field);
        return field;
    };
    companyTextField_ = makeField("companyTextField", QStringLiteral("企业账号"));
    userNameTextField_ = makeField("userNameTextField", QStringLiteral("用户名"));
    userPassTextField_ = makeField("userPassTextField", QStringLiteral("密码"));
    userPassTextField_->setEchoMode(QLineEdit::Password);
    auto* margins = new QVBoxLayout();
    margins->setContentsMargins(16, 16, 16, 0);
    margins->addWidget(textBgView);
    loginButton_ = new QPushButton(QStringLiteral("登录"), this);
    loginButton_->setObjectName(QStringLiteral("loginButton"));
    loginButton_->setStyleSheet(QStringLiteral(
        "QPushButton { border-radius: 8px; background: #1f6fb2; color: white; padding: 9px; }"));
    margins->addSpacing(16);
    margins->addWidget(loginButton_);
    layout->addLayout(margins);
    layout->addStretch(1);
    connect(loginButton_, &QPushButton::clicked, this, [this] { loginBtnPressed(); });
    // The return key moves on; on the password field it is Done and signs in.
    connect(companyTextField_, &QLineEdit::returnPressed, this, [this] { nextAction(); });
    connect(userNameTextField_, &QLineEdit::returnPressed, this, [this] { nextAction(); });
    connect(userPassTextField_, &QLineEdit::returnPressed, this, [this] { doneAction(); });

    fillBanner();
    // Started from the event loop, after the screen is up.
    QTimer::singleShot(0, this, [this] { getAppImageSettings(); });
}

void KXLoginViewController::fillBanner() {
    const QString folder = session_.launchImagePath + QLatin1Char('/');
    const QStringList names = KXAppImageFiles::bannerNames();
    pageImages.clear();
    QList<QImage> images;
    // A picture that cannot be read is left out, except the first, which the shipped banner
    // replaces. With three names of which only the second is readable, the banner shows the
    // shipped picture and then the second. Path and image are appended together, so an index means
    // the same picture in both lists.
    for (int i = 0; i < names.size(); ++i) {
        const QImage image(folder + names[i]);
        if (!image.isNull()) {
            pageImages.append(folder + names[i]);
            images.append(image);
        } else if (i == 0) {
            pageImages.append(kShippedBanner);
            images.append(KXShippedImages::loginBannerImage());
        }
    }
    scrollView_->setImages(images);
}

void KXLoginViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    // Reset before the read starts: a reset placed after it could wipe out the flag set by a quick
    // answer. While it is false, getAppImageSettings() does not sign in, as the fields may not
    // hold the remembered values yet.
    formLoaded_ = false;
    KXSignInStore(defaults_).readForm(
        [guard = QPointer<KXLoginViewController>(this)](const KXSignInForm& form) {
            // The answer may come after the screen has been destroyed; the QPointer is null by
            // then.
            if (!guard) return;
            guard->companyTextField_->setText(form.companyAccount);
            guard->userNameTextField_->setText(form.userName);
            guard->userPassTextField_->setText(form.password);
            guard->formLoaded_ = true;
            emit guard->formFilled();
            // The image settings were answered first and left the sign-in to this point. The flag
            // is cleared before signing in, so that showing the screen again does not start
            // another sign-in by itself.
            if (guard->autoLoginDue_) {
                guard->autoLoginDue_ = false;
                guard->loginBtnPressed();
            }
        });
}

void KXLoginViewController::getAppImageSettings() {
    QPointer<KXLoginViewController> guard(this);
    KXAppImageSettings::getAppImageSettings(
        session_.launchImagePath,
        [guard] {
            if (!guard) return;
            if (KXSignInStore(guard->defaults_).signsInAutomatically()) {
                // The remembered password arrives from the secure store; sign in once it is there.
                if (guard->formLoaded_)
                    guard->loginBtnPressed();
                else
                    guard->autoLoginDue_ = true;
            }
            emit guard->appSettingsAnswered();
        },
        [guard] {
            if (guard) emit guard->appSettingsFailed();
        });
}

void KXLoginViewController::loginBtnPressed() {
    // An automatic sign-in passes through the same check, so remembered values of the wrong length
    // end in the error message and not in a request.
    const QString error = loginFormError(companyTextField_->text(), userNameTextField_->text(),
                                         userPassTextField_->text());
    if (!error.isNull()) {
        showFailure(error, false);
        return;
    }
    showProgress(0.1);
    // Only the copies handed on are trimmed; the fields keep what was typed.
    startLogin(trimLoginField(companyTextField_->text()),
               trimLoginField(userNameTextField_->text()),
               trimLoginField(userPassTextField_->text()));
}

void KXLoginViewController::startLogin(const QString& companyAccount, const QString& userName,
                                       const QString& password) {
    // Each hook tests this guard, since the chain may report after the screen is gone; the report
    // is then dropped.
    QPointer<KXLoginViewController> guard(this);
    KXBootstrapHooks hooks;
    hooks.progress = [guard](double f) {
        if (guard) guard->showProgress(f);
    };
    hooks.dismissOverlay = [guard] {
        if (guard) ProgressOverlay::dismiss(guard);
    };
    hooks.failure = [guard](const QString& text, bool blocking) {
        if (guard) guard->showFailure(text, blocking);
    };
    hooks.openHome = [guard](KXHome home) {
        if (guard) guard->openHome(home);
    };
    // The screen keeps no pointer to the chain. The local one goes when this method returns, so
    // steps still pending after that have to hold the chain themselves.
    auto chain = std::make_shared<KXBootstrapChain>(session_, defaults_, chat_, std::move(hooks));
    chain->startLogin(companyAccount, userName, password);
}

void KXLoginViewController::showProgress(double fraction) {
    ProgressOverlay* overlay = ProgressOverlay::current(this);
    // A progress overlay already on the screen is only moved on. With none there, or one in
    // another mode such as an error, a new one is shown that starts at this fraction.
    if (overlay && overlay->mode() == ProgressOverlay::Mode::Progress)
        overlay->setFraction(fraction);
    else
        ProgressOverlay::show(this, ProgressOverlay::Mode::Progress, kProgressText,
                              ProgressOverlay::Backdrop::Clear, fraction);
    emit progressChanged(fraction);
}

void KXLoginViewController::showFailure(const QString& text, bool blocking) {
    ProgressOverlay::show(
        this, ProgressOverlay::Mode::Error, text,
        blocking ? ProgressOverlay::Backdrop::Clear : ProgressOverlay::Backdrop::None);
    emit failureShown(text);
}

// The last step of a sign-in, called by the chain's openHome hook. Any home other than
// KXHome::full leads to the video-only menu, and without a navigation controller that menu is not
// pushed.
void KXLoginViewController::openHome(KXHome home) {
    // The screen's own copies of what the chain accepted and loaded.
    userInfo = session_.userInfo;
    loginName = session_.loginName;
    loginPass = session_.loginPass;
    if (home == KXHome::full) {
        homePagePush();
        return;
    }
    if (platform::NavigationController* nav = navigationController())
        nav->pushScreen(new KXOnlyVideoMenuVC, true);
}

void KXLoginViewController::homePagePush() {
    navigationItem()->setLeftItems({});
    if (!performSegue(QStringLiteral("homePagePush"))) {
        // Made outside the storyboard (a plain screen): push the home directly.
        if (platform::NavigationController* nav = navigationController())
            nav->pushScreen(new KXHomeViewController, true);
    }
    // Whichever way the home was opened, a screen still presented over this one is closed.
    if (presentedScreen()) dismiss(true);
}

void KXLoginViewController::previousAction() {
    if (userPassTextField_->hasFocus())
        userNameTextField_->setFocus();
    else if (userNameTextField_->hasFocus())
        companyTextField_->setFocus();
}

// Moves from company to user name to password. On the password field, or with none of the three
// focused, nothing happens.
void KXLoginViewController::nextAction() {
    if (companyTextField_->hasFocus())
        userNameTextField_->setFocus();
    else if (userNameTextField_->hasFocus())
        userPassTextField_->setFocus();
}

void KXLoginViewController::doneAction() {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
}
