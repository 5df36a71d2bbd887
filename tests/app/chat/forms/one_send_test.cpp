// The folder's screens that send a request on a press, each with an answer that comes back
// between two presses, on scripted chat services: a friend request, a new group, a group's new
// subject, its settings (saved again only when a switch changed), leaving a group, joining a
// public group, and a forwarded message. Every other screen of the folder is in the table with
// the reason none of its presses can send one thing twice.
#include "test_support/one_send.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/ui/add_friend_view_controller.h"
#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_list_select_view_controller.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_setting_view_controller.h"
#include "chat/ui/group_subject_changing_view_controller.h"
#include "chat/ui/public_group_view_controllers.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_message_model.h"
#include "core/ui/core_scenes.h"
#include "core/ui/form_submission.h"
#include "fake_chat_manager.h"
#include "fake_contacts_chat.h"
#include "fake_group_chat.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

using namespace kx::app;
using kx_test::one_send_case_t;

namespace {

// Friend requests and public groups: each call kept until the test answers it.
class ContactsChat : public kx::test::FakeContactsChat {
public:
    std::shared_ptr<ImGroup> publicGroup;
    void addBuddy(const QString& name, const QString&, ImCompletion c) override {
        calls << "addBuddy " + name;
        plain.push_back(std::move(c));
    }
    void fetchGroupInfo(const QString&, bool, ImGroupCompletion c) override {
        c(publicGroup, std::nullopt);
    }
    void joinPublicGroup(const QString& id, ImGroupCompletion c) override {
        calls << "joinPublicGroup " + id;
        groupDone.push_back(std::move(c));
    }
    // The answers of every call made so far: successes.
    void answerAll() {
        while (!plain.empty()) {
            auto c = std::move(plain.front());
            plain.pop_front();
            c(std::nullopt);
        }
        while (!groupDone.empty()) {
            auto c = std::move(groupDone.front());
            groupDone.pop_front();
            c(publicGroup, std::nullopt);
        }
    }
};

class ChatForms;

using FormCase = kx_test::one_send_row_t<ChatForms>;

class ChatForms : public ::testing::TestWithParam<FormCase> {
public:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().hint = std::chrono::milliseconds(5000);
        services = std::make_unique<kx::test::TestAppServices>(dir.path());
        auto person = [](const QString& account) {
            auto user = std::make_shared<KXUserInfo>();
            user->imUser = account;
            user->nickName = account;
            return user;
        };
        services->session.setContactsList({person("alice"), person("bob"), person("carol")});
        board.addScene(kChatScene, [] {
            auto s = std::make_unique<platform::Screen>();
            s->setObjectName(kChatScene);
            return s;
        });
    }
    void TearDown() override {
        // The scripted services answer on the next turn of the event loop: what is still on
        // its way is answered while they and the screens are there.
        QCoreApplication::processEvents();
        kx_test::closeScreens(window);
        platform::overlayTiming() = savedOverlay_;
    }

    // Shows `screen` as the root of a stack: it stays when it pops itself, as it stays while it
    // is animated away.
    template <class T>
    T* show(T* screen) {
        window.setRootScreen(new platform::NavigationController(screen));
        window.show();
        // What the screen asked of the group service as it appeared is answered.
        EXPECT_TRUE(QTest::qWaitFor([this] { return groups.unanswered() == 0; }, 5000));
        return screen;
    }
    // The hint on the window, for the screens that tell their outcome so.
    std::function<bool()> hinting(const QString& key) {
        return [this, key] {
            auto* overlay = platform::ProgressOverlay::current(&window);
            return overlay && overlay->text() == chatText(key);
        };
    }
    // The group service's calls of one kind ("rename" counts "rename <subject>").
    std::function<int()> counted(const QString& call) {
        return [this, call] {
            int n = 0;
            for (const QString& c : groups.calls)
                n += c == call || c.startsWith(call + QLatin1Char(' '));
            return n;
        };
    }

    QTemporaryDir dir;
    std::unique_ptr<kx::test::TestAppServices> services;
    kx::test::FakeGroupChat groups;
    ContactsChat contacts;
    kx::test::FakeChatManager messages;
    platform::Storyboard board{QStringLiteral("Main")};
    platform::PhoneWindow window;

private:
    platform::OverlayTiming savedOverlay_;
};

one_send_case_t friendRequest(ChatForms& t) {
    auto* screen = new AddFriendViewController(t.services->context);
    screen->setChatManager(t.contacts);
    t.show(screen);
    screen->textField()->setText(QStringLiteral("bob"));
    screen->searchAction();
    // The message asked for, then OK: the request goes, and its answer comes at once.
    const auto send = [screen, &t] {
        screen->sendFriendApplyAtRow(0, QStringLiteral("你好"));
        t.contacts.answerAll();
    };
    auto* chat = &t.contacts;
    return {screen, send, send, [chat] { return int(chat->calls.filter("addBuddy").size()); },
            [chat] { return chat->plain.empty() && !chat->calls.filter("addBuddy").isEmpty(); }};
}

one_send_case_t newGroup(ChatForms& t) {
    auto* form = new CreateGroupViewController(t.services->context);
    form->setChatManager(t.groups);
    t.show(form);
    form->textField()->setText(QStringLiteral("门店群"));
    // The member picker's "done" with its choice.
    const auto done = [form, &t] {
        form->didFinishSelectedSources({t.services->session.getUserInfoByIMUser("bob")});
    };
    return {form, done, done, t.counted("create"), t.hinting("group.create.success")};
}

one_send_case_t groupSubject(ChatForms& t) {
    t.groups.add(QStringLiteral("g1"), QStringLiteral("alice"), {QStringLiteral("bob")});
    auto* screen = new GroupSubjectChangingViewController(t.services->context, t.groups.copy("g1"));
    screen->setChatManager(t.groups);
    t.show(screen);
    auto renamed =
        std::make_shared<QSignalSpy>(screen, &GroupSubjectChangingViewController::renamed);
    const auto save = [screen] { screen->saveSubject(); };
    return {screen, save, save, t.counted("rename"), [renamed] { return renamed->count() > 0; }};
}

one_send_case_t groupSettings(ChatForms& t) {
    t.groups.add(QStringLiteral("g1"), QStringLiteral("bob"), {QStringLiteral("alice")});
    auto* screen = new GroupSettingViewController(t.services->context, t.groups.copy("g1"));
    screen->setChatManager(t.groups);
    t.show(screen);
    screen->blockSwitch()->setChecked(true);
    const auto save = [screen] { screen->saveAction(); };
    return {screen, save, save, t.counted("block"), t.hinting("group.setting.success")};
}

one_send_case_t leaveGroup(ChatForms& t) {
    t.groups.add(QStringLiteral("g1"), QStringLiteral("bob"), {QStringLiteral("alice")});
    auto* screen = new ChatGroupDetailViewController(t.services->context, QStringLiteral("g1"));
    screen->setChatManager(t.groups);
    t.show(screen);
    EXPECT_TRUE(QTest::qWaitFor([screen] { return screen->exitButton()->isVisible(); }, 5000));
    auto left = std::make_shared<int>(0);
    platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ExitGroup"), [left](const platform::Notification&) { ++*left; }, screen);
    return {screen, [screen] { screen->exitButton()->click(); }, [screen] { screen->exitAction(); },
            t.counted("leave"), [left] { return *left > 0; }};
}

one_send_case_t joinPublicGroup(ChatForms& t) {
    auto group = std::make_shared<ImGroup>();
    group->groupId = QStringLiteral("bob.0123456789abcdef0123456789abcdef");
    group->groupSubject = QStringLiteral("陈列交流");
    group->owner = QStringLiteral("bob");
    group->isPublic = true;
    group->groupSetting.groupStyle = ImGroupStyle::publicOpenJoin;
    t.contacts.publicGroup = group;
    auto* screen = new PublicGroupDetailViewController(t.services->context, group->groupId);
    screen->setChatManager(t.contacts);
    t.show(screen);
    auto* chat = &t.contacts;
    return {screen,
            [screen, chat] {
                screen->footerButton()->click();
                chat->answerAll();
            },
            [screen, chat] {
                screen->joinAction();
                chat->answerAll();
            },
            [chat] { return int(chat->calls.filter("joinPublicGroup").size()); },
            [chat] { return chat->groupDone.empty() && !chat->calls.isEmpty(); }};
}

one_send_case_t forwardText(ChatForms& t) {
    auto record = std::make_shared<ImMessage>();
    record->messageId = QStringLiteral("original");
    record->from = QStringLiteral("carol");
    record->conversationChatter = QStringLiteral("carol");
    ImMessageBody body;
    body.type = ImMessageBodyType::text;
    body.text = QStringLiteral("货架已补齐");
    record->bodies.push_back(body);
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("alice");
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    context.emotions.picture = [](const QString&) { return QString(); };
    context.emotions.mappingFile.clear();
    auto* picker = new ContactListSelectViewController(t.services->context);
    picker->setChatManager(t.messages);
    picker->setMessageModel(
        std::make_shared<VeskMessageModel>(VeskImMessage::wrap(record), context));
    picker->tableViewDidTriggerHeaderRefresh();
    // Pushed over a chat of the storyboard, as the chat screen pushes it.
    auto* nav = new platform::NavigationController(t.board.instantiate(kChatScene).release());
    t.window.setRootScreen(nav);
    t.window.show();
    nav->pushScreen(picker, false);
    auto* sent = &t.messages.sent;
    QModelIndex bobRow;
    const VeskUsersListModel& users = *picker->users();
    const auto findBob = [&] {
        for (int r = 0; r < users.rowCount(users.index(VeskUsersListModel::kUsersSection, 0));
             ++r) {
            const QModelIndex row = users.rowIndex(VeskUsersListModel::kUsersSection, r);
            if (row.data(VeskUsersListModel::UsernameRole).toString() == "bob") bobRow = row;
        }
        return bobRow.isValid();
    };
    EXPECT_TRUE(QTest::qWaitFor(findBob, 5000));
    const QPersistentModelIndex row(bobRow);
    const auto choose = [picker, row] { emit picker->tableView()->rowTapped(row); };
    return {picker, choose, choose, [sent] { return int(sent->size()); },
            [sent] { return !sent->empty(); }};
}

const FormCase kFormCases[] = {
    {"AddFriendViewController", &friendRequest},
    {"CreateGroupViewController", &newGroup},
    {"GroupSubjectChangingViewController", &groupSubject},
    {"GroupSettingViewController", &groupSettings},
    {"ChatGroupDetailViewController", &leaveGroup},
    {"PublicGroupDetailViewController", &joinPublicGroup},
    {"ContactListSelectViewController", &forwardText},
};

// The folder's other screens, and why none of their presses sends one thing twice.
const std::map<QString, QString> kSendsNothingTwice = {
    {"BaseViewController", "the base of the chat screens"},
    {"VKChooseViewController", "the base of the member picker"},
    {"ContactSelectionViewController",
     "the member picker: its choice goes back to the screen that opened it, which sends"},
    {"GroupListViewController", "a list of groups: a press opens one or the new-group form"},
    {"GroupBansViewController",
     "each press lifts the ban of its own tile, one lift at a time; the tile goes with the "
     "answer, so a press after it lifts another ban"},
    {"PublicGroupListViewController", "a list of public groups: a press pages or opens one"},
    {"ChatroomListViewController", "a list of rooms: a press opens one"},
    {"ChatroomDetailViewController", "a room's details: no press sends"},
    {"MyChatroomListViewController",
     "the rooms remembered on this phone: a press opens one or forgets it on the phone"},
    {"ContactListViewController",
     "the address book: a press opens a chat; blocking is confirmed in a sheet per press"},
    {"ApplyViewController",
     "the applications: one answer at a time (its model), and the answered application "
     "leaves the list"},
    {"KXChatViewController", "the chat: each press sends a message of its own"},
    {"CallViewController", "a call: each press is a call control of its own"},
};

}  // namespace

TEST_P(ChatForms, AnAnswerBetweenTwoPressesSendsOnce) {
    kx_test::expect_one_send_around_the_answer(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, ChatForms, ::testing::ValuesIn(kFormCases),
                         kx_test::screen_case_name{});

TEST(ChatFormsTable, EveryScreenOfTheFolderIsInTheTable) {
    QStringList cases;
    for (const FormCase& c : kFormCases) cases << QString::fromLatin1(c.screen);
    kx_test::expect_every_screen_in_the_table(QStringLiteral(KX_SOURCE_DIR), QStringLiteral("chat"),
                                              cases, kSendsNothingTwice);
}

// A group's settings stay after a save: saving again sends only what changed since.
TEST_F(ChatForms, SavedGroupSettingsAreSavedAgainOnlyWhenASwitchChanged) {
    one_send_case_t c = groupSettings(*this);
    auto* screen = static_cast<GroupSettingViewController*>(c.screen.data());
    kx_test::expect_one_send_around_the_answer(c);
    screen->blockSwitch()->setChecked(false);
    screen->saveAction();
    EXPECT_TRUE(groups.calls.contains("unblock"));
    EXPECT_EQ(c.sent(), 1);
    // Saved as well: the screen takes the next save.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return KXFormSubmission::of(screen)->takesPresses(); }, 5000));
}
