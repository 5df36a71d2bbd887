// What a chat peer's attachments may take of the phone, through the way they really come: a bare
// QXmpp client sends messages to the app's account on prosody, each naming its files at addresses
// of servers written to serve more than any attachment is.
// - Voice, picture, video and file messages announcing 1 TiB: the chat screen, pushed in a phone
//   window, fetches the voice file and the thumbnails without a tap, each no further than its
//   kind's bound; the picture and the video only when tapped, and no further than theirs; the
//   file never (the service fetches it no further than its bound). Nothing of them is kept.
// - A hundred voice messages announcing 1 TiB: what the chat cache keeps stays within its budget,
//   the oldest given back first (its message fetches it again), the user's own sent file kept.
// - Two members of a group send messages under the same id: each keeps his own attachments; an
//   id of 200 characters downloads as any other.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <map>
#include <memory>

#include "bare_xmpp_peer.h"
#include "chat/ui/chat_view_controller.h"
#include "chat_fixture.h"
#include "chat_screen_attachments_support.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/im_attachment_limits.h"
#include "core/localized_strings.h"
#include "hostile_reply_peer.h"
#include "platform/phone_window.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

namespace kx::test {
namespace {

using namespace kx::app;

// How far past its bound a server's reply runs.
constexpr qint64 kPast = 64 * kMiB;
// What a server may have handed to its socket before the app's hang-up reached it: the loopback
// connection's buffers on both sides and the server's own queue.
constexpr qint64 kInFlight = 16 * kMiB;
// A server on loopback (plain http, as a peer's address may be) that answers every request with
// `content` whole.
hostile_reply_t servedFile(const QByteArray& contentType, const QByteArray& content) {
    return hostile_detail::framed(
        "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
            "\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n",
        [content](qint64 at, qint64 most) { return content.mid(int(at), int(most)); },
        content.size(), {}, "a file of " + std::to_string(content.size()) + " bytes");
}

// Each kind is read no further than what it genuinely is, however much its sender announced and
// its server serves: the transfer itself ends there.
TEST_F(ChatScreenAttachments, EachKindAnnouncing1TiBFetchesNoMoreThanItsBound) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const ImAttachmentLimits limits;

    struct Fetch {
        const char* what;
        ImMessageBodyType type;
        bool thumbnail;
        bool withoutTap;  // the chat screen fetches it as it shows the row
        // A picture whose thumbnail is missing is shown in its row in the thumbnail's place: the
        // row may fetch it through the image loader, no further than a thumbnail may be.
        bool rowShowsIt;
        QByteArray contentType;
        std::unique_ptr<hostile_reply_peer_t> peer;
        qint64 bound = 0;
    };
    std::vector<Fetch> fetches;
    // Each server sends its body in chunks, no length declared: the bound is counted as it comes.
    const auto add = [&](const char* what, ImMessageBodyType type, bool thumbnail, bool withoutTap,
                         const QByteArray& contentType) {
        Fetch f{what, type, thumbnail, withoutTap, false, contentType, nullptr, 0};
        f.rowShowsIt = type == ImMessageBodyType::image && !thumbnail;
        f.bound = imAttachmentBound(limits, type, thumbnail);
        f.peer = std::make_unique<hostile_reply_peer_t>(chunkedBody(contentType, f.bound + kPast),
                                                        false);
        fetches.push_back(std::move(f));
    };
    add("a voice file", ImMessageBodyType::voice, false, true, "audio/amr");
    add("a picture's thumbnail", ImMessageBodyType::image, true, true, "image/jpeg");
    add("a video's thumbnail", ImMessageBodyType::video, true, true, "image/jpeg");
    add("a picture", ImMessageBodyType::image, false, false, "image/jpeg");
    add("a video", ImMessageBodyType::video, false, false, "video/mp4");
    add("a file", ImMessageBodyType::file, false, false, "application/pdf");
    const auto addressOf = [&](ImMessageBodyType type, bool thumbnail) {
        for (const Fetch& f : fetches)
            if (f.type == type && f.thumbnail == thumbnail)
                return f.peer->base() + QStringLiteral("/attachment");
        return QString();
    };
    const std::pair<QString, ImMessageBodyType> messages[] = {
        {"voice", ImMessageBodyType::voice},
        {"picture", ImMessageBodyType::image},
        {"video", ImMessageBodyType::video},
        {"file", ImMessageBodyType::file},
    };
    for (const auto& [id, type] : messages) {
        const QString file = addressOf(type, false);
        const QString thumbnail = addressOf(type, true);
        ASSERT_TRUE(alice.sendText(account("bob"), id, file,
                                   {attachmentElement(type, kOneTiB, thumbnail,
                                                      type == ImMessageBodyType::voice ? 60 : 0)},
                                   file));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& [id, type] : messages)
                if (!shown(*bob, id)) return false;
            return true;
        },
        15000));
    for (const auto& [id, type] : messages)
        EXPECT_EQ(shown(*bob, id)->firstBody()->fileLength, kOneTiB) << id.toStdString();

    // The chat, opened as the app opens it.
    TestAppServices services(data.filePath(QStringLiteral("bob-app")));
    VKCDDeviceManagerOptions voiceOptions;
    voiceOptions.homeFolder = data.filePath(QStringLiteral("bob-voice"));
    VKCDDeviceManager voice(voiceOptions);
    platform::PhoneWindow window;
    platform::NavigationController* nav = kx_test::showNavigationStack(window);
    auto* screen = new KXChatViewController(services.context, account("alice"),
                                            ImConversationType::chat, &bob->chat(), &voice);
    nav->pushScreen(screen, false);
    const auto rowOf = [&](const QString& id) -> std::shared_ptr<IMessageModel> {
        for (const auto& row : screen->rowsModel()->rows())
            if (!row.isTimeRow() && row.model->messageId() == id) return row.model;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& [id, type] : messages)
                if (!rowOf(id)) return false;
            return true;
        },
        10000));
    const auto eventsWithErrors = [&] {
        std::size_t n = 0;
        for (const auto& e : bob->events.attachmentErrors) n += e ? 1 : 0;
        return n;
    };
    // The voice file and both thumbnails are fetched without a tap; each ends at its bound.
    const std::size_t withoutTap = std::size_t(
        std::count_if(fetches.begin(), fetches.end(), [](const Fetch& f) { return f.withoutTap; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventsWithErrors() == withoutTap; }, kTransferEndMs));
    for (const Fetch& f : fetches) {
        if (!f.withoutTap) {
            EXPECT_LE(f.peer->requests(), f.rowShowsIt ? 1 : 0)
                << f.what << " fetched without a tap";
        }
    }

    // The picture and the video only when tapped; the file not even then.
    const auto tap = [&](const QString& id, const char* hint) {
        const std::size_t before = bob->events.attachmentEvents.size();
        screen->messageCellSelected(rowOf(id));
        if (!hint) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return bob->events.attachmentEvents.size() > before; }, kTransferEndMs));
            return;
        }
        EXPECT_EQ(screen->lastHint(), localizedString(QString::fromLatin1(hint)));
    };
    tap("picture", nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->lastHint() == localizedString("message.imageFail"); }, 10000));
    tap("video", nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->lastHint() == localizedString("message.videoFail"); }, 10000));
    tap("file", "message.fileNotSupported");
    EXPECT_EQ(fetches.back().peer->requests(), 0);
    // Whoever fetches the file through the service gets no more of it either.
    const ImMessagePtr file = shown(*bob, "file");
    ASSERT_TRUE(file);
    const std::optional<ImError> fileError = fetch(*bob, file, false);
    ASSERT_TRUE(fileError);
    EXPECT_EQ(fileError->description, "Larger than a file can be.");

    for (const Fetch& f : fetches) {
        SCOPED_TRACE(f.what);
        EXPECT_GE(f.peer->requests(), 1);
        EXPECT_LE(f.peer->requests(), f.rowShowsIt ? 2 : 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.peer->ended() == f.peer->requests(); }, 30000));
        EXPECT_TRUE(f.peer->allCutShort());
        EXPECT_LE(f.peer->mostTaken(), f.bound + kInFlight) << "its bound: " << f.bound;
    }
    // Every one of them failed as too large for its kind (a message's thumbnail first, without
    // a tap), and left nothing in the cache.
    std::map<QString, QStringList> errors;
    for (std::size_t i = 0; i < bob->events.attachmentEvents.size(); ++i) {
        const auto& e = bob->events.attachmentErrors[i];
        errors[bob->events.attachmentEvents[i]->messageId]
            << (e ? e->description : QStringLiteral("fetched"));
    }
    EXPECT_EQ(errors[QStringLiteral("voice")], QStringList{"Larger than a voice message can be."});
    EXPECT_EQ(errors[QStringLiteral("picture")],
              QStringList({"Larger than a thumbnail can be.", "Larger than a picture can be."}));
    EXPECT_EQ(errors[QStringLiteral("video")],
              QStringList({"Larger than a thumbnail can be.", "Larger than a video can be."}));
    EXPECT_EQ(errors[QStringLiteral("file")], QStringList{"Larger than a file can be."});
    const QStringList left = everyFileIn(cacheOf(*bob));
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    kx_test::closeScreens(window);
}

// What the chat cache keeps has one budget, however many attachments peers send: the oldest are
// given back first, and a message whose file was given back fetches it again. The user's own
// attachments are not the cache's.
TEST_F(ChatScreenAttachments, TheCacheKeepsItsBudgetOverAHundredVoiceMessages) {
    constexpr int kMessages = 100;
    constexpr qint64 kVoiceBytes = 100'000;  // about a minute of speech
    constexpr qint64 kBudget = 2 * kMiB;     // twenty of them
    ImServiceOptions bobOptions = options(0);
    bobOptions.attachmentLimits.cacheBytes = kBudget;
    auto bob = makePeer("bob", bobOptions);
    ASSERT_TRUE(bob->signIn());
    const QString cache = cacheOf(*bob);

    // The user's own voice message, sent before.
    const QString own = data.filePath(QStringLiteral("own-voice.amr"));
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!AMR\n" + QByteArray(32 * 50, '\x3c'));
    }
    auto sent = std::make_shared<ImMessage>();
    sent->to = account("alice");
    ImMessageBody ownBody;
    ownBody.type = ImMessageBodyType::voice;
    ownBody.localPath = own;
    ownBody.duration = 1;
    sent->bodies.push_back(ownBody);
    sent = bob->chat().sendMessage(sent, nullptr);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sent->deliveryState == ImMessageDeliveryState::delivered; }, 30000));

    hostile_reply_peer_t files(servedFile("audio/amr", QByteArray(int(kVoiceBytes), '\x3c')),
                               false);
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    const QString address = files.base() + QStringLiteral("/voice.amr");
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(alice.sendText(account("bob"), QStringLiteral("voice-%1").arg(i), address,
                                   {attachmentElement(ImMessageBodyType::voice, kOneTiB, {}, 60)},
                                   address));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bob->events.received.size() == std::size_t(kMessages); },
                        10000 + serverWorkFor(kMessages).count()));

    // Each is fetched as a chat screen fetches voice messages, the oldest first; every one is
    // taken (it is what a voice message may be, whatever was announced).
    for (int i = 0; i < kMessages; ++i) {
        const ImMessagePtr m = bob->events.received[std::size_t(i)];
        ASSERT_FALSE(fetch(*bob, m, false)) << i;
        ASSERT_EQ(QFileInfo(m->firstBody()->localPath).size(), kVoiceBytes) << i;
        // The cache gives back what is past its budget once each has landed (off the main
        // thread): it never holds more than its budget and what is landing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return cachedBytes(cache) <= kBudget; }, 10000))
            << i << ": " << cachedBytes(cache) << " bytes kept";
    }
    const auto isThere = [](const ImMessagePtr& m) {
        return QFileInfo::exists(m->firstBody()->localPath);
    };
    // The newest are kept, the oldest given back.
    EXPECT_TRUE(isThere(bob->events.received.back()));
    EXPECT_FALSE(isThere(bob->events.received.front()));
    EXPECT_GE(cachedFiles(cache).size(), std::size_t(kBudget / kVoiceBytes) - 1);
    // The user's own file is untouched.
    EXPECT_TRUE(QFileInfo::exists(own));
    EXPECT_EQ(sent->firstBody()->localPath, own);

    // Read again from the store (a chat opened again), a message whose file was given back is to
    // be fetched again; one whose file is kept is there.
    const std::vector<ImMessagePtr> again = loaded(*bob, account("alice"), kMessages + 1);
    ASSERT_EQ(again.size(), std::size_t(kMessages + 1));
    int kept = 0;
    for (const ImMessagePtr& m : again) {
        if (m->isOutgoing) {
            EXPECT_EQ(m->firstBody()->localPath, own);
            continue;
        }
        const ImMessageBody& b = *m->firstBody();
        if (b.downloadStatus == ImAttachmentDownloadStatus::succeeded) {
            EXPECT_TRUE(QFileInfo::exists(b.localPath)) << m->messageId.toStdString();
            ++kept;
        } else {
            EXPECT_EQ(b.downloadStatus, ImAttachmentDownloadStatus::pending);
            EXPECT_TRUE(b.localPath.isEmpty());
        }
    }
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept * kVoiceBytes, kBudget);
    // The oldest fetched again lands, and the cache still keeps its budget.
    const ImMessagePtr oldest = again[1]->isOutgoing ? again[0] : again[1];
    ASSERT_EQ(oldest->firstBody()->downloadStatus, ImAttachmentDownloadStatus::pending);
    ASSERT_FALSE(fetch(*bob, oldest, false));
    EXPECT_TRUE(isThere(oldest));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cachedBytes(cache) <= kBudget; }, 10000));
    EXPECT_TRUE(isThere(oldest));
}

// A message is known by its conversation, its sender and its id: two members who write under
// the same id each keep their own thumbnail and file, and an id far longer than a file name
// downloads as any other.
TEST_F(ChatScreenAttachments, TwoMembersMessagesUnderTheSameIdKeepTheirOwnAttachments) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    const auto group = makeGroup(*bob, QStringLiteral("Night shift"), accounts({"carol", "dave"}));
    ASSERT_TRUE(group);
    const QString room =
        group->groupId + QStringLiteral("@conference.") + QString::fromStdString(server->domain());
    const QString longId = QString(200, QLatin1Char('x'));

    struct Member {
        QString role;
        QByteArray picture;
        QByteArray thumbnail;
        std::unique_ptr<hostile_reply_peer_t> pictureServer;
        std::unique_ptr<hostile_reply_peer_t> thumbnailServer;
        std::unique_ptr<BareXmppPeer> client;
    };
    Member members[] = {
        {"carol", QByteArray(3000, 'c'), QByteArray(300, 'C'), nullptr, nullptr, nullptr},
        {"dave", QByteArray(4000, 'd'), QByteArray(400, 'D'), nullptr, nullptr, nullptr},
    };
    for (Member& m : members) {
        m.pictureServer =
            std::make_unique<hostile_reply_peer_t>(servedFile("image/jpeg", m.picture), false);
        m.thumbnailServer =
            std::make_unique<hostile_reply_peer_t>(servedFile("image/jpeg", m.thumbnail), false);
        m.client = std::make_unique<BareXmppPeer>(server->port(), kChatDomain, account(m.role));
        ASSERT_TRUE(m.client->waitConnected());
        ASSERT_TRUE(m.client->enterRoom(room, account(m.role)));
    }
    for (Member& m : members) {
        const QString picture = m.pictureServer->base() + QStringLiteral("/p.jpg");
        const QString thumbnail = m.thumbnailServer->base() + QStringLiteral("/t.jpg");
        ASSERT_TRUE(m.client->sendToRoom(
            room, QStringLiteral("same-1"), picture,
            {attachmentElement(ImMessageBodyType::image, m.picture.size(), thumbnail)}, picture));
    }
    // Carol's voice message under an id of 200 characters.
    hostile_reply_peer_t voiceServer(servedFile("audio/amr", "#!AMR\n" + QByteArray(320, 'v')),
                                     false);
    const QString voiceAddress = voiceServer.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(members[0].client->sendToRoom(
        room, longId, voiceAddress, {attachmentElement(ImMessageBodyType::voice, 326, {}, 1)},
        voiceAddress));

    std::vector<ImMessagePtr> same;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            same.clear();
            for (const ImMessagePtr& m : bob->events.received)
                if (m->messageId == QLatin1String("same-1")) same.push_back(m);
            return same.size() == 2 && shown(*bob, longId);
        },
        15000));
    for (const ImMessagePtr& m : same) {
        ASSERT_FALSE(fetch(*bob, m, true)) << m->from.toStdString();
        ASSERT_FALSE(fetch(*bob, m, false)) << m->from.toStdString();
    }
    const auto contentOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const ImMessagePtr& m : same) {
        const Member& member = m->from == account("carol") ? members[0] : members[1];
        SCOPED_TRACE(member.role.toStdString());
        ASSERT_EQ(m->from, account(member.role));
        const ImMessageBody& b = *m->firstBody();
        EXPECT_EQ(contentOf(b.localPath), member.picture);
        EXPECT_EQ(contentOf(b.thumbnailLocalPath), member.thumbnail);
        // Named by a hash of its message: 71 characters at most, whatever ids peers choose.
        EXPECT_LE(QFileInfo(b.localPath).fileName().size(), 71);
    }
    EXPECT_NE(same[0]->firstBody()->localPath, same[1]->firstBody()->localPath);
    EXPECT_NE(same[0]->firstBody()->thumbnailLocalPath, same[1]->firstBody()->thumbnailLocalPath);

    const ImMessagePtr voice = shown(*bob, longId);
    const std::optional<ImError> voiceError = fetch(*bob, voice, false);
    EXPECT_FALSE(voiceError) << voiceError->description.toStdString();
    EXPECT_EQ(contentOf(voice->firstBody()->localPath), "#!AMR\n" + QByteArray(320, 'v'));
    EXPECT_LE(QFileInfo(voice->firstBody()->localPath).fileName().size(), 71);
}

// A download kept under the earlier naming (the hex of its message's id) is still its message's:
// found where the store says it is, and never taken by another message under the same id.
TEST_F(ChatScreenAttachments, ADownloadOfTheEarlierNamingStaysItsMessages) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    const QString cache = cacheOf(*bob);
    ASSERT_TRUE(QDir().mkpath(cache));
    const QString earlier =
        cache + QLatin1Char('/') + QString::fromLatin1(QByteArray("shared-1").toHex()) + ".file";
    const QByteArray carolsVoice = "#!AMR\n" + QByteArray(320, 'c');
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(carolsVoice);
    }
    auto kept = std::make_shared<ImMessage>();
    kept->messageId = QStringLiteral("shared-1");
    kept->from = account("carol");
    kept->to = account("bob");
    kept->conversationChatter = account("carol");
    ImMessageBody body;
    body.type = ImMessageBodyType::voice;
    body.remotePath = QStringLiteral("https://share.example/carol.amr");
    body.localPath = earlier;
    body.downloadStatus = ImAttachmentDownloadStatus::succeeded;
    kept->bodies.push_back(body);
    bob->chat().insertMessageToStore(kept, true);

    // Dave sends a voice message under the same id: his file lands beside it.
    hostile_reply_peer_t files(servedFile("audio/amr", "#!AMR\n" + QByteArray(320, 'd')), false);
    BareXmppPeer dave(server->port(), kChatDomain, account("dave"));
    ASSERT_TRUE(dave.waitConnected());
    const QString address = files.base() + QStringLiteral("/v.amr");
    ASSERT_TRUE(dave.sendText(account("bob"), QStringLiteral("shared-1"), address,
                              {attachmentElement(ImMessageBodyType::voice, 326, {}, 1)}, address));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(*bob, QStringLiteral("shared-1")) != nullptr; }, 10000));
    const ImMessagePtr daves = shown(*bob, QStringLiteral("shared-1"));
    ASSERT_FALSE(fetch(*bob, daves, false));
    EXPECT_NE(daves->firstBody()->localPath, earlier);

    const std::vector<ImMessagePtr> again = loaded(*bob, account("carol"), 10);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->firstBody()->downloadStatus, ImAttachmentDownloadStatus::succeeded);
    EXPECT_EQ(again[0]->firstBody()->localPath, earlier);
    QFile f(earlier);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), carolsVoice);
}

}  // namespace
}  // namespace kx::test
