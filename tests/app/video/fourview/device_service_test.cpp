// Binding and renaming cameras against the simulated web service over pinned HTTPS: a bound
// camera joins the store it was bound to (and so its next group list), a serial number cannot be
// bound twice, a rename reaches the service, and the service's scripted answers (a negative bind
// code, "True") are refusals that change nothing.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_manager.h"
#include "core/web_service_client.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "video/bind_device.h"

using namespace kx::app;

namespace {

class DeviceServiceTest : public ::testing::Test {
protected:
    void start(std::optional<long long> bindResult = std::nullopt,
               std::optional<std::string> renameResult = std::nullopt) {
        kx::sim::web_config_t config;
        config.model = kx::sim::default_web_model();
        config.model->bind_device_result = bindResult;
        config.model->rename_device_result = renameResult;
        web_ = std::make_unique<kx::test::pinned_service_t>(nullptr, "127.0.0.1", config);
        KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<KXWebServiceClient>(transport_, settings);
        session_ = std::make_unique<KXAppManager>(documents_.path());
        session_->setCredentials("zhangsan@kxdemo", "pass1234");
    }

    // The service's camera of that name (what its next group and device lists carry).
    std::optional<kx::sim::web_camera_t> serviceCamera(const std::string& name) const {
        for (const auto& camera : web_->service().model().cameras)
            if (camera.name == name) return camera;
        return std::nullopt;
    }

    QTemporaryDir documents_;
    std::unique_ptr<kx::test::pinned_service_t> web_;
    platform::HttpClient http_;
    KXHttpWebTransport transport_{http_};
    std::unique_ptr<KXWebServiceClient> client_;
    std::unique_ptr<KXAppManager> session_;
};

}  // namespace

TEST_F(DeviceServiceTest, ABoundCameraJoinsItsStoreAndARenameShowsInTheNextTree) {
    start();
    KXBindDeviceRequest bind(*client_);
    QSignalSpy bound(&bind, &KXBindDeviceRequest::bound);
    bind.send("KXNEW00000001", "key-1", "  新摄像机 ", 12, session_->credentials());
    ASSERT_TRUE(bound.wait(10000));
    const qint64 id = bound.at(0).at(0).toLongLong();
    EXPECT_GT(id, 0);
    const auto camera = serviceCamera("新摄像机");
    ASSERT_TRUE(camera) << "the name arrives trimmed";
    EXPECT_EQ(camera->id, id);
    EXPECT_EQ(camera->store_id, "12");
    EXPECT_EQ(camera->serial, "KXNEW00000001");

    // The same serial number again is refused.
    QSignalSpy refused(&bind, &KXBindDeviceRequest::refused);
    bind.send("KXNEW00000001", "key-1", "again", 12, session_->credentials());
    ASSERT_TRUE(refused.wait(10000));

    KXRenameDeviceRequest rename(*client_);
    QSignalSpy renamed(&rename, &KXRenameDeviceRequest::renamed);
    rename.send(id, "仓库 & 后门", session_->credentials());
    ASSERT_TRUE(renamed.wait(10000));
    EXPECT_TRUE(serviceCamera("仓库 & 后门"));
}

TEST_F(DeviceServiceTest, ScriptedRefusalsChangeNothing) {
    start(-3, "True");
    const auto cameras = web_->service().model().cameras.size();
    KXBindDeviceRequest bind(*client_);
    QSignalSpy refused(&bind, &KXBindDeviceRequest::refused);
    bind.send("KXNEW00000002", "key-2", "被拒", 12, session_->credentials());
    ASSERT_TRUE(refused.wait(10000)) << "a negative code is no binding";
    EXPECT_EQ(web_->service().model().cameras.size(), cameras);

    KXRenameDeviceRequest rename(*client_);
    QSignalSpy renameRefused(&rename, &KXRenameDeviceRequest::refused);
    rename.send(201, "不改", session_->credentials());
    ASSERT_TRUE(renameRefused.wait(10000)) << "\"True\" is no rename";
    EXPECT_FALSE(serviceCamera("不改"));
}
