// What a chat peer's attachments take of the phone while they come, through the way they really
// come: a bare QXmpp client sends messages to the app's account on prosody, naming files on
// servers of the test's own (tests/platform/file_server_peer.h) that hold their replies part way,
// or trickle them; the chat screen, pushed in a phone window, fetches what it shows.
// - Video messages, each naming a thumbnail on a server of its own, come while the chat
//   is open: what the transfers write at once and what the cache keeps stay within its budget
//   together, however many come and from however many servers.
// - A voice file and a thumbnail held part way by their servers while the chat is opened again
//   and again: each is fetched once, and every opening shows it when it comes.
// - Two dozen picture messages without thumbnails, their pictures (32 MB each) held part way: the
//   user scrolls through the chat, and no row fetches more than its page's opening asked.
// - Thumbnails, and pictures sent without one, served without a length: each read no further
//   than a thumbnail is; on loopback (not the chat server's address), fetched only on a tap.
// - A voice file its server trickles a few bytes a second: the transfer ends within the service's
//   request time, nothing kept of it.
// - Half-written downloads an earlier run of the app left in the cache: given back when the
//   account's cache opens again, what it kept staying.
// - Strangers' many video thumbnails or voice messages (one stranger's, or those of many at once),
//   each trickled by its server as slowly as a transfer may go: together they hold no more than
//   the strangers' share of the budget and of the transfers at once, and a contact's voice
//   message comes and plays meanwhile.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QTest>
#include <algorithm>
#include <memory>

#include "bare_xmpp_peer.h"
#include "chat/ui/chat_view_controller.h"
#include "chat_fixture.h"
#include "chat_screen_attachments_support.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/im_attachment_limits.h"
#include "file_server_peer.h"
#include "im/attachment_cache.h"
#include "platform/phone_window.h"
#include "platform/table_view.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

namespace kx::test {
namespace {

using namespace kx::app;

// An address on loopback nobody serves: a port that was listened on and closed.
QString unservedAddress(const QString& file) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port) + file;
}

// The bytes of the transfers being written into the folder.
qint64 partBytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().contains(QLatin1String(".part"))) total += it.fileInfo().size();
    }
    return total;
}

// The chat with `peer` as the app opens it, on its own services, in a phone window.
class OpenChat {
public:
    OpenChat(const QString& folder, ChatPeer& bob, const QString& peer)
        : services_(folder + QStringLiteral("/app")), voice_([&] {
              VKCDDeviceManagerOptions o;
              o.homeFolder = folder + QStringLiteral("/voice");
              return o;
          }()) {
        nav_ = kx_test::showNavigationStack(window_);
        open(bob, peer);
    }
    ~OpenChat() { kx_test::closeScreens(window_); }

    // Opens the chat (again): a screen of its own on top.
    void open(ChatPeer& bob, const QString& peer) {
        if (screen_) nav_->popScreen(false);
        screen_ = new KXChatViewController(services_.context, peer, ImConversationType::chat,
                                           &bob.chat(), &voice_);
        nav_->pushScreen(screen_, false);
    }
    platform::TableView* table() const {
        return screen_ ? screen_->findChild<platform::TableView*>() : nullptr;
    }
    // The message with `id` as the screen on top holds it.
    ImMessagePtr record(const QString& id) const {
        const auto model = row(id);
        return model ? VeskImMessage::recordOf(*model) : nullptr;
    }
    // The file the message's row shows (once the row is renewed with its download).
    QString rowFile(const QString& id) const {
        const auto model = row(id);
        return model ? model->fileLocalPath() : QString();
    }
    // The user taps the message's row.
    void tap(const QString& id) { screen_->messageCellSelected(row(id)); }

private:
    std::shared_ptr<IMessageModel> row(const QString& id) const {
        for (const auto& row : screen_->rowsModel()->rows())
            if (!row.isTimeRow() && row.model->messageId() == id) return row.model;
        return nullptr;
    }

    TestAppServices services_;
    VKCDDeviceManager voice_;
    platform::PhoneWindow window_;
    platform::NavigationController* nav_ = nullptr;
    QPointer<KXChatViewController> screen_;
};

class ChatScreenAttachmentTransfers : public ChatScreenAttachments {
protected:
    // Twelve picture messages whose servers serve what the rows show without a length, and
    // without end (their thumbnails, or without `thumbnails` the pictures themselves): opening the
    // chat fetches of each row's no more than a thumbnail is.
    void expectTwelveLengthlessRowsBounded(bool thumbnails);
};

// However many attachments come at once, and from however many servers, what their transfers
// write and what the cache keeps stay within the cache's one budget: a transfer starts only once
// there is room for what it may be, and the oldest files make room as it comes.
TEST_F(ChatScreenAttachmentTransfers, ManyThumbnailsComingAtOnceWriteNoMoreThanTheBudget) {
    // As many as the chat screen fetches of one sender's while it is open (thumbnails of 2 MiB,
    // served here past what the service takes of a thumbnail: its bound is raised for them).
    constexpr qint64 kThumbnail = 2 * kMiB;  // each, as its server serves it
    constexpr int kMessages = int(ImAttachmentLimits{}.shownBytesPerSender / kThumbnail);
    constexpr qint64 kBudget = 4 * kThumbnail;
    constexpr qint64 kHold = kMiB;  // where each server holds its reply until let on
    ImServiceOptions bobOptions = options(0);
    bobOptions.attachmentLimits.cacheBytes = kBudget;
    bobOptions.attachmentLimits.thumbnailBytes = kThumbnail;
    auto bob = makePeer("bob", bobOptions);
    ASSERT_TRUE(bob->signIn());
    const QString cache = cacheOf(*bob);
    // A server of its own for each thumbnail, as a peer may name.
    file_reply_t reply;
    reply.contentType = "image/jpeg";
    reply.length = kThumbnail;
    reply.holdAt = kHold;
    file_server_peer_t thumbnails(reply, kMessages);

    // The chat is open as they come: its screen fetches each thumbnail as its message arrives.
    OpenChat chat(data.path(), *bob, account("alice"));
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const QString video = unservedAddress(QStringLiteral("v.mp4"));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(
            alice.sendText(account("bob"), QStringLiteral("video-%1").arg(i), video,
                           {attachmentElement(ImMessageBodyType::video, 10 * kMiB,
                                              thumbnails.base(i) + QStringLiteral("/t.jpg"))},
                           video));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bob->events.received.size() == std::size_t(kMessages); },
                        10000 + serverWorkFor(kMessages).count()));

    // Round after round: the replies begun are at their holds and what came of them is written;
    // then the folder holds no more than its budget, the transfers' parts included. Then they go
    // on to their ends, and the next come.
    int rounds = 0;
    while (thumbnails.ended() < kMessages) {
        SCOPED_TRACE(rounds);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const int open = thumbnails.open();
                return thumbnails.ended() == kMessages ||
                       (open > 0 && thumbnails.held() == open &&
                        partBytes(cache) >= open * (kHold - 64 * 1024));
            },
            kTransferEndMs));
        if (thumbnails.ended() == kMessages) break;
        EXPECT_TRUE(QTest::qWaitFor([&] { return bytesOnDisk(cache) <= kBudget; }, 10000))
            << bytesOnDisk(cache) << " bytes on the disk while " << thumbnails.open()
            << " thumbnails come";
        const int begun = thumbnails.requests();
        thumbnails.letOn(begun);
        ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails.ended() >= begun; }, kTransferEndMs));
        ++rounds;
    }
    // Every thumbnail came, once; the cache keeps its budget.
    EXPECT_EQ(thumbnails.requests(), kMessages);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < kMessages; ++i) {
                const ImMessagePtr m = chat.record(QStringLiteral("video-%1").arg(i));
                if (!m || m->firstBody()->thumbnailDownloadStatus !=
                              ImAttachmentDownloadStatus::succeeded)
                    return false;
            }
            return true;
        },
        10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bytesOnDisk(cache) <= kBudget; }, 10000))
        << bytesOnDisk(cache);
    EXPECT_GE(cachedFiles(cache).size(), std::size_t(kBudget / kThumbnail) - 1);
}

// The same attachment asked for again while it comes (the chat opened again holds another copy
// of its message) waits for the transfer under way: one request, and every opening shows it.
TEST_F(ChatScreenAttachmentTransfers, AnAttachmentAskedAgainWhileItComesIsFetchedOnce) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    const QByteArray voiceFile = "#!AMR\n" + QByteArray(320, 'v');
    file_reply_t voiceReply;
    voiceReply.contentType = "audio/amr";
    voiceReply.length = voiceFile.size();
    voiceReply.fill = 'v';
    voiceReply.holdAt = 100;
    file_server_peer_t voiceServer(voiceReply);
    file_reply_t thumbnailReply;
    thumbnailReply.contentType = "image/jpeg";
    thumbnailReply.length = 3000;
    thumbnailReply.fill = 't';
    thumbnailReply.holdAt = 1000;
    file_server_peer_t thumbnailServer(thumbnailReply);

    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const QString voice = voiceServer.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(alice.sendText(
        account("bob"), QStringLiteral("voice"), voice,
        {attachmentElement(ImMessageBodyType::voice, voiceFile.size(), {}, 1)}, voice));
    const QString video = unservedAddress(QStringLiteral("v.mp4"));
    ASSERT_TRUE(
        alice.sendText(account("bob"), QStringLiteral("video"), video,
                       {attachmentElement(ImMessageBodyType::video, 5000,
                                          thumbnailServer.base() + QStringLiteral("/t.jpg"))},
                       video));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 2; }, 10000));

    OpenChat chat(data.path(), *bob, account("alice"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return voiceServer.held() == 1 && thumbnailServer.held() == 1; }, 10000));
    // Opened twice more while both come: each opening asks for them again.
    const auto asked = [&] {
        const ImMessagePtr v = chat.record(QStringLiteral("voice"));
        const ImMessagePtr t = chat.record(QStringLiteral("video"));
        return v && t &&
               v->firstBody()->downloadStatus == ImAttachmentDownloadStatus::downloading &&
               t->firstBody()->thumbnailDownloadStatus == ImAttachmentDownloadStatus::downloading;
    };
    for (int opening = 0; opening < 2; ++opening) {
        chat.open(*bob, account("alice"));
        ASSERT_TRUE(QTest::qWaitFor(asked, 10000)) << opening;
    }
    voiceServer.letOn(100);
    thumbnailServer.letOn(100);
    // The opening on top shows both once they came.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ImMessagePtr v = chat.record(QStringLiteral("voice"));
            const ImMessagePtr t = chat.record(QStringLiteral("video"));
            return v && t &&
                   v->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                   t->firstBody()->thumbnailDownloadStatus == ImAttachmentDownloadStatus::succeeded;
        },
        kTransferEndMs));
    EXPECT_EQ(voiceServer.requests(), 1);
    EXPECT_EQ(thumbnailServer.requests(), 1);
    QFile kept(chat.record(QStringLiteral("voice"))->firstBody()->localPath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(voiceFile.size(), 'v'));
    EXPECT_EQ(
        QFileInfo(chat.record(QStringLiteral("video"))->firstBody()->thumbnailLocalPath).size(),
        3000);
}

// A received picture without a thumbnail is shown in its row read from its own address, up to
// what a row's picture may be (32 MB): only for the rows that show it. A row scrolled away, or
// given another message, no longer fetches its earlier picture, and the cells that show one
// picture at once wait for one load of it; so what comes at once follows the screen, not the
// peer. (How often a picture is asked for again depends on how fast the scrolling goes, so only
// what comes at once is held to a bound.)
TEST_F(ChatScreenAttachmentTransfers, PicturesFetchedForRowsFollowTheScreen) {
    constexpr int kMessages = 24;
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    file_reply_t reply;
    reply.contentType = "image/jpeg";
    reply.length = 32 * kMiB - 1;  // as large as a row's picture may be
    reply.holdAt = kMiB;
    file_server_peer_t pictures(reply, kMessages);

    OpenChat chat(data.path(), *bob, account("alice"));
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    for (int i = 0; i < kMessages; ++i) {
        const QString picture = pictures.base(i) + QStringLiteral("/p.jpg");
        ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("picture-%1").arg(i), picture,
                                   {attachmentElement(ImMessageBodyType::image, reply.length)},
                                   picture));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < kMessages; ++i)
                if (!chat.record(QStringLiteral("picture-%1").arg(i))) return false;
            return true;
        },
        10000 + serverWorkFor(kMessages).count()));
    // The user scrolls through the chat, up and down again.
    platform::TableView* table = chat.table();
    ASSERT_TRUE(table);
    const int rows = table->model()->rowCount();
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < rows; ++i) {
            table->scrollToRow({0, pass == 0 ? rows - 1 - i : i},
                               platform::TableView::ScrollPosition::Middle);
            QCoreApplication::processEvents();
        }
    // The rows that exist (on the screen, or kept for reuse) are the only ones fetching.
    const int cells = int(table->findChildren<platform::TableViewCell*>().size());
    EXPECT_LT(cells, kMessages);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pictures.open() <= cells; }, 10000))
        << pictures.open() << " pictures coming for " << cells << " rows";
    pictures.letOn(pictures.requests());
}

// A server that trickles a file a few bytes a second has stalled it: the transfer ends within
// the service's request time, however long the file would take, and nothing of it is kept.
TEST_F(ChatScreenAttachmentTransfers, AVoiceFileThatTricklesEndsWithinTheRequestTime) {
    constexpr std::chrono::milliseconds kRequestTime{4000};
    ImServiceOptions bobOptions = options(0);
    bobOptions.requestTimeout = kRequestTime;
    auto bob = makePeer("bob", bobOptions);
    ASSERT_TRUE(bob->signIn());
    file_reply_t reply;
    reply.contentType = "audio/amr";
    reply.length = 100'000;
    reply.pace = std::chrono::milliseconds(50);  // 20 bytes a second: 83 minutes to its end
    file_server_peer_t trickle(reply);

    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const QString voice = trickle.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("voice"), voice,
                               {attachmentElement(ImMessageBodyType::voice, reply.length, {}, 60)},
                               voice));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 1; }, 10000));

    OpenChat chat(data.path(), *bob, account("alice"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trickle.requests() == 1; }, 10000));
    // Within its request time of too little, and a few more for a crowded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.attachmentErrors.empty(); },
                                int(5 * kRequestTime.count())));
    ASSERT_TRUE(bob->events.attachmentErrors.front());
    EXPECT_EQ(bob->events.attachmentErrors.front()->code, ImErrorCode::transferFailed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return trickle.ended() == 1; }, 10000));
    const QStringList left = everyFileIn(cacheOf(*bob));
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

// Downloads half written when an earlier run of the app ended (the phone ends an app in the
// background as it likes) are no one's: the account's cache gives them back when it opens again,
// while what it kept stays.
TEST_F(ChatScreenAttachmentTransfers, WhatAnEarlierRunLeftHalfWrittenIsGivenBack) {
    QString cache;
    {
        auto bob = makePeer("bob");
        ASSERT_TRUE(bob->signIn());
        cache = cacheOf(*bob);
        bob->quit();
    }
    ASSERT_TRUE(QDir().mkpath(cache));
    const QString name = QLatin1Char('m') + QString(64, QLatin1Char('a'));
    const QStringList left = {name + QStringLiteral(".file.part3"),
                              name + QStringLiteral(".thumb.part1"),
                              name + QStringLiteral(".wav.part2")};
    const QString kept = name + QStringLiteral(".file");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& file : left + QStringList{kept}) {
        QFile f(cache + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(256 << 10, 'p'));
        ASSERT_TRUE(f.setFileTime(before, QFileDevice::FileModificationTime));
    }

    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    ASSERT_EQ(cacheOf(*bob), cache);
    EXPECT_TRUE(QTest::qWaitFor([&] { return everyFileIn(cache) == QStringList{kept}; }, 10000))
        << everyFileIn(cache).join(", ").toStdString();
}

// A transfer holds its room in the cache's budget until it ends, and a server may keep one going
// for hours at the least pace a transfer may go. Senders who are not the user's contacts, one or
// many, however many attachments they send and however slowly their servers serve them, hold
// together no more than the strangers' share of the budget (a quarter of it, one alone always)
// and of the transfers at once (four): a contact's voice message is fetched beside them, and
// plays, while all of theirs still trickle, and what the cache holds stays within its budget.
TEST_F(ChatScreenAttachmentTransfers, StrangersTricklingAttachmentsLeaveRoomForAContactsVoice) {
    struct Case {
        const char* what;
        ImMessageBodyType type;
        int senders;
        int messagesEach;
        qint64 budget;
        int mostAtOnce;  // what the strangers' share lets run at once
    };
    const Case cases[] = {
        // A thumbnail's bound is past the quarter of a budget of two of them and a voice
        // message's: one alone.
        {"one stranger's video thumbnails", ImMessageBodyType::video, 1, 8,
         2 * kImThumbnailBytes + kImVoiceFileBytes, 1},
        // A voice message's bound (960,006 bytes) is far within it, but one stranger runs no
        // more than two of the strangers' four transfers.
        {"one stranger's voice messages", ImMessageBodyType::voice, 1, 12, 64 * kMiB,
         im::AttachmentCache::kStrangerTransfers},
        // Each stranger alone would have a quarter: two of them would hold the whole budget.
        {"six strangers' video thumbnails", ImMessageBodyType::video, 6, 2,
         2 * kImThumbnailBytes + kImVoiceFileBytes, 1},
        // Each stranger alone would run four: ten of them would hold all a budget of seventeen
        // voice messages' bounds has room for.
        {"ten strangers' voice messages", ImMessageBodyType::voice, 10, 4, 17 * kImVoiceFileBytes,
         4},
    };
    // Each case on accounts of its own; one that fails leaves the next to run.
    const auto check = [&](const Case& c, const QString& suffix) {
        ImServiceOptions bobOptions = options(0);
        bobOptions.attachmentLimits.cacheBytes = c.budget;
        // The trickles below move ten bytes a second, past any least pace a transfer is held to.
        bobOptions.attachmentLimits.leastBytesPerTimeout = 1;
        const QString bobAccount = account(QStringLiteral("bob") + suffix);
        auto bob = makePeer(QStringLiteral("bob") + suffix, bobOptions);
        ASSERT_TRUE(bob->signIn());
        const QString cache = cacheOf(*bob);
        // Carol is the user's contact: he asked her to be one, and his roster holds her.
        const QString carol = account(QStringLiteral("carol") + suffix);
        bob->chat().addBuddy(carol, QStringLiteral("carol?"), {});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const ImBuddy& b : bob->chat().buddyList())
                    if (b.username == carol) return true;
                return false;
            },
            waitMs(requestBound(bobOptions))));

        const bool thumbnails = c.type == ImMessageBodyType::video;
        const int messages = c.senders * c.messagesEach;
        file_reply_t trickled;
        trickled.contentType = thumbnails ? "image/jpeg" : "audio/amr";
        trickled.length = thumbnails ? kImThumbnailBytes : kImVoiceFileBytes;
        trickled.pace = std::chrono::milliseconds(100);  // a day and more to their ends
        file_server_peer_t hostile(trickled, messages);
        file_reply_t voiceReply;
        voiceReply.contentType = "audio/amr";
        voiceReply.start = "#!AMR\n";
        voiceReply.fill = '\x3c';  // frames of the 12.2 kbit/s mode, each 32 bytes
        voiceReply.length = 32 * 50;
        file_server_peer_t voiceServer(voiceReply);

        // The strangers send, each from a client of his own.
        std::vector<QString> strangers;
        std::vector<std::unique_ptr<BareXmppPeer>> senders;
        const QString video = unservedAddress(QStringLiteral("v.mp4"));
        for (int s = 0; s < c.senders; ++s) {
            strangers.push_back(account(QStringLiteral("mallory%1").arg(s) + suffix));
            senders.push_back(
                std::make_unique<BareXmppPeer>(server->port(), kChatDomain, strangers.back()));
            ASSERT_TRUE(senders.back()->waitConnected());
            for (int i = 0; i < c.messagesEach; ++i) {
                const int n = s * c.messagesEach + i;
                const QString id = QStringLiteral("hostile-%1").arg(n);
                const QString file = hostile.base(n) + QStringLiteral("/a");
                ASSERT_TRUE(
                    thumbnails
                        ? senders.back()->sendText(bobAccount, id, video,
                                                   {attachmentElement(c.type, 10 * kMiB, file)},
                                                   video)
                        : senders.back()->sendText(
                              bobAccount, id, file,
                              {attachmentElement(c.type, kImVoiceFileBytes, {}, 600)}, file));
            }
        }
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return bob->events.received.size() == std::size_t(messages); },
                            10000 + serverWorkFor(messages).count()));

        // The user opens each stranger's chat in turn: its screen asks for the thumbnail or
        // voice file of each message it shows (the newest two at least, at the bottom of any
        // phone's screen), which comes as the cache lets it.
        OpenChat chat(data.filePath(QStringLiteral("screens") + suffix), *bob, strangers.front());
        for (int s = 0; s < c.senders; ++s) {
            if (s > 0) chat.open(*bob, strangers[std::size_t(s)]);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (int i = std::max(0, c.messagesEach - 2); i < c.messagesEach; ++i) {
                        const ImMessagePtr m =
                            chat.record(QStringLiteral("hostile-%1").arg(s * c.messagesEach + i));
                        const ImMessageBody* b = m ? m->firstBody() : nullptr;
                        if (!b || (thumbnails ? b->thumbnailDownloadStatus : b->downloadStatus) ==
                                      ImAttachmentDownloadStatus::pending)
                            return false;
                    }
                    return true;
                },
                10000))
                << "the chat of " << strangers[std::size_t(s)].toStdString() << " asks nothing";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return hostile.requests() >= c.mostAtOnce; }, 10000));

        // The contact's voice message, from a server that answers at once.
        BareXmppPeer friendly(server->port(), kChatDomain, carol);
        ASSERT_TRUE(friendly.waitConnected());
        const QString voice = voiceServer.base() + QStringLiteral("/v.amr");
        ASSERT_TRUE(friendly.sendText(
            bobAccount, QStringLiteral("voice"), voice,
            {attachmentElement(ImMessageBodyType::voice, voiceReply.length, {}, 1)}, voice));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return bob->events.received.size() == std::size_t(messages) + 1; }, 10000));
        chat.open(*bob, carol);
        // A file of 1,606 bytes from loopback: a moment's work, however crowded the machine.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const ImMessagePtr m = chat.record(QStringLiteral("voice"));
                return m &&
                       m->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                       !chat.rowFile(QStringLiteral("voice")).isEmpty();
            },
            30000))
            << "the voice message waits while " << hostile.open() << " of the strangers' " << c.what
            << " trickle";
        // Meanwhile every one of the strangers' transfers is still trickling, no more of them ran
        // at once than their share, and the cache holds no more than its budget.
        EXPECT_EQ(hostile.ended(), 0);
        EXPECT_GE(hostile.open(), 1);
        EXPECT_LE(hostile.peakOpen(), c.mostAtOnce);
        EXPECT_EQ(voiceServer.requests(), 1);
        EXPECT_LE(bytesOnDisk(cache), c.budget);
        // The voice message plays: the user taps it, and its sound is made from the file.
        const QString kept = chat.rowFile(QStringLiteral("voice"));
        ASSERT_TRUE(kept.startsWith(cache + QLatin1Char('/')));
        chat.tap(QStringLiteral("voice"));
        const QString twin = kept.left(kept.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".wav");
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(twin).size() > 44; }, 10000))
            << "no sound made of " << kept.toStdString();
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c, QStringLiteral("-%1").arg(++n));
    }
}

// The strangers' share is one for every sender who is not the user's contact, and many of them
// are people he works with (a room's members, a colleague who writes first). One of them whose
// servers trickle runs no more than half its transfers: however many voice messages he sends,
// another stranger's voice message is fetched beside his, and plays, while all of his still
// trickle.
TEST_F(ChatScreenAttachmentTransfers, OneStrangersTricklingVoiceLeavesRoomForAnotherStrangers) {
    ImServiceOptions bobOptions = options(0);
    // The trickles below move ten bytes a second, past any least pace a transfer is held to.
    bobOptions.attachmentLimits.leastBytesPerTimeout = 1;
    const QString bobAccount = account(QStringLiteral("bob-s"));
    auto bob = makePeer(QStringLiteral("bob-s"), bobOptions);
    ASSERT_TRUE(bob->signIn());
    const QString cache = cacheOf(*bob);

    constexpr int kMessages = 12;
    file_reply_t trickled;
    trickled.contentType = "audio/amr";
    trickled.length = kImVoiceFileBytes;
    trickled.pace = std::chrono::milliseconds(100);  // a day and more to their ends
    file_server_peer_t hostile(trickled, kMessages);
    file_reply_t voiceReply;
    voiceReply.contentType = "audio/amr";
    voiceReply.start = "#!AMR\n";
    voiceReply.fill = '\x3c';  // frames of the 12.2 kbit/s mode, each 32 bytes
    voiceReply.length = 32 * 50;
    file_server_peer_t voiceServer(voiceReply);

    const QString mallory = account(QStringLiteral("mallory-s"));
    BareXmppPeer sender(server->port(), kChatDomain, mallory);
    ASSERT_TRUE(sender.waitConnected());
    for (int i = 0; i < kMessages; ++i) {
        const QString file = hostile.base(i) + QStringLiteral("/a");
        ASSERT_TRUE(sender.sendText(
            bobAccount, QStringLiteral("hostile-%1").arg(i), file,
            {attachmentElement(ImMessageBodyType::voice, kImVoiceFileBytes, {}, 600)}, file));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bob->events.received.size() == std::size_t(kMessages); },
                        10000 + serverWorkFor(kMessages).count()));
    OpenChat chat(data.filePath(QStringLiteral("screens-s")), *bob, mallory);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = kMessages - 2; i < kMessages; ++i) {
                const ImMessagePtr m = chat.record(QStringLiteral("hostile-%1").arg(i));
                if (!m || m->firstBody()->downloadStatus == ImAttachmentDownloadStatus::pending)
                    return false;
            }
            return true;
        },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostile.requests() >= 1; }, 10000));

    // Trent is not the user's contact either: he writes first, from a server that answers at
    // once.
    const QString trent = account(QStringLiteral("trent-s"));
    BareXmppPeer colleague(server->port(), kChatDomain, trent);
    ASSERT_TRUE(colleague.waitConnected());
    const QString voice = voiceServer.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(colleague.sendText(
        bobAccount, QStringLiteral("voice"), voice,
        {attachmentElement(ImMessageBodyType::voice, voiceReply.length, {}, 1)}, voice));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bob->events.received.size() == std::size_t(kMessages) + 1; }, 10000));
    chat.open(*bob, trent);
    // A file of 1,606 bytes from loopback: a moment's work, however crowded the machine.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const ImMessagePtr m = chat.record(QStringLiteral("voice"));
            return m && m->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                   !chat.rowFile(QStringLiteral("voice")).isEmpty();
        },
        30000))
        << "the voice message waits while " << hostile.open() << " of the other's trickle";
    EXPECT_EQ(hostile.ended(), 0);
    EXPECT_EQ(hostile.peakOpen(), im::AttachmentCache::kStrangerTransfers);
    EXPECT_EQ(voiceServer.requests(), 1);
    const QString kept = chat.rowFile(QStringLiteral("voice"));
    ASSERT_TRUE(kept.startsWith(cache + QLatin1Char('/')));
    chat.tap(QStringLiteral("voice"));
    const QString twin = kept.left(kept.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".wav");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(twin).size() > 44; }, 10000))
        << "no sound made of " << kept.toStdString();
}

// Whose share a download counts in is the user's roster as his server tells it: a stranger
// cannot write himself into it. A roster push sent from his own address to the user's phone, a
// subscription he says the user granted, and a request of his own (which waits for the user's
// answer) each leave him a stranger, his attachments in the strangers' share.
TEST_F(ChatScreenAttachmentTransfers, NoStrangerWritesHimselfIntoTheRoster) {
    auto bob = makePeer(QStringLiteral("bob-r"));
    ASSERT_TRUE(bob->signIn());
    const QString bobAccount = account(QStringLiteral("bob-r"));
    const QString mallory = account(QStringLiteral("mallory-r"));
    BareXmppPeer peer(server->port(), kChatDomain, mallory);
    ASSERT_TRUE(peer.waitConnected());
    const QByteArray bobPhone = (peer.jidOf(bobAccount) + QStringLiteral("/mobile")).toUtf8();
    const QByteArray malloryJid = peer.jidOf(mallory).toUtf8();
    ASSERT_TRUE(peer.sendRaw("<iq type='set' id='push-1' to='" + bobPhone +
                             "'><query xmlns='jabber:iq:roster'><item jid='" + malloryJid +
                             "' subscription='both' name='carol'/></query></iq>"));
    ASSERT_TRUE(
        peer.sendRaw("<presence type='subscribed' to='" + peer.jidOf(bobAccount).toUtf8() + "'/>"));
    ASSERT_TRUE(
        peer.sendRaw("<presence type='subscribe' to='" + peer.jidOf(bobAccount).toUtf8() + "'/>"));
    // A message after them: the server hands the user's phone what one session sent in order.
    ASSERT_TRUE(peer.sendText(bobAccount, QStringLiteral("after"), QStringLiteral("hello")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 1; }, 10000));
    for (const ImBuddy& b : bob->chat().buddyList())
        EXPECT_NE(b.username, mallory) << "a stranger wrote himself into the roster";
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// What the kernel may hold of a reply between its server's writes and the client's reads, at
// most: a socket's largest send and receive buffers (what the server's socket took of a reply
// the client stopped reading is counted as served), and the server's own queue.
qint64 mostInFlightPerTransfer() {
    const auto largest = [](const char* path) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) return qint64(16) << 20;
        const QList<QByteArray> values = file.readAll().simplified().split(' ');
        return values.size() == 3 ? values[2].toLongLong() : qint64(16) << 20;
    };
    return largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem") +
           (256 << 10) + (64 << 10);
}

// The JPEG a test's server serves for a picture.
QByteArray smallJpeg() {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0x35, 0x79, 0xc1));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    return bytes;
}

// Opening the chat fetches of each row's no more than a thumbnail is (the bubble's picture, a few
// hundred kilobytes), counted in the bytes the servers served: the rows' thumbnails, or the
// pictures of messages that came without one.
void ChatScreenAttachmentTransfers::expectTwelveLengthlessRowsBounded(bool thumbnails) {
    constexpr int kMessages = 12;
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    file_reply_t reply;
    reply.contentType = "image/jpeg";
    reply.length = 64 * kMiB;
    reply.declared = false;
    file_server_peer_t shown(reply, kMessages);

    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    for (int i = 0; i < kMessages; ++i) {
        const QString served =
            shown.base(i) + (thumbnails ? QStringLiteral("/t.jpg") : QStringLiteral("/p.jpg"));
        const QString picture = thumbnails ? unservedAddress(QStringLiteral("p.jpg")) : served;
        ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("picture-%1").arg(i), picture,
                                   {attachmentElement(ImMessageBodyType::image, 4 * kMiB,
                                                      thumbnails ? served : QString())},
                                   picture));
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bob->events.received.size() == std::size_t(kMessages); },
                        10000 + serverWorkFor(kMessages).count()));

    // The chat opens on its latest page: each row of it asks for what it shows, which ends at
    // its bound.
    OpenChat chat(data.path(), *bob, account("alice"));
    int asked = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            asked = 0;
            for (int i = 0; i < kMessages; ++i) {
                const ImMessagePtr m = chat.record(QStringLiteral("picture-%1").arg(i));
                if (!m) continue;
                const auto status = thumbnails ? m->firstBody()->thumbnailDownloadStatus
                                               : m->firstBody()->downloadStatus;
                if (status == ImAttachmentDownloadStatus::downloading) return false;
                if (status == ImAttachmentDownloadStatus::failed) ++asked;
            }
            return asked > 0 && shown.requests() == asked && shown.ended() == asked;
        },
        kTransferEndMs))
        << shown.ended() << " of " << shown.requests() << " rows' pictures ended";
    const qint64 bound = imAttachmentBound(ImAttachmentLimits{}, ImMessageBodyType::image, true);
    EXPECT_EQ(bound, kImThumbnailBytes);
    EXPECT_EQ(imShownAttachmentBound(ImAttachmentLimits{}, ImMessageBodyType::image, false), bound);
    EXPECT_GE(asked, kMessages / 2);
    EXPECT_LE(shown.served(), asked * (bound + mostInFlightPerTransfer()))
        << shown.served() << " bytes served for " << asked << " rows";
}

}  // namespace

TEST_F(ChatScreenAttachmentTransfers, TwelveThumbnailsWithoutALengthFetchNoMoreThanTheirBound) {
    expectTwelveLengthlessRowsBounded(true);
}

// A picture its sender sent without a thumbnail is its row's picture, and is fetched for the row
// as a thumbnail is: no further than one.
TEST_F(ChatScreenAttachmentTransfers, TwelvePicturesWithoutThumbnailsFetchNoMoreThanAThumbnail) {
    expectTwelveLengthlessRowsBounded(false);
}

// Attachment addresses a peer names on the phone itself or its network (here 127.0.0.2: loopback,
// and not where the account's chat server is) are not asked without the user: opening the chat
// asks neither the thumbnail, nor the picture of a message that came without one, nor the voice
// file there (the servers count no request and serve nothing), and the rows wait. The user's tap
// fetches each, once.
TEST_F(ChatScreenAttachmentTransfers, ALoopbackAddressIsFetchedOnlyOnATap) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    const QHostAddress elsewhere(QStringLiteral("127.0.0.2"));
    const QByteArray jpeg = smallJpeg();
    file_reply_t pictureReply;
    pictureReply.contentType = "image/jpeg";
    pictureReply.start = jpeg;
    pictureReply.length = jpeg.size();
    file_server_peer_t pictures(pictureReply, 1, elsewhere);
    file_reply_t voiceReply;
    voiceReply.contentType = "audio/amr";
    voiceReply.start = "#!AMR\n";
    voiceReply.fill = '\x3c';  // frames of the 12.2 kbit/s mode, each 32 bytes
    voiceReply.length = 6 + 32 * 50;
    file_server_peer_t voices(voiceReply, 1, elsewhere);
    file_server_peer_t bare(pictureReply, 1, elsewhere);
    ASSERT_TRUE(pictures.base().startsWith(QStringLiteral("http://127.0.0.2:")));

    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const QString picture = pictures.base() + QStringLiteral("/p.jpg");
    ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("picture"), picture,
                               {attachmentElement(ImMessageBodyType::image, jpeg.size(),
                                                  pictures.base() + QStringLiteral("/t.jpg"))},
                               picture));
    const QString alone = bare.base() + QStringLiteral("/p.jpg");
    ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("bare"), alone,
                               {attachmentElement(ImMessageBodyType::image, jpeg.size())}, alone));
    const QString voice = voices.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(alice.sendText(
        account("bob"), QStringLiteral("voice"), voice,
        {attachmentElement(ImMessageBodyType::voice, voiceReply.length, {}, 1)}, voice));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 3; }, 10000));

    OpenChat chat(data.path(), *bob, account("alice"));
    // The rows asked, and were kept from the address (a request one of the servers met ends the
    // wait: what is counted below tells).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (pictures.requests() + voices.requests() + bare.requests() > 0) return true;
            const ImMessagePtr p = chat.record(QStringLiteral("picture"));
            const ImMessagePtr v = chat.record(QStringLiteral("voice"));
            const ImMessagePtr b = chat.record(QStringLiteral("bare"));
            return p && v && b &&
                   p->firstBody()->thumbnailDownloadStatus == ImAttachmentDownloadStatus::failed &&
                   v->firstBody()->downloadStatus == ImAttachmentDownloadStatus::failed &&
                   b->firstBody()->downloadStatus == ImAttachmentDownloadStatus::failed;
        },
        kTransferEndMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(pictures.requests(), 0);
    EXPECT_EQ(voices.requests(), 0);
    EXPECT_EQ(bare.requests(), 0);
    EXPECT_EQ(bare.served(), 0);

    // A tap fetches each.
    chat.tap(QStringLiteral("picture"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const ImMessagePtr p = chat.record(QStringLiteral("picture"));
            return p && p->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded;
        },
        kTransferEndMs));
    EXPECT_EQ(pictures.requests(), 1);
    chat.tap(QStringLiteral("voice"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const ImMessagePtr v = chat.record(QStringLiteral("voice"));
            return v && v->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded;
        },
        kTransferEndMs));
    EXPECT_EQ(voices.requests(), 1);
    chat.tap(QStringLiteral("bare"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const ImMessagePtr b = chat.record(QStringLiteral("bare"));
            return b && b->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded;
        },
        kTransferEndMs));
    EXPECT_EQ(bare.requests(), 1);
    // The picture once, with its reply's head.
    EXPECT_GE(bare.served(), jpeg.size());
    EXPECT_LT(bare.served(), 2 * jpeg.size() + 4096);
}

}  // namespace kx::test
