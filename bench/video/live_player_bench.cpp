// Live players on simulated cameras, drawing into live views on a real GL context (Mesa under
// Xvfb), beside the device side's decode-plus-convert of the same units in the same run: four
// players on four cameras' 360p sub streams, and one on a 720p main stream. The cameras run in
// a child process (forked before any thread starts), so this process's CPU time is the app's
// alone.
//
// Per iteration the players stream for a fixed window of wall time at the cameras' 25 fps. The
// CPU time of the players' display threads (waiting on the ring, decoding, packing, handing the
// newest picture to the view) is ours; the reference decodes and packs as many units of the same
// clip, cut in pieces as the cameras send them, on this thread. Counters:
//   ratio_to_reference   display threads' CPU over the reference's (the player's own cost)
//   ratio_with_receive   the process's CPU less the GUI's and the renderer's over the
//                        reference's (adds the device side's receiving, the frame callbacks and
//                        the queues)
//   ratio_to_paced_reference  display threads' CPU over the same decode-plus-convert done at
//                        the cameras' pace (25 fps, a thread and decoder per player)
//   decode_cores         display threads' CPU per second of wall time (cores decoding and
//                        converting)
//   draw_cores           the GUI thread's CPU per second (Qt's painting, texture uploads)
//   renderer_cores       Mesa's software rasterizer threads' CPU per second (the renderer's own
//                        cost, apart from the player's)
//   pictures             pictures decoded per second, all players together
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/codec_calls.h"
#include "api/picture_calls.h"
#include "bench_main.h"
#include "core/device_gateway.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "sim/camera_sim.h"
#include "sim/clip.h"
#include "test_app_services.h"
#include "video/live_player.h"
#include "video/ui/four_screen_view_controller.h"
#include "video/ui/opengl_view20.h"
#include "video/ui/play_video_view_controller.h"

namespace {

using namespace kx::app;

constexpr int kCameras = 4;
constexpr int kWindowMs = 4000;

kx::sim::camera_config_t cameraConfig(int index) {
    kx::sim::camera_config_t cfg;
    cfg.serial = "KXBENCH0000" + std::to_string(index + 1);
    cfg.secret = "guest";
    kx::sim::use_main_and_sub_streams(cfg, 100, 25);
    return cfg;
}

// The cameras' ports, written by the child process.
std::vector<int> g_ports;

// Serves the cameras until the parent goes (its end of the pipe closes).
[[noreturn]] void serveCameras(int portsOut, int parentGone) {
    std::vector<std::unique_ptr<kx::sim::camera_sim_t>> cams;
    std::string ports;
    for (int i = 0; i < kCameras; ++i) {
        cams.push_back(std::make_unique<kx::sim::camera_sim_t>(cameraConfig(i)));
        ports += std::to_string(cams.back()->port()) + "\n";
    }
    (void)!write(portsOut, ports.data(), ports.size());
    close(portsOut);
    char byte;
    while (read(parentGone, &byte, 1) > 0) {
    }
    _exit(0);
}

// Nanoseconds of CPU of this process's threads: all, the main (GUI) thread, and those named
// `name`.
struct ThreadTimes {
    double all = 0, gui = 0, named = 0, renderer = 0;
};
ThreadTimes threadTimes(const std::string& name) {
    ThreadTimes t;
    const std::string self = std::to_string(getpid());
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return t;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        double ns = 0;
        std::ifstream(base + "/schedstat") >> ns;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        t.all += ns;
        if (e->d_name == self) t.gui += ns;
        if (comm == name) t.named += ns;
        if (comm.rfind("llvmpipe", 0) == 0) t.renderer += ns;  // Mesa's software rasterizer
    }
    closedir(dir);
    return t;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The units a camera sends of a clip: whole frames, key frames cut in 8 KiB pieces, each with
// the 16-byte frame head in front.
std::vector<std::string> cameraUnits(const kx::sim::clip_params_t& params) {
    std::vector<std::string> units;
    for (const auto& frame : kx::sim::clip_for(params)) {
        const size_t piece = frame.key ? 8192 : frame.bytes.size();
        for (size_t at = 0; at < frame.bytes.size(); at += piece) {
            std::string unit(16, '\0');
            unit[2] = 1;                  // info word: live video
            unit[6] = frame.key ? 1 : 0;  // frame type
            unit.append(frame.bytes, at, piece);
            units.push_back(std::move(unit));
        }
    }
    return units;
}

// The device side's decode-plus-convert of `pictures` pictures of the clip, on this thread.
class Reference {
public:
    explicit Reference(const kx::sim::clip_params_t& params) : units_(cameraUnits(params)) {
        codec_video_open(1, &decoder_);
    }
    ~Reference() {
        if (decoder_) codec_video_close(decoder_);
    }
    bool ok() const { return decoder_ != nullptr; }
    // `pictures` pictures back to back, or one every `pace` (as a camera's frames come).
    double run(quint64 pictures, std::chrono::microseconds pace = {}) {
        const double c0 = threadCpuSeconds();
        quint64 made = 0;
        auto due = std::chrono::steady_clock::now();
        while (made < pictures) {
            if (pace.count() > 0) {
                due += pace;
                std::this_thread::sleep_until(due);
            }
            const std::string& unit = units_[next_++ % units_.size()];
            void* picture = nullptr;
            if (codec_video_decode_frame(decoder_, unit.data(), int(unit.size()), &picture) != 0)
                continue;
            YUV_PICTURE p;
            yuv_get_picture(picture, &p);
            const int w = int(p.width), h = int(p.height), cw = w / 2, ch = h / 2;
            packed_.resize(size_t(w) * h * 3 / 2);
            uint8_t* dst = packed_.data();
            for (int r = 0; r < h; ++r) memcpy(dst + r * w, p.y + r * p.y_stride, size_t(w));
            for (int r = 0; r < ch; ++r) {
                memcpy(dst + w * h + r * cw, p.u + r * p.u_stride, size_t(cw));
                memcpy(dst + w * h * 5 / 4 + r * cw, p.v + r * p.v_stride, size_t(cw));
            }
            benchmark::DoNotOptimize(packed_.data());
            yuv_release(picture);
            ++made;
        }
        return threadCpuSeconds() - c0;
    }

private:
    std::vector<std::string> units_;
    size_t next_ = 0;
    void* decoder_ = nullptr;
    std::vector<uint8_t> packed_;
};

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        waitMs(10);
    }
    return true;
}

// players: how many (each on its own camera); streamType 2 (360p) or 1 (720p); views 1: the
// players draw into live views, 0: they decode and pack but hand nothing on (what handing the
// picture to the view costs is the difference).
void BM_LivePlayers_vs_DecodeConvert(benchmark::State& state) {
    const int players = int(state.range(0));
    const int streamType = int(state.range(1));
    const bool drawing = state.range(2) != 0;
    const kx::sim::clip_params_t params = *cameraConfig(0).stream_video.at(streamType).clip;
    Reference reference(params);
    if (!reference.ok() || int(g_ports.size()) < players)
        return state.SkipWithError("no decoder or no cameras");

    KXDeviceGateway gateway;
    gateway.start();
    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    std::vector<KXOpenGLView20*> views;
    std::vector<std::unique_ptr<KXLivePlayer>> list;
    for (int i = 0; i < players; ++i) {
        auto* view = new KXOpenGLView20(&window);
        grid->addWidget(view, i / 2, i % 2);
        views.push_back(view);
    }
    window.resize(players > 1 ? 640 : 640, players > 1 ? 360 : 360);
    window.show();
    if (!waitFor([&] { return views[0]->isReady(); }, 10000))
        return state.SkipWithError("no GL context (run under scripts/with-xvfb)");
    for (int i = 0; i < players; ++i) {
        auto device = std::make_shared<KXDeviceInfo>();
        device->sn = QString::fromStdString(cameraConfig(i).serial);
        device->uri = QStringLiteral("tcp://127.0.0.1:%1").arg(g_ports[size_t(i)]);
        device->channelIndex = QStringLiteral("0");
        device->isOnline = true;
        auto player = std::make_unique<KXLivePlayer>(gateway);
        player->setTargetDevice(device);
        player->setCodeStream(streamType);
        if (drawing) player->setVideoSink(views[size_t(i)]);
        list.push_back(std::move(player));
    }

    double ours = 0, withReceive = 0, ref = 0, wall = 0, gui = 0, renderer = 0, pacedRef = 0;
    quint64 pictures = 0;
    for (auto _ : state) {
        for (auto& p : list) p->startVideoPlay();
        const bool flowing = waitFor(
            [&] {
                for (auto& p : list)
                    if ((drawing ? p->stats().displayed : p->stats().decoded) < 5) return false;
                return true;
            },
            20000);
        if (!flowing) return state.SkipWithError("the players showed no pictures");
        quint64 decoded0 = 0;
        for (auto& p : list) decoded0 += p->stats().decoded;
        const ThreadTimes t0 = threadTimes("不死线程");
        QElapsedTimer clock;
        clock.start();
        waitMs(kWindowMs);
        const ThreadTimes t1 = threadTimes("不死线程");
        const double seconds = double(clock.nsecsElapsed()) * 1e-9;
        quint64 decoded1 = 0;
        for (auto& p : list) decoded1 += p->stats().decoded;
        for (auto& p : list) p->stopVideoPlay();
        const quint64 n = decoded1 - decoded0;
        const double refSeconds = reference.run(n);
        // The same work at the cameras' pace, one thread and decoder per player: what decoding
        // in real time costs by itself (caches and clocks gone cold between frames).
        std::vector<std::thread> paced;
        std::vector<double> pacedSeconds(static_cast<size_t>(players), 0.0);
        for (int i = 0; i < players; ++i)
            paced.emplace_back([&, i] {
                Reference own(params);
                pacedSeconds[size_t(i)] =
                    own.run(n / quint64(players), std::chrono::milliseconds(40));
            });
        for (auto& t : paced) t.join();
        for (double p : pacedSeconds) pacedRef += p;
        const double display = (t1.named - t0.named) * 1e-9;
        ours += display;
        withReceive += ((t1.all - t0.all) - (t1.gui - t0.gui) - (t1.renderer - t0.renderer)) * 1e-9;
        renderer += (t1.renderer - t0.renderer) * 1e-9;
        gui += (t1.gui - t0.gui) * 1e-9;
        ref += refSeconds;
        wall += seconds;
        pictures += n;
        state.SetIterationTime(display);
        waitFor(
            [&] {
                for (auto& p : list)
                    if (p->hasDisplayThread()) return false;
                return true;
            },
            20000);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["ratio_to_reference"] = ratio(ours, ref);
    state.counters["ratio_with_receive"] = ratio(withReceive, ref);
    state.counters["ratio_to_paced_reference"] = ratio(ours, pacedRef);
    state.counters["decode_cores"] = ratio(ours, wall);
    state.counters["reference_cores"] = ratio(ref, wall);
    state.counters["draw_cores"] = ratio(gui, wall);
    state.counters["renderer_cores"] = ratio(renderer, wall);
    state.counters["pictures"] = ratio(double(pictures), wall);
    list.clear();
    QCoreApplication::processEvents();
}

BENCHMARK(BM_LivePlayers_vs_DecodeConvert)
    ->Args({4, 2, 1})
    ->Args({4, 2, 0})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole four-view page: four panes on the four cameras' sub streams, drawn, in a phone
// window, beside the reference's decode-plus-convert of as many pictures. Counters:
//   ratio_to_reference    the panes' display threads' CPU over the reference's
//   page_cores            the display threads' and the GUI thread's CPU per second of wall time
//                         (what the page costs; the renderer's own threads apart)
//   presents_per_picture  frames the views presented per picture the players handed them (a
//                         picture drawn twice would make it exceed 1)
void BM_FourViewPage_vs_DecodeConvert(benchmark::State& state) {
    const kx::sim::clip_params_t params = *cameraConfig(0).stream_video.at(2).clip;
    Reference reference(params);
    if (!reference.ok() || int(g_ports.size()) < kCameras)
        return state.SkipWithError("no decoder or no cameras");
    QTemporaryDir folder;
    kx::test::TestAppServices services(folder.path());
    services.devices.start();
    auto store = std::make_shared<KXGroupNode>();
    store->groupName = QStringLiteral("bench");
    for (int i = 0; i < kCameras; ++i) {
        auto device = std::make_shared<KXDeviceInfo>();
        device->sn = QString::fromStdString(cameraConfig(i).serial);
        device->name = QStringLiteral("camera %1").arg(i + 1);
        device->uri = QStringLiteral("tcp://127.0.0.1:%1").arg(g_ports[size_t(i)]);
        device->channelIndex = QStringLiteral("0");
        device->isOnline = true;
        store->storeDevicesArray << device;
    }
    auto user = std::make_shared<KXUserInfo>();
    platform::PhoneWindow window;
    auto* home = new platform::Screen;
    auto* nav = new platform::NavigationController(home);
    window.setRootScreen(nav);
    window.show();
    auto* page = new KXFourScreenViewController(services.context);
    page->setProperty("group", QVariant::fromValue(store));
    page->setProperty("devicesUserInfo", QVariant::fromValue(user));
    nav->pushScreen(page, false);
    const auto pane = [&](int i) { return page->playVideoController(i + 1); };
    const auto views = [&] {
        quint64 presents = 0, displayed = 0, decoded = 0;
        for (int i = 0; i < kCameras; ++i) {
            presents += pane(i)->glView()->presentCount();
            displayed += pane(i)->player().stats().displayed;
            decoded += pane(i)->player().stats().decoded;
        }
        return std::array<quint64, 3>{presents, displayed, decoded};
    };

    double ours = 0, ref = 0, wall = 0, gui = 0;
    quint64 presents = 0, handed = 0;
    for (auto _ : state) {
        page->startAllVideoPlay();
        const bool flowing = waitFor(
            [&] {
                for (int i = 0; i < kCameras; ++i)
                    if (pane(i)->player().stats().displayed < 5) return false;
                return true;
            },
            20000);
        if (!flowing) {
            page->stopAllVideoPlay();
            return state.SkipWithError("the panes showed no pictures (run under with-xvfb)");
        }
        const auto v0 = views();
        const ThreadTimes t0 = threadTimes("不死线程");
        QElapsedTimer clock;
        clock.start();
        waitMs(kWindowMs);
        const ThreadTimes t1 = threadTimes("不死线程");
        const auto v1 = views();
        const double seconds = double(clock.nsecsElapsed()) * 1e-9;
        page->stopAllVideoPlay();
        const double refSeconds = reference.run(v1[2] - v0[2]);
        const double display = (t1.named - t0.named) * 1e-9;
        ours += display;
        gui += (t1.gui - t0.gui) * 1e-9;
        ref += refSeconds;
        wall += seconds;
        presents += v1[0] - v0[0];
        handed += v1[1] - v0[1];
        state.SetIterationTime(display);
        waitFor(
            [&] {
                for (int i = 0; i < kCameras; ++i)
                    if (pane(i)->player().hasDisplayThread()) return false;
                return true;
            },
            20000);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    state.counters["ratio_to_reference"] = ratio(ours, ref);
    state.counters["page_cores"] = ratio(ours + gui, wall);
    state.counters["reference_cores"] = ratio(ref, wall);
    state.counters["presents_per_picture"] = ratio(double(presents), double(handed));
    nav->popScreen(false);
    QCoreApplication::processEvents();
}

BENCHMARK(BM_FourViewPage_vs_DecodeConvert)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The clips are encoded once, here, before the cameras' process is forked from this one.
    for (int type : {1, 2}) (void)kx::sim::clip_for(*cameraConfig(0).stream_video.at(type).clip);
    int portsPipe[2], lifePipe[2];
    if (pipe(portsPipe) != 0 || pipe(lifePipe) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(portsPipe[0]);
        close(lifePipe[1]);
        serveCameras(portsPipe[1], lifePipe[0]);
    }
    close(portsPipe[1]);
    close(lifePipe[0]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(portsPipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(portsPipe[0]);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        g_ports.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }

    QApplication app(argc, argv);
    const int rc = kx::bench::run_benchmarks(argc, argv, {});
    close(lifePipe[1]);  // the cameras' process ends
    waitpid(child, nullptr, 0);
    return rc;
}
