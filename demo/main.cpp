// The main job: drives a camera through the plain call interface only. By default it starts a
// simulated camera on loopback in this process; with --uri it talks to a real device.
//
// Steps: start-up, login, device description, live video (decoded, recorded, one snapshot),
// listening, camera movement, alarm areas, today's recordings with a second of playback, playback
// of the local recording, logout.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_calls.h"
#include "device_steps.h"
#include "embedded_camera.h"
#include "listen.h"
#include "live_view.h"
#include "local_replay.h"
#include "options.h"
#include "report.h"
#include "session.h"

namespace {

bool make_folder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "FAILED: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
}

int run(const demo::options_t& o) {
    if (!make_folder(o.out_dir)) return 1;
    std::unique_ptr<demo::embedded_camera_t> camera;
    std::string uri = o.uri, serial = o.serial;
    if (uri.empty()) {
        camera = std::make_unique<demo::embedded_camera_t>(o.sim_undecodable_video);
        uri = camera->uri();
        serial = camera->serial();
        std::printf("simulated camera listening at %s\n", uri.c_str());
    }
    sdk_init();

    demo::heading("login");
    demo::session_t session;
    if (session.login(o, uri, serial) != 0) return 1;

    demo::heading("device");
    int audio_type = 0;
    if (!demo::print_device(session, o.channel, audio_type)) return 1;

    demo::heading("live video");
    demo::live_result_t live;
    if (!demo::watch_live(session, o, live)) return 1;

    demo::heading("listening");
    if (!demo::listen_briefly(session, o, audio_type)) return 1;

    demo::heading("camera movement and alarm");
    if (!demo::move_and_arm(session, o)) return 1;

    demo::heading("recordings on the device");
    if (!demo::list_and_play(session, o)) return 1;

    demo::heading("logout");
    if (int rc = session.logout()) return demo::failed("logout", rc), 1;
    std::printf("logged out\n");

    if (!live.recording.empty()) {
        demo::heading("local recording");
        if (!demo::replay_recording(live.recording)) return 1;
    }
    std::printf("\nall steps done\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int exit_code = 0;
    auto options = demo::parse_options(argc, argv, exit_code);
    if (!options) return exit_code;
    int rc = run(*options);
    std::fflush(stdout);
    return rc;
}
