/*
 * Shows the sign-in form and takes the user from there to a home screen. viewDidLoad builds the
 * page and asks for the image settings; viewWillAppear loads the remembered form. The button and
 * the automatic sign-in both go through loginBtnPressed to startLogin, which runs a KXSignInFlow
 * whose signals drive the overlay and at the end open one of two homes. The remembered form and
 * the settings answer can arrive in either order, which formLoaded_ and autoLoginDue_ sort out.
 * homeShown_ and isSigningIn keep a second sign-in from starting meanwhile.
 */
#include "core/ui/login_view_controller.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_image_settings.h"
#include "core/app_log.h"
#include "core/app_manager.h"
#include "core/im_service.h"
#include "core/login_form.h"
#include "core/request_failure.h"
#include "core/sign_in_flow.h"
#include "core/sign_in_store.h"
#include "core/ui/home_screens.h"
#include "core/ui/shipped_images.h"
#include "platform/dispatch.h"
#include "platform/navigation_controller.h"
#include "platform/picture_banner.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/user_defaults.h"

namespace kx::app {

using platform::ProgressOverlay;

namespace {
const QString kShippedBanner = QStringLiteral(":login_ad_pic_1@2x");
const QString kProgressText = QStringLiteral("正在获取登录信息");
}  // namespace

KXLoginViewController::KXLoginViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXLoginViewController"));
}

KXLoginViewController::~KXLoginViewController() = default;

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
    auto makeField = [&](const char* name, const QString& placeholder) {
        auto* field = new QLineEdit(textBgView);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(placeholder);
        field->installEventFilter(this);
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
    buildKeyboardBar();
    margins->addWidget(keyboardBar_);
    loginButton_ = new QPushButton(QStringLiteral("登录"), this);
    loginButton_->setObjectName(QStringLiteral("loginButton"));
    loginButton_->setStyleSheet(QStringLiteral(
        "QPushButton { border-radius: 8px; background: #1f6fb2; color: white; padding: 9px; }"));
    margins->addSpacing(16);
    margins->addWidget(loginButton_);
    auto* links = new QHBoxLayout();
    registerButton_ = new QPushButton(QStringLiteral("注册账号"), this);
    registerButton_->setObjectName(QStringLiteral("registerButton"));
    forgotButton_ = new QPushButton(QStringLiteral("忘记密码"), this);
    forgotButton_->setObjectName(QStringLiteral("forgotButton"));
    for (QPushButton* link : {registerButton_.data(), forgotButton_.data()}) {
        link->setFlat(true);
        link->setStyleSheet(QStringLiteral("QPushButton { color: #1f6fb2; border: none; }"));
    }
    links->addWidget(registerButton_);
    links->addStretch(1);
    links->addWidget(forgotButton_);
    margins->addSpacing(8);
    margins->addLayout(links);
    layout->addLayout(margins);
    layout->addStretch(1);
    connect(loginButton_, &QPushButton::clicked, this, &KXLoginViewController::loginBtnPressed);
    connect(registerButton_, &QPushButton::clicked, this,
            &KXLoginViewController::registerAccountBtnPressed);
    connect(forgotButton_, &QPushButton::clicked, this,
            &KXLoginViewController::forgotPassBtnPressed);
    // The return key moves on; on the password field it is Done and ends editing.
    connect(companyTextField_, &QLineEdit::returnPressed, this, &KXLoginViewController::nextAction);
    connect(userNameTextField_, &QLineEdit::returnPressed, this,
            &KXLoginViewController::nextAction);
    connect(userPassTextField_, &QLineEdit::returnPressed, this,
            &KXLoginViewController::doneAction);

    fillBanner();
    // Started from the event loop, after the screen is up.
    QTimer::singleShot(0, this, &KXLoginViewController::getAppImageSettings);
}

void KXLoginViewController::buildKeyboardBar() {
    keyboardBar_ = new QWidget(this);
    keyboardBar_->setObjectName(QStringLiteral("keyboardBar"));
    auto* row = new QHBoxLayout(keyboardBar_);
    row->setContentsMargins(0, 4, 0, 0);
    auto makeButton = [&](const QString& text, void (KXLoginViewController::*action)()) {
        auto* button = new QToolButton(keyboardBar_);
        button->setText(text);
        connect(button, &QToolButton::clicked, this, action);
        return button;
    };
    previousButton_ = makeButton(QStringLiteral("上一项"), &KXLoginViewController::previousAction);
    nextButton_ = makeButton(QStringLiteral("下一项"), &KXLoginViewController::nextAction);
    doneButton_ = makeButton(QStringLiteral("完成"), &KXLoginViewController::doneAction);
    row->addWidget(previousButton_);
    row->addWidget(nextButton_);
    row->addStretch(1);
    row->addWidget(doneButton_);
    keyboardBar_->hide();
}

// A field that gains focus by a click or the Tab key passes through editField too, so editing_ and
// the bar's buttons follow the real focus. The event is then left to the base class.
bool KXLoginViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        if (auto* field = qobject_cast<QLineEdit*>(watched)) editField(field);
    return KXAnalyticsScreen::eventFilter(watched, event);
}

// Sets the field being edited, or ends editing when given null, which hides the bar. The buttons
// are off at the ends of the row: on the company field only the next button works, on the user
// name both do, on the password only the previous one.
void KXLoginViewController::editField(QLineEdit* field) {
    editing_ = field;
    if (field) field->setFocus();
    keyboardBar_->setVisible(field != nullptr);
    previousButton_->setEnabled(field && field != companyTextField_);
    nextButton_->setEnabled(field && field != userPassTextField_);
}

void KXLoginViewController::fillBanner() {
    // The stored pictures came from the server: read off the GUI thread by the size-checked
    // reader. Until they are read the banner shows nothing.
    const QString folder = context_.session().launchImagePath() + QLatin1Char('/');
    QStringList paths;
    for (const QString& name : KXAppImageFiles::bannerNames()) paths.append(folder + name);
    // The first function runs off the GUI thread, so it works on copies of the paths and limits
    // and touches no member. It keeps a null image for a failed read, so read[i] still belongs to
    // paths[i].
    platform::dispatchToGlobalThenMain(
        this,
        [paths, limits = platform::pictureLimits(platform::PictureUse::startPicture)] {
            QList<QImage> read;
            for (const QString& path : paths) read.append(platform::readPicture(path, limits));
            return read;
        },
        [this, paths](const QList<QImage>& read) {
            pageImages_.clear();
            QList<QImage> images;
            // A failed first picture is replaced by the shipped one; any other failed picture is
            // left out. If of three files only the last can be read, the banner gets two pages,
            // the shipped one and the third. pageImages_ grows together with images, so an index
            // means the same page in both.
            for (int i = 0; i < read.size(); ++i) {
                if (!read[i].isNull()) {
                    pageImages_.append(paths[i]);
                    images.append(read[i]);
                } else if (i == 0) {
                    pageImages_.append(kShippedBanner);
                    images.append(KXShippedImages::loginBannerImage());
                }
            }
            scrollView_->setImages(images);
            emit bannerFilled();
        });
}

void KXLoginViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    // Shown again (the home was popped): a sign-in may start again.
    homeShown_ = false;
    // Stays false until the stored form has come back. The settings answer reads it to choose
    // between signing in at once and leaving autoLoginDue_ for the form callback.
    formLoaded_ = false;
    // What the user types before the remembered form arrives from the secure store stays.
    for (QLineEdit* field :
         {companyTextField_.data(), userNameTextField_.data(), userPassTextField_.data()})
        field->setModified(false);
    KXSignInStore(context_.settings())
        .readForm([guard = QPointer<KXLoginViewController>(this)](const KXSignInForm& form) {
            if (!guard) return;
            const std::pair<QLineEdit*, QString> values[] = {
                {guard->companyTextField_, form.companyAccount},
                {guard->userNameTextField_, form.userName},
                {guard->userPassTextField_, form.password}};
            // QLineEdit sets its modified flag when the user edits and clears it in setText. If
            // the user has typed only a company, that text stays while the user name and password
            // get the stored values.
            for (const auto& [field, value] : values)
                if (!field->isModified()) field->setText(value);
            guard->formLoaded_ = true;
            emit guard->formFilled();
            // Here the settings answer came first and left the sign-in to this point. Clearing the
            // flag beforehand keeps the next appearance of the screen from signing in by itself
            // again.
            if (guard->autoLoginDue_) {
                guard->autoLoginDue_ = false;
                guard->loginBtnPressed();
            }
        });
}

// Deleting the former request object also ends its connections, so a late answer to it cannot
// start a sign-in. On the first call the pointer is null and delete does nothing.
void KXLoginViewController::getAppImageSettings() {
    delete appSettings_.data();
    appSettings_ = new KXAppImageSettings(context_.web(), context_.images(),
                                          context_.session().launchImagePath(), this);
    connect(appSettings_, &KXAppImageSettings::answered, this, [this] {
        // The automatic sign-in is started at most once per screen: autoLoginSpent_ is set here
        // and in startLogin, and viewWillAppear does not clear it. So a user who comes back from
        // the home, or has already tried by hand, is not signed in unasked.
        const bool due = !autoLoginSpent_ && !homeShown_ && !isSigningIn() &&
                         KXSignInStore(context_.settings()).signsInAutomatically();
        if (due) {
            autoLoginSpent_ = true;
            // The remembered password arrives from the secure store; sign in once it is there.
            if (formLoaded_)
                loginBtnPressed();
            else
                autoLoginDue_ = true;
        }
        emit appSettingsAnswered();
    });
    connect(appSettings_, &KXAppImageSettings::failed, this, [this](const QString& description) {
        // The pictures stay and nothing is said, unless the certificate was refused: then no
        // sign-in can work, and the user is told why.
        if (isCertificateRefusal(description)) showFailure(description, false);
        emit appSettingsFailed();
    });
    appSettings_->getAppImageSettings();
}

bool KXLoginViewController::isSigningIn() const {
    return flow_ && flow_->isRunning();
}

void KXLoginViewController::loginBtnPressed() {
    if (homeShown_ || isSigningIn()) return;
    const QString error = loginFormError(companyTextField_->text(), userNameTextField_->text(),
                                         userPassTextField_->text());
    // Null, not empty, means the form is fine: an empty but non-null text would still stop the
    // sign-in. The check gets the text as typed, while startLogin gets it trimmed.
    if (!error.isNull()) {
        showFailure(error, false);
        return;
    }
    showProgress(0.1);
    startLogin(trimLoginField(companyTextField_->text()),
               trimLoginField(userNameTextField_->text()),
               trimLoginField(userPassTextField_->text()));
}

void KXLoginViewController::startLogin(const QString& companyAccount, const QString& userName,
                                       const QString& password) {
    if (homeShown_ || isSigningIn()) return;
    autoLoginSpent_ = true;
    // What an earlier, failed sign-in still has in flight ends with it.
    delete flow_.data();
    // The guard at the top has ruled out a running flow, so only one that has ended is replaced.
    // The signals are connected before signIn is called, since one sent during that call would
    // otherwise be lost.
    flow_ = new KXSignInFlow(context_, this);
    connect(flow_, &KXSignInFlow::progress, this, &KXLoginViewController::showProgress);
    connect(flow_, &KXSignInFlow::overlayDismissed, this,
            [this] { ProgressOverlay::dismiss(this); });
    connect(flow_, &KXSignInFlow::failed, this, &KXLoginViewController::showFailure);
    connect(flow_, &KXSignInFlow::finished, this, &KXLoginViewController::openHome);
    flow_->signIn(companyAccount, userName, password);
}

// Moves the bar of a progress overlay that is already up instead of opening another; with none up,
// or with an error showing, a new one is shown. Pressing the button starts at 0.1, and the flow's
// progress signals move it on from there.
void KXLoginViewController::showProgress(double fraction) {
    ProgressOverlay* overlay = ProgressOverlay::current(this);
    if (overlay && overlay->mode() == ProgressOverlay::Mode::Progress)
        overlay->setFraction(fraction);
    else
        ProgressOverlay::show(this, ProgressOverlay::Mode::Progress, kProgressText,
                              ProgressOverlay::Backdrop::Clear, fraction);
    emit progressChanged(fraction);
}

// The flow passes blocking along with its failed signal; form and certificate errors pass false
// and get no backdrop. For an error that is already showing the method returns early, so
// failureShown is not sent again.
void KXLoginViewController::showFailure(const QString& text, bool blocking) {
    const auto backdrop =
        blocking ? ProgressOverlay::Backdrop::Clear : ProgressOverlay::Backdrop::None;
    // Told once: requests that failed together (both branches of the chain) say it once.
    if (ProgressOverlay::showsError(this, text, backdrop)) return;
    ProgressOverlay::show(this, ProgressOverlay::Mode::Error, text, backdrop);
    emit failureShown(text);
}

// homeShown_ is set before a home is pushed, so a second finished signal pushes no second one, and
// loginBtnPressed does nothing until viewWillAppear clears it. Any value but full leads to the
// video menu.
void KXLoginViewController::openHome(KXHome home) {
    if (homeShown_) return;
    homeShown_ = true;
    if (home == KXHome::full) {
        homePagePush();
        return;
    }
    platform::NavigationController* nav = navigationController();
    if (!nav) return;
    // The storyboard's version is preferred; the class is built directly when there is no
    // storyboard or it gives no such screen. release() then hands the screen over to the
    // navigation controller.
    std::unique_ptr<platform::Screen> menu =
        storyboard() ? storyboard()->instantiate(QStringLiteral("KXOnlyVideoMenuVC")) : nullptr;
    if (!menu) menu = std::make_unique<KXOnlyVideoMenuVC>(context_);
    nav->pushScreen(menu.release(), true);
}

void KXLoginViewController::homePagePush() {
    navigationItem()->setLeftItems({});
    if (!performSegue(QStringLiteral("homePagePush"))) {
        // Made outside the storyboard (a plain screen): push the home directly.
        if (platform::NavigationController* nav = navigationController())
            nav->pushScreen(new KXHomeViewController(context_, storyboard(), context_.chatManager(),
                                                     context_.chat().callManager()),
                            true);
    }
    if (presentedScreen()) dismiss(true);
}

void KXLoginViewController::registerAccountBtnPressed() {
    performSegue(QStringLiteral("registerPush"), registerButton_);
}

void KXLoginViewController::forgotPassBtnPressed() {
    performSegue(QStringLiteral("forgotPush"), forgotButton_);
}

// Steps back along company, user name, password. On the company field, or with no field being
// edited, it does nothing.
void KXLoginViewController::previousAction() {
    if (editing_ == userPassTextField_)
        editField(userNameTextField_);
    else if (editing_ == userNameTextField_)
        editField(companyTextField_);
}

void KXLoginViewController::nextAction() {
    if (editing_ == companyTextField_)
        editField(userNameTextField_);
    else if (editing_ == userNameTextField_)
        editField(userPassTextField_);
}

// The focus is cleared first, because editField(nullptr) resets editing_ and the field could then
// no longer be reached through it. Return in the password field ends here as well as the bar's
// button.
void KXLoginViewController::doneAction() {
    if (editing_) editing_->clearFocus();
    editField(nullptr);
}

}  // namespace kx::app
