// Every screen of the chat kit, opened as the app opens it (made as its opener makes it, on a
// scripted chat service, pushed onto a navigation stack in a phone window, never sized first):
// every view lies inside the window and every control is in reach, with the input bar's emotion
// keyboard, more panel and hold-to-talk button too, and again after the window took a smaller
// phone's size and its own back. The table of screens is read from the kit's headers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_conversation_list_view_controller.h"
#include "chatkit/ui/vesk_full_text_view_controller.h"
#include "chatkit/ui/vesk_location_view_controller.h"
#include "chatkit/ui/vesk_message_cell.h"
#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/ui/vesk_users_list_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/app_manager.h"
#include "fake_chat_manager.h"
#include "platform/location.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/scripted_geocoder.h"
#include "platform/shown_text.h"
#include "platform/user_defaults.h"
#include "test_support/phone_stack.h"
#include "test_support/screen_walk.h"

namespace kx::app {
namespace {

using kx_test::screen_walk_t;

constexpr qint64 kBase = 1'700'000'000'000;

class KitChat : public test::FakeChatManager {
public:
    std::vector<std::shared_ptr<ImConversation>> list;
    std::vector<std::shared_ptr<ImConversation>> conversations() const override { return list; }
};

class KitScreensFit;

using WalkCase = kx_test::walk_case_t<KitScreensFit>;

class KitScreensFit : public ::testing::TestWithParam<WalkCase> {
public:
    void SetUp() override {
        geocoder = std::make_shared<platform::ScriptedGeocoder>();
        platform::setDefaultGeocoder(geocoder);
        platform::locationSettings().servicesEnabled = false;
        VKCDDeviceManagerOptions options;
        options.homeFolder = dir.path();
        voice = std::make_unique<VKCDDeviceManager>(options);
        session = std::make_unique<KXAppManager>(dir.path());
        chat.account = QStringLiteral("alice");
        nav = kx_test::showNavigationStack(window);
    }
    void TearDown() override {
        kx_test::closeScreens(window);
        platform::setDefaultGeocoder(nullptr);
        platform::locationSettings().servicesEnabled = true;
    }

    ImMessagePtr message(const QString& id, const QString& from, const QString& text, qint64 ms) {
        auto m = std::make_shared<ImMessage>();
        m->messageId = id;
        m->from = from;
        m->to = from == chat.account ? QStringLiteral("bob") : chat.account;
        m->conversationChatter = QStringLiteral("bob");
        m->timestamp = ms;
        m->deliveryState = ImMessageDeliveryState::delivered;
        ImMessageBody body;
        body.type = ImMessageBodyType::text;
        body.text = text;
        m->bodies.push_back(body);
        return m;
    }
    // The kit's message screen, made as its openers make it and pushed; `last` a further
    // message of the peer's when given.
    VeskMessageViewController* messageScreen(ImConversationType type, const QString& last = {}) {
        chat.messages[QStringLiteral("bob")] = {
            message("m1", "bob", QStringLiteral("今天下午到 2 号店巡店，请准备"), kBase),
            message("m2", "alice", QStringLiteral("收到，马上处理"), kBase + 1000)};
        if (!last.isEmpty())
            chat.messages[QStringLiteral("bob")].push_back(
                message("m3", "bob", last, kBase + 2000));
        VeskMessageModelContext context;
        context.loginAccount = chat.account;
        context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
        VeskMessageScreenSettings settings;
        settings.pictureFolder = dir.filePath(QStringLiteral("pictures"));
        auto* screen = VeskMessageViewController::create(chat, defaults, QStringLiteral("bob"),
                                                         type, context, settings, voice.get());
        nav->pushScreen(screen, false);
        screen->tableViewDidTriggerHeaderRefresh();
        return screen;
    }

    QTemporaryDir dir;
    KitChat chat;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<VKCDDeviceManager> voice;
    std::unique_ptr<KXAppManager> session;
    std::shared_ptr<platform::ScriptedGeocoder> geocoder;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

screen_walk_t messages(KitScreensFit& t, ImConversationType type) {
    auto* screen = t.messageScreen(type);
    QPointer<VeskMessageViewController> s(screen);
    const auto bar = [s] { return s ? s->findChild<VeskChatToolbar*>() : nullptr; };
    return {screen,
            {{QStringLiteral("the first page"),
              [s] {
                  EXPECT_TRUE(
                      QTest::qWaitFor([&] { return !s || s->rowsModel()->rowCount() >= 2; }, 5000));
              }},
             {QStringLiteral("the emotion keyboard"),
              [bar] {
                  if (auto* b = bar()) b->faceButton()->click();
              }},
             {QStringLiteral("the more panel"),
              [bar] {
                  if (auto* b = bar()) b->moreButton()->click();
              }},
             {QStringLiteral("hold to talk"), [bar] {
                  if (auto* b = bar()) b->styleButton()->click();
              }}}};
}

screen_walk_t oneToOne(KitScreensFit& t) {
    return messages(t, ImConversationType::chat);
}

screen_walk_t group(KitScreensFit& t) {
    return messages(t, ImConversationType::groupChat);
}

screen_walk_t location(KitScreensFit& t) {
    auto* screen = t.messageScreen(ImConversationType::chat);
    // The more panel's location item pushes it over the chat.
    auto* bar = screen->findChild<VeskChatToolbar*>();
    bar->moreButton()->click();
    bar->moreView()->locationButton()->click();
    auto* shown = qobject_cast<VeskLocationViewController*>(t.nav->topScreen());
    EXPECT_TRUE(shown);
    return {shown, {}};
}

// A peer's place name: turning what follows it, longer than any place, lines without end.
QString hostilePlace() {
    QString place = QStringLiteral("\u202e上海市黄浦区南京东路\u202a");
    while (place.size() < 4096) place += QStringLiteral("广场%1号\n").arg(place.size());
    return place.left(4096);
}

// A location message of the peer's, tapped in the chat as the user taps it.
VeskLocationViewController* receivedLocation(KitScreensFit& t, const QString& place) {
    auto* screen = t.messageScreen(ImConversationType::chat, QStringLiteral("到了"));
    auto m = t.message("m4", "bob", QString(), kBase + 3000);
    m->bodies[0].type = ImMessageBodyType::location;
    m->bodies[0].latitude = 90;
    m->bodies[0].longitude = -180;
    m->bodies[0].address = place;
    t.chat.notifyDelegates([&](ImChatManagerDelegate& d) { d.didReceiveMessage(m); });
    VeskMessageCell* cell = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const int row = screen->rowOfMessage(QStringLiteral("m4"));
        cell = row < 0 ? nullptr
                       : qobject_cast<VeskMessageCell*>(screen->tableView()->cellForRow({0, row}));
        return cell != nullptr;
    }));
    if (cell) QTest::mouseClick(cell->bubbleView(), Qt::LeftButton);
    auto* shown = qobject_cast<VeskLocationViewController*>(t.nav->topScreen());
    EXPECT_TRUE(shown);
    return shown;
}

screen_walk_t locationReceived(KitScreensFit& t) {
    return {receivedLocation(t, hostilePlace()), {}};
}

// The whole of a text longer than its bubble shows, opened by a tap on the bubble: its pages.
screen_walk_t fullText(KitScreensFit& t) {
    QString text;
    for (int i = 0; text.size() < 20000; ++i) text += QStringLiteral("巡检%1ABCDEFGH").arg(i);
    auto* screen = t.messageScreen(ImConversationType::chat, text);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->rowsModel()->rowCount() >= 3; }, 5000));
    VeskMessageCell* cell = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const int row = screen->rowOfMessage(QStringLiteral("m3"));
        cell = row < 0 ? nullptr
                       : qobject_cast<VeskMessageCell*>(screen->tableView()->cellForRow({0, row}));
        return cell && cell->bubbleView()->showsPartOfText();
    }));
    if (cell) QTest::mouseClick(cell->bubbleView(), Qt::LeftButton);
    auto* shown = qobject_cast<VeskFullTextViewController*>(t.nav->topScreen());
    EXPECT_TRUE(shown);
    QPointer<VeskFullTextViewController> s(shown);
    return {shown, {{QStringLiteral("the next page"), [s] {
                         if (s) s->nextButton()->click();
                     }}}};
}

screen_walk_t conversations(KitScreensFit& t) {
    auto c = std::make_shared<ImConversation>();
    c->chatter = QStringLiteral("bob");
    c->latestMessage = t.message("m1", "bob", QStringLiteral("今天下午到 2 号店巡店"), kBase);
    t.chat.list = {c};
    auto* list = new VeskConversationListViewController(t.chat);
    t.nav->pushScreen(list, false);
    return {list, {}};
}

screen_walk_t users(KitScreensFit& t) {
    auto* list = new VeskUsersListViewController(*t.session, t.chat);
    t.nav->pushScreen(list, false);
    return {list, {}};
}

const WalkCase kWalkCases[] = {
    {"VeskConversationListViewController", &conversations},
    {"VeskFullTextViewController", &fullText},
    {"VeskLocationViewController", &location},
    {"VeskLocationViewController_received", &locationReceived},
    {"VeskMessageViewController", &oneToOne},
    {"VeskMessageViewController_group", &group},
    {"VeskUsersListViewController", &users},
};

// The kit's bases, which the app never opens by themselves.
const std::map<QString, QString> kNeverOpened = {
    {"VeskRefreshTableViewController", "the base of the kit's lists; its lists are walked"},
    {"VeskViewController", "the base of the kit's screens; its screens are walked"},
};

}  // namespace

TEST_P(KitScreensFit, EveryViewShowsInsideThePhone) {
    kx_test::expect_screen_fits(window, GetParam().open(*this));
}

TEST_P(KitScreensFit, OpenedOnAWidePhoneFillsIt) {
    window.setPhoneSize(kx_test::kWidestPhone);
    kx_test::expect_screen_fits_wide(window, GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, KitScreensFit, ::testing::ValuesIn(kWalkCases),
                         kx_test::screen_case_name{});

class ReceivedLocation : public KitScreensFit {};

// A tapped location message opens the map with the bar's back item ("‹" and the chat's title)
// that leads back to the chat, and under the map the place the peer named, as plain text shut in
// an isolate of its own and cut to a few lines, with the coordinates on their own line in view.
TEST_F(ReceivedLocation, ShowsThePeersPlaceWithTheCoordinatesAndGoesBackByTheBar) {
    struct Case {
        const char* name;
        QString place;
    };
    const Case cases[] = {
        {"named", QStringLiteral("上海市黄浦区南京东路")},
        {"hostile", hostilePlace()},
        {"unnamed", QString()},
        // One letter under every combining mark the place's bound lets in.
        {"combiningMarks", QStringLiteral("a") + QString(4095, QChar(0x0301))},
        // Line breaks before the name, and a name that is one long word.
        {"linesFirst", QString(40, '\n') + QStringLiteral("南京东路")},
        {"oneWord", QString(4096, QChar(0x6587))},
        // A pair of surrogates cut by the bound.
        {"cutPair", QString(4095, 'x') + QStringLiteral("\U0001F600")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeskLocationViewController* shown = receivedLocation(*this, c.place);
        ASSERT_TRUE(shown);
        auto* bar = nav->navigationBar();
        EXPECT_TRUE(bar->leftButtons().isEmpty());
        ASSERT_TRUE(bar->backButton()->isVisible());
        EXPECT_TRUE(bar->backButton()->text().startsWith(QStringLiteral("‹")))
            << bar->backButton()->text().toStdString();
        EXPECT_GE(bar->backButton()->width(), 44);

        EXPECT_EQ(shown->placeLabel()->isVisible(), !c.place.isEmpty());
        if (!c.place.isEmpty()) {
            EXPECT_EQ(shown->placeLabel()->text(), platform::isolatedText(c.place));
            EXPECT_LE(shown->placeLabel()->height(),
                      VeskLocationViewController::kPlaceLines *
                              shown->placeLabel()->fontMetrics().lineSpacing() +
                          shown->placeLabel()->fontMetrics().height());
        }
        EXPECT_EQ(shown->coordinatesLabel()->text(), QStringLiteral("90.000000, -180.000000"));
        EXPECT_TRUE(shown->coordinatesLabel()->isVisible());
        const QRect inWindow(shown->coordinatesLabel()->mapTo(&window, QPoint()),
                             shown->coordinatesLabel()->size());
        EXPECT_TRUE(window.rect().contains(inWindow));
        EXPECT_GT(shown->mapView()->height(), window.height() / 2);

        QTest::mouseClick(bar->backButton(), Qt::LeftButton);
        EXPECT_TRUE(qobject_cast<VeskMessageViewController*>(nav->topScreen()));
        nav->popToRoot(false);
    }
}

TEST(KitScreensFitTable, EveryScreenOfTheKitIsWalked) {
    kx_test::expect_every_screen_walked(QStringLiteral(KX_SOURCE_DIR), QStringLiteral("chatkit"),
                                        kx_test::screensOfCases(kWalkCases), kNeverOpened);
}

}  // namespace kx::app
