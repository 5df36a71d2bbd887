#pragma once
// The message screens against the simulated web service over pinned HTTPS: the built-in model
// with the message sample at a fixed "now", a session signed in as "zhangsan@kxdemo", the user
// defaults in a folder of the test, the storyboard with the message scenes and a stand-in store
// picker, and a phone window with a navigation stack. Overlays stay up for the whole test.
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
#include "core/ui/core_scenes.h"
#include "core/web_service_client.h"
#include "messages/ui/messages_scenes.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/user_defaults.h"
#include "sim/message_sample.h"

namespace kx::test {

inline constexpr const char* kNoticesNow = "2026-03-02T09:30:00.000";

// The store list as a picker, as the messages folder sees it: two properties.
class StorePickerStandIn : public platform::Screen {
    Q_OBJECT
    Q_PROPERTY(qulonglong pushType MEMBER pushType)
    Q_PROPERTY(kx::app::KXStorePickedBlock filtrateSuccessBlock READ block WRITE setBlock)
public:
    kx::app::KXStorePickedBlock block() const { return filtrateSuccessBlock; }
    void setBlock(kx::app::KXStorePickedBlock b) { filtrateSuccessBlock = std::move(b); }
    qulonglong pushType = 0;
    kx::app::KXStorePickedBlock filtrateSuccessBlock;
};

class NoticesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedOverlay_ = platform::overlayTiming();
        platform::overlayTiming().mark = std::chrono::milliseconds(60000);
        sim::web_config_t config;
        config.model = sim::default_web_model();
        sim::add_message_sample(*config.model, kNoticesNow);
        config.model->now = kNoticesNow;
        prepareModel(*config.model);
        web_ = std::make_unique<pinned_service_t>(nullptr, "127.0.0.1", config);
        kx::app::KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<kx::app::KXWebServiceClient>(transport_, settings);
        defaults_ = std::make_unique<platform::UserDefaults>(dir_.filePath("defaults.plist"));
        session_ = std::make_unique<kx::app::KXAppManager>(dir_.filePath("Documents"));
        session_->setCredentials(QStringLiteral("zhangsan@kxdemo"), QStringLiteral("pass1234"));
        images_ = std::make_unique<platform::ImageLoader>(http_, dir_.filePath("caches"));
        context_ = std::make_unique<kx::app::KXAppContext>(*session_, *client_, chat_, devices_,
                                                           *images_, *defaults_, http_);
        board_ = std::make_unique<platform::Storyboard>(QStringLiteral("Main"));
        kx::app::registerNoticeScenes(*board_, *context_);
        board_->addScene(kx::app::kStoresListScene,
                         [] { return std::make_unique<StorePickerStandIn>(); });
    }

    // What a case adds to the service's model before it starts.
    virtual void prepareModel(sim::web_model_t&) {}

    void TearDown() override {
        window_.reset();
        platform::overlayTiming() = savedOverlay_;
    }

    // Makes the scene's screen and shows it as the root of a navigation stack in a window.
    template <class T>
    T* show(const QString& scene, const std::function<void(T*)>& before = {}) {
        auto made = board_->instantiate(scene);
        T* screen = qobject_cast<T*>(made.get());
        EXPECT_NE(screen, nullptr);
        made.release();
        if (before) before(screen);
        nav_ = new platform::NavigationController(screen);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
        return screen;
    }

    std::vector<sim::web_request_t> soap(const std::string& operation) {
        std::vector<sim::web_request_t> out;
        for (auto& r : web_->service().requests())
            if (r.operation == operation) out.push_back(r);
        return out;
    }

    QString overlayText(QWidget* host) {
        auto* overlay = platform::ProgressOverlay::current(host);
        return overlay ? overlay->text() : QString();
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
    std::unique_ptr<platform::Storyboard> board_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    platform::OverlayTiming savedOverlay_;
};

}  // namespace kx::test
