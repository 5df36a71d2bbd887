// Every kind of request the HTTP client makes reads its reply within a bound, against a server
// written to go past it: a body past the bound (its length declared, or not), a gzip body of a
// few hundred kilobytes that inflates past it, a head too large, a head that does not end in
// time. Each ends at once with the reply-too-large text (the slow head with the time-out's), the
// caller's success never runs, nothing of the reply is kept, the server is cut off long before
// its reply is whole, and the memory the client held stays near the bound, never near the
// reply's size: the client's own count, and (in the sanitizer's build) every block the process
// allocated meanwhile. A reply of the bound itself still passes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/picture_uses.h"
#include "test_support/allocation_peak.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

namespace {

constexpr qint64 kMiB = 1 << 20;
// What a bound may be overshot by in memory: a step's pieces, the sockets' buffers on both ends
// of the loopback (the server's is in this process too), the reader's state.
constexpr qint64 kHeldSlack = 2 * kMiB;
constexpr qint64 kAllocatedSlack = 24 * kMiB;
// What the server may have handed to its socket before the client's hang-up reached it: the
// connection's buffers on both sides.
constexpr qint64 kInFlight = 40 * kMiB;
// How far past its bound a hostile reply runs.
constexpr qint64 kPast = 64 * kMiB;

// Puts the client's timing back when a case that changed it ends.
struct TimingGuard {
    platform::HttpTiming saved = platform::httpTiming();
    ~TimingGuard() { platform::httpTiming() = saved; }
};

// A kind of request, as the app makes it, with the bound its reply is read within.
struct Kind {
    const char* what;
    qint64 bound;
    QByteArray contentType;  // what the kind takes
    bool tls = true;
    // Starts the request against `base`; `ended(ok, error, handedOn)` when it ends.
    std::function<void(HttpClient& client, platform::ImageLoader& loader, const QString& base,
                       std::function<void(bool ok, QString error)> ended, qint64* handedOn)>
        start;
};

// The bound the caller names on the request (the web service's operations each name theirs).
constexpr qint64 kNamedBound = 2 * kMiB;

QNetworkRequest bounded(QNetworkRequest request) {
    platform::setReplyBounds(request, {64 << 10, kNamedBound});
    return request;
}

std::vector<Kind> kinds() {
    const QByteArray soap = soapEnvelope("GetDeviceList", {});
    std::vector<Kind> all;
    all.push_back({"a SOAP post read as text", kNamedBound, "text/xml", true,
                   [soap](HttpClient& client, platform::ImageLoader&, const QString& base,
                          auto ended, qint64*) {
                       client.send(
                           bounded(soapRequest(base, soap)), soap, TrustPolicy::pinned,
                           [ended](const QString&) { ended(true, {}); },
                           [ended](const QString& e) { ended(false, e); });
                   }});
    all.push_back({"a SOAP post read in pieces", kNamedBound, "text/xml", true,
                   [soap](HttpClient& client, platform::ImageLoader&, const QString& base,
                          auto ended, qint64*) {
                       client.sendForBytes(
                           bounded(soapRequest(base, soap)), soap, TrustPolicy::pinned,
                           [ended](const QByteArrayList&, const QByteArray&) { ended(true, {}); },
                           [ended](const QString& e) { ended(false, e); });
                   }});
    all.push_back({"a SOAP post handed on as it comes", kNamedBound, "text/xml", true,
                   [soap](HttpClient& client, platform::ImageLoader&, const QString& base,
                          auto ended, qint64* handedOn) {
                       client.sendForPieces(
                           bounded(soapRequest(base, soap)), soap, TrustPolicy::pinned,
                           [handedOn](const QByteArray& piece, const QByteArray&,
                                      const std::shared_ptr<platform::PieceFlow>& flow) {
                               *handedOn += piece.size();
                               flow->read();
                           },
                           [ended](const QByteArrayList&, const QByteArray&) { ended(true, {}); },
                           [ended](const QString& e) { ended(false, e); });
                   }});
    all.push_back(
        {"a GET", kNamedBound, "text/html", true,
         [](HttpClient& client, platform::ImageLoader&, const QString& base, auto ended, qint64*) {
             client.run(bounded(QNetworkRequest(QUrl(base + "/page"))), "GET", {},
                        TrustPolicy::pinned, [ended](HttpResult r) { ended(r.ok(), r.error); });
         }});
    all.push_back(
        {"the check-in's JSON post", 1 * kMiB, "application/json", true,
         [](HttpClient& client, platform::ImageLoader&, const QString& base, auto ended, qint64*) {
             client.postJson(
                 QUrl(base + "/api/Attendance/Sign"), QVariantMap{{"type", 1}}, TrustPolicy::pinned,
                 [ended](const QVariant&) { ended(true, {}); },
                 [ended](const QString& e) { ended(false, e); });
         }});
    all.push_back(
        {"a picture upload's reply", 1 * kMiB, "text/plain", true,
         [](HttpClient& client, platform::ImageLoader&, const QString& base, auto ended, qint64*) {
             platform::UploadRequest upload;
             upload.url = QUrl(base + "/Inspect.aspx");
             upload.files.push_back({"image[]", "a.jpg", "image/jpeg", QByteArray(900, 'j')});
             client.uploadBatch({upload}, {}, [ended](const std::vector<HttpResult>& r) {
                 ended(r.size() == 1 && r[0].ok(), r.empty() ? QString() : r[0].error);
             });
         }});
    // A store's icon, read within the bounds of its use (the shop icon by plain http among
    // them, the address a store's record names).
    const platform::PictureLimits icon =
        platform::pictureLimits(platform::PictureUse::storeIcon, 1);
    for (const bool tls : {true, false})
        all.push_back(
            {tls ? "a store icon by https" : "a store icon by plain http", icon.maxFileBytes,
             "image/png", tls,
             [icon](HttpClient&, platform::ImageLoader& loader, const QString& base, auto ended,
                    qint64*) {
                 loader.load(
                     QUrl(base + "/images/shop.png"), icon, {},
                     [ended](const QImage& image, const QString& e) { ended(!image.isNull(), e); },
                     TrustPolicy::pinned);
             }});
    return all;
}

struct Shape {
    const char* what;
    std::function<hostile_reply_t(const Kind&)> reply;
    const char* error;
    bool longOnTheWire = true;  // the reply as sent is long (not a gzip stream of a few KB)
};

std::vector<Shape> shapes() {
    return {
        {"a body past the bound, its length declared",
         [](const Kind& k) { return declaredBody(k.contentType, k.bound + kPast); },
         platform::kReplyTooLargeText},
        {"a body past the bound in chunks, no length declared",
         [](const Kind& k) { return chunkedBody(k.contentType, k.bound + kPast); },
         platform::kReplyTooLargeText},
        {"gzip that inflates past the bound",
         [](const Kind& k) { return gzipBody(k.contentType, k.bound + kPast); },
         platform::kReplyTooLargeText, false},
        {"a head far too large", [](const Kind& k) { return longHead(k.contentType, kPast); },
         platform::kReplyTooLargeText},
        // One header line far past any head (curl's own bound ends it before the client's).
        {"one header line of 512 MB",
         [](const Kind&) {
             return hostile_detail::framed(
                 "HTTP/1.1 200 OK\r\nX-Long: ",
                 [](qint64, qint64 most) { return QByteArray(int(most), 'h'); }, qint64(512) << 20,
                 "\r\nContent-Length: 0\r\n\r\n", "a header line of 512 MB");
         },
         platform::kReplyTooLargeText},
        {"a head that never ends in time",
         [](const Kind&) { return trickledHead(std::chrono::milliseconds(20)); },
         platform::kRequestTimedOutText},
    };
}

}  // namespace

TEST(HttpReplyBounds, EveryKindOfRequestEndsAReplyPastItsBoundAtOnceKeepingNothing) {
    TimingGuard timing;
    // A head that trickles is given up on soon (not after the whole request's time).
    platform::httpTiming().replyHeadTimeout = std::chrono::milliseconds(300);
    kx_test::allocation_peak_t allocated;
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        for (const Shape& shape : shapes()) {
            SCOPED_TRACE(shape.what);
            hostile_reply_peer_t peer(shape.reply(kind), kind.tls);
            HttpClient client;
            QTemporaryDir disk;
            platform::ImageLoader loader(client, disk.path());
            bool done = false;
            bool succeeded = false;
            QString error;
            qint64 handedOn = 0;
            allocated.mark();
            client.resetActivityPeak();
            kind.start(
                client, loader, peer.base(),
                [&](bool ok, QString e) {
                    succeeded = ok;
                    error = std::move(e);
                    done = true;
                },
                &handedOn);
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
            EXPECT_FALSE(succeeded);
            EXPECT_EQ(error.toStdString(), shape.error);
            EXPECT_LE(handedOn, kind.bound);
            // The server was cut off: it never got to write its whole reply, nor much more than
            // the bound.
            ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ended() == peer.requests(); },
                                        requestEndBound()));
            EXPECT_EQ(peer.requests(), 1);
            if (shape.longOnTheWire) {
                EXPECT_TRUE(peer.allCutShort()) << peer.what();
            }
            EXPECT_LE(peer.mostTaken(), kind.bound + kInFlight) << peer.what();
            // Memory followed the bound, not the reply; and nothing of the reply is kept.
            EXPECT_LE(client.activity().peakHeldBytes, kind.bound + kHeldSlack);
            if (allocated.available()) {
                EXPECT_LE(allocated.peak_since_mark(), kind.bound + kAllocatedSlack);
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return client.activity().open == 0; }, 1000));
            EXPECT_EQ(client.activity().heldBytes, 0);
        }
    }
}

// A reply of the bound itself, as sent and as gzip, is a genuine one: it passes whole (the
// request names no bound: the client's own).
TEST(HttpReplyBounds, AReplyOfTheBoundItselfPasses) {
    const QByteArray soap = soapEnvelope("GetDeviceList", {});
    const qint64 bound = platform::ReplyBounds{}.bodyBytes;
    for (const hostile_reply_t& reply :
         {declaredBody("text/xml", bound), chunkedBody("text/xml", bound),
          gzipBody("text/xml", bound)}) {
        SCOPED_TRACE(reply.what);
        hostile_reply_peer_t peer(reply);
        HttpClient client;
        qint64 handedOn = 0;
        bool done = false;
        QString error;
        client.sendForPieces(
            soapRequest(peer.base(), soap), soap, TrustPolicy::pinned,
            [&](const QByteArray& piece, const QByteArray&,
                const std::shared_ptr<platform::PieceFlow>& flow) {
                handedOn += piece.size();
                flow->read();
            },
            [&](const QByteArrayList&, const QByteArray&) { done = true; },
            [&](const QString& e) {
                error = e;
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        EXPECT_TRUE(error.isNull()) << error.toStdString();
        EXPECT_EQ(handedOn, bound);
    }
}

// Every picture the app fetches from a server through the image loader (head pictures, store
// pictures, the start pictures, the thumbnails of grids and rows, a server's photo) is read no
// further than the file bound of its use, whatever the server serves: the fetch itself stops
// there. (A chat message's thumbnail and picture are the chat service's fetches, held to the same
// uses' bounds: tests/app/chat/chat_screen.)
TEST(HttpReplyBounds, EveryPictureFetchedFromAServerStopsAtItsUsesFileBound) {
    const platform::PictureUse fetched[] = {
        platform::PictureUse::avatar, platform::PictureUse::storeIcon,
        platform::PictureUse::startPicture, platform::PictureUse::thumbnail,
        platform::PictureUse::photo};
    for (const platform::PictureUse use : fetched) {
        const platform::PictureLimits limits = platform::pictureLimits(use, 1);
        std::string name;
        for (const auto& row : platform::pictureUseTable())
            if (row.use == use) name = row.name;
        SCOPED_TRACE(name);
        hostile_reply_peer_t peer(declaredBody("image/jpeg", limits.maxFileBytes + kPast), false);
        HttpClient client;
        QTemporaryDir disk;
        platform::ImageLoader loader(client, disk.path());
        bool done = false;
        bool read = false;
        QString error;
        loader.load(QUrl(peer.base() + QStringLiteral("/picture.jpg")), limits, {},
                    [&](const QImage& image, const QString& e) {
                        read = !image.isNull();
                        error = e;
                        done = true;
                    });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
        EXPECT_FALSE(read);
        EXPECT_EQ(error.toStdString(), platform::kReplyTooLargeText);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return peer.ended() == peer.requests(); }, requestEndBound()));
        EXPECT_EQ(peer.requests(), 1);
        EXPECT_TRUE(peer.allCutShort());
        EXPECT_LE(peer.mostTaken(), limits.maxFileBytes + kInFlight);
    }
}
