// The forwarding picker on a scripted chat service: the address book's rows, last contact first,
// with the display names and avatars of the book; a text re-sent one-to-one to the chosen contact
// with its extension (an animated emotion stays one); a picture downloaded in full first and then
// sent, a failed download, a missing or unreadable file giving "transpondFail" with nothing sent
// and the picker left open; other kinds only opening the chat; and the navigation stack after:
// the picker goes, the chat it came from too unless it is the root.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/ui/contact_list_select_view_controller.h"
#include "chatkit/ui/vesk_user_cell.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_message_model.h"
#include "core/ui/core_scenes.h"
#include "fake_chat_manager.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "test_app_services.h"
#include "test_support/declared_png.h"
#include "test_support/global_queue_hold.h"
#include "test_support/log_lines.h"
#include "test_support/phone_stack.h"

namespace kx::app {
namespace {

// Downloads answer at once (or wait for the test), giving the attachment the file the test names.
class ForwardingChat : public test::FakeChatManager {
public:
    // Unless held, the completion runs inside this call, so the picker sees the answer before its
    // request returns. The message is recorded first in both cases, which lets the tests count
    // requests that are still unanswered.
    void fetchMessage(const Ptr& message, ImProgressDelegate*,
                      ImMessageCompletion completion) override {
        fetched.push_back(message);
        if (holdDownloads) {
            heldDownloads.emplace_back(message, std::move(completion));
            return;
        }
        finishDownload(message, completion);
    }
    // The path is written into the caller's own message object, and just on success: with
    // downloadError set the message goes back without a new local file. A test that holds
    // downloads calls this itself with the stored pair.
    void finishDownload(const Ptr& message, const ImMessageCompletion& completion) {
        if (!downloadError && !message->bodies.empty())
            message->bodies.front().localPath = downloadedPath;
        if (completion) completion(message, downloadError);
    }
    // Entry i holds how many downloads had been requested when send i was made. A picture fetched
    // first gives 1 for the first send; a send that ran ahead of its download would give 0.
    Ptr sendMessage(const Ptr& message, ImProgressDelegate* progress) override {
        downloadsBeforeSend.push_back(fetched.size());
        return FakeChatManager::sendMessage(message, progress);
    }

    // No value means success. Once set it fails each later download until the test resets it, as
    // the failure test does before its second choice.
    std::optional<ImError> downloadError;
    // Cleared, it gives a download that reports success but names no local file, which is a
    // different case from downloadError.
    QString downloadedPath;
    bool holdDownloads = false;
    // Keeps the message and its completion alive until the test answers. Answering does not remove
    // the entry.
    std::vector<std::pair<Ptr, ImMessageCompletion>> heldDownloads;
    std::vector<size_t> downloadsBeforeSend;
};

// An empty imUser is allowed and makes a contact that cannot be written to. The avatar address is
// built from the account, so kx_carl ends in avatars/kx_carl.png, which the row test compares.
std::shared_ptr<KXUserInfo> forwardingContact(const QString& imUser, const QString& nickName) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = imUser;
    user->nickName = nickName;
    user->avatar = QStringLiteral("http://127.0.0.1:9/avatars/%1.png").arg(imUser);
    return user;
}

// The record looks like one received from kx_bob. Its fixed id lets a test tell the re-sent
// message from this one. An image body gets a remote path and sizes but no local path, so the file
// to send has to come from the scripted download.
ImMessagePtr forwardedRecord(ImMessageBodyType type, const QString& text = {},
                             const QVariantMap& ext = {}) {
    auto message = std::make_shared<ImMessage>();
    message->messageId = QStringLiteral("original");
    message->from = QStringLiteral("kx_bob");
    message->conversationChatter = QStringLiteral("kx_bob");
    message->ext = ext;
    ImMessageBody body;
    body.type = type;
    body.text = text;
    if (type == ImMessageBodyType::image) {
        body.remotePath = QStringLiteral("https://files.example/shelf.jpg");
        body.size = QSize(64, 48);
        body.thumbnailSize = QSize(64, 48);
    }
    message->bodies.push_back(body);
    return message;
}

// Wraps the record as the row model a chat would hand over. The user lookup answers for whatever
// name it is asked, and the emotion lookup finds no picture, so the row does not depend on the
// address book or on emotion files.
std::shared_ptr<IMessageModel> forwardedRow(const ImMessagePtr& record) {
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("me");
    context.userByIMUser = [](const QString& name) {
        auto user = std::make_shared<KXUserInfo>();
        user->imUser = name;
        return user;
    };
    context.emotions.picture = [](const QString&) { return QString(); };
    context.emotions.mappingFile.clear();
    return std::make_shared<VeskMessageModel>(VeskImMessage::wrap(record), context);
}

// Members are destroyed in reverse order of declaration: the window goes before the chat service,
// the app services and the directory that its screens were built on. Keep that order when adding
// members.
class ForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The timing is reached through a reference shared with the rest of the process, so it is
        // saved here and put back in TearDown; otherwise the short hint would leak into later
        // tests. 50 ms keeps the wait for hints to vanish brief.
        savedOverlayTiming_ = platform::overlayTiming();
        platform::overlayTiming().hint = std::chrono::milliseconds(50);
        services = std::make_unique<test::TestAppServices>(dir.path());
        // The order matters: the picker lists the book backwards, so the contact without an
        // account, last here, becomes row 0.
        services->session.setContactsList({forwardingContact("kx_bob", "包红"),
                                           forwardingContact("kx_carl", "陈经理"),
                                           forwardingContact("", "无聊天账号")});
        board = std::make_unique<platform::Storyboard>(QStringLiteral("Main"));
        // A bare screen stands in for the chat under the scene name the picker opens. Its object
        // name is what expectChatWith recognises it by.
        board->addScene(kChatScene, [] {
            auto s = std::make_unique<platform::Screen>();
            s->setObjectName(kChatScene);
            return s;
        });
    }
    void TearDown() override {
        platform::overlayTiming() = savedOverlayTiming_;
        kx_test::closeScreens(window);
        // The screens' hints go with them.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChildren<platform::ProgressOverlay*>().isEmpty(); }, 5000));
    }

    platform::OverlayTiming savedOverlayTiming_;

    // The storyboard's unique_ptr is released, so the caller must put the screen on a stack. The
    // two properties are the ones expectChatWith reads back from a chat opened by the picker.
    platform::Screen* chatWith(const QString& chatter) {
        platform::Screen* chat = board->instantiate(kChatScene).release();
        chat->setProperty("conversationChatter", chatter);
        chat->setProperty("conversationType", 0);
        return chat;
    }
    // A stack of `below` screens whose top is the chat with kx_bob (the root itself when 1),
    // with the picker pushed on it as the chat screen pushes it.
    ContactListSelectViewController* openPicker(int below,
                                                const std::shared_ptr<IMessageModel>& message) {
        // With below 1 the chat is the root and nothing else is pushed. With 2 a plain root gets
        // the chat on top. With 3 the loop runs once, for i = 2, giving root, plain screen, chat.
        platform::Screen* root =
            below == 1 ? chatWith(QStringLiteral("kx_bob")) : new platform::Screen;
        nav = new platform::NavigationController(root);
        window.setRootScreen(nav);
        window.show();
        for (int i = 2; i < below; ++i) nav->pushScreen(new platform::Screen, false);
        if (below > 1) nav->pushScreen(chatWith(QStringLiteral("kx_bob")), false);
        // Taken before the picker is pushed, so it holds exactly the screens under it, and its
        // last entry is the chat with kx_bob.
        stackBefore = nav->screens();
        auto* picker = new ContactListSelectViewController(services->context);
        // The service and the message are set before the picker is shown, and the refresh is
        // called by hand so that the rows are loaded without a pull on the list.
        picker->setChatManager(chat);
        picker->setMessageModel(message);
        picker->tableViewDidTriggerHeaderRefresh();
        nav->pushScreen(picker, true);
        // The push is animated, so the tests must not tap until the picker is on top and visible.
        // EXPECT is used because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return nav->topScreen() == picker && picker->isVisible(); }, 5000));
        return picker;
    }
    // Finds the row by chat account, not by position, so tests do not depend on the list's order.
    // An empty name matches the contact without an account; no match gives an invalid index.
    static QModelIndex rowOf(ContactListSelectViewController& picker, const QString& username) {
        const VeskUsersListModel& users = *picker.users();
        for (int r = 0; r < users.rowCount(users.index(VeskUsersListModel::kUsersSection, 0));
             ++r) {
            const QModelIndex row = users.rowIndex(VeskUsersListModel::kUsersSection, r);
            if (row.data(VeskUsersListModel::UsernameRole).toString() == username) return row;
        }
        return {};
    }
    // Emits the table's own signal in place of a touch, so the picker's handler runs as for a tap.
    // A failed ASSERT leaves this helper but not the calling test, which goes on.
    static void choose(ContactListSelectViewController& picker, const QString& username) {
        const QModelIndex row = rowOf(picker, username);
        ASSERT_TRUE(row.isValid()) << username.toStdString();
        emit picker.tableView()->rowTapped(row);
    }
    // The chat screen the picker opened: the top of the stack when the picker left it.
    platform::Screen* openedChat(ContactListSelectViewController* picker) const {
        // The picker pointer is compared, not dereferenced. A null one, from a QPointer whose
        // picker is already deleted, is not in the stack, so the top screen is returned; while the
        // picker is still there the answer is null.
        const QList<platform::Screen*> now = nav->screens();
        if (now.contains(picker) || now.isEmpty()) return nullptr;
        return now.last();
    }
    // The title is checked against the contact's name in the address book, while the chatter
    // property must hold the account: for kx_carl these are two different strings.
    static void expectChatWith(platform::Screen* chat, const QString& chatter,
                               const QString& title) {
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->objectName(), kChatScene);
        EXPECT_EQ(chat->property("conversationChatter").toString(), chatter);
        EXPECT_EQ(chat->property("conversationType").toInt(), 0);
        EXPECT_EQ(chat->title(), title);
    }

    // Declared first and so removed last, after the services that were given its path.
    QTemporaryDir dir;
    std::unique_ptr<test::TestAppServices> services;
    std::unique_ptr<platform::Storyboard> board;
    ForwardingChat chat;
    platform::PhoneWindow window;
    platform::NavigationController* nav = nullptr;
    QList<platform::Screen*> stackBefore;
};

TEST_F(ForwardingTest, RowsAreTheBookBackwardsWithItsDisplayNamesAndAvatars) {
    auto* picker = openPicker(2, nullptr);
    // Checks the model's index and row rules now and on each later change, including the refresh
    // below, and in Fatal mode ends the run at the first breach.
    QAbstractItemModelTester tester(picker->users(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(picker->title(), "选择联系人");
    ASSERT_EQ(picker->tableView()->numberOfRows(VeskUsersListModel::kUsersSection), 3);
    QStringList users, titles, avatars;
    for (int r = 0; r < 3; ++r) {
        auto* cell = dynamic_cast<VeskUserCell*>(
            picker->tableView()->cellForRow({VeskUsersListModel::kUsersSection, r}));
        ASSERT_TRUE(cell) << r;
        // Read from the built cells, not from the model's roles, so the test covers what the table
        // really shows.
        users << cell->model()->buddy().username;
        titles << cell->title();
        avatars << cell->model()->avatarURLPath();
    }
    EXPECT_EQ(users, QStringList({"", "kx_carl", "kx_bob"}));
    // The contact without a chat account keeps its own name, not another such contact's.
    EXPECT_EQ(titles, QStringList({"无聊天账号", "陈经理", "包红"}));
    EXPECT_EQ(avatars.at(1), "http://127.0.0.1:9/avatars/kx_carl.png");

    // A contact the book no longer knows shows its chat account name.
    services->session.setContactsList({forwardingContact("kx_dan", "丁")});
    // The refresh takes kx_dan into the rows; then the book is replaced without another refresh.
    // Reloading rebuilds the cell from the old row, its name is no longer found in the book, and
    // the account is shown instead.
    picker->tableViewDidTriggerHeaderRefresh();
    services->session.setContactsList({forwardingContact("kx_other", "别人")});
    picker->tableView()->reloadData();
    auto* cell = dynamic_cast<VeskUserCell*>(
        picker->tableView()->cellForRow({VeskUsersListModel::kUsersSection, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->title(), "kx_dan");
}

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits or underscores. The extension is expected on the sent message unchanged.
struct TextForwardCase {
    const char* name;
    QString text;
    QVariantMap ext;
};

class ForwardingTexts : public ForwardingTest,
                        public ::testing::WithParamInterface<TextForwardCase> {};

TEST_P(ForwardingTexts, GoOneToOneToTheContactWithTheirExtensionThenItsChatOpens) {
    auto* picker = openPicker(
        2, forwardedRow(forwardedRecord(ImMessageBodyType::text, GetParam().text, GetParam().ext)));
    choose(*picker, "kx_carl");
    // No wait is needed: a text is sent within the tap itself, unlike a picture.
    ASSERT_EQ(chat.sent.size(), 1u);
    const ImMessagePtr& sent = chat.sent.front();
    EXPECT_EQ(sent->to, "kx_carl");
    EXPECT_EQ(sent->conversationChatter, "kx_carl");
    EXPECT_EQ(sent->messageType, ImMessageType::chat);
    EXPECT_FALSE(sent->isEncrypted);
    // A forward is a new message. Reusing the old id would make it indistinguishable from the one
    // it was copied from.
    EXPECT_NE(sent->messageId, "original");
    ASSERT_EQ(sent->bodyType(), ImMessageBodyType::text);
    EXPECT_EQ(sent->bodies.front().text, GetParam().text);
    EXPECT_EQ(sent->ext, GetParam().ext);
    EXPECT_TRUE(chat.fetched.empty());
    expectChatWith(openedChat(picker), "kx_carl", "陈经理");
}

INSTANTIATE_TEST_SUITE_P(
    Forwarding, ForwardingTexts,
    ::testing::Values(TextForwardCase{"plainText", QStringLiteral("3 号货架缺货，请补货"), {}},
                      TextForwardCase{"animatedEmotion",
                                      QStringLiteral("[动画表情]"),
                                      {{QStringLiteral("vk_emotion"), QStringLiteral("gif_03")}}}),
    [](const ::testing::TestParamInfo<TextForwardCase>& info) { return info.param.name; });

TEST_F(ForwardingTest, APictureIsDownloadedInFullThenSentAndNothingHappensBefore) {
    const QString file = dir.filePath("downloaded.png");
    // A real, decodable file is needed because the picker reads the picture before sending it. 64
    // x 48 matches the size the record declares and is checked again on the file that is sent.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(file));
    chat.downloadedPath = file;
    chat.holdDownloads = true;
    const ImMessagePtr original = forwardedRecord(ImMessageBodyType::image);
    auto* picker = openPicker(2, forwardedRow(original));
    choose(*picker, "kx_carl");
    ASSERT_EQ(chat.fetched.size(), 1u);
    // Compares shared pointers: the row's own record is what gets downloaded, so the local path is
    // filled in on that object.
    EXPECT_EQ(chat.fetched.front(), original);
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_TRUE(picker->isForwarding());
    ASSERT_TRUE(platform::ProgressOverlay::current(picker));
    EXPECT_EQ(platform::ProgressOverlay::current(picker)->text(), "正在转发...");
    EXPECT_EQ(nav->topScreen(), picker);
    // A second choice while the download runs starts nothing.
    choose(*picker, "kx_bob");
    EXPECT_EQ(chat.fetched.size(), 1u);

    // Copies the pair out of the list, so the message and completion stay valid whatever happens
    // to the list while the completion runs.
    auto [message, completion] = chat.heldDownloads.front();
    // The picture is read and written for sending off the GUI thread, then sent; the picker
    // goes with the chat it came from once it is.
    QPointer<ContactListSelectViewController> shown(picker);
    // The completion is called on the GUI thread, but the send follows later, hence the wait for
    // it instead of a direct check.
    chat.finishDownload(message, completion);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.sent.size() == 1u; }, 10000));
    EXPECT_EQ(chat.downloadsBeforeSend.front(), 1u);
    const ImMessagePtr& sent = chat.sent.front();
    EXPECT_EQ(sent->to, "kx_carl");
    EXPECT_EQ(sent->messageType, ImMessageType::chat);
    EXPECT_TRUE(sent->ext.isEmpty());
    ASSERT_EQ(sent->bodyType(), ImMessageBodyType::image);
    // The sent file is loaded again to prove that it is a complete picture, and its path must
    // differ from the download's: what goes out is a file written anew for sending.
    const QImage written(sent->bodies.front().localPath);
    EXPECT_EQ(written.size(), QSize(64, 48));
    EXPECT_NE(sent->bodies.front().localPath, file);
    // The picker may already be deleted by now, since it leaves the stack after the send. Its
    // state is checked only while the QPointer still holds it.
    if (shown) {
        EXPECT_FALSE(shown->isForwarding());
        EXPECT_TRUE(shown->lastHint().isEmpty());
    }
    expectChatWith(openedChat(shown), "kx_carl", "陈经理");
}

// The ways a download can end without a usable picture: an error, success without a file, a file
// that is no picture, and a well-formed header with far too many pixels. The first is told by the
// service; the others the picker has to find out itself.
enum class BrokenDownload { failed, noFile, unreadable, declaredHuge };

struct ImageFailureCase {
    const char* name;
    BrokenDownload broken;
};

class ForwardingImageFailures : public ForwardingTest,
                                public ::testing::WithParamInterface<ImageFailureCase> {};

TEST_P(ForwardingImageFailures, HintTranspondFailSendNothingAndKeepThePickerUsable) {
    switch (GetParam().broken) {
        case BrokenDownload::failed: {
            ImError error;
            error.code = ImErrorCode::transferFailed;
            error.description = QStringLiteral("download stopped");
            chat.downloadError = error;
            break;
        }
        case BrokenDownload::noFile:
            chat.downloadedPath.clear();
            break;
        case BrokenDownload::unreadable: {
            QFile garbage(dir.filePath("garbage.jpg"));
            ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
            garbage.write("not a picture at all");
            garbage.close();
            chat.downloadedPath = garbage.fileName();
            break;
        }
        case BrokenDownload::declaredHuge: {
            // A few bytes from the peer declaring 30,000 x 30,000 pixels.
            chat.downloadedPath = dir.filePath("huge.png");
            // 30,000 x 30,000 is 900 million pixels, about 3.6 GB at four bytes each, so the
            // declared size has to be refused before decoding.
            ASSERT_TRUE(test::writeDeclaredPng(chat.downloadedPath, 30000, 30000));
            break;
        }
    }
    auto* picker = openPicker(2, forwardedRow(forwardedRecord(ImMessageBodyType::image)));
    choose(*picker, "kx_carl");
    // The wait covers failures known as soon as the download answers and those found later by the
    // background read. The hint is set by the time forwarding ends, so it can be read right after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->isForwarding(); }, 10000));
    EXPECT_EQ(chat.fetched.size(), 1u);
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_EQ(picker->lastHint(), "transpondFail");
    EXPECT_FALSE(platform::ProgressOverlay::current(picker));
    EXPECT_FALSE(picker->isForwarding());
    EXPECT_EQ(nav->topScreen(), picker);
    // The two screens openPicker put under the picker, plus the picker itself.
    EXPECT_EQ(nav->screens().size(), 3);

    // The list stays usable: with the download mended the next choice goes through.
    const QString file = dir.filePath("mended.png");
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(file));
    // Both the error and the path are replaced, so whichever of them caused the failure is mended.
    // The second choice also proves that the forwarding state was cleared, as a choice during a
    // running forward is ignored.
    chat.downloadError.reset();
    chat.downloadedPath = file;
    QPointer<ContactListSelectViewController> shown(picker);
    choose(*picker, "kx_carl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.sent.size() == 1u; }, 10000));
    expectChatWith(openedChat(shown), "kx_carl", "陈经理");
}

// The downloaded picture comes from a peer: it is read by the size-checked reader off the GUI
// thread (nothing happens while the global queue is held), and one that declares 30,000 x
// 30,000 pixels is refused undecoded: "transpondFail", nothing sent.
TEST_F(ForwardingTest, TheDownloadedPictureIsReadOffTheGuiThreadWithItsSizeChecked) {
    // Created before the picture is read, so that the refusal's log line is caught.
    kx_test::log_lines log;
    chat.downloadedPath = dir.filePath("huge.png");
    ASSERT_TRUE(test::writeDeclaredPng(chat.downloadedPath, 30000, 30000));
    auto* picker = openPicker(2, forwardedRow(forwardedRecord(ImMessageBodyType::image)));
    {
        // While this lives, work handed to the global thread pool cannot start. The block's end
        // releases it, and only then can the wait below succeed.
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        choose(*picker, "kx_carl");
        EXPECT_EQ(chat.fetched.size(), 1u);
        // The wait is expected to time out. It keeps the event loop turning for 500 ms, so a read
        // on the GUI thread would have had its chance to fail and set the hint.
        EXPECT_FALSE(QTest::qWaitFor([&] { return !picker->lastHint().isEmpty(); }, 500))
            << "read on the GUI thread";
        EXPECT_TRUE(picker->isForwarding());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->lastHint() == "transpondFail"; }, 10000));
    EXPECT_TRUE(chat.sent.empty());
    // An unreadable file gives the same hint, so the log line is what shows that the declared size
    // was the reason.
    EXPECT_FALSE(log.containing("declares 30000x30000 pixels").isEmpty());
    EXPECT_EQ(nav->topScreen(), picker);
}

INSTANTIATE_TEST_SUITE_P(
    Forwarding, ForwardingImageFailures,
    ::testing::Values(ImageFailureCase{"downloadFailed", BrokenDownload::failed},
                      ImageFailureCase{"noLocalFile", BrokenDownload::noFile},
                      ImageFailureCase{"unreadablePicture", BrokenDownload::unreadable},
                      ImageFailureCase{"declaresAHugeSize", BrokenDownload::declaredHuge}),
    [](const ::testing::TestParamInfo<ImageFailureCase>& info) { return info.param.name; });

struct OtherKindCase {
    const char* name;
    ImMessageBodyType type;
};

class ForwardingOtherKinds : public ForwardingTest,
                             public ::testing::WithParamInterface<OtherKindCase> {};

// These kinds carry a text too, which must not be sent in their place. Neither a download nor a
// send is started, yet the picker still gives way to the contact's chat.
TEST_P(ForwardingOtherKinds, SendNothingAndOnlyOpenTheChat) {
    auto* picker = openPicker(2, forwardedRow(forwardedRecord(GetParam().type, "x")));
    choose(*picker, "kx_carl");
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_TRUE(chat.fetched.empty());
    expectChatWith(openedChat(picker), "kx_carl", "陈经理");
}

INSTANTIATE_TEST_SUITE_P(Forwarding, ForwardingOtherKinds,
                         ::testing::Values(OtherKindCase{"voice", ImMessageBodyType::voice},
                                           OtherKindCase{"video", ImMessageBodyType::video},
                                           OtherKindCase{"location", ImMessageBodyType::location},
                                           OtherKindCase{"file", ImMessageBodyType::file}),
                         [](const ::testing::TestParamInfo<OtherKindCase>& info) {
                             return info.param.name;
                         });

TEST_F(ForwardingTest, WithoutAMessageTheChoiceOnlyOpensTheChat) {
    auto* picker = openPicker(2, nullptr);
    choose(*picker, "kx_bob");
    EXPECT_TRUE(chat.sent.empty());
    expectChatWith(openedChat(picker), "kx_bob", "包红");
}

// The contact is in the list but has no account to address. The choice is refused with the same
// hint as a broken picture, and no chat is opened.
TEST_F(ForwardingTest, AContactWithoutAChatAccountGetsNothingAndThePickerStays) {
    auto* picker = openPicker(2, forwardedRow(forwardedRecord(ImMessageBodyType::text, "hi")));
    choose(*picker, "");
    EXPECT_TRUE(chat.sent.empty());
    EXPECT_EQ(picker->lastHint(), "transpondFail");
    EXPECT_EQ(nav->topScreen(), picker);
}

TEST_F(ForwardingTest, GoingBackSendsNothing) {
    auto* picker = openPicker(2, forwardedRow(forwardedRecord(ImMessageBodyType::text, "hi")));
    QPointer<ContactListSelectViewController> guard(picker);
    // The bar's own back item, as on every screen.
    EXPECT_TRUE(picker->navigationItem()->leftItems().isEmpty());
    ASSERT_FALSE(picker->navigationItem()->hidesBackButton());
    // The stack is compared straight after the click, so the picker has to leave the list of
    // screens at once, even if it is still animated away.
    nav->navigationBar()->backButton()->click();
    EXPECT_EQ(nav->screens(), stackBefore);
    EXPECT_TRUE(chat.sent.empty());
}

// The final stack holds keptBelow screens plus the new chat. From root, plain screen, chat (below
// 3) the old chat goes and two stay, giving three in the end; a chat that is the root (below 1)
// stays, giving two.
struct StackCase {
    const char* name;
    int below;        // screens under the picker; the top of them is the chat with kx_bob
    QString contact;  // chosen
    int keptBelow;    // screens of the old stack kept under the new chat
};

class ForwardingStacks : public ForwardingTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(ForwardingStacks, ThePickerGoesAndTheChatItCameFromUnlessItIsTheRoot) {
    auto* picker =
        openPicker(GetParam().below, forwardedRow(forwardedRecord(ImMessageBodyType::text, "hi")));
    // A QPointer, because the old chat may be deleted by the choice; it turns null then, and that
    // is what the last check reads.
    QPointer<platform::Screen> oldChat = stackBefore.last();
    choose(*picker, GetParam().contact);
    EXPECT_EQ(chat.sent.size(), 1u);
    const QList<platform::Screen*> now = nav->screens();
    ASSERT_EQ(now.size(), GetParam().keptBelow + 1);
    EXPECT_EQ(now.mid(0, GetParam().keptBelow), stackBefore.mid(0, GetParam().keptBelow));
    EXPECT_FALSE(now.contains(picker));
    platform::Screen* fresh = now.last();
    // Holds even when the chosen contact is the one whose chat was open: a new screen is made, and
    // the old one is not reused.
    EXPECT_NE(fresh, oldChat.data());
    EXPECT_EQ(fresh->property("conversationChatter").toString(), GetParam().contact);
    // Screens released with deleteLater are still alive until such events are delivered. Sending
    // them here makes the null check below reflect which screens were really let go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The chat it came from stays only as the root.
    EXPECT_EQ(!oldChat.isNull(), GetParam().below == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Forwarding, ForwardingStacks,
    ::testing::Values(StackCase{"chatAsRoot", 1, QStringLiteral("kx_carl"), 1},
                      StackCase{"rootAndChat", 2, QStringLiteral("kx_carl"), 1},
                      StackCase{"deeperStack", 3, QStringLiteral("kx_carl"), 2},
                      StackCase{"sameUserAsTheOpenChat", 2, QStringLiteral("kx_bob"), 1}),
    [](const ::testing::TestParamInfo<StackCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kx::app
