// The profile page, the field editor, the password change, sign-up and the password reset
// against the simulated web service: the own profile reloads on appearing and keeps the
// session's user (and a reply without a record keeps the old one); an avatar goes inline as
// Base64 and is fetched again; another user's page dials only a plain number; the editor's
// limits; "true" removes the stored password and returns to sign-in, and the password never
// reaches the settings file or the log; the code button re-enables after its window while the
// validity keeps counting; sign-up and reset with the code the service sent.
#include <QMutex>
#include <map>

#include "account_fixture.h"
#include "core/sign_in_store.h"
#include "core/ui/core_scenes.h"
#include "messages/account_operations.h"
#include "messages/ui/account_edit_controllers.h"
#include "messages/ui/messages_scenes.h"
#include "messages/ui/person_info_view_controller.h"
#include "messages/ui/sign_up_controllers.h"
#include "platform/application.h"
#include "platform/image_picker.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/storyboard.h"
#include "test_support/unreadable_replies.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Every log line of the program while a test runs.
QStringList& capturedLog() {
    static QStringList lines;
    return lines;
}

void captureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
    capturedLog() << text;
}

class AccountScreensTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        capturedLog().clear();
        previous_ = qInstallMessageHandler(captureLog);
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        window_.reset();
        platform::clearImagePickerScript();
        AccountFixture::TearDown();
    }

    template <class T>
    T* show(T* root) {
        if constexpr (!std::is_same_v<T, platform::Screen>)
            QObject::connect(root, &T::messageShown, [this](const QString& t) { messages_ << t; });
        nav_ = new platform::NavigationController(root);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        return root;
    }

    template <class T>
    T* push(T* screen) {
        QObject::connect(screen, &T::messageShown, [this](const QString& t) { messages_ << t; });
        nav_->pushScreen(screen, false);
        return screen;
    }

    // The message of a request's outcome comes within the client's own time limit.
    bool waitForMessage(const QString& text, int ms = requestEndBound()) {
        return QTest::qWaitFor([&] { return messages_.contains(text); }, ms);
    }

    size_t operations(const std::string& name) {
        size_t n = 0;
        for (const auto& r : web_->service().requests()) n += r.operation == name;
        return n;
    }

    // The sign-in form as sign-in leaves it: names in the defaults, the password in the store.
    void storeForm(const QString& password) {
        KXSignInForm form;
        form.companyAccount = QStringLiteral("kxdemo");
        form.userName = QStringLiteral("zhangsan");
        form.password = password;
        KXSignInStore(*defaults_).saveForm(form);
        bool read = false;
        KXSignInStore(*defaults_).readForm([&](const KXSignInForm& f) {
            read = f.password == password;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
    }

    QString storedPassword() {
        QString password;
        bool read = false;
        KXSignInStore(*defaults_).readForm([&](const KXSignInForm& f) {
            password = f.password;
            read = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return read; }, 10000));
        return password;
    }

    // The service refuses every request to it as `operation`'s refusal (Code 0).
    void refuseEverything(const char* operation) {
        web_->service().set_fault("/service/clientex.asmx",
                                  soapResultFault(operation, "<Code>0</Code>"));
    }

    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    QStringList messages_;
};

TEST_F(AccountScreensTest, OwnProfileReloadsOnAppearingAndKeepsTheSessionUser) {
    signIn();
    session_->userInfo()->licenseModules = QStringList{"Video"};
    auto* page = new KXPersonInfoViewController(*context_);
    page->setUserInfo(session_->userInfo());
    page->setPushType(0);
    QSignalSpy reloaded(page, &KXPersonInfoViewController::userInfoReloaded);
    show(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 1; }, 10000));
    EXPECT_EQ(page->rowValue(1), QStringLiteral("张三"));
    EXPECT_EQ(session_->userInfo(), page->userInfo());
    EXPECT_EQ(session_->userInfo()->licenseModules, QStringList{"Video"});
    EXPECT_EQ(page->rowTitle(2), QStringLiteral("电话"));
    EXPECT_FALSE(page->rowHasIndicator(0));
    for (int row = 1; row < 5; ++row) EXPECT_TRUE(page->rowHasIndicator(row)) << row;

    // A reply without a record: both keep what they had.
    const auto before = session_->userInfo();
    kx::sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "text/xml";
    fault.body = "<nothing/>";
    web_->service().set_fault("/service/clientex.asmx", fault);
    page->getUserInfo();
    // The request has ended once its call is gone: a call deletes itself once it has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChildren<KXWebCall*>().isEmpty(); },
                                requestEndBound()));
    web_->service().clear_faults();
    EXPECT_EQ(session_->userInfo(), before);
    EXPECT_EQ(page->userInfo(), before);

    // Row 2 does nothing; row 3 opens the editor for the department.
    page->didSelectRow(2);
    EXPECT_EQ(nav_->screens().size(), 1);
}

TEST_F(AccountScreensTest, AvatarGoesInlineAsBase64AndIsFetchedAgain) {
    signIn();
    auto* page = new KXPersonInfoViewController(*context_);
    page->setUserInfo(session_->userInfo());
    QSignalSpy reloaded(page, &KXPersonInfoViewController::userInfoReloaded);
    show(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 1; }, 10000));
    const QString department = page->userInfo()->department;
    QImage picture(120, 120, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    platform::PickerScript script;
    script.image = picture;
    platform::scriptImagePicker(script);
    page->actionSheetClicked(1);
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改个人头像成功")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 2; }, 10000));
    // The raw envelope carries the line breaks (an XML reader sees them as line feeds).
    std::string sent;
    for (const auto& r : web_->service().requests())
        if (r.operation == "UpdateProfile") sent = r.body;
    const auto at = sent.find("<imageFile>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(sent.substr(at + 11 + 64, 2), "\r\n");
    EXPECT_EQ(operations("GetUserInfo"), 2u);
    EXPECT_EQ(page->userInfo()->department, department);
    EXPECT_EQ(QUrl(page->userInfo()->avatar).path().left(15), QStringLiteral("/upload/avatar_"));
}

// The service takes a change of the profile (a field, the avatar) and then the record cannot be
// fetched again (the request fails, or its reply cannot be read): the page says both, that the
// change was saved and that the record could not be fetched again. The field shows as the
// service took it, and the avatar's change, sent with the other fields, sends that value (never
// the one from before). A reload that fails with no change made since says nothing.
TEST_F(AccountScreensTest, AChangeMadeWhoseReloadFailsSaysBoth) {
    signIn();
    platform::Storyboard board(QStringLiteral("Main"));
    registerMessagesScenes(board, *context_);
    auto* page =
        qobject_cast<KXPersonInfoViewController*>(board.instantiate(kPersonInfoScene).release());
    ASSERT_TRUE(page);
    page->setUserInfo(session_->userInfo());
    page->setPushType(0);
    QSignalSpy reloaded(page, &KXPersonInfoViewController::userInfoReloaded);
    show(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 1; }, requestEndBound()));
    const QString saidBoth = QString::fromUtf8(kProfileReloadFailedText);
    // The user record's reload failing: a failed request, a reply that cannot be read.
    kx::sim::web_fault_t failed;
    failed.status = 500;
    failed.operation = "GetUserInfo";
    kx::sim::web_fault_t unreadable;
    unreadable.status = 200;
    unreadable.content_type = "text/xml; charset=utf-8";
    unreadable.body = "Service Unavailable";
    unreadable.operation = "GetUserInfo";
    const auto nameless = kx::test::namelessUserRecords();
    const std::pair<qint64, qint64> rightsHeld{session_->userInfo()->powerValue,
                                               session_->userInfo()->actor};
    int edits = 0;
    for (const kx::sim::web_fault_t& fault :
         {failed, unreadable, nameless.at(0).fault, nameless.at(1).fault}) {
        SCOPED_TRACE(fault.status == 500 ? "a failed request" : fault.body);
        messages_.clear();
        page->didSelectRow(3);
        auto* editor = qobject_cast<KXEditPersonInfoViewController*>(nav_->topScreen());
        ASSERT_TRUE(editor);
        QObject::connect(editor, &KXEditPersonInfoViewController::messageShown,
                         [this](const QString& t) { messages_ << t; });
        web_->service().set_fault("/service/clientex.asmx", fault);
        const QString department = QStringLiteral("新部门%1").arg(++edits);
        editor->editTextField()->setText(department);
        editor->submitEditInfo();
        ASSERT_TRUE(waitForMessage(QStringLiteral("修改信息成功")));
        ASSERT_TRUE(waitForMessage(saidBoth)) << messages_.join('|').toStdString();
        EXPECT_EQ(nav_->topScreen(), page);
        EXPECT_EQ(page->rowValue(3), department);
        EXPECT_EQ(session_->userInfo()->department, department);
        // The rights of the record held stay (a record naming nobody would take them to 0).
        EXPECT_EQ(session_->userInfo()->powerValue, rightsHeld.first);
        EXPECT_EQ(session_->userInfo()->actor, rightsHeld.second);
        EXPECT_FALSE(page->rowValue(1).isEmpty()) << "the profile's name row was blanked";
        std::string sent;
        for (const auto& r : web_->service().requests())
            if (r.operation == "UpdateProfile") sent = r.params.at("department");
        EXPECT_EQ(QString::fromStdString(sent), department) << "the change was not sent";
        web_->service().clear_faults();
    }
    // The avatar changed, its record not fetched again.
    messages_.clear();
    web_->service().set_fault("/service/clientex.asmx", failed);
    QImage picture(120, 120, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    platform::PickerScript script;
    script.image = picture;
    platform::scriptImagePicker(script);
    page->actionSheetClicked(1);
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改个人头像成功")));
    ASSERT_TRUE(waitForMessage(saidBoth)) << messages_.join('|').toStdString();
    web_->service().clear_faults();
    const auto avatarChange = [&] {
        std::map<std::string, std::string> params;
        for (const auto& r : web_->service().requests())
            if (r.operation == "UpdateProfile") params = r.params;
        return params;
    }();
    const QString lastDepartment = QStringLiteral("新部门%1").arg(edits);
    EXPECT_EQ(QString::fromStdString(avatarChange.at("department")), lastDepartment);
    EXPECT_NE(avatarChange.at("imageFile"), "");

    // A reload that comes shows the record the service holds; one that fails after it, with no
    // change since, says nothing.
    page->getUserInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 2; }, requestEndBound()));
    EXPECT_EQ(page->rowValue(3), lastDepartment);
    messages_.clear();
    web_->service().set_fault("/service/clientex.asmx", failed);
    page->getUserInfo();
    // The request has ended once its call is gone: a call deletes itself once it has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChildren<KXWebCall*>().isEmpty(); },
                                requestEndBound()));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('|').toStdString();
    web_->service().clear_faults();
}

TEST_F(AccountScreensTest, AnotherUsersPageDialsOnlyAPlainNumber) {
    auto* page = new KXPersonInfoViewController(*context_);
    auto user = std::make_shared<KXUserInfo>();
    user->nickName = QStringLiteral("李四");
    user->mobile = QStringLiteral("138 0000;0000");
    page->setUserInfo(user);
    page->setPushType(1);
    show(page);
    EXPECT_EQ(page->rowTitle(2), QStringLiteral("拨打电话"));
    for (int row = 0; row < 5; ++row) EXPECT_FALSE(page->rowHasIndicator(row));
    platform::Application* app = platform::Application::shared();
    const int opened = app ? app->openedURLs().size() : 0;
    page->didSelectRow(2);
    if (app) {
        EXPECT_EQ(app->openedURLs().size(), opened);
    }
    EXPECT_EQ(operations("GetUserInfo"), 0u);
    // Without a record: the five titles with empty values.
    auto* empty = new KXPersonInfoViewController(*context_);
    empty->setPushType(1);
    push(empty);
    EXPECT_EQ(empty->rowTitle(4), QStringLiteral("职位"));
    EXPECT_TRUE(empty->rowValue(1).isEmpty());
    empty->didSelectRow(2);
}

TEST_F(AccountScreensTest, FieldEditorLimitsAndSendsTheOtherFieldsUnchanged) {
    signIn();
    auto user = std::make_shared<KXUserInfo>(*session_->userInfo());
    user->nickName = QStringLiteral("张三");
    user->department = QStringLiteral("华东");
    user->position = QStringLiteral("店长");
    show(new platform::Screen);
    auto* editor = new KXEditPersonInfoViewController(*context_);
    editor->setProperty("editType", 1);
    editor->setProperty("userInfo", QVariant::fromValue(user));
    push(editor);
    EXPECT_EQ(editor->editTextField()->text(), QStringLiteral("张三"));
    editor->editTextField()->setText(QStringLiteral("张"));
    editor->submitEditInfo();
    EXPECT_EQ(messages_.last(), QStringLiteral("姓名输入范围为2-24位"));
    editor->editTextField()->setText(QStringLiteral("张三丰"));
    editor->submitEditInfo();
    EXPECT_TRUE(messages_.contains(QStringLiteral("正在修改名称")));
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改信息成功")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return nav_->screens().size() == 1; }, 5000));
    for (const auto& r : web_->service().requests())
        if (r.operation == "UpdateProfile") {
            EXPECT_EQ(r.params.at("nickName"), "张三丰");
            EXPECT_EQ(r.params.at("department"), "华东");
            EXPECT_EQ(r.params.at("position"), "店长");
            EXPECT_EQ(r.params.at("imageFile"), "");
        }

    auto* position = new KXEditPersonInfoViewController(*context_);
    position->setProperty("editType", 4);
    position->setProperty("userInfo", QVariant::fromValue(user));
    push(position);
    position->editTextField()->setText(QString(14, QChar(0x4E00)));
    position->submitEditInfo();
    EXPECT_EQ(messages_.last(), QStringLiteral("字符长度不超过13"));
    position->editTextField()->setText(QString(13, QChar(0x4E00)));
    position->submitEditInfo();
    EXPECT_TRUE(messages_.contains(QStringLiteral("正在修改所属部门")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.count("修改信息成功") == 2; }, 10000));
}

TEST_F(AccountScreensTest, PasswordChangeForgetsTheSecretAndReturnsToSignIn) {
    accountTiming().returnDelay = std::chrono::milliseconds(100);
    signIn();
    storeForm(QStringLiteral("pass1234"));
    auto* root = new platform::Screen;
    show(root);
    auto* change = push(new KXPasswordModifyController(*context_));
    QSignalSpy returned(change, &KXPasswordModifyController::returnedToSignIn);
    change->oldPassTextField()->setText(QStringLiteral("wrong-pass"));
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("原始密码错误")));
    change->oldPassTextField()->setText(QStringLiteral("pass1234"));
    change->resetPassTextField()->setText(QStringLiteral("新密码123456"));
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("新密码不可使用中文字符")));
    change->resetPassTextField()->setText(QStringLiteral("newpass99"));
    change->ensurePassTextField()->setText(QStringLiteral("newpass99"));
    // A double press, both before the secure store has answered: one change is sent, and no
    // refusal of a second one follows the success.
    change->modifyBtnPressed();
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改密码成功")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.count() == 1; }, 10000));
    EXPECT_EQ(operations("ModifyPassword"), 1u);
    EXPECT_FALSE(messages_.contains(QStringLiteral("修改密码失败")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->screens().size() == 1; }, 5000));
    EXPECT_EQ(nav_->topScreen(), root);
    EXPECT_TRUE(storedPassword().isEmpty());
    EXPECT_EQ(web_->service().model().find_user("zhangsan@kxdemo")->password, "newpass99");
    for (const auto& r : web_->service().requests())
        if (r.operation == "ModifyPassword") {
            EXPECT_EQ(r.auth_user, "zhangsan@kxdemo");
            EXPECT_EQ(r.auth_key, "pass1234");
            EXPECT_EQ(r.params.at("oldPass"), "pass1234");
        }

    // Neither password reached the settings file or the log.
    defaults_->synchronize();
    QFile file(defaults_->filePath());
    const QByteArray settings = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    for (const char* secret : {"pass1234", "newpass99"}) {
        EXPECT_FALSE(settings.contains(secret)) << secret;
        for (const QString& line : capturedLog()) EXPECT_FALSE(line.contains(secret)) << secret;
    }
}

// Each refusal of a form shows its own overlay: a wrong old password is an error, the other
// refusals of the password change are information; sign-up's Chinese-character refusal lets
// touches through, where its other refusals block them behind a gradient.
TEST_F(AccountScreensTest, RefusalsShowTheOverlayOfTheirKind) {
    using Mode = platform::ProgressOverlay::Mode;
    using Backdrop = platform::ProgressOverlay::Backdrop;
    signIn();
    storeForm(QStringLiteral("pass1234"));
    show(new platform::Screen);
    auto* change = push(new KXPasswordModifyController(*context_));
    auto overlayOf = [](QWidget* host, const QString& text) {
        platform::ProgressOverlay* overlay = platform::ProgressOverlay::current(host);
        EXPECT_NE(overlay, nullptr) << text.toStdString();
        EXPECT_EQ(overlay ? overlay->text() : QString(), text);
        return overlay;
    };
    change->oldPassTextField()->setText(QStringLiteral("wrong-pass"));
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("原始密码错误")));
    if (auto* overlay = overlayOf(change, QStringLiteral("原始密码错误"))) {
        EXPECT_EQ(overlay->mode(), Mode::Error);
    }
    change->oldPassTextField()->setText(QStringLiteral("pass1234"));
    change->resetPassTextField()->setText(QStringLiteral("新密码123456"));
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("新密码不可使用中文字符")));
    if (auto* overlay = overlayOf(change, QStringLiteral("新密码不可使用中文字符"))) {
        EXPECT_EQ(overlay->mode(), Mode::Info);
    }

    auto* signUp = push(new KXRegisterAccountController(*context_));
    signUp->phoneTextField()->setText(QStringLiteral("13912345678"));
    signUp->companyTextField()->setText(QStringLiteral("kxdemo"));
    signUp->userNameTextField()->setText(QStringLiteral("wangwu"));
    struct Refusal {
        const char* password;
        const char* text;
        Backdrop backdrop;
    };
    for (const Refusal& r : {Refusal{"wangwu一23", "新密码不可使用中文字符", Backdrop::None},
                             Refusal{"wang", "密码过短", Backdrop::Gradient}}) {
        const QString text = QString::fromUtf8(r.text);
        signUp->passTextField()->setText(QString::fromUtf8(r.password));
        signUp->ensurePassTextField()->setText(QString::fromUtf8(r.password));
        signUp->registerBtnPressed();
        EXPECT_EQ(messages_.last(), text);
        if (auto* overlay = overlayOf(signUp, text)) {
            EXPECT_EQ(overlay->mode(), Mode::Info) << r.text;
            EXPECT_EQ(overlay->backdrop(), r.backdrop) << r.text;
        }
    }
}

TEST_F(AccountScreensTest, ARefusedChangeKeepsTheStoredPassword) {
    signIn();
    storeForm(QStringLiteral("pass1234"));
    show(new platform::Screen);
    auto* change = push(new KXPasswordModifyController(*context_));
    web_->service().set_fault("/service/clientex.asmx", soapResultFault("ModifyPassword", "false"));
    change->oldPassTextField()->setText(QStringLiteral("pass1234"));
    change->resetPassTextField()->setText(QStringLiteral("newpass99"));
    change->ensurePassTextField()->setText(QStringLiteral("newpass99"));
    change->modifyBtnPressed();
    change->modifyBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改密码失败")));
    EXPECT_EQ(operations("ModifyPassword"), 1u);
    // After the refusal, the next press sends again.
    change->modifyBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.count("修改密码失败") == 2; }, 10000));
    EXPECT_EQ(operations("ModifyPassword"), 2u);
    web_->service().clear_faults();
    EXPECT_EQ(storedPassword(), QStringLiteral("pass1234"));
    EXPECT_EQ(nav_->screens().size(), 2);
}

// The service refuses a profile change (a field, the avatar): the screen says so and stays; the
// field editor does not go back, the page keeps the record it had.
TEST_F(AccountScreensTest, RefusedProfileChangesSayTheyFailedAndStay) {
    signIn();
    auto user = std::make_shared<KXUserInfo>(*session_->userInfo());
    user->nickName = QStringLiteral("张三");
    auto* page = new KXPersonInfoViewController(*context_);
    page->setUserInfo(session_->userInfo());
    QSignalSpy reloaded(page, &KXPersonInfoViewController::userInfoReloaded);
    show(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reloaded.count() == 1; }, 10000));
    refuseEverything("UpdateProfile");

    QImage picture(120, 120, QImage::Format_RGB32);
    picture.fill(Qt::cyan);
    platform::PickerScript script;
    script.image = picture;
    platform::scriptImagePicker(script);
    page->actionSheetClicked(1);
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改个人头像失败")));
    QTest::qWait(50);
    EXPECT_EQ(reloaded.count(), 1);  // nothing changed: nothing is fetched again
    EXPECT_EQ(operations("GetUserInfo"), 1u);

    auto* editor = new KXEditPersonInfoViewController(*context_);
    editor->setProperty("editType", 1);
    editor->setProperty("userInfo", QVariant::fromValue(user));
    push(editor);
    editor->editTextField()->setText(QStringLiteral("张三丰"));
    editor->submitEditInfo();
    ASSERT_TRUE(waitForMessage(QStringLiteral("修改信息失败")));
    QTest::qWait(50);
    EXPECT_EQ(nav_->topScreen(), editor);
    EXPECT_FALSE(messages_.contains(QStringLiteral("修改信息成功")));
    web_->service().clear_faults();
}

// The service refuses the code request, the sign-up and the reset: each says its own failure,
// and the form stays on screen.
TEST_F(AccountScreensTest, RefusedSignUpResetAndCodeRequestsSayTheirFailures) {
    show(new platform::Screen);
    auto* signUp = push(new KXRegisterAccountController(*context_));
    signUp->phoneTextField()->setText(QStringLiteral("13912345678"));
    refuseEverything("RequestMobileCaptcha");
    signUp->verficationBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("获取信息失败")));
    EXPECT_TRUE(signUp->verificationCodeButton()->isEnabled());  // no countdown started

    signUp->companyTextField()->setText(QStringLiteral("kxdemo"));
    signUp->userNameTextField()->setText(QStringLiteral("wangwu"));
    signUp->codeTextField()->setText(QStringLiteral("123456"));
    signUp->passTextField()->setText(QStringLiteral("wangwu123"));
    signUp->ensurePassTextField()->setText(QStringLiteral("wangwu123"));
    refuseEverything("RegisterUserWithMobile");
    signUp->registerBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("注册失败")));
    QTest::qWait(50);
    EXPECT_EQ(nav_->topScreen(), signUp);
    EXPECT_FALSE(web_->service().model().find_user("wangwu@kxdemo"));
    nav_->popScreen(false);

    auto* reset = push(new KXForgotPassController(*context_));
    reset->telTextField()->setText(QStringLiteral("13912345678"));
    refuseEverything("RequestMobileCaptcha");
    reset->captchaBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("获取验证码失败")));
    reset->captchaTextField()->setText(QStringLiteral("123456"));
    reset->passTextField()->setText(QStringLiteral("newpass99"));
    reset->ensureTextField()->setText(QStringLiteral("newpass99"));
    refuseEverything("ResetPasswordByMobile");
    reset->finishedBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("找回密码失败")));
    QTest::qWait(50);
    EXPECT_EQ(nav_->topScreen(), reset);
    EXPECT_FALSE(messages_.contains(QStringLiteral("找回密码成功")));
    web_->service().clear_faults();
}

TEST_F(AccountScreensTest, CodeButtonReenablesAfterItsWindowAndSignUpUsesTheSentCode) {
    auto& t = accountTiming();
    t.captchaTick = std::chrono::milliseconds(50);
    t.captchaReenable = std::chrono::milliseconds(600);
    t.captchaValidity = std::chrono::milliseconds(30000);
    t.returnDelay = std::chrono::milliseconds(100);
    show(new platform::Screen);
    auto* signUp = push(new KXRegisterAccountController(*context_));
    signUp->phoneTextField()->setText(QStringLiteral("1391234567"));
    signUp->verficationBtnPressed();
    EXPECT_EQ(messages_.last(), QStringLiteral("手机号不合法"));
    signUp->phoneTextField()->setText(QStringLiteral("13912345678"));
    signUp->verficationBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("获取验证码成功")));
    QPushButton* button = signUp->verificationCodeButton();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->text().startsWith(QStringLiteral("有效期(")));
    const QString first = button->text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 5000));
    EXPECT_TRUE(button->text().startsWith(QStringLiteral("有效期(")));
    EXPECT_NE(button->text(), QStringLiteral("有效期(30s)"));
    (void)first;

    // A second code restarts both windows: one countdown, disabled again.
    signUp->verficationBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages_.count("获取验证码成功") == 2; }, 10000));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(signUp->findChildren<QTimer*>().size(), 1);

    const std::string code = web_->service().model().captchas.back().second;
    signUp->companyTextField()->setText(QStringLiteral("kxdemo"));
    signUp->userNameTextField()->setText(QStringLiteral("wangwu"));
    signUp->codeTextField()->setText(QString::fromStdString(code));
    signUp->passTextField()->setText(QStringLiteral("wangwu一23"));
    signUp->ensurePassTextField()->setText(QStringLiteral("wangwu一23"));
    signUp->registerBtnPressed();
    EXPECT_EQ(messages_.last(), QStringLiteral("新密码不可使用中文字符"));
    signUp->passTextField()->setText(QStringLiteral("wangwu123"));
    signUp->ensurePassTextField()->setText(QStringLiteral("wangwu123"));
    signUp->registerBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("注册成功")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->screens().size() == 1; }, 5000));
    EXPECT_TRUE(web_->service().model().find_user("wangwu@kxdemo"));
}

TEST_F(AccountScreensTest, ResetWithTheSentCodeAndCjkLetThrough) {
    accountTiming().returnDelay = std::chrono::milliseconds(100);
    show(new platform::Screen);
    auto* reset = push(new KXForgotPassController(*context_));
    reset->telTextField()->setText(QStringLiteral("12345678901"));
    reset->captchaBtnPressed();
    EXPECT_EQ(messages_.last(), QStringLiteral("输入的手机号不合法"));
    const std::string mobile = web_->service().model().find_user("zhangsan@kxdemo")->mobile;
    ASSERT_FALSE(mobile.empty());
    reset->telTextField()->setText(QString::fromStdString(mobile));
    reset->captchaBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("获取验证码成功")));
    for (const auto& r : web_->service().requests())
        if (r.operation == "RequestMobileCaptcha") {
            EXPECT_EQ(r.params.at("name"), mobile);
        }
    reset->captchaTextField()->setText(
        QString::fromStdString(web_->service().model().captchas.back().second));
    reset->passTextField()->setText(QStringLiteral("abc"));
    reset->finishedBtnPressed();
    EXPECT_EQ(messages_.last(), QStringLiteral("输入的密码过短"));
    reset->passTextField()->setText(QStringLiteral("新的密码abc"));
    reset->ensureTextField()->setText(QStringLiteral("新的密码abc"));
    reset->finishedBtnPressed();
    ASSERT_TRUE(waitForMessage(QStringLiteral("找回密码成功")));
    EXPECT_EQ(web_->service().model().find_user("zhangsan@kxdemo")->password, "新的密码abc");
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->screens().size() == 1; }, 5000));
}

}  // namespace
