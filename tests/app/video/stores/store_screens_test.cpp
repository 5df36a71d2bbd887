// The store screens on canned replies: the store list (sections and count, the region panel and
// its filter, dropped on every appearance, the search beside a filter, the rights, handing a
// store back), store details, the add-store form with its region picker, the address-book tab,
// recent stores, and the shared device grid and region rows.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/ui/contact_cells.h"
#include "net_test_support.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "platform/small_views.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "store_tree_fixture.h"
#include "test_app_services.h"
#include "test_support/log_lines.h"
#include "test_support/screen_walk.h"
#include "video/recent_stores.h"
#include "video/store_handoff.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/contacts_view_controller.h"
#include "video/ui/detailed_store_view_controller.h"
#include "video/ui/recent_browse_store_controller.h"
#include "video/ui/store_cells.h"
#include "video/ui/store_group_list_controller.h"
#include "video/ui/stores_list_view_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// A screen standing for the pages other folders build; it keeps what it was handed.
class StandInScreen : public platform::Screen {
public:
    explicit StandInScreen(const QString& name) { setObjectName(name); }
};

class StoreScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(5000);
        user_->powerValue = 0x1000 | 0x2;
        services_.session.setUserInfo(user_);
        services_.session.setGroupNode(tree_.root);
        services_.session.setCredentials("zhangsan@kxdemo", "pw");
        registerVideoScenes(board_, services_.context);
        for (const QString& scene : {kFourScreenScene, kAddDeviceScene, kChatScene})
            board_.addScene(scene, [scene] { return std::make_unique<StandInScreen>(scene); });
        home_ = new StandInScreen("home");
        nav_ = new platform::NavigationController(home_);
        window_.setRootScreen(nav_);
        window_.show();
    }
    void TearDown() override { platform::overlayTiming() = savedOverlay_; }

    template <class T>
    T* push(const QString& scene, std::function<void(T*)> prepare = {}) {
        auto screen = board_.instantiateAs<T>(scene);
        T* raw = screen.get();
        if (prepare) prepare(raw);
        nav_->pushScreen(screen.release(), false);
        return raw;
    }

    // Given the signed-in user as its callers give it, unless `withUser` is false (as the user
    // page and the alarm history open it).
    KXStoresListViewController* openList(qulonglong pushType = 0, bool withUser = true) {
        QObject watcher;
        bool shown = false;
        auto* list = push<KXStoresListViewController>(kStoresListScene, [&](auto* l) {
            l->setPushType(pushType);
            if (withUser) l->setStoreUserInfo(user_);
            QObject::connect(l, &KXStoresListViewController::storesShown, &watcher,
                             [&] { shown = true; });
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, 10000));
        return list;
    }

    // The add-store form from the list's add button, every value filled in.
    KXAddStoreController* openFilledAddStoreForm(KXStoresListViewController& list) {
        list.navigationItem()->rightItems().first()->trigger();
        auto* form = qobject_cast<KXAddStoreController*>(nav_->topScreen());
        if (!form) return nullptr;
        form->updateStoreInfo(tree_.shanghai);
        for (QLineEdit* field :
             {form->shopNoTextField(), form->shopNameTextField(), form->typeTextField(),
              form->telTextField(), form->addressTextField(), form->openTimeTextField(),
              form->squareTextField()})
            field->setText("1");
        QImage icon(8, 8, QImage::Format_RGB32);
        icon.fill(Qt::red);
        form->setIconImage(icon);
        return form;
    }

    QString overlayText(QWidget* host) const {
        auto* overlay = platform::ProgressOverlay::current(host);
        return overlay ? overlay->text() : QString();
    }

    QTemporaryDir folder_;
    TestAppServices services_{folder_.path()};
    SampleTree tree_;
    std::shared_ptr<KXUserInfo> user_ = std::make_shared<KXUserInfo>();
    platform::Storyboard board_{"Main"};
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
    platform::Screen* home_ = nullptr;
    platform::OverlayTiming savedOverlay_;
};

}  // namespace

TEST_F(StoreScreensTest, TheListShowsSectionsTheCountAndTheAddButton) {
    auto* list = openList();
    EXPECT_EQ(list->title(), "门店列表");
    platform::TableView* table = list->storesListTableView();
    EXPECT_EQ(table->numberOfSections(), 7);
    EXPECT_EQ(list->navigationItem()->rightItems().size(), 1);
    EXPECT_EQ(table->sectionIndexBar() != nullptr, true);
    EXPECT_EQ(list->sectionsModel().index(0, 0).data(KXStoreSectionsModel::countTextRole), "7家店");
    nav_->popScreen(false);

    user_->powerValue = 0x2;  // no right to add stores
    auto* noAdd = openList();
    EXPECT_TRUE(noAdd->navigationItem()->rightItems().isEmpty());
}

// A letter of the index brings its first store to the top of the list (as far as the list
// scrolls), even when that store was in view already: the tap always shows where the letter is.
TEST_F(StoreScreensTest, ALetterOfTheIndexBringsItsFirstStoreToTheTop) {
    auto* list = openList();
    platform::TableView* table = list->storesListTableView();
    ASSERT_GE(table->numberOfSections(), 4);
    ASSERT_EQ(table->contentOffset(), 0);
    // A store in view at the start, below the list's top.
    std::optional<std::pair<int, int>> place;
    QString letter;
    for (const char c : QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
        const auto found = list->sectionsModel().placeForIndexTitle(QString(QChar(c)));
        if (found && found->first >= 2) {
            place = found;
            letter = QString(QChar(c));
            break;
        }
    }
    ASSERT_TRUE(place);
    const QRect before = table->rectForRow({place->first, place->second});
    ASSERT_LT(before.bottom(), table->height()) << "in view before the tap";
    list->chooseIndexTitle(letter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->contentOffset() > 0; }, 5000))
        << "the letter " << letter.toStdString() << " moved nothing";
}

// No text of the list is cut off where it shows: the two segments in the bar, whole, beside the
// back and add items; the rows and their counts; the search bar.
TEST_F(StoreScreensTest, TheSegmentsAndRowsShowTheirTextsWhole) {
    auto* list = openList();
    ASSERT_TRUE(list->segRightButton()->isVisible());
    EXPECT_EQ(platform::clippedTexts(&window_), QStringList());
    list->segValueChanged(list->segRightButton());  // the region panel
    EXPECT_EQ(platform::clippedTexts(&window_), QStringList());
}

TEST_F(StoreScreensTest, ThePanelFiltersAtAnyDepthAndEveryAppearanceDropsTheFilter) {
    auto* list = openList();
    list->segValueChanged(list->segRightButton());
    EXPECT_TRUE(list->filterViewTableView()->isVisible());
    EXPECT_EQ(list->filterViewTableView()->numberOfRows(0), 1);
    list->didSelectRegion(tree_.east);
    EXPECT_EQ(list->filterViewTableView()->numberOfRows(0), 2);
    list->ensureBtnPressed();
    EXPECT_FALSE(list->filterViewTableView()->isVisible());
    EXPECT_TRUE(list->segLeftButton()->isChecked());
    EXPECT_EQ(list->sectionsModel().filtersList().size(), 5);  // A L N # 7
    EXPECT_TRUE(list->sectionsModel().isFiltered());

    // The search looks beyond the filter.
    list->searchBar()->setText("Bay");
    EXPECT_EQ(list->storesListTableView()->numberOfSections(), 1);
    EXPECT_EQ(list->storesListTableView()->numberOfRows(0), 1);
    list->searchBar()->setText("");
    emit list->searchBar()->cancelled();
    EXPECT_TRUE(list->sectionsModel().isFiltered());

    // Back from another screen: the filter is gone.
    push<StandInScreen>(kFourScreenScene);
    nav_->popScreen(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !list->sectionsModel().isFiltered() &&
                   list->storesListTableView()->numberOfSections() == 7;
        },
        10000));
    EXPECT_EQ(list->storesListTableView()->numberOfSections(), 7);

    // "重置" clears the filter and the choice, the panel stays open.
    list->segValueChanged(list->segRightButton());
    list->didSelectRegion(tree_.shanghai);
    list->resetBtnPressed();
    EXPECT_EQ(list->levelGroupNode(), list->regionRows().root());
    EXPECT_FALSE(tree_.shanghai->isSelected);
    EXPECT_TRUE(list->filterViewTableView()->isVisible());
}

TEST_F(StoreScreensTest, OpeningAStoreFollowsThePushTypeAndTheRights) {
    auto* list = openList(0);
    const QModelIndex first = list->sectionsModel().index(0, 0, list->sectionsModel().index(3, 0));
    list->didSelectStore(first);  // 南京路店, right 0x2 held
    auto* page = nav_->topScreen();
    ASSERT_EQ(page->objectName(), kFourScreenScene);
    EXPECT_EQ(page->property("group").value<std::shared_ptr<KXGroupNode>>(), tree_.nanjingRoad);
    EXPECT_EQ(page->property("devicesUserInfo").value<std::shared_ptr<KXUserInfo>>(), user_);
    nav_->popScreen(false);

    user_->powerValue = 0x1000;
    list->didSelectStore(list->sectionsModel().index(0, 0, list->sectionsModel().index(3, 0)));
    EXPECT_EQ(nav_->topScreen(), list);
    EXPECT_EQ(overlayText(list), "没有权限");
    EXPECT_EQ(list->selectedGroupNode(), tree_.nanjingRoad);
    nav_->popScreen(false);

    std::shared_ptr<KXGroupNode> handedBack;
    auto* picker = openList(3, false);
    // Given by name, as a screen of another folder hands it over.
    ASSERT_TRUE(picker->setProperty("filtrateSuccessBlock",
                                    QVariant::fromValue(KXStorePickedBlock(
                                        [&](std::shared_ptr<KXGroupNode> s) { handedBack = s; }))));
    picker->didSelectStore(
        picker->sectionsModel().index(0, 0, picker->sectionsModel().index(0, 0)));
    EXPECT_EQ(handedBack, tree_.apple);
    EXPECT_EQ(nav_->topScreen(), home_);
}

TEST_F(StoreScreensTest, WithoutAUserGivenBothRightsAreMissing) {
    // The session's user holds both rights; a list given no user still offers neither.
    for (const qulonglong pushType : {0ull, 1ull}) {
        SCOPED_TRACE(pushType);
        auto* list = openList(pushType, false);
        EXPECT_TRUE(list->navigationItem()->rightItems().isEmpty()) << "no add button";
        if (pushType == 0) {
            list->didSelectStore(
                list->sectionsModel().index(0, 0, list->sectionsModel().index(3, 0)));
            EXPECT_EQ(nav_->topScreen(), list) << "the live page does not open";
            EXPECT_EQ(overlayText(list), "没有权限");
        }
        nav_->popScreen(false);
    }
}

TEST_F(StoreScreensTest, DetailsShowTheReplyAndTheTreesRegion) {
    services_.transport.reply("GetShopInfo",
                              "<GroupId>11</GroupId><ShopNo>SH001</ShopNo><Phone>021-1</Phone>");
    auto* list = openList(1);
    list->didSelectStore(list->sectionsModel().index(0, 0, list->sectionsModel().index(3, 0)));
    auto* details = qobject_cast<KXDetailedStoreViewController*>(nav_->topScreen());
    ASSERT_TRUE(details);
    QSignalSpy shown(details, &KXDetailedStoreViewController::contentShown);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(details->title(), "门店详情");
    EXPECT_EQ(details->districtTextField()->text(), "上海");  // no City: the parent region
    EXPECT_EQ(details->nameTextField()->text(), "南京路店");
    EXPECT_EQ(details->codeTextField()->text(), "SH001");
    EXPECT_TRUE(services_.transport.requests().last().body.contains("<gid>11</gid>"));

    services_.transport.reply("GetShopInfo", "<City></City>");
    auto* again = push<KXDetailedStoreViewController>(kDetailedStoreScene,
                                                      [&](auto* d) { d->setGroup(tree_.hq); });
    QSignalSpy shownAgain(again, &KXDetailedStoreViewController::contentShown);
    ASSERT_TRUE(shownAgain.wait(5000));
    EXPECT_EQ(again->districtTextField()->text(), "");
}

// The store's picture comes from the server: shown when it can be read; when it cannot (not
// there, or a picture declaring 30,000 x 30,000 pixels, refused undecoded), its place stays
// empty, as it is while the picture comes: no placeholder, no grey box.
TEST_F(StoreScreensTest, DetailsShowTheStoresPictureOrAnEmptyPlace) {
    kx::test::pinned_service_t web;
    // The pictures are on the service's own host, loaded under its pinned certificates.
    services_.http.setServiceHosts({QStringLiteral("127.0.0.1")});
    struct Case {
        const char* name;
        bool shown;
    };
    for (const Case c : {Case{"store-front.png", true}, Case{"declared-huge.png", false},
                         Case{"missing.png", false}}) {
        SCOPED_TRACE(c.name);
        kx_test::log_lines log;
        services_.transport.reply("GetShopInfo", "<Icon>" + web.base() + "/images/" +
                                                     QString::fromLatin1(c.name) + "</Icon>");
        auto* details = push<KXDetailedStoreViewController>(
            kDetailedStoreScene, [&](auto* d) { d->setGroup(tree_.hq); });
        QLabel* place = details->shopIconImageView();
        // Shown, or given up (the loader says so in the log).
        const QString failed = QStringLiteral("/images/%1\" failed").arg(c.name);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !place->pixmap(Qt::ReturnByValue).isNull() ||
                       !log.containing(failed).isEmpty();
            },
            10000));
        EXPECT_EQ(place->pixmap(Qt::ReturnByValue).isNull(), !c.shown);
        const QImage seen = place->grab().toImage();
        EXPECT_NE(seen.pixelColor(seen.width() / 2, seen.height() / 2), QColor(234, 234, 234));
        if (QString::fromLatin1(c.name).startsWith("declared")) {
            EXPECT_FALSE(log.containing("declares 30000x30000 pixels").isEmpty());
        }
        nav_->popScreen(false);
    }
}

TEST_F(StoreScreensTest, TheAddStoreFormChecksPicksARegionAndReloadsTheTree) {
    auto* list = openList();
    list->navigationItem()->rightItems().first()->trigger();
    auto* form = qobject_cast<KXAddStoreController*>(nav_->topScreen());
    ASSERT_TRUE(form);
    QSignalSpy messages(form, &KXAddStoreController::messageShown);
    form->shopNoTextField()->setText("S1");
    form->addBtnPressed();
    EXPECT_EQ(messages.last().at(0).toString(), "请选择一个区域");

    // The area field opens the picker over the form; "完成" hands the region back.
    QTest::mouseClick(form->areaTextField(), Qt::LeftButton);
    auto* pickerNav = qobject_cast<platform::NavigationController*>(form->presentedScreen());
    ASSERT_TRUE(pickerNav);
    auto* picker = qobject_cast<KXStoreGroupListController*>(pickerNav->topScreen());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->title(), "区域");
    picker->didSelectRegion(tree_.shanghai);
    picker->doneBarItemTouch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->areaTextField()->text() == "上海"; }, 10000));
    EXPECT_EQ(form->areaTextField()->text(), "上海");
    EXPECT_EQ(form->selectedGroupInfo(), tree_.shanghai);

    form->shopNameTextField()->setText("A&B <1>");
    for (QLineEdit* field : {form->typeTextField(), form->telTextField(), form->addressTextField(),
                             form->openTimeTextField()})
        field->setText(" ");
    form->addBtnPressed();
    EXPECT_EQ(messages.last().at(0).toString(), "请输入门店面积");
    form->squareTextField()->setText("90");
    form->addBtnPressed();
    EXPECT_EQ(messages.last().at(0).toString(), "请输入门店图标");
    QImage icon(20, 20, QImage::Format_RGB32);
    icon.fill(Qt::blue);
    form->setIconImage(icon);

    services_.transport.reply("AddShop", "0");
    form->addBtnPressed();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return messages.last().at(0).toString() == "添加门店失败"; }, 5000));
    EXPECT_EQ(form->shopNameTextField()->text(), "A&B <1>");  // the form stays filled

    services_.transport.reply("AddShop", "77");
    const int reloadsBefore = services_.transport.count("GetGroupList");
    form->addBtnPressed();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return messages.last().at(0).toString() == "添加门店成功"; }, 5000));
    const auto sent = services_.transport.requests();
    bool addShopSeen = false;
    for (const auto& r : sent)
        if (r.operation == "AddShop" && r.body.contains("<name>A&amp;B &lt;1&gt;</name>") &&
            r.body.contains("<parentID>2</parentID>") && r.key == "pw")
            addShopSeen = true;
    EXPECT_TRUE(addShopSeen);
    EXPECT_EQ(services_.transport.count("GetGroupList"), reloadsBefore + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == list; }, 5000));
}

TEST_F(StoreScreensTest, AddingAStoreSendsOncePerPressWhileTheRequestRuns) {
    auto* list = openList();
    KXAddStoreController* form = openFilledAddStoreForm(*list);
    ASSERT_TRUE(form);
    QSignalSpy messages(form, &KXAddStoreController::messageShown);
    services_.transport.reply("AddShop", "0");
    services_.transport.hold("AddShop");
    form->addBtnPressed();
    form->addBtnPressed();  // the spinner lets the second press through
    QTest::mouseClick(form->addButton(), Qt::LeftButton);
    // The icon is encoded off the GUI thread before the request goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_.transport.count("AddShop") == 1; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(services_.transport.count("AddShop"), 1) << "one store asked for, not three";
    services_.transport.release("AddShop");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !messages.isEmpty() && messages.last().at(0).toString() == "添加门店失败"; },
        5000));
    // Once answered, a new press sends again.
    form->addBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_.transport.count("AddShop") == 2; }, 5000));
}

// A store added whose tree then cannot be loaded again (its device list fails): the user is
// told "门店列表刷新失败" on the store list, which stays up after the form has gone, and the
// tree shown stays the one it was, every store with its cameras.
TEST_F(StoreScreensTest, AStoreAddedWhoseTreeCannotBeLoadedAgainSaysSoAndKeepsTheTree) {
    auto* list = openList();
    KXAddStoreController* form = openFilledAddStoreForm(*list);
    ASSERT_TRUE(form);
    services_.transport.reply("AddShop", "77");
    services_.transport.reply(
        "GetGroupList", "<Group><ID>77</ID><Name>新店</Name><GroupType>1</GroupType></Group>");
    services_.transport.fail("GetDeviceList", "Request failed: Internal Server Error (500)");
    form->addBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == list; }, 5000));
    // Told on the list the form returned to, which keeps the mark to itself.
    EXPECT_EQ(overlayText(list), QStringLiteral("门店列表刷新失败"));
    EXPECT_EQ(services_.session.groupNode(), tree_.root);
    EXPECT_EQ(services_.transport.count("GetDeviceTransferConfig"), 0);
}

// A double click against a quick reply: the answer comes back between the two presses, and the
// form, still under its success overlay, takes the second press no more than the first's request.
TEST_F(StoreScreensTest, AnAddedStoreTakesNoSecondPressWhileTheFormCloses) {
    auto* list = openList();
    KXAddStoreController* form = openFilledAddStoreForm(*list);
    ASSERT_TRUE(form);
    QSignalSpy messages(form, &KXAddStoreController::messageShown);
    const auto successes = [&] {
        int n = 0;
        for (const auto& m : messages) n += m.at(0).toString() == "添加门店成功";
        return n;
    };
    services_.transport.reply("AddShop", "77");
    QTest::mouseClick(form->addButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return successes() == 1; }, 5000));
    EXPECT_EQ(overlayText(form), "添加门店成功");
    EXPECT_FALSE(form->addButton()->isEnabled()) << "the button greys under the overlay";
    QTest::mouseClick(form->addButton(), Qt::LeftButton);
    form->addBtnPressed();
    QTest::mouseClick(form->areaTextField(), Qt::LeftButton);
    EXPECT_EQ(form->presentedScreen(), nullptr) << "nor does the region picker open";
    QCoreApplication::processEvents();
    EXPECT_EQ(services_.transport.count("AddShop"), 1) << "one store, not two";
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav_->topScreen() == list; }, 5000));
    EXPECT_EQ(successes(), 1);
}

TEST_F(StoreScreensTest, TheAddressBookLeadsToTheStoreListForDetails) {
    auto contact = std::make_shared<KXUserInfo>();
    contact->nickName = "王五";
    contact->imUser = "kx_wangwu";
    services_.session.setContactsList({contact});
    auto* book = push<KXContactsViewController>(kContactsScene);
    EXPECT_EQ(book->title(), "通讯录");
    EXPECT_EQ(book->tableView()->numberOfSections(), 2);
    EXPECT_EQ(book->sectionsModel().index(1, 0).data(KXContactSectionsModel::countTextRole),
              "2位联系人");
    QSignalSpy chats(book, &KXContactsViewController::chatOpened);
    book->didSelectRow(book->sectionsModel().index(0, 0, book->sectionsModel().index(1, 0)));
    EXPECT_EQ(chats.count(), 1);
    EXPECT_EQ(nav_->topScreen()->property("conversationChatter").toString(), "kx_wangwu");
    nav_->popScreen(false);
    book->didSelectRow(book->sectionsModel().index(0, 0, book->sectionsModel().index(0, 0)));
    auto* list = qobject_cast<KXStoresListViewController*>(nav_->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->pushType(), 1u);
}

// The home opens the list from another folder: it hands its inputs by property name only.
TEST_F(StoreScreensTest, TheListTakesItsInputsByNameFromAnotherFoldersScreen) {
    auto* list = openList();
    auto menuUser = std::make_shared<KXUserInfo>();
    menuUser->nickName = "菜单用户";
    ASSERT_TRUE(list->setProperty("pushType", 0));
    ASSERT_TRUE(list->setProperty("storeUserInfo", QVariant::fromValue(menuUser)));
    EXPECT_EQ(list->pushType(), 0u);
    EXPECT_EQ(list->storeUserInfo(), menuUser);
}

TEST_F(StoreScreensTest, RecentStoresListTheFileNewestFirst) {
    KXRecentStores recent(services_.session.recentBrowseStorePath());
    const QDateTime t(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    recent.writeRecentStore(11, t);
    recent.writeRecentStore(12, t.addSecs(5));
    recent.writeRecentStore(9999, t.addSecs(9));  // not in this tree
    auto* screen = push<KXRecentBrowseStoreController>(kRecentBrowseStoreScene);
    EXPECT_EQ(screen->title(), "最近浏览");
    ASSERT_EQ(screen->recentBrowseStoreList().size(), 2);
    EXPECT_EQ(screen->recentBrowseStoreList().first(), tree_.lujiazui);
    screen->didSelectRow(1);
    EXPECT_EQ(nav_->topScreen()->property("group").value<std::shared_ptr<KXGroupNode>>(),
              tree_.nanjingRoad);
}

TEST_F(StoreScreensTest, TheDeviceGridAnswersOfflineDevicesItself) {
    KXStoreDevicesViewFrame frame(320);
    frame.setDevicesArray(tree_.lujiazui->storeDevicesArray);  // 7, the first 5 online
    QWidget host;
    host.resize(320, 200);
    auto& cell = *new KXStoreDevicesViewCell(&host);
    cell.setDevicesFrame(frame);
    host.show();
    ASSERT_EQ(cell.buttons().size(), 7);
    EXPECT_EQ(cell.buttons().at(6)->geometry(), QRect(5, 70, 100, 25));
    EXPECT_DOUBLE_EQ(cell.devicesFrame().rowHeight(), 110);
    EXPECT_EQ(cell.buttons().at(6)->flagImageView()->property("pictureName"),
              "store_device_isOffline.png");
    QSignalSpy chosen(&cell, &KXStoreDevicesViewCell::didSelectedButton);
    emit cell.buttons().at(0)->pressed();
    EXPECT_EQ(chosen.count(), 1);
    emit cell.buttons().at(6)->pressed();
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(overlayText(cell.window()), "\u2068cam6\u2069不在线");
    EXPECT_TRUE(platform::ProgressOverlay::current(cell.window())->blocksTouches());
}

TEST_F(StoreScreensTest, RowsShowTheirPicturesAndRegionsTheirHighlight) {
    KXStoreViewCell row(services_.images);
    row.setImageUrl(QString(), "无图店", "0/0");
    EXPECT_FALSE(row.storeImageView()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(row.storeImageView()->property("pictureName"), "store_default.png");
    EXPECT_EQ(row.deviceCountLabel()->text(), "0/0");

    tree_.shanghai->isSelected = true;
    KXStoreGroupListViewCell regions;
    regions.setButtonNodeArray({tree_.shanghai, tree_.jiangsu}, 320);
    QSignalSpy chosen(&regions, &KXStoreGroupListViewCell::didSelectedButton);
    regions.buttons().at(0)->click();  // already highlighted: nothing
    regions.buttons().at(1)->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(regions.buttons().at(1)->geometry().topLeft(),
              QPoint(113, 10));  // (320 - 40) / 3 + 20

    KXContactTableViewCell contactRow(services_.images);
    auto entry = std::make_shared<KXUserInfo>();
    entry->nickName = "门店通讯录";
    entry->isStoreContact = true;
    contactRow.setCellUserInfo(entry);
    EXPECT_TRUE(contactRow.storePictureView()->parentWidget()->isVisibleTo(&contactRow));
    EXPECT_EQ(contactRow.nameLabel()->text(), "门店通讯录");
}

TEST_F(StoreScreensTest, ThePickerPostsTheRootWhenNothingIsChosenAndCancelPostsNothing) {
    QList<std::shared_ptr<KXGroupNode>> posted;
    QObject owner;
    platform::NotificationCenter::defaultCenter().addObserver(
        KXStoreGroupListController::kAddStoresInfoNotification,
        [&](const platform::Notification& note) {
            posted << note.object.value<std::shared_ptr<KXGroupNode>>();
        },
        &owner);
    auto* picker = push<KXStoreGroupListController>(kStoreGroupListScene,
                                                    [&](auto* p) { p->setGroupNode(tree_.root); });
    EXPECT_EQ(picker->tableView()->numberOfRows(0), 1);
    picker->cancelBarItemTouch();
    EXPECT_TRUE(posted.isEmpty());

    auto* again = push<KXStoreGroupListController>(kStoreGroupListScene,
                                                   [&](auto* p) { p->setGroupNode(tree_.root); });
    again->doneBarItemTouch();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.first()->groupId, 0);
    EXPECT_TRUE(posted.first()->groupName.isEmpty());
}

TEST_F(StoreScreensTest, HandingBackWithoutACallbackOnlyPops) {
    auto* list = openList(3, false);                              // the alarm history gives no user
    EXPECT_TRUE(list->navigationItem()->rightItems().isEmpty());  // no rights for this caller
    list->didSelectStore(list->sectionsModel().index(0, 0, list->sectionsModel().index(1, 0)));
    EXPECT_EQ(nav_->topScreen(), home_);
    EXPECT_EQ(list->selectedGroupNode(), tree_.bay);
}

// The store views made for a size (a section header and a row of region buttons for the
// screen's width at the time, a camera button for its frame) place their children again when
// they are resized: made while their screen was not yet sized, they show whole once it is.
TEST(StoreViewsResized, ViewsMadeForASizePlaceTheirChildrenAgainWhenResized) {
    SampleTree tree;
    const std::vector<kx_test::resized_view_t> made = {
        {"sectionHeader", [] { return new KXStoresListSectionHeaderView(640); }, {320, 30}},
        {"cameraButton",
         [] {
             auto* button = new KXDeviceButton(QRect(0, 0, 200, 40));
             auto device = std::make_shared<KXDeviceInfo>();
             device->name = QStringLiteral("收银台");
             button->setDeviceInfo(device);
             return button;
         },
         {90, 30}},
        {"regionRow",
         [&tree] {
             auto* row = new KXStoreGroupListViewCell;
             row->setButtonNodeArray(tree.cities.mid(0, 6), 640);
             return row;
         },
         {320, 80}},
    };
    kx_test::expect_views_fit_when_resized(made);
}
