// Every screen of the chat folder, opened as the app opens it (made by its storyboard scene or by
// the screen that pushes it, on scripted chat services, never sized first) in a phone window:
// every view lies inside the window and every control is in reach, also with its panels open and
// its lists filled, and again after the window took a smaller phone's size and its own back. The
// table of screens is read from the folder's headers, so a screen added later is walked too.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/invitation_manager.h"
#include "chat/ui/add_friend_view_controller.h"
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/call_view_controller.h"
#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_view_controller.h"
#include "chat/ui/chatroom_view_controllers.h"
#include "chat/ui/contact_list_select_view_controller.h"
#include "chat/ui/contact_list_view_controller.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_bans_view_controller.h"
#include "chat/ui/group_list_view_controller.h"
#include "chat/ui/group_setting_view_controller.h"
#include "chat/ui/group_subject_changing_view_controller.h"
#include "chat/ui/my_chatroom_list_view_controller.h"
#include "chat/ui/public_group_view_controllers.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_message_model.h"
#include "chatkit/vk_cd_device_manager.h"
#include "fake_call_manager.h"
#include "fake_chat_manager.h"
#include "fake_contacts_chat.h"
#include "fake_group_chat.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/virtual_audio_device.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "test_support/screen_walk.h"
#include "test_support/value_scope.h"

namespace kx::test {
namespace {

using namespace kx::app;
using kx_test::screen_walk_t;

// The guid is derived from the account, so "alice" gets "g-alice" and two people with different
// accounts cannot share one.
std::shared_ptr<KXUserInfo> person(const QString& account, const QString& nick) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = account;
    user->nickName = nick;
    user->guid = QStringLiteral("g-") + account;
    return user;
}

// The contact screens' service: what the lists ask is answered at once.
class WalkContactsChat : public FakeContactsChat {
public:
    // Null until publicGroupDetails sets it. A fetch made before that completes with a null group
    // and no error.
    std::shared_ptr<ImGroup> publicGroup;
    // The completion runs inside the call, so the answer is whatever publicGroup holds at that
    // moment; the id asked for and the flag are ignored. The group therefore has to be set before
    // the screen that fetches it is pushed.
    void fetchGroupInfo(const QString&, bool, ImGroupCompletion c) override {
        c(publicGroup, std::nullopt);
    }
    void fetchBuddyList(ImBuddyListCompletion c) override { c(buddies, std::nullopt); }
    // Echoes the id it is asked for, so the details show up for any id. The count of 12 agrees
    // with the twelve names that fetchChatroomOccupants hands out; change both together.
    void fetchChatroomInfo(const QString& id, ImChatroomCompletion c) override {
        auto room = std::make_shared<ImChatroom>();
        room->chatroomId = id;
        room->chatroomSubject = QStringLiteral("门店早会");
        room->chatroomDescription = QStringLiteral("每天早上九点");
        room->occupantsCount = 12;
        c(room, std::nullopt);
    }
    void fetchChatroomOccupants(const QString&, ImNamesCompletion c) override {
        QStringList names;
        // Gives 店员0 to 店员11, twelve distinct names.
        for (int i = 0; i < 12; ++i) names << QStringLiteral("店员%1").arg(i);
        c(names, std::nullopt);
    }
    // One page holding one room; the other fields of the cursor result keep their defaults. The id
    // "lobby" is also the one roomDetails opens.
    void fetchChatrooms(ImChatroomListCompletion c) override {
        auto room = std::make_shared<ImChatroom>();
        room->chatroomId = QStringLiteral("lobby");
        room->chatroomSubject = QStringLiteral("门店早会");
        ImCursorResult<std::shared_ptr<ImChatroom>> rooms;
        rooms.list.push_back(room);
        c(rooms, std::nullopt);
    }
};

// The group screens' service; the ban list is held until the walk answers it.
class WalkGroupChat : public FakeGroupChat {
public:
    // Empty until a ban list has been asked for, and replaced by each later fetch, so calling it
    // answers the latest request. Calling it while empty would throw, hence the check in
    // groupBans.
    std::function<void()> answerBans;
    void fetchGroupBans(const QString& id, ImNamesCompletion done) override {
        calls << QStringLiteral("fetchBans");
        // The id and the completion are copied into the closure because both parameters end with
        // this call. The bans are read when the answer is given, not when it is asked for, and the
        // group must already have been added under that id, since its entry is dereferenced.
        answerBans = [this, id, done] { done(groups[id]->bans, std::nullopt); };
    }
};

// The chat screen's service: conversations kept by chatter, a few messages in each.
class WalkMessagesChat : public FakeChatManager {
public:
    // Asking twice for one chatter returns the same object, so what one caller changes in the
    // conversation the next one sees. The type counts only on the first ask; a later ask with
    // another type still gets the conversation as first made.
    std::shared_ptr<ImConversation> conversationFor(const QString& chatter,
                                                    ImConversationType type) override {
        // A reference to the map's own slot: operator[] inserts a null pointer for an unknown
        // chatter, and the assignment below fills that slot. With a plain copy the new
        // conversation would be lost and the next call would make another.
        auto& c = conversations_[chatter];
        if (!c) {
            c = std::make_shared<ImConversation>();
            c->chatter = chatter;
            c->conversationType = type;
        }
        return c;
    }

private:
    std::map<QString, std::shared_ptr<ImConversation>> conversations_;
};

// Declared ahead because WalkCase names the fixture, while the fixture's own base class is built
// from WalkCase.
class ChatScreensFit;

using WalkCase = kx_test::walk_case_t<ChatScreensFit>;

// Holds the scripted services, the storyboard and the phone window for one walk. The functions
// further down each receive it by reference, prepare its fakes, open one screen and return that
// screen with the named steps to take on it, which is why its members are public. GoogleTest
// builds a new fixture for each test, so nothing put into the fakes carries over to the next one.
class ChatScreensFit : public ::testing::TestWithParam<WalkCase> {
public:
    void SetUp() override {
        // Written after overlayTiming_ was constructed, so that member took hold of the timing
        // before the hint was cut to 50 ms.
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<TestAppServices>(dir.path());
        // Only these three have a contact entry. The names dave, eve and frank, which group()
        // uses, have none, so those people appear without a nickname from here.
        services->session.setContactsList(
            {person(QStringLiteral("alice"), QStringLiteral("张三")),
             person(QStringLiteral("bob"), QStringLiteral("李四")),
             person(QStringLiteral("carol"), QStringLiteral("王五"))});
        VKCDDeviceManagerOptions options;
        options.homeFolder = dir.path();
        voice = std::make_unique<VKCDDeviceManager>(options);
        registerChatScenes(board, services->context);
        // The app's chat scene, on the scripted service and a voice manager of the test's own.
        board.addScene(kChatScene, [this] {
            // The factory runs when the scene is instantiated, not here. It passes raw pointers to
            // the fixture's message service and voice manager, so both must outlive each chat
            // screen; TearDown closes the screens while they still exist.
            return std::make_unique<KXChatViewController>(services->context, &messages,
                                                          voice.get());
        });
        // The three fakes have to agree on who is logged in. The rest of the fixture relies on it
        // being alice: message() works out the receiver from it, and group() decides by it whether
        // the user owns the group.
        contacts.account = QStringLiteral("alice");
        groups.me = QStringLiteral("alice");
        messages.account = QStringLiteral("alice");
        // From here on push(), topAs() and present() have a stack to work on; until this line nav
        // is null.
        nav = kx_test::showNavigationStack(window);
    }
    // Runs before the members are destroyed, so events still queued and the closing of the screens
    // find the services, the voice manager and the fakes alive.
    void TearDown() override {
        QCoreApplication::processEvents();
        kx_test::closeScreens(window);
    }

    // The scene's screen, as its opener makes it, given the scripted service before it loads.
    template <class T>
    T* scene(const QString& id) {
        // Ownership leaves the unique_ptr here, and the caller gets a plain pointer to hand to the
        // navigation stack. A scene of another class makes the cast yield null, which is recorded
        // as a failure naming the scene id.
        auto* screen = qobject_cast<T*>(board.instantiate(id).release());
        EXPECT_TRUE(screen) << id.toStdString();
        return screen;
    }
    template <class T>
    T* push(T* screen) {
        // Returns its argument so that a walk can push and report the screen in one expression.
        nav->pushScreen(screen, false);
        return screen;
    }
    // Builds a delivered message with a single text body. The sender's name is filled in only for
    // group messages, where the chatter is the group and does not tell who wrote.
    ImMessagePtr message(const QString& id, const QString& chatter, const QString& from,
                         const QString& text, qint64 ms, ImMessageType kind = ImMessageType::chat) {
        auto m = std::make_shared<ImMessage>();
        m->messageId = id;
        m->from = from;
        // In a one-to-one chat the receiver is the other side: with chatter "bob", a message from
        // alice goes to bob and one from bob goes to alice. In a group it is the group's id
        // whoever sends, so both of g1's messages go to "g1".
        m->to =
            kind == ImMessageType::chat ? (from == "alice" ? chatter : QString("alice")) : chatter;
        m->conversationChatter = chatter;
        m->groupSenderName = kind == ImMessageType::chat ? QString() : from;
        m->messageType = kind;
        m->timestamp = ms;
        m->deliveryState = ImMessageDeliveryState::delivered;
        ImMessageBody body;
        body.type = ImMessageBodyType::text;
        body.text = text;
        m->bodies.push_back(body);
        return m;
    }
    // A group of three where alice may be the owner, with two people banned.
    std::shared_ptr<ImGroup> group(const QString& owner) {
        // The third member depends on the owner. With owner "alice" the members are bob, carol and
        // dave; with owner "bob" they are bob, carol and alice, so the logged-in user still
        // belongs to the group.
        auto g = groups.add(QStringLiteral("g1"), owner,
                            {QStringLiteral("bob"), QStringLiteral("carol"),
                             owner == "alice" ? QStringLiteral("dave") : QStringLiteral("alice")});
        g->groupSubject = QStringLiteral("华东区门店巡检群");
        // The groupBans walk expects exactly as many tiles as there are names here, so a change to
        // this list needs a change there.
        g->bans = QStringList{QStringLiteral("eve"), QStringLiteral("frank")};
        return g;
    }
    // The group details, pushed from the group list as the app does, showing their rows.
    ChatGroupDetailViewController* details() {
        // The group "g1" must have been added with group() first. The service and the id are set
        // before the push, and the wait of up to 5 seconds lets the rows arrive, because tapRow
        // looks for its row only once. A timeout is recorded as a failure and the screen is
        // returned all the same.
        auto* screen = scene<ChatGroupDetailViewController>(kChatGroupDetailScene);
        screen->setChatManager(groups);
        screen->setProperty("groupId", QStringLiteral("g1"));
        push(screen);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->dataSource().isEmpty(); }, 5000));
        return screen;
    }
    // The details' row of `kind`, tapped as the user taps it.
    void tapRow(ChatGroupDetailViewController* screen, GroupDetailRowsModel::Row kind) {
        // Finds the row by its kind, not by a fixed number, so the walks don't depend on the order
        // of the rows. The first match is tapped.
        GroupDetailRowsModel& rows = screen->rowsModel();
        for (int r = 0; r < rows.rowCount(); ++r)
            if (rows.rowAt(r) == kind) {
                // The signal carries an index of the model the table itself shows, so the index is
                // made from that model. Row r must mean the same row there as in rowsModel().
                QAbstractItemModel* shown = screen->tableView()->model();
                emit screen->tableView()->rowTapped(shown->index(r, 0));
                return;
            }
        // Records the failure without stopping the walk. No screen is opened then, so the topAs()
        // that follows fails as well.
        ADD_FAILURE() << "no such row";
    }
    template <class T>
    T* topAs() {
        // Looks at the stack once, without waiting, so the screen expected has to be pushed during
        // the tap or call just before it. Any other screen on top gives a failure and null.
        auto* top = qobject_cast<T*>(nav->topScreen());
        EXPECT_TRUE(top);
        return top;
    }

    // Members are destroyed in reverse order of declaration, so the order below matters: this one
    // goes last, the temporary folder outlives the services and the voice manager that were given
    // its path, and the window goes before the fakes its screens point to.
    kx_test::value_scope<platform::OverlayTiming> overlayTiming_{platform::overlayTiming()};
    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    std::unique_ptr<VKCDDeviceManager> voice;
    WalkContactsChat contacts;
    WalkGroupChat groups;
    WalkMessagesChat messages;
    FakeCallManager calls;
    platform::Storyboard board{QStringLiteral("Main")};
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
};

// Shared by the one-to-one and the group walk. The messages are stored under the chatter before
// the screen is made, so its first load finds them.
screen_walk_t chatWith(ChatScreensFit& t, const QString& chatter, ImConversationType type) {
    const qint64 base = 1'700'000'000'000;
    // The messages' type has to follow the conversation's, because message() chooses the receiver
    // and the sender name by it.
    const ImMessageType kind =
        type == ImConversationType::chat ? ImMessageType::chat : ImMessageType::groupChat;
    // One message from each side, so both an incoming and an outgoing bubble are laid out. The
    // second is stamped 1000 ms later, which keeps their order definite.
    t.messages.messages[chatter] = {
        t.message("m1", chatter, "bob", QStringLiteral("今天下午到 2 号店巡店，请准备"), base,
                  kind),
        t.message("m2", chatter, "alice", QStringLiteral("收到，马上处理"), base + 1000, kind)};
    auto* chat = t.scene<KXChatViewController>(kChatScene);
    chat->setProperty("conversationChatter", chatter);
    chat->setProperty("conversationType", int(type));
    chat->setTitle(QStringLiteral("李四"));
    t.push(chat);
    // The steps run after this function has returned, when the screen may already be closed. A
    // QPointer turns null in that case, and each step then does nothing instead of touching a
    // deleted object.
    QPointer<KXChatViewController> screen(chat);
    // Looks the toolbar up anew at each step and gives null when the screen or the toolbar is
    // gone.
    const auto bar = [screen] { return screen ? screen->findChild<VeskChatToolbar*>() : nullptr; };
    return {chat,
            {{QStringLiteral("the first page"),
              [screen] {
                  // Waits for at least two rows, one for each stored message; more are accepted. A
                  // closed screen ends the wait at once, not after the full 5 seconds.
                  EXPECT_TRUE(QTest::qWaitFor(
                      [&] { return !screen || screen->rowsModel()->rowCount() >= 2; }, 5000));
              }},
             {QStringLiteral("the emotion keyboard"),
              [bar] {
                  // The panels are opened by clicking the toolbar's own buttons, so the layout
                  // checked is the one a tap produces.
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

screen_walk_t chatScreen(ChatScreensFit& t) {
    // Also called by forwardPicker, which needs this chat lying under its own screen.
    return chatWith(t, QStringLiteral("bob"), ImConversationType::chat);
}

screen_walk_t groupChatScreen(ChatScreensFit& t) {
    // Adds the group under "g1", the same id the chat is opened with below.
    t.group(QStringLiteral("alice"));
    return chatWith(t, QStringLiteral("g1"), ImConversationType::groupChat);
}

screen_walk_t addFriend(ChatScreensFit& t) {
    auto* screen = t.scene<AddFriendViewController>(kAddFriendScene);
    screen->setChatManager(t.contacts);
    t.push(screen);
    QPointer<AddFriendViewController> s(screen);
    // The search is a step, not part of the opening, so the walk also covers the screen with an
    // empty field. It looks for bob, who is in the session's contact list.
    return {screen, {{QStringLiteral("a person found"), [s] {
                          if (!s) return;
                          s->textField()->setText(QStringLiteral("bob"));
                          s->searchAction();
                      }}}};
}

screen_walk_t applications(ChatScreensFit& t) {
    // A local object that ends with this function, while the defaults it was given belong to the
    // fixture and live on. The entry is added before the screen is made, for alice, the account
    // the services are logged in with.
    InvitationManager store(t.services->defaults);
    ApplyEntity entry;
    entry.applicantUsername = QStringLiteral("kx_lisi");
    entry.reason = QStringLiteral("我是李四，门店巡检请加我为好友");
    entry.receiverUsername = QStringLiteral("alice");
    entry.style = ApplyEntity::friendRequest;
    entry.groupId = QStringLiteral("");
    entry.groupSubject = QStringLiteral("");
    store.addInvitation(entry, QStringLiteral("alice"));
    auto* screen = t.scene<ApplyViewController>(kApplyScene);
    screen->setChatManager(t.contacts);
    return {t.push(screen), {}};
}

screen_walk_t callScreen(ChatScreensFit& t) {
    auto session = std::make_shared<ImCallSession>();
    session->sessionId = QStringLiteral("s-1");
    session->remoteUsername = QStringLiteral("bob");
    session->type = ImCallType::video;
    // The session's status and the isIncoming property set below describe the same moment, a video
    // call from bob that has not been answered yet; they need to stay in step.
    session->status = ImCallSessionStatus::incomingReady;
    auto* screen = t.scene<CallViewController>(kCallScene);
    screen->setCallManager(&t.calls);
    screen->setChatManager(&t.messages);
    screen->setAudioDevice(std::make_shared<platform::VirtualAudioDevice>());
    screen->setProperty("callSession", QVariant::fromValue(session));
    screen->setProperty("isIncoming", true);
    // Over the full screen, as the home's tab bar presents it.
    screen->setModalPresentation(platform::Screen::Presentation::OverFullScreen);
    // Presented over the stack, not pushed onto it, so topScreen() is not the way to reach this
    // screen and the pointer from scene() is returned.
    t.nav->present(screen, false);
    return {screen, {}};
}

screen_walk_t groupDetails(ChatScreensFit& t) {
    t.group(QStringLiteral("alice"));
    return {t.details(), {}};
}

screen_walk_t groupSubject(ChatScreensFit& t) {
    t.group(QStringLiteral("alice"));
    // details() returns only after its rows are there or the wait ran out, so the tap can follow
    // directly. The walk then reports the screen the tap opened, not the details.
    t.tapRow(t.details(), GroupDetailRowsModel::Row::subject);
    return {t.topAs<GroupSubjectChangingViewController>(), {}};
}

screen_walk_t groupSettings(ChatScreensFit& t) {
    // The one walk with bob as the owner: alice sees the settings as an ordinary member.
    t.group(QStringLiteral("bob"));
    t.tapRow(t.details(), GroupDetailRowsModel::Row::settings);
    return {t.topAs<GroupSettingViewController>(), {}};
}

screen_walk_t groupBans(ChatScreensFit& t) {
    t.group(QStringLiteral("alice"));
    t.tapRow(t.details(), GroupDetailRowsModel::Row::bans);
    auto* screen = t.topAs<GroupBansViewController>();
    QPointer<GroupBansViewController> s(screen);
    // Opened, the list is being fetched: the screen shows its empty grid meanwhile.
    ChatScreensFit* fixture = &t;
    // The steps keep a pointer to the fixture, which outlives them; a reference to the local
    // pointer would dangle once this function returns.
    return {screen,
            {{QStringLiteral("the bans listed"),
              [s, fixture] {
                  // Leaves only this step when no fetch was made, which keeps the next line from
                  // calling an empty function.
                  ASSERT_TRUE(fixture->groups.answerBans);
                  fixture->groups.answerBans();
                  // Two tiles for the two banned people, eve and frank. A screen that has closed
                  // meanwhile passes.
                  EXPECT_TRUE(!s || s->tiles().size() == 2);
              }},
             {QStringLiteral("the delete mode"), [s] {
                  if (s) s->setScrollViewEditing(true);
              }}}};
}

screen_walk_t createGroup(ChatScreensFit& t) {
    auto* screen = t.scene<CreateGroupViewController>(kCreateGroupScene);
    screen->setChatManager(t.groups);
    return {t.push(screen), {}};
}

// The picker is reached through the form, so the form is pushed and given a name before
// addContacts() is called, and the screen then on top is the one walked.
screen_walk_t memberPicker(ChatScreensFit& t) {
    auto* form = t.scene<CreateGroupViewController>(kCreateGroupScene);
    form->setChatManager(t.groups);
    t.push(form);
    form->textField()->setText(QStringLiteral("门店巡检群"));
    form->addContacts();
    return {t.topAs<ContactSelectionViewController>(), {}};
}

screen_walk_t groupList(ChatScreensFit& t) {
    t.group(QStringLiteral("alice"));
    auto* screen = t.scene<GroupListViewController>(kGroupListScene);
    screen->setChatManager(t.groups);
    return {t.push(screen), {}};
}

screen_walk_t contactList(ChatScreensFit& t) {
    // Filled before the push, since fetchBuddyList answers at once with whatever the list holds.
    t.contacts.buddies = {buddy(QStringLiteral("bob")), buddy(QStringLiteral("carol"))};
    auto* screen = t.scene<ContactListViewController>(kContactListScene);
    screen->setChatManager(t.contacts);
    return {t.push(screen), {}};
}

screen_walk_t forwardPicker(ChatScreensFit& t) {
    // With carol as both chatter and sender, message() addresses this one to alice, the same
    // account as the context's loginAccount below.
    auto record =
        t.message("m1", "carol", "carol", QStringLiteral("货架已补齐"), 1'700'000'000'000);
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("alice");
    // The lookups are stubs: each account gets a blank user object instead of null, and no emotion
    // has a picture, so the model depends on no files or contacts.
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    context.emotions.picture = [](const QString&) { return QString(); };
    context.emotions.mappingFile.clear();
    // Pushed over the chat, as its forward item pushes it.
    chatScreen(t);
    // Made directly, not through a storyboard scene. It takes its service and the message to
    // forward first, then the refresh is triggered by hand, and only then is it pushed.
    auto* picker = new ContactListSelectViewController(t.services->context);
    picker->setChatManager(t.messages);
    picker->setMessageModel(
        std::make_shared<VeskMessageModel>(VeskImMessage::wrap(record), context));
    picker->tableViewDidTriggerHeaderRefresh();
    return {t.push(picker), {}};
}

screen_walk_t myRooms(ChatScreensFit& t) {
    auto* screen = t.scene<MyChatroomListViewController>(kMyChatroomListScene);
    screen->setChatManager(t.contacts);
    return {t.push(screen), {}};
}

screen_walk_t allRooms(ChatScreensFit& t) {
    auto* screen = t.scene<ChatroomListViewController>(kChatroomListScene);
    screen->setChatManager(t.contacts);
    return {t.push(screen), {}};
}

screen_walk_t roomDetails(ChatScreensFit& t) {
    auto* screen = t.scene<ChatroomDetailViewController>(kChatroomDetailScene);
    screen->setChatManager(t.contacts);
    // The scripted service answers for whichever id is set here; "lobby" matches the room that the
    // lists show.
    screen->setProperty("chatroomId", QStringLiteral("lobby"));
    return {t.push(screen), {}};
}

screen_walk_t publicGroups(ChatScreensFit& t) {
    auto* screen = t.scene<PublicGroupListViewController>(kPublicGroupListScene);
    screen->setChatManager(t.contacts);
    return {t.push(screen), {}};
}

screen_walk_t publicGroupDetails(ChatScreensFit& t) {
    auto group = std::make_shared<ImGroup>();
    // An id of 36 characters without a space, "bob." followed by 32 more, which makes a demanding
    // text to fit into a phone's width.
    group->groupId = QStringLiteral("bob.0123456789abcdef0123456789abcdef");
    group->groupSubject = QStringLiteral("陈列交流");
    group->groupDescription = QStringLiteral("各门店陈列经验交流");
    group->owner = QStringLiteral("bob");
    group->isPublic = true;
    group->groupSetting.groupStyle = ImGroupStyle::publicOpenJoin;
    t.contacts.publicGroup = group;
    auto* screen = t.scene<PublicGroupDetailViewController>(kPublicGroupDetailScene);
    screen->setChatManager(t.contacts);
    screen->setProperty("groupId", group->groupId);
    return {t.push(screen), {}};
}

// Each name begins with the screen's class name, and a second walk of the same class adds a suffix
// after an underscore: the 19 entries cover 18 classes. Names must stay unique and hold only
// letters, digits and underscores, as GoogleTest demands of parameter names. A new screen needs an
// entry here or a reason in kNeverOpened.
const WalkCase kWalkCases[] = {
    {"AddFriendViewController", &addFriend},
    {"ApplyViewController", &applications},
    {"CallViewController", &callScreen},
    {"ChatGroupDetailViewController", &groupDetails},
    {"KXChatViewController", &chatScreen},
    {"KXChatViewController_group", &groupChatScreen},
    {"ChatroomDetailViewController", &roomDetails},
    {"ChatroomListViewController", &allRooms},
    {"ContactListSelectViewController", &forwardPicker},
    {"ContactListViewController", &contactList},
    {"ContactSelectionViewController", &memberPicker},
    {"CreateGroupViewController", &createGroup},
    {"GroupBansViewController", &groupBans},
    {"GroupListViewController", &groupList},
    {"GroupSettingViewController", &groupSettings},
    {"GroupSubjectChangingViewController", &groupSubject},
    {"MyChatroomListViewController", &myRooms},
    {"PublicGroupDetailViewController", &publicGroupDetails},
    {"PublicGroupListViewController", &publicGroups},
};

// The folder's bases, which the app never opens by themselves.
const std::map<QString, QString> kNeverOpened = {
    {"BaseViewController", "the base of the chat screens; its screens are walked"},
    {"VKChooseViewController", "the base of the member picker, which is walked"},
};

}  // namespace

// The screen is opened while the arguments are evaluated, so the check starts with it already on
// the window and receives the remaining steps along with it.
TEST_P(ChatScreensFit, EveryViewShowsInsideThePhone) {
    kx_test::expect_screen_fits(window, GetParam().open(*this));
}

TEST_P(ChatScreensFit, OpenedOnAWidePhoneFillsIt) {
    // The size is set before the screen is opened, so the screen meets the wide window from its
    // first layout and is not merely resized to it.
    window.setPhoneSize(kx_test::kWidestPhone);
    kx_test::expect_screen_fits_wide(window, GetParam().open(*this));
}

// Each of the 19 walks runs under both tests above, which makes 38 tests.
INSTANTIATE_TEST_SUITE_P(Screens, ChatScreensFit, ::testing::ValuesIn(kWalkCases),
                         kx_test::screen_case_name{});

// Needs no window or services, so it is a plain test outside the fixture. It compares the class
// names of the table, together with the exceptions in kNeverOpened, with the chat folder under the
// source directory that the build passes in as a string literal.
TEST(ChatScreensFitTable, EveryScreenOfTheFolderIsWalked) {
    kx_test::expect_every_screen_walked(QStringLiteral(KX_SOURCE_DIR), QStringLiteral("chat"),
                                        kx_test::screensOfCases(kWalkCases), kNeverOpened);
}

}  // namespace kx::test
