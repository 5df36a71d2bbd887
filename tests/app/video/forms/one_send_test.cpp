// The folder's screens that send a request on a press, each with an answer that comes back
// between two presses: adding a store, binding a camera by its serial number or its QR code,
// renaming a camera (which sends again once the name was edited). Every other screen of the
// folder is in the table with the reason none of its presses can send one thing twice.
#include "test_support/one_send.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "video/ui/add_device_controllers.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;
using kx_test::one_send_case_t;

namespace {

// With no overlay on the host this gives a null string, which equals none of the success texts
// compared below, so "no answer yet" and "another message" both read as not done.
QString overlayText(QWidget* host) {
    auto* overlay = platform::ProgressOverlay::current(host);
    return overlay ? overlay->text() : QString();
}

// Declared ahead because the row type takes the fixture as its template argument, while the
// fixture in turn derives from TestWithParam of that row.
class VideoForms;

using FormCase = kx_test::one_send_row_t<VideoForms>;

// SetUp must have run before a row's open function is called: push() goes through nav, which is
// null until then.
class VideoForms : public ::testing::TestWithParam<FormCase> {
public:
    void SetUp() override {
        // The overlay timing is shared by the whole process, so a copy is kept and TearDown puts
        // it back; otherwise tests run later in the same process would inherit the five seconds.
        savedOverlay_ = platform::overlayTiming();
        // The success shows (and the screens close) well after the second press.
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        services.session.setCredentials("zhangsan@kxdemo", "pw");
        store->groupId = 12;
        store->groupName = QStringLiteral("一号店");
        registerVideoScenes(board, services.context);
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override { platform::overlayTiming() = savedOverlay_; }

    template <class T>
    T* push(T* screen) {
        // The store is set before the push, so a screen that reads groupInfo while it is being
        // shown already finds it. The property shares the fixture's node, it does not copy it.
        screen->setProperty("groupInfo", QVariant::fromValue(store));
        nav->pushScreen(screen, false);
        return screen;
    }

    // The order of these members matters: services is built from folder.path(), and destruction
    // runs in reverse, so the window goes before the services and the folder goes last.
    QTemporaryDir folder;
    kx::test::TestAppServices services{folder.path()};
    std::shared_ptr<KXGroupNode> store = std::make_shared<KXGroupNode>();
    platform::Storyboard board{"Main"};
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;

private:
    platform::OverlayTiming savedOverlay_;
};

// The case offers two ways to press. click() does nothing on a disabled button, while calling the
// handler directly gets past a greyed one, so a single send cannot rest on the greying alone. The
// lambdas keep a raw pointer to the form and are good only while it lives.
one_send_case_t addStore(VideoForms& t) {
    auto* form = t.push(new KXAddStoreController(t.services.context));
    form->setGroupNode(t.store);
    form->updateStoreInfo(t.store);
    // Filled after updateStoreInfo, so whatever that call writes into the fields, these values are
    // the ones that stand.
    for (QLineEdit* field : {form->shopNoTextField(), form->shopNameTextField(),
                             form->typeTextField(), form->telTextField(), form->addressTextField(),
                             form->openTimeTextField(), form->squareTextField()})
        field->setText(QStringLiteral("7"));
    // A new QImage has uninitialised pixels, hence the fill.
    QImage icon(8, 8, QImage::Format_RGB32);
    icon.fill(Qt::blue);
    form->setIconImage(icon);
    t.services.transport.reply("AddShop", "77");
    // Capturing this reference binds the lambda to the fixture's transport, not to the local name,
    // so it stays valid after the function returns.
    auto& transport = t.services.transport;
    return {form, [form] { form->addButton()->click(); }, [form] { form->addBtnPressed(); },
            [&transport] { return transport.count("AddShop"); },
            [form] { return overlayText(form) == QStringLiteral("添加门店成功"); }};
}

// Shared by both entry screens, which offer the same fields and button but differ in the handler
// behind the button; the caller passes that handler in as press.
template <class Entry>
one_send_case_t bindCase(VideoForms& t, Entry* screen, std::function<void()> press) {
    t.push(screen);
    screen->snTextField()->setText(QStringLiteral("KX1234567890A"));
    screen->keyTextField()->setText(QStringLiteral("k3y"));
    screen->nameTextField()->setText(QStringLiteral("门口"));
    t.services.transport.reply("BindDevice", "41");
    auto& transport = t.services.transport;
    return {screen, [screen] { screen->addButton()->click(); }, std::move(press),
            [&transport] { return transport.count("BindDevice"); },
            [screen] { return overlayText(screen) == QStringLiteral("添加设备成功"); }};
}

one_send_case_t bindBySn(VideoForms& t) {
    auto* screen = new KXAddDeviceBySnViewController(t.services.context);
    return bindCase(t, screen, [screen] { screen->addDevBySn(); });
}

// The label is changed after bindCase has pushed the screen but before either press runs, since
// bindCase only stores the lambdas.
one_send_case_t bindByCode(VideoForms& t) {
    auto* screen = new KXAddDeviceByCodeViewController(t.services.context);
    one_send_case_t c = bindCase(t, screen, [screen] { screen->startCameraBtnPressed(); });
    // A code was read: the button binds.
    screen->addButton()->setText(QStringLiteral("开始添加"));
    return c;
}

// The device starts as 门口 and the field is then set to 后门, so there is a changed name to send. The
// field is filled after the push, so the typed name is the last one written.
one_send_case_t renameDevice(VideoForms& t) {
    auto* screen = new KXDetailedDeviceInfoController(t.services.context);
    auto device = std::make_shared<KXDeviceInfo>();
    device->deviceId = 3;
    device->name = QStringLiteral("门口");
    screen->setDetailedDeviceInfo(device);
    t.push(screen);
    screen->deviceNameTextField()->setText(QStringLiteral("后门"));
    t.services.transport.reply("RenameDevice", "true");
    auto& transport = t.services.transport;
    return {screen, [screen] { screen->resetNameBtn()->click(); },
            [screen] { screen->resetBtnPressed(); },
            [&transport] { return transport.count("RenameDevice"); },
            [screen] { return overlayText(screen) == QStringLiteral("修改设备名称成功"); }};
}

// The store's icon taken with the camera.
one_send_case_t addStoreWithCameraPhoto(VideoForms& t) {
    // The lambdas made by addStore hold the same form, so replacing its 8x8 icon with this 120x90
    // photo changes what their presses send.
    one_send_case_t c = addStore(t);
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    // The cast holds because addStore puts a KXAddStoreController in the case.
    static_cast<KXAddStoreController*>(c.screen.data())->setIconImage(photo);
    return c;
}

// The screens whose press carries the user's own photo.
const FormCase kPhotoCases[] = {
    {"KXAddStoreController", &addStoreWithCameraPhoto},
};

// Rows hold functions, not screens: widgets need a running application, so each screen is built
// inside its test, after SetUp. The names also feed the table check below, so they must match the
// class names.
const FormCase kFormCases[] = {
    {"KXAddStoreController", &addStore},
    {"KXAddDeviceBySnViewController", &bindBySn},
    {"KXAddDeviceByCodeViewController", &bindByCode},
    {"KXDetailedDeviceInfoController", &renameDevice},
};

// The folder's other screens, and why none of their presses sends one thing twice.
const std::map<QString, QString> kSendsNothingTwice = {
    {"KXStoresListViewController", "a list: a press opens a screen, loads a page or filters"},
    {"KXStoreGroupListController", "a region picker: a choice goes back to its opener"},
    {"KXDetailedStoreViewController", "reads the store on opening; no press sends"},
    {"KXRecentBrowseStoreController", "a list of stores viewed on this phone"},
    {"KXContactsViewController", "the store address book: a press opens a chat or a store"},
    {"KXSingScreenViewController",
     "live video: each press is a command of its own to the camera (listen, talk, record)"},
    {"KXFourScreenViewController",
     "live video in four panes: each press is a command of its own to a camera"},
    {"KXPlayVideoViewController", "a live pane: its commands come from the page that holds it"},
    {"KXRecordStoresController", "a store picker for the recordings"},
    {"KXRecordDeviceListController", "a camera picker for the recordings"},
    {"KXRecordListController", "a list of recordings: a press searches again or opens one"},
    {"KXRecordPlayController", "playback: each press moves or pauses the one stream"},
    {"KXAddDeviceViewController", "the choice of how to add a camera: a press opens a screen"},
    {"KXAddDeviceEntryController", "the base of the two entry screens, which have their cases"},
    {"KXAddDeviceByAudioViewController", "the network entry: a press opens the match screen"},
    {"KXAddDeviceMatchDeviceController",
     "plays the set-up sound and searches the local network: a press asks the network again "
     "and greys itself; no request to the service"},
    {"KXAddDevicePlayAudioController", "holds a text, has no action"},
};

}  // namespace

TEST_P(VideoForms, AnAnswerBetweenTwoPressesSendsOnce) {
    kx_test::expect_one_send_around_the_answer(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, VideoForms, ::testing::ValuesIn(kFormCases),
                         kx_test::screen_case_name{});

// A fixture of its own, because a TEST_P on VideoForms would run for every row of kFormCases,
// including screens that have no photo.
class VideoPhotoForms : public VideoForms {};

TEST_P(VideoPhotoForms, ThePhotoIsEncodedOffTheGuiThread) {
    kx_test::expect_the_photo_encoded_off_the_gui_thread(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, VideoPhotoForms, ::testing::ValuesIn(kPhotoCases),
                         kx_test::screen_case_name{});

// A screen added to the folder needs either a row in kFormCases or an entry with its reason in
// kSendsNothingTwice. kPhotoCases is not counted here.
TEST(VideoFormsTable, EveryScreenOfTheFolderIsInTheTable) {
    QStringList cases;
    for (const FormCase& c : kFormCases) cases << QString::fromLatin1(c.screen);
    kx_test::expect_every_screen_in_the_table(QStringLiteral(KX_SOURCE_DIR),
                                              QStringLiteral("video"), cases, kSendsNothingTwice);
}

// A camera's details stay after a rename: the same name is not sent again, a name edited after
// it is.
TEST_F(VideoForms, ARenamedCameraIsRenamedAgainOnlyWithANewName) {
    // This is a TEST_F on a parameterised fixture, so there is no parameter and GetParam() must
    // not be called; the case is opened by hand.
    one_send_case_t c = renameDevice(*this);
    auto* screen = static_cast<KXDetailedDeviceInfoController*>(c.screen.data());
    kx_test::expect_one_send_around_the_answer(c);
    EXPECT_FALSE(screen->resetNameBtn()->isEnabled()) << "greyed until the name changes";
    screen->deviceNameTextField()->setFocus();
    // Typed as key events, the way a user edits, rather than with setText: 后门 becomes 后门2.
    QTest::keyClicks(screen->deviceNameTextField(), QStringLiteral("2"));
    EXPECT_TRUE(screen->resetNameBtn()->isEnabled());
    screen->resetBtnPressed();
    // The count covers the whole test: one send from the helper above plus this one makes 2.
    // ASSERT stops here on a timeout, so the next line cannot read the first rename as the last
    // request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.sent() == 2; }, 10000));
    EXPECT_TRUE(services.transport.requests().last().body.contains("<newName>后门2</newName>"));
}
