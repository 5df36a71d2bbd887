// The simulated camera as a program: listens on loopback, prints its port, runs until killed.
//   kx_camera_sim [--port N] [--host 127.0.0.1|::1] [--salt S] [--serial SN] [--secret TEXT]
//                 [--ver TEXT|none] [--version 1|2] [--no-login] [--no-check]
//                 [--heartbeat answer|status1|none|late:MS|after-next] [--clip FILE.h264] [--fps N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/camera_sim.h"
#include "sim/program.h"

namespace {
// Goes to stderr, as the error text in main does, so a program reading stdout for the port line
// does not meet it.
void usage() {
    std::fprintf(stderr,
                 "usage: kx_camera_sim [--port N] [--host ADDR] [--salt S] [--serial SN] "
                 "[--secret TEXT] [--ver TEXT|none] [--version 1|2] [--no-login] [--no-check] "
                 "[--heartbeat answer|status1|none|late:MS|after-next] [--clip FILE] [--fps N]\n");
}
}  // namespace

int main(int argc, char** argv) {
    kx::sim::camera_config_t cfg;
    // Options are taken left to right, so a repeated one overwrites the earlier value. What is not
    // given keeps the default of camera_config_t.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the word after the current option and moves i onto it. As i is captured by
        // reference, the loop then steps past the value instead of reading it as an option. With
        // no word left it prints the usage and exits with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port")
            cfg.port = static_cast<uint16_t>(std::stoi(value()));
        else if (a == "--host")
            cfg.host = value();
        else if (a == "--salt")
            cfg.salt = value();
        else if (a == "--serial")
            cfg.serial = value();
        else if (a == "--secret")
            cfg.secret = value();
        else if (a == "--ver") {
            // The word "none" leaves cfg.ver without a value, which differs from an empty text.
            std::string v = value();
            cfg.ver = v == "none" ? std::nullopt : std::optional<std::string>(v);
        } else if (a == "--version")
            cfg.version = std::stoi(value());
        else if (a == "--no-login")
            cfg.require_login = false;
        else if (a == "--no-check")
            cfg.check_login = false;
        else if (a == "--heartbeat") {
            std::string h = value();
            if (h == "answer")
                cfg.heartbeat = kx::sim::heartbeat_reply_t::status0;
            else if (h == "status1")
                cfg.heartbeat = kx::sim::heartbeat_reply_t::status1;
            else if (h == "none")
                cfg.heartbeat = kx::sim::heartbeat_reply_t::none;
            else if (h == "after-next")
                cfg.heartbeat = kx::sim::heartbeat_reply_t::after_next;
            else if (h.rfind("late:", 0) == 0) {
                // rfind with position 0 tests for a prefix only. For "late:250", substr(5) drops
                // the five characters of "late:" and leaves "250", a delay of 250 ms.
                cfg.heartbeat = kx::sim::heartbeat_reply_t::late;
                cfg.heartbeat_delay = std::chrono::milliseconds(std::stoi(h.substr(5)));
            } else {
                usage();
                return 2;
            }
        } else if (a == "--clip")
            cfg.video.clip_path = value();
        else if (a == "--fps")
            cfg.video.push_fps = std::stoi(value());
        else {
            usage();
            return 2;
        }
    }

    kx::sim::stop_signals_t signals;  // before the I/O thread starts

    // Exit codes: 2 for a bad command line, 1 for an exception out of the camera, 0 after a stop
    // signal.
    try {
        kx::sim::camera_sim_t camera(cfg);
        std::printf("kx_camera_sim listening on %s port %u\n", camera.host().c_str(),
                    camera.port());
        // Stdout into a pipe is buffered in blocks, so without the flush a parent process waiting
        // for the port would see nothing while the camera runs.
        std::fflush(stdout);
        signals.wait();
        camera.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_camera_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
