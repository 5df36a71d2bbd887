// The chat service where things go wrong or come from elsewhere: one's own messages sent from a
// second session, downloads that fail (an address a peer names that serves more than it said),
// uploads that end early (everything they hold is released), and stanzas a peer got wrong.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>

#include "bare_xmpp_peer.h"
#include "chat_fixture.h"
#include "core/im_attachment_limits.h"
#include "hostile_reply_peer.h"
#include "im/stanza_codec.h"
#include "tcp_relay.h"
#include "test_support/allocation_peak.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Also given to im::fromStanza() below, along with the name of the receiving account.
const QString kDomain = QStringLiteral("store.kxinspect");

// Returns null when nothing matches, so it can serve as the condition of a wait while the store is
// still being written.
ImMessagePtr findStored(ChatPeer& peer, const QString& chatter, const QString& id) {
    for (const ImMessagePtr& m : stored(peer, chatter))
        if (m->messageId == id) return m;
    return nullptr;
}

// Sets only the receiver and one file body. The id is left to sendMessage(), and callers read it
// from the message afterwards.
ImMessagePtr attachmentMessage(const QString& to, const QString& path) {
    auto m = std::make_shared<ImMessage>();
    m->to = to;
    ImMessageBody b;
    b.type = ImMessageBodyType::file;
    b.localPath = path;
    m->bodies.push_back(b);
    return m;
}

QString writeFile(const QString& path, qint64 size) {
    QFile f(path);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Up to 1 MiB (1,048,576 bytes) is really written; a larger file is only stretched to its
    // length, which makes the 17 MiB case cheap.
    if (size <= 1 << 20) {
        QByteArray bytes(int(size), 0);
        // The shifted term makes 256-byte blocks differ: byte 0 is 0, while byte 256 is 3328 + 1,
        // which is 1 in its low eight bits. A plain i * 13 would repeat in each block.
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + (i >> 8));
        f.write(bytes);
    } else {
        EXPECT_TRUE(f.resize(size));  // sparse: only its length matters
    }
    return path;
}

}  // namespace

TEST_F(ChatTest, MessageSentFromASecondSessionOfOneselfArrivesAsOnesOwn) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    // Alice's desk: the same account on another resource.
    BareXmppPeer desk(server->port(), kDomain, account("alice"), "desk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return desk.connected(); }, 10000));
    ASSERT_TRUE(desk.sendText(account("bob"), "desk-1", "sent from the desk"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.received.empty(); }, 10000));
    EXPECT_EQ(bob->events.received[0]->messageId, "desk-1");
    EXPECT_EQ(bob->events.received[0]->from, account("alice"));

    // Assigned inside the wait condition, so after the wait it holds the stored message that was
    // found.
    ImMessagePtr own;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bool(own = findStored(*alice, account("bob"), "desk-1")); }, 10000));
    EXPECT_TRUE(own->isOutgoing);
    EXPECT_EQ(own->from, account("alice"));
    EXPECT_EQ(own->to, account("bob"));
    // The conversation is named after the other side. Filing by sender would put this message into
    // a conversation of alice with herself.
    EXPECT_EQ(own->conversationChatter, account("bob"));
    EXPECT_EQ(own->deliveryState, ImMessageDeliveryState::delivered);
    EXPECT_TRUE(own->isRead);
    EXPECT_EQ(own->firstBody()->text, "sent from the desk");
    // One's own message is no news: no arrival event, nothing unread.
    for (const ImMessagePtr& m : alice->events.received) EXPECT_NE(m->messageId, "desk-1");
    // Follows from isRead above: a message one wrote oneself must not raise the unread count,
    // whichever session it came from.
    EXPECT_EQ(alice->chat().unreadMessagesCount(), 0);
    EXPECT_TRUE(alice->chat().isLoggedIn());
    // Two resources of one account exist side by side; the desk signing in must not be reported as
    // the account having moved there.
    EXPECT_EQ(alice->events.elsewhere, 0);
}

TEST_F(ChatTest, FailedDownloadsEndInTheFailedStateWithTheEventAndLeaveNoFile) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    // Downloads are kept in a folder beside the store file, so the test finds them from the
    // store's path.
    const QString cache = QFileInfo(bob->xmpp().storePath()).absolutePath() + "/files";
    // Runs one download to its end and returns its error with the number of attachment events it
    // raised. The callback writes to locals of this lambda, so it has to wait for the callback
    // before returning.
    auto fetch = [&](const ImMessagePtr& m) {
        bool done = false;
        std::optional<ImError> error;
        // The size beforehand is subtracted at the end, so events of earlier downloads in this
        // test are not counted again.
        const std::size_t events = bob->events.attachmentEvents.size();
        bob->chat().fetchMessage(m, nullptr, [&](const ImMessagePtr&, const auto& e) {
            done = true;
            error = e;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
        return std::make_pair(error, bob->events.attachmentEvents.size() - events);
    };
    // Reads the folder anew at each call, so it shows what is there at that moment.
    auto cached = [&] { return QDir(cache).entryList(QDir::Files | QDir::NoDotAndDotDot); };

    // An address the file share does not know.
    auto missing = std::make_shared<ImMessage>();
    missing->messageId = "missing-1";
    missing->from = account("alice");
    missing->to = account("bob");
    missing->conversationChatter = account("alice");
    ImMessageBody gone;
    gone.type = ImMessageBodyType::image;
    gone.remotePath =
        QStringLiteral("http://127.0.0.1:%1/upload/nothing/here.jpg").arg(server->http_port());
    gone.fileLength = 100;
    missing->bodies.push_back(gone);
    // Stored first, so that there is a row in which the failed state can be found later.
    bob->chat().insertMessageToStore(missing, true);
    {
        bool started = false;
        bob->chat().fetchMessage(missing, nullptr, [&](const ImMessagePtr&, const auto&) {});
        // Read before the event loop runs again: fetchMessage() itself moves the status to
        // downloading, not some later reply.
        started = missing->firstBody()->downloadStatus == ImAttachmentDownloadStatus::downloading;
        EXPECT_TRUE(started);
        // The callback passed above does nothing, so the end of this download is seen through the
        // delegate's event alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bob->events.attachmentEvents.empty(); }, 15000));
        ASSERT_TRUE(bob->events.attachmentErrors.back());
        EXPECT_EQ(bob->events.attachmentErrors.back()->code, ImErrorCode::transferFailed);
        EXPECT_EQ(missing->firstBody()->downloadStatus, ImAttachmentDownloadStatus::failed);
        EXPECT_TRUE(missing->firstBody()->localPath.isEmpty());
        ImMessagePtr kept;
        // The store is polled, because the row may be written later than the object in memory
        // changes.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                kept = findStored(*bob, account("alice"), "missing-1");
                return kept &&
                       kept->firstBody()->downloadStatus == ImAttachmentDownloadStatus::failed;
            },
            10000));
    }

    // A file longer than its sender announced is not taken.
    const QString path = writeFile(data.filePath("report.pdf"), 20000);
    ImMessagePtr sent = alice->chat().sendMessage(attachmentMessage(account("bob"), path), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 1; }, 15000));
    ImMessagePtr got = bob->events.received[0];
    ASSERT_EQ(got->messageId, sent->messageId);
    // The share really serves 20,000 bytes. Lowering the announced length on this object to 1000
    // makes the same file too long for its announcement.
    got->bodies.front().fileLength = 1000;
    const auto [longer, longerEvents] = fetch(got);
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->code, ImErrorCode::transferFailed);
    EXPECT_EQ(longer->description, "The file is longer than announced.");
    EXPECT_EQ(longerEvents, 1u);
    EXPECT_EQ(got->firstBody()->downloadStatus, ImAttachmentDownloadStatus::failed);
    // A failed download leaves no local path, so nobody can open a file that is not there.
    EXPECT_TRUE(got->firstBody()->localPath.isEmpty());

    // No address of the web: refused at once, nothing changes.
    auto local = std::make_shared<ImMessage>(*missing);
    local->messageId = "local-1";
    local->bodies.front().remotePath = "file:///etc/passwd";
    // The copy was made from a message whose download had failed. Back at pending, it lets the
    // check below show that a refusal leaves the status alone.
    local->bodies.front().downloadStatus = ImAttachmentDownloadStatus::pending;
    const auto [refused, refusedEvents] = fetch(local);
    ASSERT_TRUE(refused);
    // A different code from a transfer that failed: the address is turned down before any transfer
    // starts, which is also why no event is raised.
    EXPECT_EQ(refused->code, ImErrorCode::invalidArgument);
    EXPECT_EQ(refusedEvents, 0u);
    EXPECT_EQ(local->firstBody()->downloadStatus, ImAttachmentDownloadStatus::pending);

    // Nothing of the failed ones is left in the cache, not even a part.
    EXPECT_TRUE(cached().isEmpty()) << cached().join(", ").toStdString();

    // The same message downloads once its announced length is right again.
    got->bodies.front().fileLength = 20000;
    // Failed is not final: the object that failed before is fetched again with no other reset than
    // its length, and raises one event as usual.
    const auto [again, againEvents] = fetch(got);
    EXPECT_FALSE(again);
    EXPECT_EQ(againEvents, 1u);
    EXPECT_EQ(got->firstBody()->downloadStatus, ImAttachmentDownloadStatus::succeeded);
    EXPECT_EQ(QFileInfo(got->firstBody()->localPath).size(), 20000);
}

// An attachment's addresses are the sender's to name, and a server there may send anything: a
// download takes no more than the file its sender announced (a thumbnail, no more than a row's
// thumbnail may be), however the reply comes (a body too long, gzip that inflates past it, a head
// that does not end). It ends at once as a failed transfer, leaves no file, and holds little
// memory: the file is written as it comes.
TEST_F(ChatTest, ADownloadTakesNoMoreThanItsSenderAnnounced) {
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    const QString cache = QFileInfo(bob->xmpp().storePath()).absolutePath() + "/files";
    // Asks the app for its own limit, so the thumbnail cases follow it if it changes.
    const qint64 thumbnailBound = imAttachmentBound({}, ImMessageBodyType::image, true);
    const QString longer = QStringLiteral("The file is longer than announced.");
    const QString pastAnyThumbnail = QStringLiteral("Larger than a thumbnail can be.");
    struct Case {
        const char* what;
        hostile_reply_t reply;
        bool thumbnail;
        qint64 bound;  // what the download may take
    };
    // Each reply is far larger than allowed: the chunked file offers 67,108,864 bytes where 20,000
    // were announced, and the zipped thumbnail inflates to 64 MiB above its bound. For zipped
    // replies the inflated size has to count, as the compressed one may be small.
    const Case cases[] = {
        {"a file longer than announced, in chunks", chunkedBody("application/pdf", 64 << 20), false,
         20000},
        {"a file that inflates past its announced length", gzipBody("application/pdf", 64 << 20),
         false, 20000},
        {"a thumbnail that inflates past any thumbnail",
         gzipBody("image/jpeg", thumbnailBound + (64 << 20)), true, thumbnailBound},
        {"a thumbnail whose head does not end", longHead("image/jpeg", 32 << 20), true,
         thumbnailBound},
    };
    kx_test::allocation_peak_t allocated;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer for each case, so its counts of requests and bytes start from zero.
        hostile_reply_peer_t peer(c.reply, false);
        auto m = std::make_shared<ImMessage>();
        m->messageId = QStringLiteral("hostile-%1").arg(++n);
        m->from = account("alice");
        m->to = account("bob");
        m->conversationChatter = account("alice");
        ImMessageBody body;
        body.type = ImMessageBodyType::image;
        // Both addresses lead to the same peer, and the flag of the case decides below which of
        // the two is fetched.
        body.remotePath = peer.base() + QStringLiteral("/file.jpg");
        body.thumbnailRemotePath = peer.base() + QStringLiteral("/thumb.jpg");
        // The bound for the two file cases. The thumbnail cases must not use it: they are held to
        // the thumbnail limit and end with the other message.
        body.fileLength = 20000;
        m->bodies.push_back(body);
        bob->chat().insertMessageToStore(m, true);
        // Marked after the message is built and stored, so the peak covers the download and not
        // the preparation.
        allocated.mark();
        bool done = false;
        std::optional<ImError> error;
        const auto ended = [&](const ImMessagePtr&, const auto& e) {
            error = e;
            done = true;
        };
        if (c.thumbnail)
            bob->chat().fetchMessageThumbnail(m, nullptr, ended);
        else
            bob->chat().fetchMessage(m, nullptr, ended);
        // A hang bound: a download ends at its bound, or when nothing has come for its time
        // limit (the fixture's 15 s).
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, ImErrorCode::transferFailed);
        EXPECT_EQ(error->description.toStdString(),
                  (c.thumbnail ? pastAnyThumbnail : longer).toStdString());
        // Waits until the peer has finished each request it took, so that the number of bytes read
        // next no longer grows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == peer.requests(); }, 60000));
        // The 40 MiB on top leaves room for data sent but not yet read. For the chunked file the
        // limit is 20,000 + 41,943,040 = 41,963,040 bytes, still below the 67,108,864 offered, so
        // taking the whole body would fail.
        EXPECT_LE(peer.mostTaken(), c.bound + (40 << 20));
        // The peak is checked only where it can be measured; elsewhere the other checks still run.
        if (allocated.available()) {
            // 24 MiB is well under the 64 MiB of the bodies, so a download that gathered such a
            // body in memory before writing it would not pass.
            EXPECT_LE(allocated.peak_since_mark(), 24 << 20);
        }
        const QStringList left = QDir(cache).entryList(QDir::Files | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
}

TEST_F(ChatTest, AttachmentSentWhileTheConnectionIsDownUploadsOnceItIsBack) {
    TcpRelay relay(server->port());
    auto alice = makePeer("alice", relay.port());
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    // Held before the connections are dropped; the other way round, a quick reconnection could
    // slip through in between.
    relay.setHolding(true);
    ASSERT_GT(relay.dropAll(), 0);
    // The message must be sent only after the app has noticed the loss, or the upload might start
    // on what it still takes for a working connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->chat().isLoggedIn(); }, 10000));

    const QString path = writeFile(data.filePath("aisle.pdf"), 30000);
    ImMessagePtr m = alice->chat().sendMessage(attachmentMessage(account("bob"), path), nullptr);
    // Being offline is not a failure: the message waits as pending, and no outcome is announced
    // until the connection is back.
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::pending);
    QTest::qWait(300);  // several reconnection attempts are turned away meanwhile
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::pending);
    EXPECT_TRUE(alice->events.sent.empty());

    relay.setHolding(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.sent.empty(); }, 30000));
    // The second part of the entry is the error; none here, although the message was written with
    // no connection.
    EXPECT_FALSE(alice->events.sent[0].second);
    EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::delivered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bob->events.received.size() == 1; }, 15000));
    const ImMessagePtr got = bob->events.received[0];
    EXPECT_EQ(got->messageId, m->messageId);
    // The length bob is told is the real size of the file, and it is also what bounds his download
    // below.
    EXPECT_EQ(got->firstBody()->fileLength, 30000);
    bool done = false;
    bob->chat().fetchMessage(got, nullptr, [&](const ImMessagePtr&, const auto&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    EXPECT_EQ(QFileInfo(got->firstBody()->localPath).size(), 30000);
}

// How an upload ends early; every way releases what the upload held.
enum class UploadEnding { refusedByTheShare, fileGoneBeforeItsSlot, serviceEndsMidway };

// Joins the chat fixture with a parameter, so each ending runs as a test of its own with a new
// server and new peers.
class UploadEndingTest : public ChatTest, public ::testing::WithParamInterface<UploadEnding> {};

TEST_P(UploadEndingTest, ReleasesEverythingTheUploadHeld) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    const UploadEnding ending = GetParam();
    // Larger than the share takes (16 MiB).
    const qint64 size = ending == UploadEnding::refusedByTheShare ? qint64(17) << 20 : 50000;
    // The refused file is 17 MiB, or 17,825,792 bytes against the share's 16,777,216, and is only
    // stretched to that length. The other two endings use 50,000 bytes that are really written.
    const QString path = writeFile(data.filePath("shelf.mp4"), size);
    ImMessagePtr m = alice->chat().sendMessage(attachmentMessage(account("bob"), path), nullptr);
    const QString id = m->messageId;
    // Removed before the test lets the event loop run again, so the file existed when the message
    // was accepted and is gone when its upload goes on.
    if (ending == UploadEnding::fileGoneBeforeItsSlot) {
        ASSERT_TRUE(QFile::remove(path));
    }

    // With serviceEndsMidway nothing is waited for: the test goes straight on to quit() while the
    // upload is unfinished.
    if (ending != UploadEnding::serviceEndsMidway) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.sent.empty(); }, 15000));
        ASSERT_TRUE(alice->events.sent[0].second);
        EXPECT_EQ(alice->events.sent[0].second->code, ImErrorCode::transferFailed);
        EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::failed);
        // The failure must reach the store as well as the object in memory, so that it is still
        // known after a restart.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                ImMessagePtr kept = findStored(*alice, account("bob"), id);
                return kept && kept->deliveryState == ImMessageDeliveryState::failed;
            },
            10000));
    }
    if (ending == UploadEnding::fileGoneBeforeItsSlot) {
        // The ended upload is gone: sending again starts a new one, which goes through.
        writeFile(path, 50000);
        // Cleared first, or the wait below would be met at once by the entry of the failed
        // attempt.
        alice->events.sent.clear();
        // The same message object is sent again. An upload still registered for it could keep the
        // new one from starting.
        alice->chat().resendMessage(m, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alice->events.sent.empty(); }, 15000));
        EXPECT_FALSE(alice->events.sent[0].second);
        EXPECT_EQ(m->deliveryState, ImMessageDeliveryState::delivered);
    }

    // Once the service is gone nothing holds the message any more.
    std::weak_ptr<ImMessage> left = m;
    // The test's own references go first: m here and the copies in the event list next. What is
    // left after quit() would be held by the service.
    m.reset();
    alice->events.sent.clear();
    alice->quit();
    // The weak pointer expires only when the last owner is gone. A callback of the ended upload
    // that still captured the message would keep it alive, and the count tells how many owners
    // remain.
    EXPECT_TRUE(left.expired()) << "held " << left.use_count() << " times";
}

INSTANTIATE_TEST_SUITE_P(Chat, UploadEndingTest,
                         ::testing::Values(UploadEnding::refusedByTheShare,
                                           UploadEnding::fileGoneBeforeItsSlot,
                                           UploadEnding::serviceEndsMidway),
                         [](const ::testing::TestParamInfo<UploadEnding>& info) -> std::string {
                             // The names become part of the test names, which may hold only
                             // letters, digits and underscores.
                             switch (info.param) {
                                 case UploadEnding::refusedByTheShare:
                                     return "RefusedByTheShare";
                                 case UploadEnding::fileGoneBeforeItsSlot:
                                     return "FileGoneBeforeItsSlot";
                                 case UploadEnding::serviceEndsMidway:
                                     return "ServiceEndsMidway";
                             }
                             // Not reached with the three values above; it gives the function a
                             // result on every path.
                             return "Unknown";
                         });

// ---- Stanzas a peer got wrong.

struct BadStanza {
    // Also the name of the generated test, so it has to be unique and a plain identifier.
    const char* name;
    QString body;
    // The XML of the extra elements, parsed one by one. It has to be well formed, since it is the
    // content that is wrong and not the markup.
    QStringList elements;
    // Left empty where the stanza carries no such address.
    QString outOfBandUrl;
    bool kept;  // the message is taken (without what was wrong)
};

// One table for two tests: the codec alone is given each stanza, and later a connected peer sends
// them all to a running app.
std::vector<BadStanza> badStanzas() {
    const QString app = QStringLiteral("urn:kx:im:0");
    const QString url = QStringLiteral("http://127.0.0.1:1/upload/a/b.jpg");
    // Fills in a sound type and name, so the attributes passed in are what is wrong with the
    // element.
    auto attachment = [&](const QString& attributes) {
        return QStringLiteral("<attachment xmlns='%1' type='2' name='b.jpg' %2/>")
            .arg(app, attributes);
    };
    auto geo = [](const QString& lat, const QString& lon) {
        return QStringLiteral(
                   "<geoloc xmlns='http://jabber.org/protocol/geoloc'><lat>%1</lat><lon>%2</lon>"
                   "<text>here</text></geoloc>")
            .arg(lat, lon);
    };
    // Numbers are picked to overflow or just pass a limit. 4294967297 is 2^32 + 1 and would become
    // 1 if cut to 32 bits; 1099511627777 is 2^40 + 1; the twenty nines do not fit in 64 bits;
    // latitude 91 is one past the pole. Only the two extension cases are kept, because their text
    // is good without the extension.
    return {
        {"ExtensionNotJson",
         "hello",
         {QStringLiteral("<ext xmlns='%1'>{\"a\": 1,</ext>").arg(app)},
         {},
         true},
        {"ExtensionJsonArray",
         "hello",
         {QStringLiteral("<ext xmlns='%1'>[1, 2]</ext>").arg(app)},
         {},
         true},
        {"AttachmentHugeLength", url, {attachment("length='99999999999999999999'")}, url, false},
        {"AttachmentLengthOverTheLimit", url, {attachment("length='1099511627777'")}, url, false},
        {"AttachmentNegativeLength", url, {attachment("length='-5'")}, url, false},
        {"AttachmentWidthNoNumber", url, {attachment("length='10' width='wide'")}, url, false},
        {"AttachmentHugeThumbnail",
         url,
         {attachment("length='10' thumb='http://127.0.0.1:1/t.jpg' thumb-width='4294967297'")},
         url,
         false},
        {"AttachmentUnknownKind",
         url,
         {QStringLiteral("<attachment xmlns='%1' type='9' length='10'/>").arg(app)},
         url,
         false},
        {"AttachmentWithoutAddress", "picture", {attachment("length='10'")}, {}, false},
        {"LocationWords", "here", {geo("north", "east")}, {}, false},
        {"LocationOutOfRange", "here", {geo("91", "10")}, {}, false},
        {"LocationNotFinite", "here", {geo("nan", "inf")}, {}, false},
        {"LocationEmpty",
         "here",
         {QStringLiteral("<geoloc xmlns='http://jabber.org/protocol/geoloc'/>")},
         {},
         false},
    };
}

// What each kind of attachment genuinely is bounds its download, whatever its sender announces:
// a voice message the longest recording (600 s, 960,006 bytes), a video 128 MiB, a file 64 MiB,
// and the cache of downloads 512 MiB; a body without an attachment has none.
TEST(ImAttachmentBounds, EachKindIsBoundByWhatItGenuinelyIs) {
    // Default limits, so the numbers below pin what the app allows when nothing is configured.
    const ImAttachmentLimits limits;
    EXPECT_EQ(kImLongestVoiceSeconds, 600);
    EXPECT_EQ(imAttachmentBound(limits, ImMessageBodyType::voice, false), 960006);
    EXPECT_EQ(imAttachmentBound(limits, ImMessageBodyType::video, false), 128LL << 20);
    EXPECT_EQ(imAttachmentBound(limits, ImMessageBodyType::file, false), 64LL << 20);
    EXPECT_EQ(limits.cacheBytes, 512LL << 20);
    // Zero means there is nothing to download for these kinds; it does not mean unlimited.
    EXPECT_EQ(imAttachmentBound(limits, ImMessageBodyType::text, false), 0);
    EXPECT_EQ(imAttachmentBound(limits, ImMessageBodyType::location, false), 0);
    // The sender's limits are the app's own: a smaller bound given is the bound.
    ImAttachmentLimits smaller;
    // Only the video limit is changed, from 128 MiB to 1 MiB, and the bound follows it.
    smaller.videoBytes = 1 << 20;
    EXPECT_EQ(imAttachmentBound(smaller, ImMessageBodyType::video, false), 1 << 20);
}

// A location's place text and a command's action longer than anything they name are kept to
// `kMostPlaceCharacters` and `kMostCommandCharacters` (4096): the message stays, the rest of the
// text goes.
TEST(LongStanzaParts, APlaceAndACommandAreKeptToTheirBounds) {
    // The constants are pinned to 4096 here, so the comparisons with them further down really mean
    // that number.
    ASSERT_EQ(im::kMostPlaceCharacters, 4096);
    ASSERT_EQ(im::kMostCommandCharacters, 4096);
    const QString app = QString::fromLatin1(im::kAppNamespace);
    // 100,000 characters, far beyond the bound of 4096, so text that was not cut is easy to tell.
    const QString longText(100000, QLatin1Char('x'));
    struct Case {
        const char* what;
        QString element;
        ImMessageBodyType type;
    };
    // 90 and -180 are the outermost coordinates and must be accepted; the table of bad stanzas has
    // 91 as the first whole degree that is not.
    const Case cases[] = {
        {"place",
         QStringLiteral("<geoloc xmlns='%1'><lat>90</lat><lon>-180</lon><text>%2</text></geoloc>")
             .arg(QString::fromLatin1(im::kGeolocNamespace), longText),
         ImMessageBodyType::location},
        {"command", QStringLiteral("<cmd xmlns='%1' action='%2'/>").arg(app, longText),
         ImMessageBodyType::command},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXmppMessage s(QStringLiteral("carol@store.kxinspect/x"),
                       QStringLiteral("alice@store.kxinspect"), QStringLiteral("here"));
        s.setType(QXmppMessage::Chat);
        s.setId(QStringLiteral("long-1"));
        const QXmppElement element = elementFromXml(c.element);
        // A null element would mean that the XML written in this test does not parse, which says
        // nothing about the codec.
        ASSERT_FALSE(element.isNull());
        s.setExtensions({element});
        const auto m = im::fromStanza(s, kDomain, QStringLiteral("alice"));
        ASSERT_TRUE(m.has_value());
        // Fatal on purpose: the fields read next are chosen by the type of the case and mean
        // nothing on a body of another type.
        ASSERT_EQ(m->firstBody()->type, c.type);
        if (c.type == ImMessageBodyType::location) {
            // Exactly the bound and not merely below it: the text is cut, not dropped, and the
            // coordinates beside it stay intact.
            EXPECT_EQ(m->firstBody()->address.size(), im::kMostPlaceCharacters);
            EXPECT_EQ(m->firstBody()->latitude, 90);
            EXPECT_EQ(m->firstBody()->longitude, -180);
        } else {
            EXPECT_EQ(m->firstBody()->text.size(), im::kMostCommandCharacters);
        }
    }
}

// Calls the codec directly, so it needs neither the server nor the chat fixture.
class BadStanzaTest : public ::testing::TestWithParam<BadStanza> {};

TEST_P(BadStanzaTest, GivesAReasonAndNeverAWrongMessage) {
    const BadStanza& bad = GetParam();
    QXmppMessage s(QStringLiteral("carol@store.kxinspect/x"),
                   QStringLiteral("alice@store.kxinspect"), bad.body);
    s.setType(QXmppMessage::Chat);
    s.setId(QStringLiteral("bad-1"));
    // Set only when the case has one, so the other stanzas carry no out-of-band address at all.
    if (!bad.outOfBandUrl.isEmpty()) s.setOutOfBandUrl(bad.outOfBandUrl);
    QXmppElementList extensions;
    for (const QString& xml : bad.elements) {
        extensions << elementFromXml(xml);
        ASSERT_FALSE(extensions.back().isNull()) << xml.toStdString();
    }
    s.setExtensions(extensions);
    // Filled in by fromStanza(). A reason is expected even when the message is kept, because
    // something in it was still left out.
    QString why;
    const auto m = im::fromStanza(s, kDomain, QStringLiteral("alice"), &why);
    EXPECT_FALSE(why.isEmpty());
    // Fatal, and checked in both directions: a bad attachment must not come through as a plain
    // text showing its address.
    ASSERT_EQ(m.has_value(), bad.kept);
    if (m) {
        // A kept message loses the whole faulty extension and keeps its text unchanged.
        EXPECT_TRUE(m->ext.isEmpty());
        EXPECT_EQ(m->firstBody()->text, bad.body);
    }
}

INSTANTIATE_TEST_SUITE_P(Chat, BadStanzaTest, ::testing::ValuesIn(badStanzas()),
                         [](const ::testing::TestParamInfo<BadStanza>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ChatTest, BadStanzasFromAPeerAreDroppedAndTheSessionGoesOn) {
    auto alice = makePeer("alice");
    ASSERT_TRUE(alice->signIn());
    BareXmppPeer carol(server->port(), kDomain, account("carol"), "phone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return carol.connected(); }, 10000));
    // Numbers the stanzas from bad-1 in table order. The two kept cases come first, so bad-1 and
    // bad-2 are expected in the store.
    int n = 0;
    std::set<QString> kept;
    for (const BadStanza& bad : badStanzas()) {
        const QString id = QStringLiteral("bad-%1").arg(++n);
        ASSERT_TRUE(carol.sendText(account("alice"), id, bad.body, bad.elements, bad.outOfBandUrl))
            << bad.name;
        if (bad.kept) kept.insert(id);
    }
    // A sound message sent last over the same connection: once it has arrived, the stanzas before
    // it have been dealt with, so no fixed pause is needed.
    ASSERT_TRUE(carol.sendText(account("alice"), "good-1", "all is well"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !alice->events.received.empty() &&
                   alice->events.received.back()->messageId == "good-1";
        },
        15000));
    EXPECT_TRUE(alice->chat().isLoggedIn());
    std::set<QString> storedIds;
    for (const ImMessagePtr& m : stored(*alice, account("carol"))) {
        storedIds.insert(m->messageId);
        if (m->messageId != "good-1") {
            EXPECT_TRUE(m->ext.isEmpty());
        }
    }
    kept.insert("good-1");
    // Comparing the sets finds both mistakes: a bad stanza that was stored, and a message with
    // only a bad extension that was lost. Here the set is bad-1, bad-2 and good-1.
    EXPECT_EQ(storedIds, kept);
    // Arrival events agree with the store: three messages, three events. A dropped stanza raises
    // none, and no kept message is announced twice.
    EXPECT_EQ(alice->events.received.size(), kept.size());
}
