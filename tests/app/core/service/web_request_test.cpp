// Operations sent through the request layer to the simulated web service over pinned HTTPS: the
// service reads back what the envelope carried, and failures reach the handler with the
// description the user is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <map>

#include "core/app_image_settings.h"
#include "core/web_service_client.h"
#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "test_support/allocation_peak.h"
#include "test_support/global_queue_hold.h"
#include "test_support/log_lines.h"

using namespace kx::app;

using kx::test::pinned_service_t;

namespace {

struct Outcome {
    bool done = false;
    bool ok = false;
    QStringList status;  // the status reader's list, on success
    QString text;        // a field of the result, on success
    QString error;
};

// Sends `op` and waits for its handler; reads the result of `op.name` with `read`.
Outcome sendAndWait(KXWebServiceClient& client, const KXWebOperation& op,
                    std::function<QString(KXXmlNode)> read = {}) {
    auto outcome = std::make_shared<Outcome>();
    QObject owner;
    client.send(
        op, &owner,
        [outcome, op, read](const KXReplyDocument& reply) {
            const KXXmlNode result = replyResult(reply, op.name);
            outcome->status = statusReplyList(result);
            if (read) outcome->text = read(result);
            outcome->ok = true;
            outcome->done = true;
        },
        [outcome](const QString& description) {
            outcome->error = description;
            outcome->done = true;
        });
    (void)QTest::qWaitFor([&] { return outcome->done; }, kx::test::requestEndBound());
    return *outcome;
}

class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXWebServiceSettings settings;
        settings.baseAddress = web_.base();
        client_.setSettings(settings);
    }
    Outcome sendAndWait(const KXWebOperation& op, std::function<QString(KXXmlNode)> read = {}) {
        return ::sendAndWait(client_, op, std::move(read));
    }

    pinned_service_t web_;
    platform::HttpClient http_;
    KXHttpWebTransport transport_{http_};
    KXWebServiceClient client_{transport_};
};

KXWebOperation authenticate(const QString& name, const QString& pass) {
    return {QStringLiteral("AuthenticateV2"),
            {{QStringLiteral("name"), name}, {QStringLiteral("pass"), pass}},
            std::nullopt,
            platform::TrustPolicy::pinned};
}

// The app's pictures named by its settings, stored in `folder` through a loader of their own:
// which each of them stored, by file name.
struct AppPictures {
    AppPictures(platform::HttpClient& http, KXWebServiceClient& client, const QString& folder)
        : images(http, caches.path()), settings(client, images, folder) {
        QObject::connect(
            &settings, &KXAppImageSettings::pictureDone,
            [this](const QString& file, bool stored) { done[QDir(file).dirName()] = stored; });
    }
    QTemporaryDir caches;
    platform::ImageLoader images;
    KXAppImageSettings settings;
    QMap<QString, bool> done;
};

}  // namespace

// A password holding "&", "<" and ">" reaches the service unchanged and signs in; the header
// form carries it the same way.
TEST_F(WebRequestTest, EscapedPasswordsReadBackUnchanged) {
    const Outcome signIn =
        sendAndWait(authenticate(QStringLiteral("lisi@kxdemo"), QStringLiteral("lisi&<pw>")));
    ASSERT_TRUE(signIn.ok) << signIn.error.toStdString();
    EXPECT_EQ(signIn.status, QStringList{QStringLiteral("1")});

    const Outcome info =
        sendAndWait({QStringLiteral("GetUserInfo"),
                     {},
                     KXSoapCredentials{QStringLiteral("lisi@kxdemo"), QStringLiteral("lisi&<pw>")},
                     platform::TrustPolicy::pinned},
                    [](KXXmlNode result) { return result.field(QStringLiteral("NickName")); });
    ASSERT_TRUE(info.ok) << info.error.toStdString();
    EXPECT_EQ(info.text, QStringLiteral("李四"));

    const auto requests = web_.service().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].params.at("pass"), "lisi&<pw>");
    EXPECT_EQ(requests[1].auth_key, "lisi&<pw>");
    EXPECT_EQ(requests[1].auth_user, "lisi@kxdemo");
    EXPECT_EQ(requests[0].content_type, "text/xml; charset=utf-8");
    // The body on the wire is exactly the builder's.
    EXPECT_EQ(
        QByteArray::fromStdString(requests[0].body),
        client_.body(authenticate(QStringLiteral("lisi@kxdemo"), QStringLiteral("lisi&<pw>"))));
}

TEST_F(WebRequestTest, RefusedSignInIsAStatusListOfTwo) {
    const Outcome outcome =
        sendAndWait(authenticate(QStringLiteral("lisi@kxdemo"), QStringLiteral("a&b<c")));
    ASSERT_TRUE(outcome.ok);
    ASSERT_EQ(outcome.status.size(), 2);
    EXPECT_EQ(outcome.status[0], QStringLiteral("0"));
    EXPECT_FALSE(outcome.status[1].isEmpty());
}

// Failures: a SOAP fault with status 500, another status, a reply that is not XML (a success
// whose reader finds nothing), a reply with a header before the body (also nothing).
TEST_F(WebRequestTest, FailuresAndRepliesThatGiveNothing) {
    const KXWebOperation op =
        authenticate(QStringLiteral("zhangsan@kxdemo"), QStringLiteral("pass1234"));
    const std::string path = "/service/clientex.asmx";

    web_.service().set_fault(path, {500, "Internal Server Error", "text/xml; charset=utf-8",
                                    "<soap:Envelope/>", false, 0, 1});
    Outcome outcome = sendAndWait(op);
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error.toStdString(), "请求失败：服务器出错（500）");

    web_.service().set_fault(path, {503, "Service Unavailable", "", "", false, 0, 1});
    outcome = sendAndWait(op);
    EXPECT_EQ(outcome.error.toStdString(), "请求失败：服务器出错（503）");

    web_.service().set_fault(path, {200, "", "text/xml", "this is not xml", false, 0, 1});
    outcome = sendAndWait(op);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.status.isEmpty());

    web_.service().set_fault(
        path, {200, "", "text/xml",
               "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<soap:Header/><soap:Body><AuthenticateV2Response><AuthenticateV2Result>"
               "<Code>1</Code></AuthenticateV2Result></AuthenticateV2Response></soap:Body>"
               "</soap:Envelope>",
               false, 0, 1});
    outcome = sendAndWait(op);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.status.isEmpty());

    // The service answers normally again.
    outcome = sendAndWait(op);
    EXPECT_EQ(outcome.status, QStringList{QStringLiteral("1")});
}

// "GetAppSettings" goes over pinned https to the service like every other operation.
TEST_F(WebRequestTest, AppSettingsGoOverPinnedHttps) {
    const Outcome outcome = sendAndWait(
        {QStringLiteral("GetAppSettings"), {}, std::nullopt, platform::TrustPolicy::pinned},
        [](KXXmlNode result) { return result.field(QStringLiteral("LoginPageBackground1")); });
    ASSERT_TRUE(outcome.ok) << outcome.error.toStdString();
    EXPECT_EQ(outcome.text,
              QStringLiteral("127.0.0.1:%1/images/login1.png").arg(web_.service().port()));
    EXPECT_EQ(web_.service().count("/service/clientex.asmx"), 1u);
}

// A plain-http service address set in the settings sends nothing: the sign-in with its password
// fails with the refusal, and a plain service listening there hears nothing.
TEST_F(WebRequestTest, PlainHttpServiceAddressIsRefusedAndNothingIsSent) {
    kx::sim::web_service_t plain(kx::sim::web_config_t{});
    ASSERT_EQ(plain.base_address().rfind("http://", 0), 0u);
    KXWebServiceSettings settings = client_.settings();
    settings.baseAddress = QString::fromStdString(plain.base_address());
    client_.setSettings(settings);
    const Outcome outcome =
        sendAndWait(authenticate(QStringLiteral("lisi@kxdemo"), QStringLiteral("lisi-password")));
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kNotHttpsText));
    EXPECT_TRUE(plain.requests().empty());
}

// A start picture from the server whose header declares 30,000 x 30,000 pixels: the loader's
// reader refuses it undecoded and off the GUI thread, and its file goes as after a failed
// download; the good pictures are written (off the GUI thread too) and announced.
TEST_F(WebRequestTest, AppSettingsRefuseAPictureThatDeclaresAHugeSize) {
    kx_test::log_lines log;
    const std::string there = web_.base().mid(int(strlen("https://"))).toStdString();
    web_.service().set_fault(
        "/service/clientex.asmx",
        kx::test::soapResultFault(
            "GetAppSettings",
            "<StartPageBackground>" + there +
                "/images/start.png</StartPageBackground><LoginPageBackground1>" + there +
                "/images/declared-huge.png</LoginPageBackground1><LoginPageBackground2>" + there +
                "/images/login2.png</LoginPageBackground2><LoginPageBackground3>" + there +
                "/images/login3.png</LoginPageBackground3>"));
    QTemporaryDir folder;
    const QStringList banners = KXAppImageFiles::bannerNames();
    QFile old(folder.filePath(banners[0]));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier picture");
    old.close();
    AppPictures pictures(http_, client_, folder.path());
    KXAppImageSettings& settings = pictures.settings;
    const QMap<QString, bool>& done = pictures.done;
    {
        kx_test::global_queue_hold hold;
        ASSERT_TRUE(hold.held());
        settings.getAppImageSettings();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return web_.service().count("/images/declared-huge.png") == 1; }, 15000));
        EXPECT_FALSE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 500))
            << "read or written on the GUI thread";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() == 4; }, 15000));
    EXPECT_FALSE(done[banners[0]]);
    EXPECT_FALSE(QFile::exists(folder.filePath(banners[0])));
    EXPECT_FALSE(log.containing("declares 30000x30000 pixels").isEmpty());
    for (const QString& name : {banners[1], banners[2], KXAppImageFiles::launchName()}) {
        EXPECT_TRUE(done[name]) << name.toStdString();
        // Written as JPEG data whatever the name says.
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.read(2) == QByteArray("\xFF\xD8", 2)) << name.toStdString();
    }
    web_.service().clear_faults();
}

// "GetAppSettings" that names no address for a picture (an empty element, or blanks): that
// picture is asked of nobody, and its stored file goes as after a failed download; the pictures
// it names are fetched and stored.
TEST_F(WebRequestTest, AppSettingsAskForNoPictureWhereThereIsNoAddress) {
    const std::string there = web_.base().mid(int(strlen("https://"))).toStdString();
    web_.service().set_fault(
        "/service/clientex.asmx",
        kx::test::soapResultFault(
            "GetAppSettings", "<StartPageBackground></StartPageBackground><LoginPageBackground1>" +
                                  there +
                                  "/images/login1.png</LoginPageBackground1><LoginPageBackground2> "
                                  "</LoginPageBackground2><LoginPageBackground3>" +
                                  there + "/images/login3.png</LoginPageBackground3>"));
    QTemporaryDir folder;
    const QStringList banners = KXAppImageFiles::bannerNames();
    for (const QString& name : QStringList{KXAppImageFiles::launchName(), banners[1]}) {
        QFile old(folder.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier picture");
    }
    const quint64 askedBefore = http_.activity().started;
    AppPictures pictures(http_, client_, folder.path());
    KXAppImageSettings& settings = pictures.settings;
    const QMap<QString, bool>& done = pictures.done;
    settings.getAppImageSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() == 4; }, 15000));
    EXPECT_TRUE(done[banners[0]]);
    EXPECT_FALSE(done[banners[1]]);
    EXPECT_TRUE(done[banners[2]]);
    EXPECT_FALSE(done[KXAppImageFiles::launchName()]);
    EXPECT_FALSE(QFile::exists(folder.filePath(KXAppImageFiles::launchName())));
    EXPECT_FALSE(QFile::exists(folder.filePath(banners[1])));
    EXPECT_TRUE(QFile::exists(folder.filePath(banners[0])));
    // The operation and the two pictures it names: nothing else was asked for.
    EXPECT_EQ(http_.activity().started - askedBefore, 3u);
    EXPECT_EQ(
        web_.service().count("/images/login1.png") + web_.service().count("/images/login3.png"),
        2u);
    web_.service().clear_faults();
}

// Every operation the app sends reads its reply within its own bound, drawn from the largest
// genuine reply of that operation (a company of 100,000 stores and devices) with a margin: a
// reply that inflates past it (a gzip stream of a few hundred kilobytes from a server written to
// send it) ends at once with the reply-too-large text, as does a head far too large, and the
// memory the request took stays near the bound; the largest genuine reply stays well within it.
TEST_F(WebRequestTest, EveryOperationsReplyIsReadWithinItsOwnBound) {
    // The largest genuine reply of each operation, as measured against the simulated service
    // with a generated company of 100,000 devices and 100,000 stores (the rest: under 1 KB).
    const std::map<QString, qint64> largest{
        {QStringLiteral("GetDeviceList"), 50802740},
        {QStringLiteral("GetGroupList"), 18227940},
        {QStringLiteral("GetDeviceTransferConfig"), 17459174},
        {QStringLiteral("GetUserList"), 35000000},  // 350 bytes a person, 100,000 people
        {QStringLiteral("GetTransferServiceInfoEx"), 47895},
        {QStringLiteral("GetPatrolReports"), 6132},
    };
    // The bound of each, in MiB, as the ways in name them (every other operation: 1 MiB).
    const std::map<QString, qint64> namedMiB{
        {QStringLiteral("GetDeviceList"), 128},
        {QStringLiteral("GetGroupList"), 64},
        {QStringLiteral("GetDeviceTransferConfig"), 64},
        {QStringLiteral("GetUserList"), 96},
        {QStringLiteral("GetTransferServiceInfoEx"), 8},
        {QStringLiteral("GetHandlers"), 8},
        {QStringLiteral("GetPatrolTemplates"), 8},
        {QStringLiteral("GetPatrolReports"), 4},
        {QStringLiteral("GetNotices"), 4},
        {QStringLiteral("GetSystemMsg"), 4},
        {QStringLiteral("GetAlarmHistory"), 4},
    };
    const char* operations[] = {"AddNotice",
                                "AddPatrolReport",
                                "AddPatrolReportByTask",
                                "AddPatrolReportComment",
                                "AddShop",
                                "AuthenticateV2",
                                "BindDevice",
                                "GetAlarmHistory",
                                "GetAppSettings",
                                "GetDeviceList",
                                "GetDeviceTransferConfig",
                                "GetGroupList",
                                "GetHandlers",
                                "GetNotices",
                                "GetPatrolReports",
                                "GetPatrolTemplates",
                                "GetShopInfo",
                                "GetSystemMsg",
                                "GetTransferServiceInfoEx",
                                "GetUnreadCount",
                                "GetUserInfo",
                                "GetUserList",
                                "ModifyPassword",
                                "RegisterUserWithMobile",
                                "RenameDevice",
                                "RequestMobileCaptcha",
                                "ResetPasswordByMobile",
                                "SetPatrolReportStatus",
                                "UpFeedback",
                                "UpdateProfile"};
    // What is checked is where each reply stops, not how fast: inflating a bound's worth under a
    // sanitizer on a loaded machine may take longer than the phone's request time-out, and
    // would end as a time-out before the bound was met.
    const platform::HttpTiming usual = platform::httpTiming();
    platform::httpTiming().requestTimeout = std::chrono::minutes(10);
    const auto restore = qScopeGuard([&] { platform::httpTiming() = usual; });
    kx_test::allocation_peak_t allocated;
    for (const char* name : operations) {
        const QString operation = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        const platform::ReplyBounds bounds = kxReplyBoundsOf(operation);
        const auto named = namedMiB.find(operation);
        EXPECT_EQ(bounds.bodyBytes, (named == namedMiB.end() ? 1 : named->second) << 20);
        const auto genuine = largest.find(operation);
        EXPECT_GE(bounds.bodyBytes, 2 * (genuine == largest.end() ? 1024 : genuine->second));
        EXPECT_LE(bounds.bodyBytes, 128 << 20);
        for (const kx::test::hostile_reply_t& reply :
             {kx::test::gzipBody("text/xml; charset=utf-8", bounds.bodyBytes + (1 << 20)),
              kx::test::longHead("text/xml", 4 << 20)}) {
            SCOPED_TRACE(reply.what);
            kx::test::hostile_reply_peer_t peer(reply);
            KXWebServiceSettings settings;
            settings.baseAddress = peer.base();
            client_.setSettings(settings);
            allocated.mark();
            http_.resetActivityPeak();
            const Outcome outcome =
                sendAndWait({operation, {}, std::nullopt, platform::TrustPolicy::pinned});
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.error, QString::fromUtf8(platform::kReplyTooLargeText));
            EXPECT_LE(http_.activity().peakHeldBytes, bounds.bodyBytes + (2 << 20));
            if (allocated.available()) {
                EXPECT_LE(allocated.peak_since_mark(), bounds.bodyBytes + (24 << 20));
            }
        }
    }
}
