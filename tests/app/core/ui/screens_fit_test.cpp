// Every screen of the app's core, store and video, inspection and messages folders, opened as
// the app opens it (made by the app's storyboard, or by the screen that opens it, handed what its
// opener hands it, pushed onto a navigation stack or presented in a phone window, never sized
// first): every view lies inside the window and every control is in reach, and again after the
// window took a smaller phone's size and its own back. The tables of screens are read from the
// folders' headers, so a screen added later is walked too. (The chat folders walk their own.)
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <functional>
#include <map>

#include "core/patrol_report.h"
#include "core/photo.h"
#include "core/record_object.h"
#include "core/shell/app_delegate.h"
#include "core/shell/placeholder_screen.h"
#include "core/ui/core_scenes.h"
#include "core/ui/navigation_controllers.h"
#include "core/ui/patrol_image_list_view.h"
#include "core/ui/photo_browser_controller.h"
#include "inspection/patrol_layouts.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/detailed_report_rows.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/form_rows.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/image_view_controller.h"
#include "inspection/ui/inspection_scenes.h"
#include "inspection/ui/patrol_report_controller.h"
#include "inspection/ui/patrol_task_view_controller.h"
#include "inspection/ui/patrol_view_cell.h"
#include "inspection/ui/templates_view_controller.h"
#include "messages/ui/affiche_rows.h"
#include "platform/drop_down_menu.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "test_support/screen_walk.h"
#include "test_support/value_scope.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/detailed_store_view_controller.h"
#include "video/ui/record_list_controller.h"
#include "video/ui/record_play_controller.h"
#include "video/ui/store_group_list_controller.h"
#include "video/ui/video_scenes.h"

// Readable screen names in the cases' parameters.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace kx::app {
namespace {

using kx_test::screen_walk_t;

// Builds a bare group record. In SetUp the region is node(1, …, 0, 0) and the store node(11, …, 1,
// 1): the third argument is the parent's id, the fourth is 0 for the region and 1 for the store.
// Devices are not set here; the caller adds them.
std::shared_ptr<KXGroupNode> node(qint64 id, const QString& name, qint64 parent, int type) {
    auto n = std::make_shared<KXGroupNode>();
    n->groupId = id;
    n->groupName = name;
    n->groupParentId = parent;
    n->groupType = type;
    return n;
}

// Declared ahead of its definition because Opener names the fixture, while the fixture's open()
// looks openers up in a table built from that type.
class AppScreensFit;
using Opener = std::function<screen_walk_t(AppScreensFit&)>;

// The parameter is a screen's class name, which open() turns into a screen on the phone window.
// The row test uses the same fixture through TEST_F and so has no parameter: GetParam() must stay
// out of SetUp and the helpers, or that test would fail.
class AppScreensFit : public ::testing::TestWithParam<QString> {
public:
    // The order matters. The services need the temporary folder, the session gets its user and
    // group tree before the storyboard is made from the services' context, and the navigation
    // stack comes last, so that a screen opened by a test finds a signed-in user with a store and
    // cameras.
    void SetUp() override {
        // Shortens the hint time that overlays use. overlayTiming_ is constructed on the setting
        // before SetUp runs, so it sees the value from before this assignment.
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<kx::test::TestAppServices>(dir.path());
        user = std::make_shared<KXUserInfo>();
        user->guid = QStringLiteral("g-zhangsan");
        user->name = QStringLiteral("zhangsan");
        user->nickName = QStringLiteral("张三");
        user->imUser = QStringLiteral("kx_zhangsan");
        user->telephone = QStringLiteral("13800000000");
        user->department = QStringLiteral("华东区运营部");
        user->position = QStringLiteral("区域经理");
        user->powerValue = 0x3fffff;
        services->session.setUserInfo(user);
        services->session.setCredentials(QStringLiteral("zhangsan@kxdemo"),
                                         QStringLiteral("pass1234"));
        // A region with one store of two cameras.
        device = std::make_shared<KXDeviceInfo>();
        device->deviceId = 1101;
        device->guid = QStringLiteral("cam-1101");
        device->sn = QStringLiteral("KX1234567890A");
        device->name = QStringLiteral("收银台");
        device->isOnline = true;
        // The second camera starts as a copy of the first, so this line has to follow the
        // assignments above; the online flag comes along, and only the id and the name are changed
        // afterwards.
        auto second = std::make_shared<KXDeviceInfo>(*device);
        second->deviceId = 1102;
        second->name = QStringLiteral("仓库");
        auto region = node(1, QStringLiteral("华东区"), 0, 0);
        store = node(11, QStringLiteral("南京路步行街旗舰店"), 1, 1);
        // The store lists its cameras twice, as ids in text and as records. The two lists have to
        // agree: "1101" is the deviceId 1101 of the first record, "1102" that of the second.
        store->devicesArray = QStringList{QStringLiteral("1101"), QStringLiteral("1102")};
        store->storeDevicesArray = {device, second};
        root = std::make_shared<KXGroupNode>();
        // The tree is kept flat: region and store lie side by side in the root's array and are
        // tied by ids, the store's groupParentId 1 being the region's groupId 1. A store added
        // here needs the id of a region in the same array as its parent.
        root->groupArray = {region, store};
        root->setAllDevices({device, second});
        services->session.setGroupNode(root);
        board = makeMainStoryboard(services->context);
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        // Delivers what the screens still have queued while they, the services and the session
        // exist. The screens are closed next, before the fixture's members are destroyed.
        QCoreApplication::processEvents();
        kx_test::closeScreens(window);
    }

    // The screen opened as the app opens it.
    screen_walk_t open(const QString& screen);

    // What the openers hand the screens they open, by the names the screens read.
    void hand(platform::Screen* screen) {
        // One table serves every scene pushed by pushScene(). The same store goes out under two
        // names, the user under several, and groupNode is the whole tree. A screen that reads a
        // name not listed here needs a new row, with a value of the type its property expects.
        const std::pair<const char*, QVariant> handed[] = {
            {"groupInfo", QVariant::fromValue(store)},
            {"group", QVariant::fromValue(store)},
            {"groupNode", QVariant::fromValue(root)},
            {"deviceInfo", QVariant::fromValue(device)},
            {"devicesUserInfo", QVariant::fromValue(user)},
            {"storeUserInfo", QVariant::fromValue(user)},
            {"userInfo", QVariant::fromValue(user)},
            {"checkUserInfo", QVariant::fromValue(user)},
            {"afficheUserInfo", QVariant::fromValue(user)},
            {"taskUserInfo", QVariant::fromValue(user)},
            {"imageCount", qint64(4)},
        };
        // The result of setProperty is ignored on purpose-neutral grounds: it is false for a name
        // the screen does not declare, which is the usual case when the whole table goes to each
        // screen. Qt then keeps the value as a dynamic property.
        for (const auto& [name, value] : handed) screen->setProperty(name, value);
    }
    // The scene's screen, handed what its openers hand, pushed.
    platform::Screen* pushScene(const QString& scene) {
        std::unique_ptr<platform::Screen> screen = board->instantiate(scene);
        // EXPECT_TRUE records the failure but does not leave the function, hence the separate null
        // check below. An ASSERT macro cannot be used here, because it returns without a value.
        EXPECT_TRUE(screen) << scene.toStdString();
        if (!screen) return nullptr;
        // Handed over before the push, so that the screen already has its data when the stack
        // shows it.
        hand(screen.get());
        // Ownership leaves the unique_ptr here; otherwise it would delete the screen at the end of
        // this function while the stack still shows it. The raw pointer is kept for the caller.
        platform::Screen* raw = screen.release();
        nav->pushScreen(raw, false);
        return raw;
    }
    template <class T>
    T* pushed(T* screen) {
        // Needs a live nav, so an opener that has replaced the window's root and cleared nav
        // cannot use this any more. The screen comes back with its own type, which lets an opener
        // push and return it in one expression.
        nav->pushScreen(screen, false);
        return screen;
    }
    // A screen presented in a navigation stack of its own, as the pickers are.
    template <class T>
    T* presentedInStack(T* screen) {
        // The new stack wraps the screen and is what gets presented, but the screen itself is
        // returned, so the walk is given the picker and not its stack.
        nav->present(new KXLoginNavigationController(screen), false);
        return screen;
    }
    std::shared_ptr<KXPhoto> photo() {
        // The folder belongs to one fixture, so the picture is drawn on the first call in a test,
        // and later calls find the file and reuse it. Two calls in a row, as in report(),
        // therefore give photos of the same 640 by 360 JPEG.
        const QString path = dir.filePath(QStringLiteral("image_cam-1101_0.jpg"));
        if (!QFile::exists(path)) {
            QImage picture(640, 360, QImage::Format_RGB32);
            picture.fill(QColor(40, 120, 90));
            picture.save(path, "JPEG", 80);
        }
        return KXPhoto::photoWithURL(QUrl::fromLocalFile(path));
    }
    // A filled report for the report and task screens. Only the status varies with the caller, 2
    // for the task form and 3 for the report detail and the rows; the status text stays the same
    // whichever is passed. The user is both inspector and handler, and the shop is the fixture's
    // store, so SetUp must have run.
    std::shared_ptr<KXPatrolReport> report(qint64 status) {
        auto r = std::make_shared<KXPatrolReport>();
        r->guid = QStringLiteral("r13");
        r->title = QStringLiteral("南京路步行街旗舰店_202603021030");
        r->status = status;
        r->statusTxt = QStringLiteral("整改待审核");
        r->dayTime = QDateTime(QDate(2026, 3, 2), QTime(10, 30));
        r->inspectioner = user;
        r->handler = user;
        r->isLoginUserIsInspectioner = true;
        r->comment = QStringLiteral("货架缺货，价签不全");
        r->shopName = store->groupName;
        r->shopIntId = store->groupId;
        r->imagesArray = {photo(), photo()};
        // The template is filled in without being created here, so this relies on a new report
        // already carrying one.
        r->templateInfo->name = QStringLiteral("日常巡检");
        r->templateInfo->templateId = QStringLiteral("31");
        for (const char* name : {"卫生清洁", "商品陈列", "价签齐全", "人员着装"}) {
            auto item = std::make_shared<KXPatrolType>();
            item->name = QString::fromUtf8(name);
            // Taken before the item is appended, so the ids count from 1: the list is empty for
            // the first item, giving "1", and holds three for the fourth, giving "4".
            item->typeId = QString::number(r->templateInfo->patrolTypes.size() + 1);
            r->templateInfo->patrolTypes << item;
        }
        return r;
    }

    // The order of these members sets their lifetimes. They are destroyed from the last up, so the
    // window goes before the storyboard and the services, the services before the folder they were
    // given, and this scope goes last of all.
    kx_test::value_scope<platform::OverlayTiming> overlayTiming_{platform::overlayTiming()};
    QTemporaryDir dir;
    std::unique_ptr<kx::test::TestAppServices> services;
    std::shared_ptr<KXUserInfo> user;
    std::shared_ptr<KXDeviceInfo> device;
    std::shared_ptr<KXGroupNode> store;
    std::shared_ptr<KXGroupNode> root;
    std::unique_ptr<platform::Storyboard> board;
    platform::PhoneWindow window;
    // A plain pointer to the stack that SetUp shows in the window, not owned here. Openers that
    // give the window another root set it to null, so that nothing pushes onto the replaced stack.
    platform::NavigationController* nav = nullptr;
};

// The photos the report detail hands its browser.
class TwoPhotos : public KXPhotoBrowserDataSource {
public:
    explicit TwoPhotos(AppScreensFit& t) : photos_{t.photo(), t.photo()} {}
    // Has to match the number of photos put in the list by the constructor.
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) override { return 2; }
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController*, std::uint64_t i) override {
        // value() gives a null photo for an index past the end, where operator[] would assert.
        return photos_.value(int(i));
    }

private:
    QList<std::shared_ptr<KXPhoto>> photos_;
};

// The screens that are not simply made by their scene and pushed, and how their openers open
// them.
const std::map<QString, Opener>& specialOpeners() {
    // Built once, on first use, and shared by all the tests. That works because the openers
    // capture nothing and get the running test's fixture as their argument; a capture here would
    // outlive the test it came from.
    static const std::map<QString, Opener> openers = {
        {"KXLaunchViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The window's first screen.
             auto screen = t.board->instantiate(kLaunchScene);
             platform::Screen* raw = screen.release();
             t.window.setRootScreen(raw);
             // The stack from SetUp is no longer the window's root, so this opener and whatever
             // runs after it must not push onto it.
             t.nav = nullptr;
             return {raw, {}};
         }},
        {"KXLoginNavigationController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The stack the sign-in screen is the root of, the window's root after the launch.
             auto* stack =
                 new KXLoginNavigationController(t.board->instantiate(kLoginScene).release());
             t.window.setRootScreen(stack);
             t.nav = nullptr;
             // The stack itself is returned, so the walk covers it together with the sign-in
             // screen it holds.
             return {stack, {}};
         }},
        {"KXRootNavigationController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* stack =
                 new KXRootNavigationController(t.board->instantiate(kMenuScene).release());
             t.window.setRootScreen(stack);
             t.nav = nullptr;
             return {stack, {}};
         }},
        {"KXSecondNavController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The same scene as for KXDatePickerController below. Here the stack that the scene
             // makes is the screen under test; there it is the picker on top of it.
             auto screen = t.board->instantiate(kDatePickerNavScene);
             platform::Screen* raw = screen.release();
             t.nav->present(raw, false);
             return {raw, {}};
         }},
        {"KXDatePickerController",
         [](AppScreensFit& t) -> screen_walk_t {
             // Presented in its stack, as the lists present it.
             auto screen = t.board->instantiate(kDatePickerNavScene);
             // Cast before release() hands the screen on. Should the scene make something other
             // than a navigation stack, the cast gives null, the expectation fails, and the walk
             // is returned with a null screen instead of calling topScreen() on it.
             auto* stack = qobject_cast<platform::NavigationController*>(screen.get());
             EXPECT_TRUE(stack);
             t.nav->present(screen.release(), false);
             return {stack ? stack->topScreen() : nullptr, {}};
         }},
        {"KXPlaceholderScreen",
         [](AppScreensFit& t) -> screen_walk_t {
             return {t.pushed(new KXPlaceholderScreen(kRecentBrowseStoreScene,
                                                      QStringLiteral("最近浏览"))),
                     {}};
         }},
        {"KXPhotoBrowserController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The browser gets a bare pointer to this source, and the local reference ends when
             // the opener returns. The empty slot connected below captures a second reference,
             // which Qt drops together with the connection when the browser is destroyed.
             auto photos = std::make_shared<TwoPhotos>(t);
             auto* browser =
                 new KXPhotoBrowserController(t.services->context, nullptr, photos.get());
             // The photos live as long as the browser.
             QObject::connect(browser, &QObject::destroyed, [photos] {});
             // Its pages lie 10 apart: the paging view runs 10 past each side of the screen.
             return {t.pushed(browser), {}, {QStringLiteral("photoPagingView")}};
         }},
        {"KXDetailedReportController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The frame works out the layout of the report's row and is given the function that
             // sizes its picture grid. The report goes into the frame, the frame into the screen,
             // and the push comes after both.
             auto frame =
                 std::make_shared<KXReportFrame>(&KXPatrolImageListView::sizeOfViewWithImageCount);
             frame->setReport(t.report(3));
             // The scene returns the base type and the cast is not checked at run time, so the
             // scene's name and the class must be kept in step, here and in the openers below that
             // cast the same way.
             auto* detail = static_cast<KXDetailedReportController*>(
                 t.board->instantiate(QLatin1String(kDetailedReportScene)).release());
             detail->setReportFrame(frame);
             return {t.pushed(detail), {}};
         }},
        {"KXDetailedTaskViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             // Kept in a variable because the form takes both the report and that same report's
             // template; two calls of report() would hand it a template belonging to another
             // record.
             auto task = t.report(2);
             auto* form = static_cast<KXDetailedTaskViewController*>(
                 t.board->instantiate(QLatin1String(kDetailedTaskScene)).release());
             form->setTask(task, task->templateInfo, t.store);
             return {t.pushed(form), {}};
         }},
        {"KXImageViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* view = static_cast<KXImageViewController*>(
                 t.board->instantiate(QLatin1String(kImageViewScene)).release());
             view->setImageUrl(t.photo()->photoURL().toString());
             return {t.pushed(view), {}};
         }},
        {"KXEditAndBowseImageVC",
         [](AppScreensFit& t) -> screen_walk_t {
             // Presented in a stack of its own over the form whose photo it annotates.
             auto* edit = static_cast<KXEditAndBowseImageVC*>(
                 t.board->instantiate(QLatin1String(kEditAndBrowseImageScene)).release());
             edit->setPhoto(t.photo());
             edit->setLoginUserIsInspectioner(true);
             return {t.presentedInStack(edit), {}};
         }},
        {"KXHandlerListViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* handlers = static_cast<KXHandlerListViewController*>(
                 t.board->instantiate(QLatin1String(kHandlerListScene)).release());
             // This picker is given the one store, whereas the region picker and the add-store
             // form below get the whole tree.
             handlers->setGroupNode(t.store);
             return {t.presentedInStack(handlers), {}};
         }},
        {"KXStoreGroupListController",
         [](AppScreensFit& t) -> screen_walk_t {
             // The add-store form's region picker, presented in a stack of its own.
             auto* regions = static_cast<KXStoreGroupListController*>(
                 t.board->instantiate(kStoreGroupListScene).release());
             regions->setGroupNode(t.root);
             return {t.presentedInStack(regions), {}};
         }},
        {"KXAddStoreController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* form =
                 static_cast<KXAddStoreController*>(t.board->instantiate(kAddStoreScene).release());
             form->setGroupNode(t.root);
             return {t.pushed(form), {}};
         }},
        {"KXDetailedStoreViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* details = static_cast<KXDetailedStoreViewController*>(
                 t.board->instantiate(kDetailedStoreScene).release());
             details->setGroup(t.store);
             return {t.pushed(details), {}};
         }},
        {"KXDetailedDeviceInfoController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* details = static_cast<KXDetailedDeviceInfoController*>(
                 t.board->instantiate(kDetailedDeviceInfoScene).release());
             details->setDetailedDeviceInfo(t.device);
             return {t.pushed(details), {}};
         }},
        {"KXRecordListController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* list = static_cast<KXRecordListController*>(
                 t.board->instantiate(kRecordListScene).release());
             list->setDeviceInfo(t.device);
             // The range is one day, from midnight on 1 March to midnight on 2 March 2026. It is
             // set with the device before the push.
             list->setStartDate(QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
             list->setEndDate(QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
             list->setRecordType(0);
             return {t.pushed(list), {}};
         }},
        {"KXPatrolTaskViewController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* list = static_cast<KXPatrolTaskViewController*>(t.pushScene(kPatrolTaskScene));
             // The step that opens the filter runs later, during the walk, when the list may
             // already be gone. QPointer then turns null and the step does nothing, where the raw
             // pointer would dangle.
             QPointer<KXPatrolTaskViewController> shown(list);
             // The status filter dropped open over the list.
             return {list, {{QStringLiteral("the filter open"), [shown] {
                                 if (shown && shown->filterMenu()) shown->filterMenu()->open(0);
                             }}}};
         }},
        {"KXPatrolReportController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* list = static_cast<KXPatrolReportController*>(t.pushScene(kPatrolReportScene));
             QPointer<KXPatrolReportController> shown(list);
             return {list, {{QStringLiteral("the filter open"), [shown] {
                                 if (shown && shown->filterMenu()) shown->filterMenu()->open(0);
                             }}}};
         }},
        {"KXRecordPlayController",
         [](AppScreensFit& t) -> screen_walk_t {
             auto* play = static_cast<KXRecordPlayController*>(
                 t.board->instantiate(kRecordPlayScene).release());
             KXRecordObject record;
             // The fixture creates no file of this name, so the player page is walked without a
             // recording to play.
             record.fileName = QStringLiteral("missing.kxv");
             record.fileShowName = QStringLiteral("2026-03-02 10:30:00");
             play->setObject(record);
             return {t.pushed(play), {}};
         }},
    };
    return openers;
}

// The bases of the folders' screens and the screens shown only inside another, which the app
// never opens by themselves.
const std::map<QString, QString> kNeverOpened = {
    {"KXAnalyticsScreen", "the base of every titled screen; its screens are walked"},
    {"KXWebPageScreen", "the base of the statistics pages, which are walked"},
    {"KXAccountFormScreen", "the base of the sign-up and password forms, which are walked"},
    {"KXAddDeviceEntryController", "the base of the two ways of binding a camera, both walked"},
    {"KXPlayVideoViewController",
     "a live pane, shown only inside the single-camera and four-view pages, which are walked"},
};

// The one list of folders, from which the screens are read, the cases made and the table checked.
// It is a function, not a global, so it is ready whenever it is first called.
const QStringList& walkedFolders() {
    static const QStringList folders = {QStringLiteral("core"), QStringLiteral("video"),
                                        QStringLiteral("inspection"), QStringLiteral("messages")};
    return folders;
}

// The screens each folder's headers declare, read once per program: a reading parses every
// header of the app and the platform, about a second under the sanitizers, and was made two
// dozen times over.
const QStringList& screensOf(const QString& folder) {
    static const std::map<QString, QStringList> byFolder = [] {
        std::map<QString, QStringList> read;
        for (const QString& f : walkedFolders())
            read[f] = kx_test::appScreenClasses(QStringLiteral(KX_SOURCE_DIR), f);
        return read;
    }();
    // Throws std::out_of_range for a folder that walkedFolders() does not list.
    return byFolder.at(folder);
}

// The cases' parameters: the screens of the folders in order, less those named in kNeverOpened.
QStringList walkedScreens() {
    QStringList screens;
    for (const QString& folder : walkedFolders())
        for (const QString& screen : screensOf(folder))
            if (kNeverOpened.count(screen) == 0) screens << screen;
    return screens;
}

}  // namespace

// The opener table goes first, so an entry there wins even if a scene has the same name. Any other
// screen must have a scene named after its class, which is pushed with the common data from
// hand().
screen_walk_t AppScreensFit::open(const QString& screen) {
    const auto special = specialOpeners().find(screen);
    if (special != specialOpeners().end()) return special->second(*this);
    EXPECT_TRUE(board->hasScene(screen))
        << screen.toStdString() << " has no scene of its name and no opener in the table";
    // The expectation above lets the function run on, so an empty walk is returned and pushScene()
    // is not asked for a scene that does not exist. A newly declared screen with neither scene nor
    // opener fails here by name.
    if (!board->hasScene(screen)) return {};
    return {pushScene(screen), {}};
}

TEST_P(AppScreensFit, EveryViewShowsInsideThePhone) {
    kx_test::expect_screen_fits(window, open(GetParam()));
}

TEST_P(AppScreensFit, OpenedOnAWidePhoneFillsIt) {
    // Set before the screen is opened, so that its first layout is already made at the wide size
    // and does not come from a later resize.
    window.setPhoneSize(kx_test::kWidestPhone);
    kx_test::expect_screen_fits_wide(window, open(GetParam()));
}

// GoogleTest evaluates the list when it registers the tests, before any SetUp, so walkedScreens()
// must not depend on the fixture.
INSTANTIATE_TEST_SUITE_P(Screens, AppScreensFit, ::testing::ValuesIn(walkedScreens()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             // GoogleTest wants case names that are unique and made of letters,
                             // digits and underscores; a class name without a namespace meets
                             // that.
                             return info.param.toStdString();
                         });

// The rows the folders' lists make for what they show, each laid out by its record for the
// phone's width: on a wider phone (or once the window is resized) they take the width, their
// separators, texts and buttons reaching its end as they reach the narrow phone's.
TEST_F(AppScreensFit, RowsTakeTheWidthOfAWiderPhone) {
    platform::ImageLoader& images = services->images;
    const auto grid = &KXPatrolImageListView::sizeOfViewWithImageCount;
    // Adds to the common report what the rows need beyond it: the object type, whether the user is
    // its inspector, and one comment with author, time, text and an attached picture. The text is
    // long, which gives the comment row something to wrap.
    const auto withReport = [this](qint64 objectType, bool inspector) {
        auto r = report(3);
        r->objectType = quint64(objectType);
        r->isLoginUserIsInspectioner = inspector;
        r->formattedComment = {QVariantMap{
            {QStringLiteral("author"), QStringLiteral("张三")},
            {QStringLiteral("time"), QStringLiteral("2026-03-02T10:30:15.123")},
            {QStringLiteral("message"),
             QStringLiteral(
                 "货架已补货，价签已补齐，请复查陈列是否整齐，并把整改后的照片上传到本报告")},
            {QStringLiteral("attach"), QVariantList{QStringLiteral("https://pictures.test/a.jpg")}},
        }};
        return r;
    };
    // Serves two entries of the table: (1, false) for the report row and (0, true) for the task
    // row. The frame is filled before the row gets it.
    const auto patrolRow = [&images, grid, withReport](qint64 objectType, bool inspector) {
        auto frame = std::make_shared<KXReportFrame>(grid);
        frame->setReport(withReport(objectType, inspector));
        auto* row = new KXPatrolViewCell(images);
        row->setReportFrame(frame);
        return row;
    };
    // Each entry holds a name, a function making the row and a size. The functions capture this
    // test's locals by reference, so they may be called only while the test body runs, as the
    // helper at its end does.
    const std::vector<kx_test::resized_view_t> rows = {
        {"reportRow", [&] { return patrolRow(1, false); }, {0, 260}},
        {"taskRow", [&] { return patrolRow(0, true); }, {0, 260}},
        {"announcementRow",
         [&] {
             auto notice = std::make_shared<KXNoticeObject>();
             notice->title = QStringLiteral("关于三月门店陈列检查的通知");
             notice->content = QStringLiteral("各门店请于本周五前完成陈列整改并上传照片。");
             notice->dayTime = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
             notice->images = {photo(), photo()};
             KXAfficheFrame frame;
             frame.setNotice(notice);
             auto* row = new KXAfficheTableViewCell(images);
             row->setAfficheFrame(frame);
             return row;
         },
         {0, 200}},
        {"templateRow",
         [&] {
             auto info = withReport(1, false)->templateInfo;
             info->comment = QStringLiteral("每日开店前完成，逐项拍照确认");
             KXTemplateViewFrame frame;
             frame.setTempInfo(info);
             // The template row is checked in its expanded state; the collapsed one is not part of
             // this table.
             frame.setExpanded(true);
             auto* row = new KXTemplateViewCell;
             row->setTempFrame(frame);
             return row;
         },
         {0, 80}},
        {"reportTitleRow",
         [&] {
             auto* row = new KXDetailedPatrolTitleCell;
             row->setReport(withReport(1, false));
             return row;
         },
         {0, 70}},
        {"reportPicturesRow",
         [&] {
             KXDetailedReportFrame frame(grid);
             frame.setReport(withReport(1, false));
             auto* row = new KXDetailedPatrolContentCell(images);
             row->setReportFrame(frame);
             return row;
         },
         {0, 200}},
        {"commentRow",
         [&] {
             KXDetailedCommentFrame frame(grid);
             frame.setReport(withReport(1, false));
             auto* row = new KXDetailedReportCommentCell(images);
             row->setCommentFrame(frame);
             return row;
         },
         {0, 260}},
        {"reportItemsRow",
         [&] {
             // One report is kept for both uses, since the cell takes the frame made from its
             // template and the report itself.
             const auto r = withReport(1, false);
             KXDetailedPatrolTypeFrame frame;
             frame.setTempInfo(r->templateInfo);
             auto* row = new KXDetailedPatrolTypesCell;
             row->setPatrolTypeFrame(frame, *r);
             return row;
         },
         {0, 80}},
        {"inspectorRow", [] { return new KXDetailedInspectionerHandlerCell; }, {0, 70}},
        {"remarkRow", [] { return new KXDetailedReportRemarkCell; }, {0, 80}},
        {"remarkPictureRow", [] { return new KXDetaileReportAddImageCell; }, {0, 140}},
        {"snapshotPicturesRow",
         [&] {
             KXSnapImagesFrame frame;
             frame.setImagesArray({photo(), photo()});
             auto* row = new KXSnapImagesCell(images);
             row->setImageFrame(frame);
             return row;
         },
         {0, 150}},
        {"taskPicturesRow",
         [&] {
             KXDetailedTaskImageFrame frame;
             frame.setReport(withReport(0, true));
             auto* row = new KXDetailedTaskImageViewCell(images);
             row->setImagesFrame(frame);
             return row;
         },
         {0, 150}},
        {"snapshotItemsRow",
         [&] {
             KXTemplateTypesLayout frame;
             // The same layout type serves this row and the task's items row below; they differ in
             // the cell class and in the kind of report the template is taken from.
             frame.setTempInfo(withReport(1, false)->templateInfo);
             auto* row = new KXSnapTemplateTypesViewCell;
             row->setTypesFrame(frame);
             return row;
         },
         {0, 130}},
        {"taskItemsRow",
         [&] {
             KXTemplateTypesLayout frame;
             frame.setTempInfo(withReport(0, true)->templateInfo);
             auto* row = new KXDetailedTaskTypesCell;
             row->setTypesFrame(frame);
             return row;
         },
         {0, 130}},
        {"textRow", [] { return new KXCommonBasicViewCell; }, {0, 70}},
        {"templateMenuRow", [] { return new KXDetailedTaskPatrolMenuCell; }, {0, 40}},
    };
    kx_test::expect_views_fill_when_widened(rows);
}

// Guards the tables and opens no screen, so it needs no fixture.
TEST(AppScreensFitTable, EveryScreenOfTheFoldersIsWalked) {
    for (const QString& folder : walkedFolders()) {
        const QStringList& screens = screensOf(folder);
        // A folder that yields no screens, say after a rename, would drop out of the walk without
        // any case failing; this makes it show.
        EXPECT_GE(screens.size(), 1) << folder.toStdString();
        for (const QString& screen : screens) {
            const bool walked = kNeverOpened.count(screen) == 0;
            // A screen left out of the walk must have a reason written beside its name in
            // kNeverOpened; an empty one fails.
            EXPECT_TRUE(walked || !kNeverOpened.at(screen).isEmpty()) << screen.toStdString();
        }
    }
    // The check the other way round: a name in kNeverOpened that no folder declares any longer
    // fails, so a renamed or removed class cannot leave a stale exception behind.
    for (const auto& [screen, why] : kNeverOpened) {
        bool declared = false;
        for (const QString& folder : walkedFolders())
            declared = declared || screensOf(folder).contains(screen);
        EXPECT_TRUE(declared) << screen.toStdString() << " is no screen of the folders any more";
    }
}

}  // namespace kx::app
