#pragma once
// What the live player's tests share: simulated cameras with a main and a sub stream, the camera
// record the player is given, a sink that keeps the pictures handed to it, and waits on the
// player's signals with a bound.
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device_gateway.h"
#include "core/device_info.h"
#include "sim/camera_sim.h"
#include "video/live_player.h"

namespace kx::app::testing {

inline constexpr int kBound = 20000;  // ms any awaited condition has to come true in

inline kx::sim::camera_config_t twoStreamCamera(const std::string& serial) {
    kx::sim::camera_config_t cfg;
    cfg.serial = serial;
    cfg.secret = "guest";
    kx::sim::use_main_and_sub_streams(cfg, 50, 25);
    return cfg;
}

inline std::shared_ptr<KXDeviceInfo> recordOf(const kx::sim::camera_sim_t& cam,
                                              const QString& name = QStringLiteral("Door")) {
    auto device = std::make_shared<KXDeviceInfo>();
    device->sn = QString::fromStdString(cam.config().serial);
    device->name = name;
    device->uri = QStringLiteral("tcp://127.0.0.1:%1").arg(cam.port());
    device->channelIndex = QStringLiteral("0");
    device->isOnline = true;
    return device;
}

// Keeps a copy of every picture handed over (or only counts them), and can hold the player's
// display thread inside the call until released.
class RecordingSink : public KXVideoSink {
public:
    bool displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) override {
        std::unique_lock guard(lock_);
        held_.wait(guard, [&] { return !hold_; });
        last_.assign(data, data + length);
        width_ = width;
        height_ = height;
        ++count_;
        return true;
    }
    void clearFrame() override { ++clears_; }

    int count() const {
        std::lock_guard guard(lock_);
        return count_;
    }
    int clears() const { return clears_; }
    std::vector<uint8_t> last(int* width, int* height) const {
        std::lock_guard guard(lock_);
        *width = width_;
        *height = height_;
        return last_;
    }
    void hold(bool on) {
        {
            std::lock_guard guard(lock_);
            hold_ = on;
        }
        held_.notify_all();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable held_;
    bool hold_ = false;
    std::vector<uint8_t> last_;
    int width_ = 0, height_ = 0, count_ = 0;
    std::atomic<int> clears_{0};
};

// The player's signals, recorded in order.
struct PlayerEvents {
    explicit PlayerEvents(KXLivePlayer& player)
        : started(&player, &KXLivePlayer::startFinished),
          stopped(&player, &KXLivePlayer::stopFinished),
          connect(&player, &KXLivePlayer::connectStateChanged),
          alarm(&player, &KXLivePlayer::alarmState),
          update(&player, &KXLivePlayer::updateInfo) {}
    bool waitStarted(int n = 1) {
        return QTest::qWaitFor([&] { return started.count() >= n; }, kBound);
    }
    bool waitStopped(int n = 1) {
        return QTest::qWaitFor([&] { return stopped.count() >= n; }, kBound);
    }
    // A look for a stop's end while nothing but a fault can bring one.
    bool waitStoppedWithin(int ms) {
        return QTest::qWaitFor([&] { return stopped.count() >= 1; }, ms);
    }
    bool lastStartPlayed() const { return started.last().at(0).toBool(); }
    QString lastFailure() const { return started.last().at(1).toString(); }

    QSignalSpy started, stopped, connect, alarm, update;
};

}  // namespace kx::app::testing
