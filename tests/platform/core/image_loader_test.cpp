// The image loader against the simulated web service: memory and disk caches spare the second
// fetch and decode, failures carry their reasons, a cancelled load never answers, a view shows
// its placeholder until the picture comes; a server's picture is read no larger than its use
// shows it, and what memory keeps stays within its budget.
#include "platform/image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>

#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/picture_uses.h"
#include "test_support/global_queue_hold.h"
#include "test_support/log_lines.h"

using namespace kx::test;
using platform::ImageLoader;
using platform::TrustPolicy;

namespace {

struct LoadOutcome {
    bool done = false;
    QImage image;
    QString error;
    qint64 lastReceived = -1;
};

// The bounds the tests load with: a head picture on a plain screen.
platform::PictureLimits avatar() {
    return platform::pictureLimits(platform::PictureUse::avatar, 1);
}

LoadOutcome loadAndWait(ImageLoader& loader, const QUrl& url,
                        const platform::PictureLimits& limits = avatar()) {
    auto outcome = std::make_shared<LoadOutcome>();
    loader.load(
        url, limits, [outcome](qint64 received, qint64) { outcome->lastReceived = received; },
        [outcome](const QImage& image, const QString& error) {
            outcome->image = image;
            outcome->error = error;
            outcome->done = true;
        },
        TrustPolicy::pinned);
    EXPECT_FALSE(outcome->done) << "the completion ran inside load()";
    // A picture from the network is a request of the client's, which ends within its limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, requestEndBound()));
    return *outcome;
}

}  // namespace

TEST(ImageLoader, SecondRequestComesFromTheCaches) {
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    const QUrl url(web.base() + "/images/shop.png");

    const LoadOutcome first = loadAndWait(loader, url);
    ASSERT_TRUE(first.error.isNull()) << first.error.toStdString();
    EXPECT_EQ(first.image.size(), QSize(4, 4));
    EXPECT_GT(first.lastReceived, 0);
    EXPECT_FALSE(loader.cachedImage(url, avatar()).isNull());

    // From memory.
    EXPECT_EQ(loadAndWait(loader, url).image.size(), QSize(4, 4));
    EXPECT_EQ(web.service().count("/images/shop.png"), 1u);

    // From disk once memory is gone (as after a restart).
    loader.clearMemory();
    const LoadOutcome third = loadAndWait(loader, url);
    EXPECT_EQ(third.image.size(), QSize(4, 4));
    EXPECT_EQ(web.service().count("/images/shop.png"), 1u);
    EXPECT_FALSE(QDir(disk.path()).isEmpty());
}

TEST(ImageLoader, FailuresCarryTheirReasons) {
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    const LoadOutcome missing = loadAndWait(loader, QUrl(web.base() + "/images/missing.png"));
    EXPECT_TRUE(missing.image.isNull());
    EXPECT_EQ(missing.error, QStringLiteral("请求失败：服务器拒绝了请求（404）"));
    const LoadOutcome broken = loadAndWait(loader, QUrl(web.base() + "/images/broken.png"));
    EXPECT_TRUE(broken.image.isNull());
    EXPECT_EQ(broken.error, QStringLiteral("图片无法识别"));
}

TEST(ImageLoader, CancelledLoadNeverAnswers) {
    pinned_service_t web;
    kx::sim::web_fault_t stall;
    stall.stall = true;
    web.service().set_fault("/images/slow.png", stall);
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    bool answered = false;
    const auto token = loader.load(
        QUrl(web.base() + "/images/slow.png"), avatar(), {},
        [&](const QImage&, const QString&) { answered = true; }, TrustPolicy::pinned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.service().count("/images/slow.png") == 1; },
                                requestEndBound()));
    loader.cancel(token);
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered; }, 300));  // nothing comes
    web.service().clear_faults();
}

TEST(ImageLoader, ViewShowsThePlaceholderThenThePicture) {
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    QLabel view;
    QImage placeholder(10, 10, QImage::Format_RGB32);
    placeholder.fill(Qt::gray);
    loader.setImage(&view, QUrl(web.base() + "/images/avatar.png"), avatar(), placeholder,
                    TrustPolicy::pinned);
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).size(), QSize(10, 10));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view.pixmap(Qt::ReturnByValue).size() == QSize(4, 4); }, requestEndBound()));
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).toImage().pixelColor(1, 1), QColor(255, 128, 0));
}

// Store icons and avatars are loaded under the loader's default policy, the system's trust. Once
// signed in, a picture on the service's host comes over a pinned connection with the session's
// cookie: from the service, whose certificate only the app pins, and never from an impostor on
// that host whose certificate the system trusts (it hears nothing). A picture the service names
// by a plain http address comes without the cookie.
TEST(ImageLoader, PicturesCarryTheSessionCookieOnlyOverPinnedConnections) {
    impostor_service_t impostor;
    pinned_service_t web;
    kx::sim::web_service_t plain{kx::sim::web_config_t{}};
    platform::HttpClient client;
    client.setServiceHosts({QStringLiteral("127.0.0.1")});
    const QByteArray body =
        soapEnvelope("AuthenticateV2", {{"name", "lisi@kxdemo"}, {"pass", "lisi&<pw>"}});
    ASSERT_TRUE(sendAndWait(client, soapRequest(web.base(), body), body, TrustPolicy::pinned)
                    .error.isNull());
    QTemporaryDir disk;
    ImageLoader loader(client, disk.path());
    struct Case {
        const char* what;
        QString url;
        bool shown;
    };
    const Case cases[] = {
        {"the service's icon", web.base() + "/images/shop.png", true},
        {"the impostor's icon", impostor.base() + "/images/shop.png", false},
        {"a plain http avatar", QString::fromStdString(plain.base_address()) + "/images/a.png",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = std::make_shared<LoadOutcome>();
        loader.load(QUrl(c.url), avatar(), {},
                    [outcome](const QImage& image, const QString& error) {
                        outcome->image = image;
                        outcome->error = error;
                        outcome->done = true;
                    });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, requestEndBound()));
        EXPECT_EQ(!outcome->image.isNull(), c.shown) << outcome->error.toStdString();
        // The impostor is told as a refused certificate, not as a network that fails.
        if (!c.shown) {
            EXPECT_EQ(outcome->error, QString::fromUtf8(platform::kCertificateRefusedText));
        }
    }
    EXPECT_EQ(withSessionCookie(web.service().requests()), 1u);  // the icon
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    ASSERT_EQ(plain.count("/images/a.png"), 1u);
    EXPECT_EQ(withSessionCookie(plain.requests()), 0u) << "the session cookie went in the clear";
}

// Pictures that meet a refused certificate together (the pictures of a list, asked at once): Qt's
// HTTP layer tells only the load whose handshake met the certificate of it, and fails the loads
// that waited for a connection with the handshake's failure alone. Every one of them is told as
// a refused certificate, from an impostor on the service's host and from a host elsewhere under a
// certificate nobody trusts.
TEST(ImageLoader, PicturesThatMeetARefusedCertificateTogetherAreEachToldAsSuch) {
    impostor_service_t impostor;
    test_ca_t nobodys("kx test nobody's CA");
    pinned_service_t elsewhere(&nobodys, "127.0.0.2");
    pinned_service_t web;  // pins its own CA
    const struct {
        const char* what;
        QString base;
    } servers[] = {{"an impostor on the service's host", impostor.base()},
                   {"a certificate nobody trusts elsewhere", elsewhere.base()}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.what);
        platform::HttpClient client;  // no connection of an earlier server's
        client.setServiceHosts({QStringLiteral("127.0.0.1")});
        QTemporaryDir disk;
        ImageLoader loader(client, disk.path());
        std::vector<std::shared_ptr<LoadOutcome>> loads;
        for (int i = 0; i < 7; ++i) {
            loads.push_back(std::make_shared<LoadOutcome>());
            loader.load(QUrl(server.base + QStringLiteral("/images/shop.png?n=%1").arg(i)),
                        avatar(), {},
                        [outcome = loads.back()](const QImage& image, const QString& error) {
                            outcome->image = image;
                            outcome->error = error;
                            outcome->done = true;
                        });
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(loads.begin(), loads.end(), [](auto& l) { return l->done; });
            },
            requestEndBound()));
        std::map<std::string, int> told;  // text -> how many loads
        for (const auto& load : loads) ++told[load->error.toStdString()];
        EXPECT_EQ(told, (std::map<std::string, int>{{platform::kCertificateRefusedText, 7}}));
    }
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    EXPECT_TRUE(elsewhere.service().requests().empty()) << "a request reached the server";
}

// A picture at an address that names no server (the empty address, "https://" alone, a bare
// name, another scheme) is asked of nobody: the load fails later with its reason, and neither of
// the client's network managers made a request. A view given such an address keeps its
// placeholder.
TEST(ImageLoader, NothingIsAskedWhereThereIsNoAddress) {
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    for (const char* address : {"", "https://", "http://", "https:///images/a.png", "images/a.png",
                                "ftp://127.0.0.1/a.png"}) {
        SCOPED_TRACE(address);
        const LoadOutcome outcome = loadAndWait(loader, QUrl(QString::fromUtf8(address)));
        EXPECT_TRUE(outcome.image.isNull());
        EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kNoPictureAddressText));
    }
    QLabel view;
    const QImage placeholder = [] {
        QImage p(2, 2, QImage::Format_RGB32);
        p.fill(Qt::blue);
        return p;
    }();
    loader.setImage(&view, QUrl(QStringLiteral("https://")), avatar(), placeholder);
    // The loader answers in the order asked: once a load asked after the view's has answered,
    // the view's answer has come.
    loadAndWait(loader, QUrl(QStringLiteral("https://")));
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(client.activity().started, 0u) << "a picture was asked for where there is no address";
}

// A server's picture is read by the size-checked reader off the GUI thread: one declaring
// 30,000 x 30,000 pixels is refused undecoded (and nothing is kept for it), and no answer comes
// while the global queue is held; a body past the bound is not taken in at all, and is told as a
// reply past its bound.
TEST(ImageLoader, AServersPictureIsReadOffTheGuiThreadWithinTheBounds) {
    kx_test::log_lines log;
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    const QUrl huge(web.base() + "/images/declared-huge.png");
    auto outcome = std::make_shared<LoadOutcome>();
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        loader.load(
            huge, avatar(), {},
            [outcome](const QImage& image, const QString& error) {
                outcome->image = image;
                outcome->error = error;
                outcome->done = true;
            },
            TrustPolicy::pinned);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return web.service().count("/images/declared-huge.png") == 1; }, 10000));
        EXPECT_FALSE(QTest::qWaitFor([&] { return outcome->done; }, 500))
            << "decoded on the GUI thread";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_TRUE(outcome->image.isNull());
    EXPECT_EQ(outcome->error, QStringLiteral("图片无法识别"));
    EXPECT_FALSE(log.containing("declares 30000x30000 pixels").isEmpty());
    EXPECT_TRUE(loader.cachedImage(huge, avatar()).isNull());

    // A bound of a few bytes: the plain picture's body is past it.
    platform::PictureLimits tight = avatar();
    tight.maxFileBytes = 16;
    const LoadOutcome bounded = loadAndWait(loader, QUrl(web.base() + "/images/plain.png"), tight);
    EXPECT_TRUE(bounded.image.isNull());
    EXPECT_EQ(bounded.error, QString::fromUtf8(platform::kReplyTooLargeText));
    EXPECT_FALSE(loadAndWait(loader, QUrl(web.base() + "/images/plain.png")).image.isNull());
}

// A load cancelled while its picture is being read never answers.
TEST(ImageLoader, ALoadCancelledWhileItsPictureIsReadNeverAnswers) {
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    bool answered = false;
    kx_test::global_queue_hold hold;
    ASSERT_TRUE(hold.held());
    const auto token = loader.load(
        QUrl(web.base() + "/images/late.png"), avatar(), {},
        [&](const QImage&, const QString&) { answered = true; }, TrustPolicy::pinned);
    // The reply has come and waits for the reader.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.activity().started == 1 && client.activity().open == 0; }, 10000));
    loader.cancel(token);
    hold.release();
    EXPECT_FALSE(QTest::qWaitFor([&] { return answered; }, 300));
}

// A server's picture declaring 8,192 x 8,192 pixels is read no larger than its use shows it, for
// every use, and a use that shows it elsewhere reads it again at its own size; memory keeps the
// picture of each (a second load neither asks the server nor decodes) within its budget of
// bytes, the least recently used going first, however many such pictures come.
TEST(ImageLoader, APictureIsReadAtTheSizeItsUseShowsAndMemoryKeepsItsBudget) {
    pinned_service_t web;
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    const QUrl url(web.base() + "/images/declared-8192.jpg");
    for (const platform::PictureUseBounds& use : platform::pictureUseTable()) {
        SCOPED_TRACE(use.name);
        const platform::PictureLimits limits = platform::pictureLimits(use.use, 1);
        const LoadOutcome outcome = loadAndWait(loader, url, limits);
        ASSERT_TRUE(outcome.error.isNull()) << outcome.error.toStdString();
        EXPECT_EQ(outcome.image.size(), platform::pictureReadSize({8192, 8192}, limits));
        EXPECT_LE(outcome.image.width(), limits.shownSize.width());
        EXPECT_LE(outcome.image.height(), limits.shownSize.height());
        EXPECT_LE(loader.memory()->bytes(), loader.memory()->budget());
    }
    // Kept: from memory, neither fetched nor decoded again.
    const platform::PictureLimits row =
        platform::pictureLimits(platform::PictureUse::chatThumbnail, 1);
    const auto misses = loader.memory()->stats().misses;
    const std::size_t asked = web.service().count("/images/declared-8192.jpg");
    EXPECT_EQ(loadAndWait(loader, url, row).image.size(), row.shownSize);
    EXPECT_EQ(loader.memory()->stats().misses, misses);
    EXPECT_EQ(web.service().count("/images/declared-8192.jpg"), asked);

    // Many pictures past what memory may keep: never past the budget, the oldest going first.
    const qint64 each = loader.cachedImage(url, row).sizeInBytes();
    ASSERT_GT(each, 0);
    loader.clearMemory();
    loader.memory()->setBudget(each * 5);
    for (int i = 0; i < 12; ++i) {
        const QUrl another(web.base() + QStringLiteral("/images/declared-8192-%1.jpg").arg(i));
        ASSERT_EQ(loadAndWait(loader, another, row).image.size(), row.shownSize);
        EXPECT_LE(loader.memory()->bytes(), loader.memory()->budget());
    }
    EXPECT_EQ(loader.memory()->count(), 5);
    EXPECT_TRUE(
        loader.cachedImage(QUrl(web.base() + QStringLiteral("/images/declared-8192-0.jpg")), row)
            .isNull());
    EXPECT_FALSE(
        loader.cachedImage(QUrl(web.base() + QStringLiteral("/images/declared-8192-11.jpg")), row)
            .isNull());
}

// A kept picture its server says is not to be used unasked (no-cache, an entity tag, a date of
// change): once it is out of memory the server is asked whether it has changed, naming the tag
// and the date it gave; "not changed" (304) shows the kept picture, and a changed one replaces it.
TEST(ImageLoader, AKeptPictureIsAskedForAgainOnlyIfItChanged) {
    QImage first(3, 3, QImage::Format_RGB32);
    first.fill(Qt::green);
    QImage second(5, 5, QImage::Format_RGB32);
    second.fill(Qt::blue);
    const auto png = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // A plain http server that gives the picture with its tag, then answers by what it is asked.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QByteArray> heads;  // each request's head
    QByteArray current = png(first);
    QByteArray tag = "\"v1\"";
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n")) return;
                heads.append(*request);
                QByteArray answer;
                if (request->contains("If-None-Match: " + tag))
                    answer = "HTTP/1.1 304 Not Modified\r\nETag: " + tag + "\r\n\r\n";
                else
                    answer =
                        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: "
                        "no-cache\r\nETag: " +
                        tag + "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n" +
                        "Content-Length: " + QByteArray::number(current.size()) +
                        "\r\nConnection: close\r\n\r\n" + current;
                socket->write(answer);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QTemporaryDir disk;
    platform::HttpClient client;
    ImageLoader loader(client, disk.path());
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/kept.png").arg(server.serverPort()));
    EXPECT_EQ(loadAndWait(loader, url).image.size(), QSize(3, 3));
    loader.clearMemory();
    EXPECT_EQ(loadAndWait(loader, url).image.size(), QSize(3, 3));
    ASSERT_EQ(heads.size(), 2);
    EXPECT_TRUE(heads[1].contains("If-None-Match: \"v1\"")) << heads[1].toStdString();
    EXPECT_TRUE(heads[1].contains("If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"))
        << heads[1].toStdString();
    // Changed meanwhile: the new picture comes, and is kept in place of the old one.
    current = png(second);
    tag = "\"v2\"";
    loader.clearMemory();
    EXPECT_EQ(loadAndWait(loader, url).image.size(), QSize(5, 5));
    loader.clearMemory();
    EXPECT_EQ(loadAndWait(loader, url).image.size(), QSize(5, 5));
    ASSERT_EQ(heads.size(), 4);
    EXPECT_TRUE(heads[3].contains("If-None-Match: \"v2\"")) << heads[3].toStdString();
}
