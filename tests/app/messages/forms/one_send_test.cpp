// The folder's screens that send a request on a press, each with an answer that comes back
// between two presses, against the simulated web service: the announcement, the feedback, a
// profile field, the password change, sign-up and the reset with their code requests (a code is
// asked for again only when its countdown allows), and the check-in (which takes presses again
// once its success has shown, or at once for a new photo). Every other screen of the folder is
// in the table with the reason none of its presses can send one thing twice.
#include "test_support/one_send.h"

#include <QFile>

#include "account_fixture.h"
#include "core/sign_in_store.h"
#include "counting_web_transport.h"
#include "messages/account_checks.h"
#include "messages/settings_timing.h"
#include "messages/ui/account_edit_controllers.h"
#include "messages/ui/add_affiche_view_controller.h"
#include "messages/ui/person_check_controller.h"
#include "messages/ui/person_info_view_controller.h"
#include "messages/ui/settings_controllers.h"
#include "messages/ui/sign_up_controllers.h"
#include "platform/location.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/scripted_geocoder.h"

using namespace kx::app;
using kx_test::one_send_case_t;

namespace {

class MessagesForms;

struct FormCase {
    const char* screen;
    const char* press;  // which of its presses
    one_send_case_t (*open)(MessagesForms&);
};

class MessagesForms : public kx::test::AccountFixture,
                      public ::testing::WithParamInterface<FormCase> {
public:
    using AccountFixture::context_;
    using AccountFixture::defaults_;
    using AccountFixture::dir_;
    using AccountFixture::session_;
    using AccountFixture::signIn;
    using AccountFixture::web_;

    void SetUp() override {
        AccountFixture::SetUp();
        // The fixture's client and context again, over a transport that counts what the
        // screens send as they send it.
        counting = std::make_unique<kx::test::CountingWebTransport>(transport_);
        client_ = std::make_unique<KXWebServiceClient>(*counting, client_->settings());
        context_ = std::make_unique<KXAppContext>(*session_, *client_, chat_, devices_, *images_,
                                                  *defaults_, http_);
        savedSettings_ = settingsTiming();
        // The screens that close after a success stay long after the second press.
        accountTiming().returnDelay = std::chrono::milliseconds(10000);
        settingsTiming().feedbackCloseDelay = std::chrono::milliseconds(10000);
    }
    void TearDown() override {
        window.reset();
        settingsTiming() = savedSettings_;
        platform::setDefaultGeocoder(nullptr);
        platform::locationSettings() = {};
        platform::resetLocationAuthorization();
        AccountFixture::TearDown();
    }

    // Shows `screen` as the root of a stack (it stays when it pops itself) and keeps what it
    // shows.
    template <class T>
    T* show(T* screen) {
        if constexpr (requires { &T::messageShown; })
            QObject::connect(screen, &T::messageShown, [this](const QString& t) { shown << t; });
        window = std::make_unique<platform::PhoneWindow>();
        window->setRootScreen(new platform::NavigationController(screen));
        window->show();
        return screen;
    }

    std::function<int()> counted(const QString& operation) {
        return [this, operation] { return counting->count(operation); };
    }
    std::function<bool()> showing(const QString& text) {
        return [this, text] { return shown.contains(text); };
    }

    // The sign-in form as sign-in leaves it: the password in the secure store.
    void storeForm(const QString& password) {
        KXSignInForm form{QStringLiteral("kxdemo"), QStringLiteral("zhangsan"), password};
        KXSignInStore(*defaults_).saveForm(form);
        bool read = false;
        KXSignInStore(*defaults_).readForm([&](const KXSignInForm& f) {
            read = f.password == password;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    }

    // The code the service sent, asked for by the screen's own button.
    QString codeFor(const std::function<void()>& ask) {
        ask();
        if (!QTest::qWaitFor(showing(QStringLiteral("获取验证码成功")), 10000)) return {};
        shown.clear();
        return QString::fromStdString(web_->service().model().captchas.back().second);
    }

    std::unique_ptr<kx::test::CountingWebTransport> counting;
    std::unique_ptr<platform::PhoneWindow> window;
    QStringList shown;

private:
    KXSettingsTiming savedSettings_;
};

one_send_case_t announcement(MessagesForms& t) {
    t.signIn();
    auto* form = t.show(new KXAddAfficheViewController(*t.context_));
    form->titleTextField()->setText(QStringLiteral("春季陈列调整"));
    form->contentTextView()->setPlainText(QStringLiteral("各门店本周完成调整"));
    auto done = std::make_shared<QSignalSpy>(form, &KXAddAfficheViewController::sendFinished);
    return {form, [form] { form->sendButton()->click(); }, [form] { form->addAfficheBtnPressed(); },
            t.counted("AddNotice"),
            [done] { return done->count() > 0 && done->last().value(0).toBool(); }};
}

one_send_case_t feedback(MessagesForms& t) {
    t.signIn();
    auto* form = t.show(new KXFeedbackController(*t.context_));
    form->textView()->setPlainText(QStringLiteral("巡店报告希望能导出"));
    return {form, [form] { form->submitButton()->click(); }, [form] { form->submitBtnPressed(); },
            t.counted("UpFeedback"), t.showing(QStringLiteral("意见反馈成功"))};
}

one_send_case_t profileField(MessagesForms& t) {
    t.signIn();
    auto user = std::make_shared<KXUserInfo>();
    user->nickName = QStringLiteral("张三");
    auto* form = new KXEditPersonInfoViewController(*t.context_);
    form->setProperty("editType", kEditNickName);
    form->setProperty("userInfo", QVariant::fromValue(user));
    t.show(form);
    form->editTextField()->setText(QStringLiteral("张三丰"));
    return {form, [form] { form->submitButton()->click(); }, [form] { form->submitEditInfo(); },
            t.counted("UpdateProfile"), t.showing(QStringLiteral("修改信息成功"))};
}

one_send_case_t passwordChange(MessagesForms& t) {
    t.signIn();
    t.storeForm(QStringLiteral("pass1234"));
    auto* form = t.show(new KXPasswordModifyController(*t.context_));
    form->oldPassTextField()->setText(QStringLiteral("pass1234"));
    form->resetPassTextField()->setText(QStringLiteral("newpass99"));
    form->ensurePassTextField()->setText(QStringLiteral("newpass99"));
    return {form, [form] { form->modifyButton()->click(); }, [form] { form->modifyBtnPressed(); },
            t.counted("ModifyPassword"), t.showing(QStringLiteral("修改密码成功"))};
}

one_send_case_t signUp(MessagesForms& t) {
    auto* form = t.show(new KXRegisterAccountController(*t.context_));
    form->phoneTextField()->setText(QStringLiteral("13912345678"));
    const QString code = t.codeFor([form] { form->verficationBtnPressed(); });
    EXPECT_FALSE(code.isEmpty());
    form->companyTextField()->setText(QStringLiteral("kxdemo"));
    form->userNameTextField()->setText(QStringLiteral("wangwu"));
    form->codeTextField()->setText(code);
    form->passTextField()->setText(QStringLiteral("wangwu123"));
    form->ensurePassTextField()->setText(QStringLiteral("wangwu123"));
    return {form, [form] { form->registerButton()->click(); },
            [form] { form->registerBtnPressed(); }, t.counted("RegisterUserWithMobile"),
            t.showing(QStringLiteral("注册成功"))};
}

one_send_case_t signUpCode(MessagesForms& t) {
    auto* form = t.show(new KXRegisterAccountController(*t.context_));
    form->phoneTextField()->setText(QStringLiteral("13912345678"));
    return {form, [form] { form->verificationCodeButton()->click(); },
            [form] { form->verficationBtnPressed(); }, t.counted("RequestMobileCaptcha"),
            t.showing(QStringLiteral("获取验证码成功"))};
}

QString zhangsanMobile(MessagesForms& t) {
    return QString::fromStdString(t.web_->service().model().find_user("zhangsan@kxdemo")->mobile);
}

one_send_case_t reset(MessagesForms& t) {
    auto* form = t.show(new KXForgotPassController(*t.context_));
    form->telTextField()->setText(zhangsanMobile(t));
    const QString code = t.codeFor([form] { form->captchaBtnPressed(); });
    EXPECT_FALSE(code.isEmpty());
    form->captchaTextField()->setText(code);
    form->passTextField()->setText(QStringLiteral("newpass99"));
    form->ensureTextField()->setText(QStringLiteral("newpass99"));
    return {form, [form] { form->finishedButton()->click(); },
            [form] { form->finishedBtnPressed(); }, t.counted("ResetPasswordByMobile"),
            t.showing(QStringLiteral("找回密码成功"))};
}

one_send_case_t resetCode(MessagesForms& t) {
    auto* form = t.show(new KXForgotPassController(*t.context_));
    form->telTextField()->setText(zhangsanMobile(t));
    return {form, [form] { form->captchaButton()->click(); }, [form] { form->captchaBtnPressed(); },
            t.counted("RequestMobileCaptcha"), t.showing(QStringLiteral("获取验证码成功"))};
}

one_send_case_t checkIn(MessagesForms& t) {
    t.signIn();
    // A position near the Bund and its address.
    const QString track = t.dir_.filePath(QStringLiteral("track.nmea"));
    QFile file(track);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(platform::nmeaRmcSentence("090000.00", "3113.8240", "12128.4220"));
    file.close();
    platform::resetLocationAuthorization();
    platform::locationSettings() = {};
    platform::replayPosition(track);
    auto* screen = t.show(new KXPersonCheckController(*t.context_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->address().isEmpty(); }, 10000));
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    screen->setPhoto(photo);
    // A check-in starts with its picture's upload and says so at once.
    auto* shown = &t.shown;
    return {screen, [screen] { screen->signInButton()->click(); },
            [screen] { screen->signinBtnPressed(); },
            [shown] {
                return int(shown->count(QStringLiteral("正在签到")) +
                           shown->count(QStringLiteral("正在签退")));
            },
            t.showing(QStringLiteral("签到成功"))};
}

QImage cameraPhoto(Qt::GlobalColor colour) {
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(colour);
    return photo;
}

std::function<int()> uploads(MessagesForms& t) {
    return [&t] { return int(t.web_->service().count("/Inspect.aspx")); };
}

one_send_case_t announcementWithPicture(MessagesForms& t) {
    one_send_case_t c = announcement(t);
    static_cast<KXAddAfficheViewController*>(c.screen.data())
        ->didFinishPickingImage(cameraPhoto(Qt::darkYellow));
    c.sent = uploads(t);
    return c;
}

one_send_case_t checkInPhoto(MessagesForms& t) {
    one_send_case_t c = checkIn(t);
    static_cast<KXPersonCheckController*>(c.screen.data())->setPhoto(cameraPhoto(Qt::darkGreen));
    c.sent = uploads(t);
    return c;
}

// The avatar goes when it is chosen: the choice is the press, and nothing else on the page
// sends it.
one_send_case_t profileAvatar(MessagesForms& t) {
    t.signIn();
    auto* page = t.show(new KXPersonInfoViewController(*t.context_));
    const QImage photo = cameraPhoto(Qt::darkBlue);
    return {page, [page, photo] { page->setPickedAvatar(photo); }, [] {},
            t.counted("UpdateProfile"), t.showing(QStringLiteral("修改个人头像成功"))};
}

// The screens whose press carries the user's own photo.
const FormCase kPhotoCases[] = {
    {"KXAddAfficheViewController", "sendWithPicture", &announcementWithPicture},
    {"KXPersonCheckController", "signIn", &checkInPhoto},
    {"KXPersonInfoViewController", "chooseAvatar", &profileAvatar},
};

const FormCase kFormCases[] = {
    {"KXAddAfficheViewController", "send", &announcement},
    {"KXFeedbackController", "submit", &feedback},
    {"KXEditPersonInfoViewController", "submit", &profileField},
    {"KXPasswordModifyController", "modify", &passwordChange},
    {"KXRegisterAccountController", "register", &signUp},
    {"KXRegisterAccountController", "code", &signUpCode},
    {"KXForgotPassController", "finish", &reset},
    {"KXForgotPassController", "code", &resetCode},
    {"KXPersonCheckController", "signIn", &checkIn},
};

// The folder's other screens, and why none of their presses sends one thing twice.
const std::map<QString, QString> kSendsNothingTwice = {
    {"KXAccountFormScreen", "the base of sign-up and the reset, which have their cases"},
    {"KXMessagesViewController", "the messages tab: a press opens a list or a chat"},
    {"KXAnnouncementViewController", "a list of announcements: a press pages or opens one"},
    {"KXSystemNoticeViewController", "a list of system messages"},
    {"KXDeviceAlarmViewController", "a list of alarms: a press filters, pages or shows a picture"},
    {"KXPersonInfoViewController",
     "the profile page: a press opens an editor; a chosen picture is sent as the new avatar, "
     "each choice a picture of its own (the picker gives one per opening)"},
    {"KXSettingsViewController",
     "sign-out logs the chat account off, once at a time, and greys its button once done; "
     "no request to the web service"},
    {"KXAboutViewController", "shows the app's name, version and text"},
    {"KXAlarmSoundsListController", "plays a sound on the phone; no request"},
    {"KXWebPageScreen", "the base of the web pages: a page loads on opening"},
    {"KXAnalysisController", "statistics web pages"},
    {"KXHotSpotController", "the hot-spot web page"},
    {"KXCheckListController", "the attendance history web page"},
};

}  // namespace

TEST_P(MessagesForms, AnAnswerBetweenTwoPressesSendsOnce) {
    kx_test::expect_one_send_around_the_answer(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, MessagesForms, ::testing::ValuesIn(kFormCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             return std::string(info.param.screen) + "_" + info.param.press;
                         });

class MessagesPhotoForms : public MessagesForms {};

TEST_P(MessagesPhotoForms, ThePhotoIsEncodedOffTheGuiThread) {
    kx_test::expect_the_photo_encoded_off_the_gui_thread(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, MessagesPhotoForms, ::testing::ValuesIn(kPhotoCases),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             return std::string(info.param.screen) + "_" + info.param.press;
                         });

TEST(MessagesFormsTable, EveryScreenOfTheFolderIsInTheTable) {
    QStringList cases;
    for (const FormCase& c : kFormCases)
        if (!cases.contains(QString::fromLatin1(c.screen))) cases << QString::fromLatin1(c.screen);
    kx_test::expect_every_screen_in_the_table(
        QStringLiteral(KX_SOURCE_DIR), QStringLiteral("messages"), cases, kSendsNothingTwice);
}

// The check-in stays after a success: no press sends while the success shows, a new photo may
// be sent at once, and once the success has gone the user may check in or out again.
TEST_F(MessagesForms, ACheckInTakesPressesAgainAfterItsSuccessOrForANewPhoto) {
    one_send_case_t c = checkIn(*this);
    auto* screen = static_cast<KXPersonCheckController*>(c.screen.data());
    kx_test::expect_one_send_around_the_answer(c);
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkRed);
    screen->setPhoto(photo);
    screen->signoutBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor(showing(QStringLiteral("签退成功")), 15000));
    EXPECT_EQ(c.sent(), 2);
    screen->setPhoto(photo);
    screen->signinBtnPressed();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.count(QStringLiteral("签到成功")) == 2; }, 15000));
    EXPECT_EQ(c.sent(), 3);
    // The success shows for the fixture's long mark time: however slow the machine, the press
    // comes while it shows.
    screen->signinBtnPressed();
    QCoreApplication::processEvents();
    EXPECT_EQ(c.sent(), 3) << "not while the success shows";
    EXPECT_FALSE(screen->signInButton()->isEnabled());
    // Presses count again once the success has gone, as when its time runs out.
    QPointer<platform::ProgressOverlay> success = platform::ProgressOverlay::current(screen);
    ASSERT_TRUE(success);
    EXPECT_EQ(success->text(), QStringLiteral("签到成功"));
    platform::ProgressOverlay::dismiss(screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->signInButton()->isEnabled(); }, 10000));
    screen->signinBtnPressed();
    EXPECT_EQ(c.sent(), 4);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown.count(QStringLiteral("签到成功")) == 3; }, 15000));
}
