// Adding and renaming cameras: the QR text (exactly one ':' splits it), the serial-number check
// (13 characters after trimming, then the key, then the name), the requests and their answers
// (only a positive bind id and only the exact "true" count), the address shown in the details;
// the entry screens on the fake web transport (a binding reloads the store tree and pops the
// screen, a refusal keeps it), the QR screen on a scripted camera, the details screen's rename
// and its completion, the Wi-Fi screens' checks, the introduction sound heard and the hand-over,
// and the match screen's search of
// the local network (on a stand-in for the gateway's search: the simulated LAN camera's ports are
// fixed, so it runs only inside a network namespace).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "../heard_output.h"
#include "fake_web_transport.h"
#include "platform/audio_file.h"
#include "platform/device_identity.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/scripted_camera.h"
#include "platform/storyboard.h"
#include "platform/text_sides.h"
#include "platform/virtual_audio_device.h"
#include "test_app_services.h"
#include "video/bind_device.h"
#include "video/ui/add_device_audio_controllers.h"
#include "video/ui/add_device_controllers.h"
#include "video/ui/cover_view.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Milliseconds, the unit of both QTest::qWaitFor and QSignalSpy::wait. Either returns as soon as
// its condition holds, so the long bound costs time only in a test that is about to fail.
constexpr int kAddDeviceBound = 10000;

// One row of the split table. The texts are UTF-8 and go through QString::fromUtf8 in the test; sn
// and key are compared only when split is true, so the refused rows leave them empty.
struct CodeCase {
    // Becomes the suffix of the test's name through the lambda at the instantiation, so googletest
    // needs it unique within the table and made of plain letters and digits.
    const char* name;
    const char* text;
    bool split;
    const char* sn;
    const char* key;
};

class DeviceCodeSplit : public ::testing::TestWithParam<CodeCase> {};

// One row for the check of the typed values. An empty message stands for accepted input, since the
// test compares the returned text with it directly.
struct SnCase {
    const char* name;
    QString sn, key, deviceName;
    const char* message;
};

class BindBySnCheck : public ::testing::TestWithParam<SnCase> {};

// One row for the Wi-Fi check, with the same convention: an empty message means that the entry
// passes.
struct WifiCase {
    const char* name;
    QString ssid, password;
    const char* message;
};

class WifiEntryCheck : public ::testing::TestWithParam<WifiCase> {};

// The gateway's search as the match screen sees it: counts the calls and answers on demand.
class ScriptedLanSearch : public KXLanSearch {
public:
    // Zero is success. Any other startCode leaves running false, so a later send answers -1 just
    // as it would had start not been called.
    int start() override {
        ++starts;
        running = startCode == 0;
        return startCode;
    }
    // Counts the call even when nothing is running, so a test that finds sends at 0 knows that the
    // screen did not ask for a round at all, not merely that the round was refused.
    int send() override {
        ++sends;
        return running ? 0 : -1;
    }
    // Counts only the stop that ends a running search. A second stop, or one after a failed start,
    // changes nothing, so stops tells how many searches were really ended.
    void stop() override {
        if (running) ++stops;
        running = false;
    }
    bool isRunning() const override { return running; }
    // Plays one camera's answer by emitting deviceFound on the spot, whether or not a search is
    // running. The tests read the screen's list right after this call without turning the event
    // loop, so they depend on the signal being handled before it returns.
    void answer(const QString& sn, const QString& ip, int port, const QString& key,
                const QString& name) {
        KXLanDevice device;
        device.sn = sn;
        device.ip = ip;
        device.port = port;
        device.key = key;
        device.name = name;
        emit deviceFound(device);
    }

    // What start will answer. It has to be set before the button press that starts the search; the
    // counters below it are only read by the tests.
    int startCode = 0;
    int starts = 0;
    int sends = 0;
    int stops = 0;
    bool running = false;
};

// The text of the overlay now on the host, or a null string when there is none. A comparison with
// an expected message then fails cleanly instead of following a null pointer.
QString addDeviceOverlay(QWidget* host) {
    auto* overlay = platform::ProgressOverlay::current(host);
    return overlay ? overlay->text() : QString();
}

// A window with a navigation controller whose bottom screen is home_, over the fake services.
// Tests push the screen they examine on top, so topScreen() being home_ again is the proof that
// the screen has popped itself.
class AddDeviceScreens : public ::testing::Test {
protected:
    // The overlay timing is copied before it is changed, so that TearDown can put it back. The
    // scenes must be registered on the board before a test instantiates one, and the group id 12
    // given here is what the bind tests look for as <gid>12</gid>.
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        // Long enough for a message still to be up when a test reads it after a wait, yet shorter
        // than kAddDeviceBound, within which the binding tests expect the screen to pop after its
        // message.
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        services_.session.setCredentials("zhangsan@kxdemo", "pw");
        store_->groupId = 12;
        store_->groupName = QStringLiteral("一号店");
        registerVideoScenes(board_, services_.context);
        home_ = new platform::Screen;
        nav_ = new platform::NavigationController(home_);
        window_.setRootScreen(nav_);
        window_.show();
    }
    // The overlay timing and the identity overrides live outside the fixture and would carry over
    // to the next test in the same process, for example the Wi-Fi name set by the prefill test.
    void TearDown() override {
        platform::overlayTiming() = savedOverlay_;
        platform::clearIdentityOverrides();
    }

    // Gives the screen the store and then hands its ownership to the navigation controller. The
    // property is set before the push so that the screen already has its store when it is shown;
    // the returned pointer is a plain view of it and must not be deleted by the test.
    template <class T>
    T* push(std::unique_ptr<T> screen) {
        T* raw = screen.get();
        raw->setProperty("groupInfo", QVariant::fromValue(store_));
        nav_->pushScreen(screen.release(), false);
        return raw;
    }

    // Declared before services_, which takes its path while being constructed. Members are
    // destroyed in reverse order, so the folder is removed only after the services that were given
    // it are gone.
    QTemporaryDir folder_;
    TestAppServices services_{folder_.path()};
    // Shared with the pushed screens through the groupInfo property, not copied. A test can
    // therefore compare the pointer a screen holds with this one, or change the store's name here
    // before the next push.
    std::shared_ptr<KXGroupNode> store_ = std::make_shared<KXGroupNode>();
    platform::Storyboard board_{"Main"};
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
    platform::Screen* home_ = nullptr;
    platform::OverlayTiming savedOverlay_;
};

}  // namespace

TEST_P(DeviceCodeSplit, ExactlyOneColonSplits) {
    // A serial number, its ':' and a key of up to 64 characters.
    ASSERT_EQ(kMostDeviceCodeLength, kDeviceSnLength + 1 + 64);
    const auto code = splitDeviceCode(QString::fromUtf8(GetParam().text));
    // An assertion rather than an expectation, because the lines below dereference the optional: a
    // wrongly refused text has to end the test here.
    ASSERT_EQ(code.has_value(), GetParam().split);
    if (!code) return;
    EXPECT_EQ(code->sn, QString::fromUtf8(GetParam().sn));
    EXPECT_EQ(code->key, QString::fromUtf8(GetParam().key));
}

// The longest row is 13 characters, the colon and a key of 64, 78 in all, and splits; the next one
// has a single character more, 79, and does not. A lone colon splits into two empty parts, so a
// successful split does not promise a usable serial number or key.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceCodeSplit,
    ::testing::Values(CodeCase{"snAndKey", "KX1234567890A:k3y", true, "KX1234567890A", "k3y"},
                      CodeCase{"emptyParts", ":", true, "", ""},
                      CodeCase{"noColon", "KX1234567890A", false, "", ""},
                      CodeCase{"twoColons", "a:b:c", false, "", ""},
                      CodeCase{"empty", "", false, "", ""},
                      // The longest a camera's code is (`kMostDeviceCodeLength`), and longer.
                      CodeCase{"longest",
                               "KX1234567890A:"
                               "k123456789k123456789k123456789k123456789k123456789k123456789k123",
                               true, "KX1234567890A",
                               "k123456789k123456789k123456789k123456789k123456789k123456789k123"},
                      CodeCase{"longer",
                               "KX1234567890A:"
                               "k123456789k123456789k123456789k123456789k123456789k123456789k1234",
                               false, "", ""},
                      // What is no plain text goes to the service as nothing.
                      CodeCase{"rightToLeftOverride", "KX1234567890A:\u202ek3y", false, "", ""},
                      CodeCase{"zeroWidthSpace", "KX1234567890A\u200b:k3y", false, "", ""},
                      CodeCase{"controlCharacter", "KX1234567890A:k3y\x01", false, "", ""},
                      CodeCase{"lineBreak", "KX1234567890A:k3y\nevil", false, "", ""},
                      CodeCase{"c1Control", "KX1234567890A:k3y\u0085", false, "", ""},
                      CodeCase{"privateUse", "KX1234567890A:\ue000", false, "", ""},
                      CodeCase{"chineseKept", "门店门店门店门店门店门店门:钥匙", true,
                               "门店门店门店门店门店门店门", "钥匙"}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Compares the whole message, so a row proves which of the three values was reported and not
// merely that something was refused.
TEST_P(BindBySnCheck, TheFirstFailingValueIsTold) {
    EXPECT_EQ(bindBySnError(GetParam().sn, GetParam().key, GetParam().deviceName),
              QString::fromUtf8(GetParam().message));
}

// Rows with several faults fix the order of the checks: "snBeforeKey" fails on all three values
// and must name the serial number. In "thirteenAfterTrimming" 17 characters shrink to 13 once the
// spaces and the tab are gone. The check counts characters whatever their kind, and a key or name
// made only of spaces counts as missing.
INSTANTIATE_TEST_SUITE_P(
    InOrder, BindBySnCheck,
    ::testing::Values(
        SnCase{"twelve", "KX1234567890", "k", "n", "SN输入错误,长度为13的字母和数字组合"},
        SnCase{"fourteen", "KX1234567890AB", "k", "n", "SN输入错误,长度为13的字母和数字组合"},
        SnCase{"thirteenAfterTrimming", "  KX1234567890A \t", "k", "n", ""},
        SnCase{"thirteenOfAnyKind", "门店门店门店门店门店门店门", "k", "n", ""},
        SnCase{"snBeforeKey", "short", "", "", "SN输入错误,长度为13的字母和数字组合"},
        SnCase{"keyMissing", "KX1234567890A", "  ", "n", "请输入设备Key"},
        SnCase{"nameOfSpaces", "KX1234567890A", "k", "   ", "请输入设备名称"}),
    [](const ::testing::TestParamInfo<SnCase>& info) { return std::string(info.param.name); });

TEST_P(WifiEntryCheck, NameAndPasswordLength) {
    EXPECT_EQ(wifiEntryError(GetParam().ssid, GetParam().password),
              QString::fromUtf8(GetParam().message));
}

// Both ends of the range are inclusive: 8 and 24 characters pass, 7 and 25 do not. The row without
// a network name carries a valid password, so its message can only come from the name.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WifiEntryCheck,
    ::testing::Values(WifiCase{"seven", "home", "1234567", "wifi密码长度应为8--24位"},
                      WifiCase{"eight", "home", "12345678", ""},
                      WifiCase{"twentyFour", "home", QString(24, 'p'), ""},
                      WifiCase{"twentyFive", "home", QString(25, 'p'), "wifi密码长度应为8--24位"},
                      WifiCase{"noName", "", "12345678", "请确认手机接入了wifi网络"}),
    [](const ::testing::TestParamInfo<WifiCase>& info) { return std::string(info.param.name); });

TEST(AddDevice, WifiTextAndDetailsAddress) {
    EXPECT_EQ(wifiInfoText("home net", " pw "), QString("\"S:home net\nP: pw \n\""));
    EXPECT_EQ(deviceAddressText("tcp://10.0.0.5:8000/"), QString("10.0.0.5:8000"));
    EXPECT_EQ(deviceAddressText("tcp://10.0.0.5:8000"), QString("10.0.0.5:8000"));
    EXPECT_FALSE(deviceAddressText("10.0.0.5:8000")) << "no \"//\": the field stays";
    EXPECT_FALSE(deviceAddressText("a//b//c"));
}

// Builds the request bodies without sending them and compares the positions of the elements, so a
// change in parameter order fails even when every value is present.
TEST(AddDevice, RequestsCarryTheirValuesInOrder) {
    QTemporaryDir folder;
    TestAppServices services(folder.path());
    const KXSoapCredentials credentials{QStringLiteral("zhangsan@kxdemo"), QStringLiteral("pw")};
    const QString bind = QString::fromUtf8(
        services.web.body(bindDeviceOperation("KX1234567890A", "k&y", "  门口 ", 12, credentials)));
    const int sn = bind.indexOf("<sn>KX1234567890A</sn>");
    const int pass = bind.indexOf("<pass>k&amp;y</pass>");
    const int name = bind.indexOf("<name>门口</name>");
    const int gid = bind.indexOf("<gid>12</gid>");
    // indexOf gives -1 for a missing element. Starting the chain at sn >= 0 and demanding a strict
    // rise from there rules out a missing one at any place. The values also show that "&" in the
    // key is escaped and that the camera's name is trimmed.
    EXPECT_TRUE(sn >= 0 && sn < pass && pass < name && name < gid) << bind.toStdString();
    EXPECT_TRUE(bind.contains("zhangsan@kxdemo"));

    const QString rename =
        QString::fromUtf8(services.web.body(renameDeviceOperation(77, " 后门 ", credentials)));
    // A missing newName gives -1 and fails here, but a missing deviceID would give -1 and pass,
    // which is why its position is checked again below. Unlike the bind request, the rename keeps
    // the spaces around the name.
    EXPECT_LT(rename.indexOf("<deviceID>77</deviceID>"),
              rename.indexOf("<newName> 后门 </newName>"));
    EXPECT_GE(rename.indexOf("<deviceID>77</deviceID>"), 0);
}

// Sends answer after answer through one request object, so it also shows that a request can be
// used again after success, refusal and failure alike.
TEST(AddDevice, OnlyAPositiveIdBindsAndOnlyExactTrueRenames) {
    QTemporaryDir folder;
    TestAppServices services(folder.path());
    KXBindDeviceRequest bind(services.web);
    QSignalSpy bound(&bind, &KXBindDeviceRequest::bound);
    QSignalSpy refused(&bind, &KXBindDeviceRequest::refused);
    const std::pair<const char*, bool> binds[] = {
        {"41", true}, {"0", false}, {"-1", false}, {"-305", false}, {"junk", false}};
    for (const auto& [answer, ok] : binds) {
        services.transport.reply("BindDevice", answer);
        bind.send("KX1234567890A", "k", "n", 1, services.session.credentials());
        // Waits for either signal. A wrong outcome ends the wait at once and is then named by the
        // expectation below, instead of running into the time bound.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return bound.count() + refused.count() == 1; }, kAddDeviceBound));
        EXPECT_EQ(bound.count(), ok ? 1 : 0) << answer;
        // Both spies are emptied so that the sum in the wait starts from 0 for the next answer,
        // and so that the count of bound checked after the loop covers only the two sends made
        // there.
        bound.clear();
        refused.clear();
    }
    services.transport.replyWithoutResult("BindDevice");
    bind.send("KX1234567890A", "k", "n", 1, services.session.credentials());
    // QSignalSpy::wait sees only signals emitted while it is waiting, so this relies on the answer
    // arriving through the event loop after send has returned.
    ASSERT_TRUE(refused.wait(kAddDeviceBound));
    services.transport.fail("BindDevice", "请求失败：服务器出错（500）");
    bind.send("KX1234567890A", "k", "n", 1, services.session.credentials());
    ASSERT_TRUE(refused.wait(kAddDeviceBound)) << "a transport failure is a refusal";
    EXPECT_EQ(bound.count(), 0);

    KXRenameDeviceRequest rename(services.web);
    QSignalSpy renamed(&rename, &KXRenameDeviceRequest::renamed);
    QSignalSpy renameRefused(&rename, &KXRenameDeviceRequest::refused);
    QSignalSpy failed(&rename, &KXRenameDeviceRequest::failed);
    // The comparison is case-sensitive and takes no other spelling of yes: "True", "TRUE" and "1"
    // are refusals just like "false".
    const std::pair<const char*, bool> renames[] = {
        {"true", true}, {"True", false}, {"TRUE", false}, {"false", false}, {"1", false}};
    for (const auto& [answer, ok] : renames) {
        services.transport.reply("RenameDevice", answer);
        rename.send(3, "新名", services.session.credentials());
        ASSERT_TRUE(QTest::qWaitFor([&] { return renamed.count() + renameRefused.count() == 1; },
                                    kAddDeviceBound));
        EXPECT_EQ(renamed.count(), ok ? 1 : 0) << answer;
        if (ok) {
            // The signal carries the new name that was sent; the service's answer holds nothing
            // but "true".
            EXPECT_EQ(renamed.at(0).at(0).toString(), QString("新名"));
        }
        renamed.clear();
        renameRefused.clear();
    }
    // Renaming keeps a transport failure apart from a refusal and passes on its text through
    // failed, whereas the bind request above reports both as refused.
    services.transport.fail("RenameDevice", "请求失败：服务器拒绝了请求（404）");
    rename.send(3, "新名", services.session.credentials());
    ASSERT_TRUE(failed.wait(kAddDeviceBound));
    EXPECT_EQ(failed.at(0).at(0).toString(), QString("请求失败：服务器拒绝了请求（404）"));
}

TEST_F(AddDeviceScreens, SerialNumberScreenChecksThenBindsReloadsAndPops) {
    auto* screen = push(board_.instantiateAs<KXAddDeviceBySnViewController>(kAddDeviceBySnScene));
    // Eleven characters, two short of the required length. The key and name are valid, so the
    // message can only concern the serial number.
    screen->snTextField()->setText("KX123456789");
    screen->keyTextField()->setText("key");
    screen->nameTextField()->setText("门口");
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    EXPECT_EQ(addDeviceOverlay(screen), QString("SN输入错误,长度为13的字母和数字组合"));
    // The check comes before the network: a value that fails it must not produce a request.
    EXPECT_EQ(services_.transport.count("BindDevice"), 0);

    services_.transport.reply("BindDevice", "0");
    screen->snTextField()->setText(" KX1234567890A ");
    // Created before the press so that no result can be missed, and kept for both attempts: the
    // refusal is entry 0 and the success entry 1.
    QSignalSpy finished(screen, &KXAddDeviceEntryController::bindFinished);
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kAddDeviceBound));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(addDeviceOverlay(screen), QString("添加设备失败"));
    EXPECT_EQ(nav_->topScreen(), screen) << "a refusal keeps the screen and its fields";
    EXPECT_EQ(screen->keyTextField()->text(), QString("key"));
    // Taken before the successful attempt below. That one also reloads the store tree, after which
    // the last request would no longer have to be the binding.
    const auto request = services_.transport.requests().last();
    EXPECT_TRUE(request.body.contains("<sn>KX1234567890A</sn>")) << "trimmed";
    EXPECT_TRUE(request.body.contains("<gid>12</gid>"));

    // The same screen and the same fields are used again, so a refusal must leave the button
    // working.
    services_.transport.reply("BindDevice", "88");
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, kAddDeviceBound));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(addDeviceOverlay(screen), QString("添加设备成功"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return services_.transport.count("GetGroupList") > 0; },
                                kAddDeviceBound))
        << "the store tree loads again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == home_; }, kAddDeviceBound))
        << "the screen pops itself after the message";
}

// A camera bound whose tree then cannot be loaded again (its device list fails): the user is
// told "门店列表刷新失败" on the screens below once the entry screen has gone, and the tree
// shown stays the one it was.
TEST_F(AddDeviceScreens, ABoundCameraWhoseTreeCannotBeLoadedAgainSaysSoAndKeepsTheTree) {
    // The tree in the session before the binding. Its pointer is kept so that the end of the test
    // can tell an untouched tree from a rebuilt one with equal contents.
    const auto shown = std::make_shared<KXGroupNode>();
    shown->groupArray = {store_};
    services_.session.setGroupNode(shown);
    auto* screen = push(board_.instantiateAs<KXAddDeviceBySnViewController>(kAddDeviceBySnScene));
    screen->snTextField()->setText("KX1234567890A");
    screen->keyTextField()->setText("key");
    screen->nameTextField()->setText("门口");
    services_.transport.reply("BindDevice", "88");
    // The group list succeeds and only the device list fails, so the reload breaks off halfway,
    // with new groups already received. That half must not replace the tree in the session.
    services_.transport.reply(
        "GetGroupList", "<Group><ID>12</ID><Name>一号店</Name><GroupType>1</GroupType></Group>");
    services_.transport.fail("GetDeviceList", "Request failed: Internal Server Error (500)");
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    // The pop comes first, because the message is looked for on home_ and not on the entry screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == home_; }, kAddDeviceBound));
    // Told on the screen the entry screen returned to, which keeps the mark to itself.
    EXPECT_EQ(addDeviceOverlay(home_), QStringLiteral("门店列表刷新失败"));
    EXPECT_EQ(services_.session.groupNode(), shown);
}

TEST_F(AddDeviceScreens, QrScreenReadsTheCodeFromTheCamera) {
    // The test keeps its own share of the camera so that it can hold codes before it, and it gives
    // the same camera to a second screen later on.
    auto camera = std::make_shared<platform::ScriptedCamera>();
    auto* screen =
        push(std::make_unique<KXAddDeviceByCodeViewController>(services_.context, camera));
    ASSERT_EQ(screen->addButton()->text(), QString("开始扫描"));
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->isReading());
    ASSERT_TRUE(camera->showCode("KX1234567890A:secret"));
    // The code reaches the fields through the event loop and not within showCode, hence the wait.
    // An empty serial number field is the sign that nothing has been read yet.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !screen->snTextField()->text().isEmpty(); }, kAddDeviceBound));
    EXPECT_EQ(screen->snTextField()->text(), QString("KX1234567890A"));
    EXPECT_EQ(screen->keyTextField()->text(), QString("secret"));
    // One button serves two steps and its caption tells which is next: scanning until a code has
    // been read, then binding.
    EXPECT_EQ(screen->addButton()->text(), QString("开始添加"));
    EXPECT_FALSE(screen->isReading()) << "the session stops at the first code";

    // Binding needs a name; the code's values go as they stand.
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    EXPECT_EQ(addDeviceOverlay(screen), QString("请输入设备名称"));
    services_.transport.reply("BindDevice", "5");
    screen->nameTextField()->setText(" 收银台 ");
    QSignalSpy finished(screen, &KXAddDeviceEntryController::bindFinished);
    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(kAddDeviceBound));
    QByteArray bindBody;
    // Searches for the binding by its operation name, since a successful binding also loads the
    // store tree and further requests may follow it. The trimmed name and the scanned serial
    // number are then checked in that body.
    for (const auto& r : services_.transport.requests())
        if (r.operation == "BindDevice") bindBody = r.body;
    EXPECT_TRUE(bindBody.contains("<name>收银台</name>"));
    EXPECT_TRUE(bindBody.contains("<sn>KX1234567890A</sn>"));

    // A text that does not split empties the serial number and scans again.
    auto* again =
        push(std::make_unique<KXAddDeviceByCodeViewController>(services_.context, camera));
    ASSERT_TRUE(again->startReading());
    // Old text is put in first so that the empty field afterwards proves that the code cleared it,
    // and not that it was empty from the start.
    again->snTextField()->setText("old");
    ASSERT_TRUE(camera->showCode("a:b:c"));
    // Refusing the code also ends the reading, so the user has to press the button again to scan;
    // the caption is back to the scanning step for that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again->isReading(); }, kAddDeviceBound));
    EXPECT_TRUE(again->snTextField()->text().isEmpty());
    EXPECT_EQ(again->addButton()->text(), QString("开始扫描"));

    // A camera that cannot be opened leaves the screen idle without a message.
    camera->setOpenable(false);
    // startReading reports the failed opening through its result, and the reading state must stay
    // false so that the screen does not appear to be scanning.
    EXPECT_FALSE(again->startReading());
    EXPECT_FALSE(again->isReading());
}

// A QR code held before the camera that is longer than a camera's code or carries what is no
// plain text fills neither field: nothing of it can go to the service as a serial number or key.
TEST_F(AddDeviceScreens, AQrCodeThatIsNoCamerasCodeFillsNothing) {
    auto camera = std::make_shared<platform::ScriptedCamera>();
    // Built from the limit itself, so it stays too long if the limit changes: 14 characters in
    // front and 78 after them make 92 now. The second text of the loop is well within the limit,
    // so only its zero-width space can be the reason for refusing it.
    const QString longer = QStringLiteral("KX1234567890A:") + QString(kMostDeviceCodeLength, 'k');
    for (const QString& text : {longer, QStringLiteral("KX1234567890A:k3y\u200b")}) {
        SCOPED_TRACE(text.toStdString());
        auto* screen =
            push(std::make_unique<KXAddDeviceByCodeViewController>(services_.context, camera));
        ASSERT_TRUE(screen->startReading());
        screen->snTextField()->setText("old");
        ASSERT_TRUE(camera->showCode(text));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->isReading(); }, kAddDeviceBound));
        EXPECT_TRUE(screen->snTextField()->text().isEmpty());
        EXPECT_TRUE(screen->keyTextField()->text().isEmpty());
        EXPECT_EQ(screen->addButton()->text(), QString("开始扫描"));
    }
    // Checked after the loop, so it covers both texts.
    EXPECT_EQ(services_.transport.count("BindDevice"), 0);
}

TEST_F(AddDeviceScreens, DetailsShowTheCameraAndRenameOnlyOnExactTrue) {
    auto device = std::make_shared<KXDeviceInfo>();
    device->deviceId = 31;
    device->name = QStringLiteral("门口");
    device->software = QStringLiteral("2.1");
    device->sn = QStringLiteral("KX1234567890A");
    device->model = QStringLiteral("KX-C1");
    device->ethernetUri = QStringLiteral("tcp://192.168.1.9:8000/");
    auto screen = board_.instantiateAs<KXDetailedDeviceInfoController>(kDetailedDeviceInfoScene);
    ASSERT_TRUE(screen);
    // Given before the push so that the fields are already filled when the details are read; the
    // address field shows the URI without its scheme and closing slash.
    screen->setDetailedDeviceInfo(device);
    QStringList names;
    // Collects each name that the screen reports as changed. The list therefore shows at the end
    // which of the three presses counted as a success.
    screen->setDevieceChangeSuccessBlock([&](const QString& name) { names << name; });
    auto* details = screen.get();
    nav_->pushScreen(screen.release(), false);
    EXPECT_EQ(details->deviceNameTextField()->text(), QString("门口"));
    EXPECT_EQ(details->sortVersionTextField()->text(), QString("2.1"));
    EXPECT_EQ(details->snTextField()->text(), QString("KX1234567890A"));
    EXPECT_EQ(details->firmwareTextField()->text(), QString("KX-C1"));
    EXPECT_EQ(details->ipTextField()->text(), QString("192.168.1.9:8000"));

    // An empty name is stopped on the screen and sends nothing. The test for emptiness does not
    // trim, which is why the three spaces in the next attempt do reach the service.
    details->deviceNameTextField()->clear();
    details->resetBtnPressed();
    EXPECT_EQ(addDeviceOverlay(details), QString("设备名为空"));
    EXPECT_EQ(services_.transport.count("RenameDevice"), 0);

    services_.transport.reply("RenameDevice", "True");
    details->deviceNameTextField()->setText("   ");
    details->resetBtnPressed();
    // The result shows up as the overlay's text, so the wait watches for the exact message;
    // another one being up in the meantime does not end it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return addDeviceOverlay(details) == QString("修改设备名称失败"); }, kAddDeviceBound));
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(services_.transport.requests().last().body.contains("<newName>   </newName>"))
        << "a name of spaces is sent";

    services_.transport.reply("RenameDevice", "true");
    details->deviceNameTextField()->setText("后门");
    details->resetBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return addDeviceOverlay(details) == QString("修改设备名称成功"); }, kAddDeviceBound));
    // One entry for three presses: neither the empty name nor the answer "True" reached the
    // callback.
    EXPECT_EQ(names, QStringList{"后门"});
}

TEST_F(AddDeviceScreens, WifiScreenPrefillsTheNetworkAndHandsTheTextToMatching) {
    // Stands in for the network the phone is joined to. It has to be set before the entry screen
    // is made, since the screen fills its name field from it; TearDown clears it.
    platform::setIdentityOverride(platform::IdentityField::wifiSsid, QStringLiteral("shop-net"));
    auto* choice = push(board_.instantiateAs<KXAddDeviceViewController>(kAddDeviceScene));
    // Pushes the entry screen itself and passes the store along, so the test takes that screen
    // from the top of the stack and compares the store by pointer.
    choice->addDeviceByAudio();
    auto* entry = qobject_cast<KXAddDeviceByAudioViewController*>(nav_->topScreen());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->property("groupInfo").value<std::shared_ptr<KXGroupNode>>(), store_);
    EXPECT_EQ(entry->wifiNameTextField()->text(), QString("shop-net"));

    // Listening starts, and the record of played sounds is emptied, before the first press, so
    // whatever is found later comes from this screen's own actions.
    kx::app::testing::HeardOutput heard;
    platform::systemSounds::clearPlayed();

    entry->wifiPassTextField()->setText("1234567");
    entry->nextBtnPressed();
    EXPECT_EQ(addDeviceOverlay(entry), QString("wifi密码长度应为8--24位"));
    // The password is valid now and the name is empty, so this press tests the network name alone.
    entry->wifiNameTextField()->clear();
    entry->wifiPassTextField()->setText("12345678");
    entry->nextBtnPressed();
    EXPECT_EQ(addDeviceOverlay(entry), QString("请确认手机接入了wifi网络"));
    EXPECT_EQ(nav_->topScreen(), entry);
    EXPECT_TRUE(platform::systemSounds::played().isEmpty()) << "a refused entry plays nothing";

    entry->wifiNameTextField()->setText("back-office");
    entry->nextBtnPressed();
    auto* match = qobject_cast<KXAddDeviceMatchDeviceController*>(nav_->topScreen());
    ASSERT_TRUE(match);
    // The text is built from the fields as they stand at the press, so it carries the corrected
    // name and not the prefilled "shop-net".
    EXPECT_EQ(match->wifiInfo(), QString("\"S:back-office\nP:12345678\n\""));
    const auto sounds = platform::systemSounds::played();
    // Exactly one sound: the two refused presses left none behind, and the accepted one plays the
    // introduction once.
    ASSERT_EQ(sounds.size(), 1);
    EXPECT_TRUE(sounds[0].path.endsWith(QStringLiteral("/wifiaddDev.mp3")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.heardSound(); }, kAddDeviceBound))
        << "the introduction was heard";
}

TEST_F(AddDeviceScreens, MatchScreenDisablesTheButtonAndStopsWhenLeft) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    auto screen = std::make_unique<KXAddDeviceMatchDeviceController>(services_.context, device);
    // The same layout that wifiInfoText builds, set directly because this test skips the entry
    // screen. The match screen needs it before the press, as it is the text to be played.
    screen->setProperty("wifiInfo", QStringLiteral("\"S:home\nP:12345678\n\""));
    // Replaces the gateway's search, so the press does not reach for the real local network.
    screen->setLanSearch(std::make_unique<ScriptedLanSearch>());
    auto* match = push(std::move(screen));
    QTest::mouseClick(match->addDeviceButton(), Qt::LeftButton);
    EXPECT_FALSE(match->addDeviceButton()->isEnabled());
    EXPECT_FALSE(match->btnReset()->isEnabled()) << "while the sound plays";
    // Waits until at least one piece has been played, so that covering the screen interrupts
    // playing under way and not a start that is still pending.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return match->setup().piecesPlayed() > 0; }, kAddDeviceBound));
    // Covered (or left): the playing stops.
    nav_->pushScreen(new platform::Screen, false);
    // The playing has to be over as soon as the push returns, while the button below is enabled
    // again later through the event loop and is therefore waited for.
    EXPECT_FALSE(match->setup().isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return match->btnReset()->isEnabled(); }, kAddDeviceBound))
        << "the reset button comes back when playing ends";
}

// The press starts the search and sends one round; a second press sends another round on the
// same search; each camera is kept once by its serial number, in the order it first answered,
// as serial number, address, port, key and name; leaving the screen ends the search.
TEST_F(AddDeviceScreens, MatchScreenSearchesTheNetworkAndKeepsEachCameraOnce) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    auto screen = std::make_unique<KXAddDeviceMatchDeviceController>(services_.context, device);
    screen->setProperty("wifiInfo", QStringLiteral("\"S:home\nP:12345678\n\""));
    auto search = std::make_unique<ScriptedLanSearch>();
    // Taken before the search is moved into the screen, which owns it from then on. The pointer
    // stays good while the screen lives, and being covered does not destroy it.
    ScriptedLanSearch* lan = search.get();
    screen->setLanSearch(std::move(search));
    auto* match = push(std::move(screen));
    QSignalSpy found(match, &KXAddDeviceMatchDeviceController::deviceFound);
    EXPECT_EQ(lan->starts, 0) << "nothing searched before the press";

    QTest::mouseClick(match->addDeviceButton(), Qt::LeftButton);
    EXPECT_EQ(lan->starts, 1);
    EXPECT_EQ(lan->sends, 1);
    EXPECT_TRUE(lan->isRunning());
    lan->answer("KX0000000001", "192.168.1.64", 80, "k-1", "门口");
    // The same serial number with another address, port, key and name. It must be dropped whole:
    // the first answer's values stay and no second signal is sent, so three answers give two
    // entries and two signals.
    lan->answer("KX0000000001", "192.168.1.65", 81, "k-1b", "again");
    lan->answer("KX0000000002", "192.168.1.70", 8080, "k-2", "Till");
    ASSERT_EQ(match->devSearchArray().size(), 2);
    EXPECT_EQ(match->devSearchArray()[0],
              (QStringList{"KX0000000001", "192.168.1.64", "80", "k-1", "门口"}));
    EXPECT_EQ(match->devSearchArray()[1],
              (QStringList{"KX0000000002", "192.168.1.70", "8080", "k-2", "Till"}));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1][0].toStringList().first(), "KX0000000002");

    // Called directly, because the sound is still playing and a click on a disabled button would
    // do nothing.
    match->addBtnPressed(match->btnReset());
    EXPECT_EQ(lan->starts, 1) << "one search for the screen";
    EXPECT_EQ(lan->sends, 2);

    nav_->pushScreen(new platform::Screen, false);
    EXPECT_FALSE(lan->isRunning());
    // Covering the screen ends the search once, even though two rounds were sent on it.
    EXPECT_EQ(lan->stops, 1);
}

// A search that cannot start (no local network) is let be: the sound plays all the same and no
// round is sent.
TEST_F(AddDeviceScreens, MatchScreenPlaysWhenTheSearchCannotStart) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    auto screen = std::make_unique<KXAddDeviceMatchDeviceController>(services_.context, device);
    screen->setProperty("wifiInfo", QStringLiteral("\"S:home\nP:12345678\n\""));
    auto search = std::make_unique<ScriptedLanSearch>();
    // ScriptedLanSearch only tells zero from non-zero, so any other non-zero code would do as
    // well. It is set before the search is handed over.
    search->startCode = 0x40B0000D;
    ScriptedLanSearch* lan = search.get();
    screen->setLanSearch(std::move(search));
    auto* match = push(std::move(screen));
    QTest::mouseClick(match->addDeviceButton(), Qt::LeftButton);
    EXPECT_EQ(lan->starts, 1);
    EXPECT_EQ(lan->sends, 0);
    EXPECT_FALSE(match->btnReset()->isEnabled()) << "while the sound plays";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return match->setup().piecesPlayed() > 0; }, kAddDeviceBound));
    // The piece counted above shows that the sound got going without a search, and with no search
    // no camera can have been listed.
    EXPECT_TRUE(match->devSearchArray().isEmpty());
}

// Cameras and regions are named by any user of the company. The texts that put such a name
// beside the app's words, a region a camera is added to and an offline camera, keep the app's
// words where they belong whatever direction marks the name carries.
TEST_F(AddDeviceScreens, ANameFromTheServiceMovesNoneOfTheWordsAroundIt) {
    // Each name pairs a direction mark with a Hebrew letter, which reads from right to left, so
    // text set after it would be reordered on display if the mark's reach were not contained.
    const QString names[] = {
        QStringLiteral("门\u2067\u05D0店"),  // right-to-left isolate left open
        QStringLiteral("门\u202E\u05D0店"),  // right-to-left override, never popped
        QStringLiteral("门\u202B\u05D0店"),  // right-to-left embedding, never popped
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Changed before the push: the screen gets this same store object, and its label must name
        // the store as it is called in this round.
        store_->groupName = name;
        auto* choice = push(board_.instantiateAs<KXAddDeviceViewController>(kAddDeviceScene));
        QString target;
        // Finds the label by the words it starts with. If none matches, target stays empty and the
        // assertion below ends the test before the sides are compared.
        for (const auto* label : choice->findChildren<platform::Label*>())
            if (label->text().startsWith(QStringLiteral("添加到"))) target = label->text();
        ASSERT_TRUE(target.contains(name)) << target.toStdString();
        // The name must be present with its marks unaltered, as asserted just before; what is
        // tested here is that the app's words still keep their sides of it.
        EXPECT_TRUE(platform::wordsKeepTheirSidesOf(target, name)) << target.toStdString();

        // A fresh cover for each name, so no text from the round before can satisfy the check. It
        // is read through text() and needs no window.
        KXCoverView cover;
        auto offline = std::make_shared<KXDeviceInfo>();
        offline->name = name;
        cover.setDeviceInfo(offline);
        ASSERT_TRUE(cover.text().contains(name)) << cover.text().toStdString();
        EXPECT_TRUE(platform::wordsKeepTheirSidesOf(cover.text(), name))
            << cover.text().toStdString();
    }
}
