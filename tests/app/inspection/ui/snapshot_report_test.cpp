// The patrol snapshot report against the simulated web service over HTTPS, with a certificate
// only the app pins, signed in by the session cookie: snapshots of one camera go as names joined
// by ",", of the four-view page by ";"; three of four pictures stored send three names and
// delete only those three files; nothing stored refuses the report; the request carries no
// credentials header; the share sheet gets the https address and its results 200 and 510 are
// told; a form check stops everything before an upload; every opening resets the texts and
// preselects the first template; an impostor of the service hears nothing.
#include "inspection/snapshot_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/snapshot_files.h"
#include "core/web_transport.h"
#include "inspection/inspection_events.h"
#include "inspection/snapshot_report_sender.h"
#include "inspection/ui/inspection_snap_view_controller.h"
#include "net_test_support.h"
#include "platform/date_formatter.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/outside_services.h"
#include "platform/service_recorders.h"
#include "sim/inspection_model.h"
#include "test_app_services.h"
#include "test_support/service_address.h"

using kx::app::KXInspectionSnapViewController;
using kx::app::KXUserInfo;

namespace {

constexpr const char* kSnapStoreName = "南京路店";

class SnapshotReport : public testing::Test {
protected:
    SnapshotReport() : services(folder.path()) {
        kx::sim::web_config_t config;
        config.model = kx::sim::inspection_web_model();
        // The service's certificate is one that only the app pins: the report and its pictures,
        // which the screen asks for under the system's trust, go to the service's host over
        // pinned connections all the same.
        web = std::make_unique<kx::test::pinned_service_t>(nullptr, "127.0.0.1", config);
        savedShareResult = platform::share::shareResult();
        kx::app::KXWebServiceSettings settings;
        settings.baseAddress = web->base();
        client = std::make_unique<kx::app::KXWebServiceClient>(transport, settings);
        context = std::make_unique<kx::app::KXAppContext>(services.session, *client, services.chat,
                                                          services.devices, services.images,
                                                          services.defaults, http);
        imagesFolder = QDir(folder.path()).filePath(QStringLiteral("images"));
        QDir().mkpath(imagesFolder);
        store = std::make_shared<kx::app::KXGroupNode>();
        store->groupId = 11;
        store->groupName = QString::fromUtf8(kSnapStoreName);
        platform::ServiceLog::shared().clear();
        signIn();
    }
    ~SnapshotReport() override {
        platform::share::setShareResult(savedShareResult);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void signIn() {
        kx::app::KXWebOperation op;
        op.name = QStringLiteral("AuthenticateV2");
        op.parameters = {{QStringLiteral("name"), QStringLiteral("wangwu@kxdemo")},
                         {QStringLiteral("pass"), QStringLiteral("wangwu1234")}};
        bool done = false;
        QObject owner;
        client->send(
            op, &owner, [&](const kx::app::KXReplyDocument&) { done = true; },
            [&](const QString& error) {
                ADD_FAILURE() << error.toStdString();
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }

    // Opens the screen over a root screen and waits for its templates.
    KXInspectionSnapViewController* open() {
        auto* screen = new KXInspectionSnapViewController(*context);
        screen->setProperty("groupInfo", QVariant::fromValue(store));
        screen->setProperty("imageCount", qint64(4));
        QSignalSpy templates(screen, &KXInspectionSnapViewController::templatesLoaded);
        nav.pushScreen(screen, false);
        EXPECT_TRUE(templates.wait(10000));
        return screen;
    }

    // Writes a snapshot file and announces it as a live view does.
    QString deliver(const QString& path, const QString& cameraGuid) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(path, "JPEG", 80));
        auto device = std::make_shared<kx::app::KXDeviceInfo>();
        device->guid = cameraGuid;
        platform::NotificationCenter::defaultCenter().post(
            QLatin1String(kx::app::kSnapImageWriteSucceedNotification), path,
            {{QLatin1String(kx::app::kSnapDeviceInfoKey), QVariant::fromValue(device)}});
        return path;
    }
    QStringList deliverSingleView(const QString& guid, int count) {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << deliver(kx::app::snapshotFilePath(imagesFolder, guid, i), guid);
        return paths;
    }

    // Remark, handler and the first item ticked: the form passes its checks.
    void fill(KXInspectionSnapViewController* screen) {
        services.defaults.setString(QLatin1String(kx::app::kSnapCommentKey),
                                    QStringLiteral("  货架缺货  "));
        auto handler = std::make_shared<KXUserInfo>();
        handler->guid = QStringLiteral("guid-104");
        handler->nickName = QStringLiteral("赵六");
        platform::NotificationCenter::defaultCenter().post(
            QLatin1String(kx::app::kUserSelectedNotification), QVariant::fromValue(handler));
        // The daily template (the first one has no items), as the picker announces it.
        for (const auto& t : services.session.templateList())
            if (t->templateId == QLatin1String("31"))
                platform::NotificationCenter::defaultCenter().post(
                    QLatin1String(kx::app::kTemplatesSelectedNotification), QVariant::fromValue(t));
        ASSERT_TRUE(screen->templateInfo());
        ASSERT_EQ(screen->templateInfo()->templateId, QStringLiteral("31"));
        ASSERT_FALSE(screen->templateInfo()->patrolTypes.isEmpty());
        screen->templateInfo()->patrolTypes.first()->isSelected = true;
    }

    std::vector<kx::sim::web_request_t> requests(const std::string& operation) const {
        std::vector<kx::sim::web_request_t> out;
        for (const auto& r : web->service().requests())
            if (r.operation == operation) out.push_back(r);
        return out;
    }
    size_t uploads() const {
        size_t n = 0;
        for (const auto& r : web->service().requests())
            n += r.path.find("Inspect.aspx") != std::string::npos;
        return n;
    }

    QTemporaryDir folder;
    kx::test::TestAppServices services;
    std::unique_ptr<kx::test::pinned_service_t> web;
    int savedShareResult = 0;
    platform::HttpClient http;
    kx::app::KXHttpWebTransport transport{http};
    std::unique_ptr<kx::app::KXWebServiceClient> client;
    std::unique_ptr<kx::app::KXAppContext> context;
    QString imagesFolder;
    std::shared_ptr<kx::app::KXGroupNode> store;
    platform::NavigationController nav{new platform::Screen};
};

int count(const std::string& text, char ch) {
    return int(std::count(text.begin(), text.end(), ch));
}

}  // namespace

TEST_F(SnapshotReport, ThreeOfFourStoredSendsThreeNamesAndDeletesOnlyThoseFiles) {
    KXInspectionSnapViewController* screen = open();
    const QStringList paths = deliverSingleView(QStringLiteral("cam-201"), 4);
    ASSERT_EQ(screen->photos().size(), 4);
    fill(screen);
    // The third snapshot's file is gone before the upload: that picture cannot be stored.
    ASSERT_TRUE(QFile::remove(paths.at(2)));

    QSignalSpy sent(screen, &KXInspectionSnapViewController::reportSent);
    QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
    screen->sendBtnPressed();
    ASSERT_TRUE(sent.wait(20000));

    const auto reports = requests("AddPatrolReport");
    ASSERT_EQ(reports.size(), 1u);
    const auto& p = reports.front().params;
    EXPECT_EQ(p.at("shopID"), "11");
    EXPECT_EQ(p.at("title").rfind(std::string(kSnapStoreName) + "_", 0), 0u) << p.at("title");
    EXPECT_EQ(p.at("comment"), "货架缺货");
    EXPECT_EQ(p.at("deviceGuids"), "cam-201");
    EXPECT_EQ(p.at("patrolTypeIDs"), "311");
    EXPECT_EQ(p.at("handlerID"), "guid-104");
    EXPECT_EQ(p.at("templateID"), "31");
    EXPECT_EQ(count(p.at("images"), ','), 2) << p.at("images");
    EXPECT_EQ(count(p.at("images"), ';'), 0) << p.at("images");
    // No credentials header: the session cookie names the inspector.
    EXPECT_TRUE(reports.front().auth_user.empty());
    EXPECT_NE(reports.front().cookie.find("ASP.NET_SessionId="), std::string::npos);

    EXPECT_FALSE(QFileInfo::exists(paths.at(0)));
    EXPECT_FALSE(QFileInfo::exists(paths.at(1)));
    EXPECT_FALSE(QFileInfo::exists(paths.at(3)));
    ASSERT_FALSE(notices.isEmpty());
    const QString told = notices.last().at(0).toString();
    EXPECT_TRUE(told.startsWith(QStringLiteral("添加巡店报告成功"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("image_cam-201_2.jpg"))) << told.toStdString();

    // The report list shows it; the screen leaves half a second later.
    const auto stored = web->service().model().reports.back();
    EXPECT_EQ(stored.shop_id, "11");
    EXPECT_EQ(count(stored.images, ','), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav.topScreen() != screen; }, 5000));
}

TEST_F(SnapshotReport, NothingStoredIsRefusedAndNoReportGoesOut) {
    KXInspectionSnapViewController* screen = open();
    const QStringList paths = deliverSingleView(QStringLiteral("cam-201"), 2);
    fill(screen);
    for (const QString& path : paths) ASSERT_TRUE(QFile::remove(path));
    QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
    screen->sendBtnPressed();
    ASSERT_TRUE(notices.wait(20000));
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("图片上传失败，巡查报告未发送"));
    EXPECT_TRUE(requests("AddPatrolReport").empty());
    EXPECT_EQ(nav.topScreen(), screen);
    EXPECT_EQ(screen->photos().size(), 2);
}

// The service refuses the report (Code 0) or fails it (500): the screen says so and stays with
// its form, its pictures and their snapshot files, so that the user can send again.
TEST_F(SnapshotReport, ARefusedOrFailedReportKeepsTheFormAndTheFiles) {
    struct Case {
        const char* name;
        kx::sim::web_fault_t fault;
        QString told;
    };
    const Case cases[] = {
        {"refused",
         kx::test::soapResultFault("AddPatrolReport",
                                   "<Code>0</Code><Description>no</Description>"),
         QStringLiteral("添加巡店报告失败")},
        {"failed",
         {500, "Internal Server Error", "text/xml", "", false, 0, -1},
         QStringLiteral("请求失败：服务器出错（500）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXInspectionSnapViewController* screen = open();
        const QStringList paths = deliverSingleView(QStringLiteral("cam-201"), 2);
        fill(screen);
        const QString title = screen->titleText();
        const QString remark = screen->remarkText();
        web->service().set_fault("/service/clientex.asmx", c.fault);
        QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
        QSignalSpy sent(screen, &KXInspectionSnapViewController::reportSent);
        screen->sendBtnPressed();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 20000));
        web->service().clear_faults();
        EXPECT_EQ(notices.last().at(0).toString(), c.told);
        EXPECT_EQ(requests("AddPatrolReport").size(), 1u);
        QTest::qWait(50);
        EXPECT_EQ(sent.count(), 0);
        EXPECT_EQ(nav.topScreen(), screen);
        EXPECT_EQ(screen->photos().size(), 2);
        EXPECT_EQ(screen->titleText(), title);
        EXPECT_EQ(screen->remarkText(), remark);
        for (const QString& path : paths)
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        nav.popScreen(false);
        web->service().clear_requests();
    }
}

TEST_F(SnapshotReport, TheFourViewPageJoinsItsPicturesWithSemicolons) {
    KXInspectionSnapViewController* screen = open();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1765700000000);
    const QStringList cameras{QStringLiteral("cam-a"), QStringLiteral("cam-b"),
                              QStringLiteral("cam-c"), QStringLiteral("cam-d")};
    for (int i = 0; i < cameras.size(); ++i)
        deliver(kx::app::fourViewSnapshotFilePath(imagesFolder, cameras.at(i), i, at),
                cameras.at(i));
    fill(screen);
    QSignalSpy sent(screen, &KXInspectionSnapViewController::reportSent);
    screen->sendBtnPressed();
    ASSERT_TRUE(sent.wait(20000));
    const auto reports = requests("AddPatrolReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().params.at("deviceGuids"), "cam-a,cam-b,cam-c,cam-d");
    EXPECT_EQ(count(reports.front().params.at("images"), ';'), 3)
        << reports.front().params.at("images");
    EXPECT_EQ(count(reports.front().params.at("images"), ','), 0);
}

TEST_F(SnapshotReport, AFailedCheckUploadsNothing) {
    KXInspectionSnapViewController* screen = open();
    deliverSingleView(QStringLiteral("cam-201"), 1);
    fill(screen);
    services.defaults.setString(QLatin1String(kx::app::kSnapTitleKey), QStringLiteral("  \n "));
    QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
    screen->sendBtnPressed();
    screen->shareBtnPressed();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("请输入标题"));
    EXPECT_EQ(notices.at(1).at(0).toString(), QStringLiteral("请输入标题"));
    QCoreApplication::processEvents();
    EXPECT_EQ(uploads(), 0u);
}

// The share sheet's answer is told. A desktop has no messaging app: its sheet fails unless a
// test plays a phone, and the screen then says the share failed, never that it succeeded.
TEST_F(SnapshotReport, ShareResultsAreToldAndTheAddressIsHttps) {
    struct Case {
        const char* name;
        bool set;  // false: the desktop's own answer
        int code;
        QString text;
    };
    const Case cases[] = {
        {"desktop", false, platform::share::kShareFailed, QStringLiteral("分享失败")},
        {"shared", true, platform::share::kShareSucceeded, QStringLiteral("分享成功")},
        {"failed", true, platform::share::kShareFailed, QStringLiteral("分享失败")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = c.code;
        const QString& text = c.text;
        platform::ServiceLog::shared().clear();
        if (c.set)
            platform::share::setShareResult(code);
        else
            EXPECT_EQ(platform::share::shareResult(), code);
        KXInspectionSnapViewController* screen = open();
        deliverSingleView(QStringLiteral("cam-201"), 1);
        // An empty remark does not stop a share.
        QSignalSpy answered(screen, &KXInspectionSnapViewController::shareAnswered);
        QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
        screen->shareBtnPressed();
        ASSERT_TRUE(answered.wait(20000));
        EXPECT_EQ(answered.at(0).at(0).toInt(), code);
        ASSERT_FALSE(notices.isEmpty());
        EXPECT_EQ(notices.last().at(0).toString(), text);
        bool handlerSet = false;
        for (const auto& call : platform::ServiceLog::shared().calls(QStringLiteral("share"))) {
            if (call.call == QLatin1String("setMessagingHandler")) {
                handlerSet = true;
                EXPECT_TRUE(call.arguments.value("url").toString().startsWith("https://"))
                    << call.arguments.value("url").toString().toStdString();
            }
            if (call.call == QLatin1String("presentShareSheet")) {
                EXPECT_EQ(call.arguments.value("imageSize").toSize(), QSize(64, 48));
                EXPECT_EQ(call.arguments.value("targets").toStringList(),
                          (QStringList{"wxsession", "wxtimeline"}));
            }
        }
        EXPECT_TRUE(handlerSet);
        // A share makes no report and deletes no file.
        EXPECT_TRUE(requests("AddPatrolReport").empty());
        EXPECT_EQ(QDir(imagesFolder).entryList(QDir::Files).size(), 1);
        nav.popToRoot(false);
    }
}

TEST_F(SnapshotReport, EveryOpeningResetsTheTextsAndPreselectsTheFirstTemplate) {
    platform::setClock([] { return QDateTime(QDate(2026, 12, 14), QTime(10, 25), Qt::UTC); });
    platform::setDefaultTimeZone("Asia/Shanghai");
    const auto restore = qScopeGuard([] {
        platform::setClock({});
        platform::setDefaultTimeZone({});
    });
    KXInspectionSnapViewController* first = open();
    services.defaults.setString(QLatin1String(kx::app::kSnapCommentKey), QStringLiteral("旧备注"));
    services.defaults.setString(QLatin1String(kx::app::kSnapTitleKey), QStringLiteral("旧标题"));
    fill(first);  // ticks an item of the session's list
    nav.popToRoot(false);

    KXInspectionSnapViewController* second = open();
    EXPECT_EQ(second->titleText(), QString::fromUtf8(kSnapStoreName) + "_202612141825");
    EXPECT_TRUE(second->remarkText().isNull());
    ASSERT_TRUE(second->templateInfo());
    EXPECT_EQ(second->templateInfo()->templateId,
              services.session.templateList().first()->templateId);
    // The list was fetched again: no item of it carries the earlier tick.
    for (const auto& t : services.session.templateList())
        for (const auto& item : t->patrolTypes) EXPECT_FALSE(item->isSelected);
    EXPECT_EQ(second->typesFrame().tempInfo(), second->templateInfo());
}

// The service's address leads to an impostor on its host, whose certificate the system trusts
// and the app does not pin, as a network that answers for the service would. The pictures and
// the report, which the screen asks for under the system's trust, go to the service's host over
// pinned connections only: the impostor hears nothing (the session's cookie the least), and the
// screen says that the certificate was refused, for the report and for a share alike (which
// then shares nothing).
TEST_F(SnapshotReport, NeitherThePicturesNorTheReportReachAnImpostor) {
    kx::test::impostor_service_t impostor;
    KXInspectionSnapViewController* screen = open();
    deliverSingleView(QStringLiteral("cam-201"), 2);
    fill(screen);
    kx::test::leadServiceTo(*client, impostor.base());

    const QString refused = QString::fromUtf8(platform::kCertificateRefusedText);
    QSignalSpy notices(screen, &KXInspectionSnapViewController::noticeShown);
    screen->sendBtnPressed();
    ASSERT_TRUE(notices.wait(20000));
    EXPECT_EQ(notices.last().at(0).toString(), refused);
    const auto shares = platform::ServiceLog::shared().calls(QStringLiteral("share")).size();
    screen->shareBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.size() == 2; }, 20000));
    EXPECT_EQ(notices.last().at(0).toString(), refused);
    EXPECT_EQ(platform::ServiceLog::shared().calls(QStringLiteral("share")).size(), shares)
        << "something was shared";

    // The report itself, as the screen would send it.
    kx::app::KXPatrolReportRequest report;
    report.shopId = 11;
    report.title = QStringLiteral("南京路店_202612131200");
    bool failed = false;
    QObject owner;
    client->send(
        kx::app::addPatrolReportOperation(report), &owner,
        [](const kx::app::KXReplyDocument&) { ADD_FAILURE() << "the impostor answered"; },
        [&](const QString& description) {
            EXPECT_EQ(description, refused);
            failed = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, 15000));

    EXPECT_EQ(kx::test::withSessionCookie(impostor.service().requests()), 0u)
        << "the impostor got the session cookie";
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(requests("AddPatrolReport").empty());
}
