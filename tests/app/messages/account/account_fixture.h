#pragma once
// The account screens against the simulated web service over pinned HTTPS: the test's own
// HTTP client (its cookie store carries the session cookie of the sign-in to the JSON post and
// the web views), a session signed in as "zhangsan@kxdemo", the user defaults in a folder of
// the test, and the app context over them. Overlays stay up for the whole test.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/app_context.h"
#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/web_service_client.h"
#include "messages/account_timing.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/progress_overlay.h"
#include "platform/user_defaults.h"

namespace kx::test {

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedTiming_ = kx::app::accountTiming();
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(60000);
        sim::web_config_t config;
        web_ = std::make_unique<pinned_service_t>(nullptr, "127.0.0.1", config);
        kx::app::KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<kx::app::KXWebServiceClient>(transport_, settings);
        defaults_ = std::make_unique<platform::UserDefaults>(dir_.filePath("defaults.plist"));
        session_ = std::make_unique<kx::app::KXAppManager>(dir_.filePath("Documents"));
        images_ = std::make_unique<platform::ImageLoader>(http_, dir_.filePath("caches"));
        context_ = std::make_unique<kx::app::KXAppContext>(*session_, *client_, chat_, devices_,
                                                           *images_, *defaults_, http_);
    }

    void TearDown() override {
        kx::app::accountTiming() = savedTiming_;
        platform::overlayTiming() = savedOverlay_;
    }

    // Signs in through the service so that the test's client holds the session cookie.
    void signIn(const QString& name = QStringLiteral("zhangsan@kxdemo"),
                const QString& pass = QStringLiteral("pass1234")) {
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
    }

    size_t requests(const std::string& path) { return web_->service().count(path); }

    std::vector<sim::web_request_t> requestsTo(const std::string& path) {
        std::vector<sim::web_request_t> out;
        for (auto& r : web_->service().requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    QTemporaryDir dir_;
    std::unique_ptr<pinned_service_t> web_;
    platform::HttpClient http_;  // the test's own client: its cookie store is the test's
    kx::app::KXHttpWebTransport transport_{http_};
    std::unique_ptr<kx::app::KXWebServiceClient> client_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<kx::app::KXAppManager> session_;
    kx::app::ImService chat_;
    kx::app::KXDeviceGateway devices_;
    std::unique_ptr<platform::ImageLoader> images_;
    std::unique_ptr<kx::app::KXAppContext> context_;
    kx::app::KXAccountTiming savedTiming_;
    platform::OverlayTiming savedOverlay_;
};

}  // namespace kx::test
