#pragma once
// The patrol screens and services against the simulated web service with its inspection side
// over HTTPS: its test CA is pinned and nothing else trusts it, so the task requests and
// pictures the screens ask for under the system's trust reach it only because they go to the
// service's host over pinned connections; the test's own
// HTTP client (its cookie store carries the session cookie), a session signed in through the
// service with its user record set as the sign-in would, the user defaults in a folder of the test
// and the app context over them. Overlays stay up for the whole test.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/app_context.h"
#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/group_node.h"
#include "core/im_service.h"
#include "core/ui/patrol_image_list_view.h"
#include "core/web_service_client.h"
#include "inspection/patrol_list_model.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/progress_overlay.h"
#include "platform/user_defaults.h"
#include "sim/inspection_model.h"
#include "sim/web_service.h"

namespace kx::test {

class PatrolFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(60000);
        sim::web_config_t config;
        config.model = sim::inspection_web_model();
        prepareModel(*config.model);
        service_ = std::make_unique<pinned_service_t>(nullptr, "127.0.0.1", config);
        web_ = &service_->service();
        kx::app::KXWebServiceSettings settings;
        settings.baseAddress = service_->base();
        client_ = std::make_unique<kx::app::KXWebServiceClient>(transport_, settings);
        defaults_ = std::make_unique<platform::UserDefaults>(dir_.filePath("defaults.plist"));
        session_ = std::make_unique<kx::app::KXAppManager>(dir_.filePath("Documents"));
        images_ = std::make_unique<platform::ImageLoader>(http_, dir_.filePath("caches"));
        context_ = std::make_unique<kx::app::KXAppContext>(*session_, *client_, chat_, devices_,
                                                           *images_, *defaults_, http_);
        // The people and stores the sign-in would have loaded.
        QList<std::shared_ptr<kx::app::KXUserInfo>> contacts;
        for (const auto& [id, nick] :
             {std::pair{"101", "张三"}, std::pair{"102", "李四"}, std::pair{"103", "王五"},
              std::pair{"104", "赵六"}, std::pair{"105", "孙七"}}) {
            auto user = std::make_shared<kx::app::KXUserInfo>();
            user->guid = QStringLiteral("guid-") + QLatin1String(id);
            user->nickName = QString::fromUtf8(nick);
            contacts.append(user);
        }
        session_->setContactsList(contacts);
        auto root = std::make_shared<kx::app::KXGroupNode>();
        for (const auto& [id, name] : {std::pair{11, "南京路店"}, std::pair{12, "淮海路店"}}) {
            auto store = std::make_shared<kx::app::KXGroupNode>();
            store->groupId = id;
            store->groupName = QString::fromUtf8(name);
            root->groupArray.append(store);
        }
        session_->setGroupNode(root);
    }

    // What a case adds to the service's model before it starts.
    virtual void prepareModel(sim::web_model_t&) {}

    void TearDown() override {
        web_->clear_faults();
        platform::overlayTiming() = savedOverlay_;
    }

    // Signs in through the service (the test's client keeps the session cookie) as the user
    // `id` of the model.
    void signIn(const QString& name, const QString& pass, const QString& id) {
        kx::app::KXWebOperation op;
        op.name = QStringLiteral("AuthenticateV2");
        op.parameters = {{QStringLiteral("name"), name}, {QStringLiteral("pass"), pass}};
        bool done = false;
        QObject owner;
        client_->send(
            op, &owner, [&](const kx::app::KXReplyDocument&) { done = true; },
            [&](const QString& e) {
                ADD_FAILURE() << e.toStdString();
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        session_->setCredentials(name, pass);
        auto me = std::make_shared<kx::app::KXUserInfo>();
        me->guid = QStringLiteral("guid-") + id;
        me->userId = id;
        for (const auto& c : session_->contactsList())
            if (c->guid == me->guid) me->nickName = c->nickName;
        session_->setUserInfo(me);
    }

    std::vector<sim::web_request_t> soapRequests(const std::string& operation) {
        std::vector<sim::web_request_t> out;
        for (auto& r : web_->requests())
            if (r.operation == operation) out.push_back(r);
        return out;
    }

    size_t uploads() { return web_->count("/Inspect.aspx"); }

    // The report or task `id` as the list of `kind` over the model's days reads it, through the
    // app's own mapping.
    std::shared_ptr<kx::app::KXPatrolReport> load(kx::app::KXPatrolKind kind, const QString& id) {
        using kx::app::KXPatrolListModel;
        KXPatrolListModel list(kind, *context_,
                               &kx::app::KXPatrolImageListView::sizeOfViewWithImageCount);
        list.setRange(QDateTime(QDate(2026, 2, 25), QTime(0, 0)),
                      QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
        QSignalSpy pages(&list, &KXPatrolListModel::pageLoaded);
        list.reload(kx::app::KXRangeForm::wholeDays);
        if (!QTest::qWaitFor([&] { return pages.count() == 1; }, 10000)) return nullptr;
        for (int row = 0; row < list.rowCount(); ++row)
            if (list.reportAt(row)->guid == id) return list.reportAt(row);
        return nullptr;
    }

    const sim::web_report_t* modelReport(const std::string& id) {
        model_ = web_->model();
        for (const auto& r : model_.reports)
            if (r.id == id) return &r;
        return nullptr;
    }

    QTemporaryDir dir_;
    std::unique_ptr<pinned_service_t> service_;
    sim::web_service_t* web_ = nullptr;
    platform::HttpClient http_;  // the test's own client: its cookie store is the test's
    kx::app::KXHttpWebTransport transport_{http_};
    std::unique_ptr<kx::app::KXWebServiceClient> client_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<kx::app::KXAppManager> session_;
    kx::app::ImService chat_;
    kx::app::KXDeviceGateway devices_;
    std::unique_ptr<platform::ImageLoader> images_;
    std::unique_ptr<kx::app::KXAppContext> context_;
    platform::OverlayTiming savedOverlay_;
    sim::web_model_t model_;
};

}  // namespace kx::test
