// The simulator programs: they print their port, serve on it, and end on SIGTERM. Every wait
// is bounded with poll() on the output pipe and on a pidfd.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "raw_client.h"
#include "sim/login.h"

extern char** environ;

namespace kx::sim::test {
namespace {

class program_t {
public:
    explicit program_t(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~program_t() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // The port from the first output line, or 0.
    uint16_t port(int timeout_ms = 5000) {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0 || read(out_, &c, 1) != 1) return 0;
            line.push_back(c);
        }
        std::smatch m;
        // "... port N" or an address ending in ":N".
        if (!std::regex_search(line, m, std::regex("(?:port |:)(\\d+)"))) return 0;
        return static_cast<uint16_t>(std::stoi(m[1]));
    }
    // Sends SIGTERM and waits (bounded) for a clean exit; the exit status, or -1.
    int terminate(int timeout_ms = 5000) { return wait_for_exit(true, timeout_ms); }
    // Waits (bounded) for a program that ends by itself (a refused option, a missing file): no
    // signal, which on a slow machine could reach it before it has read its options.
    int exit_status(int timeout_ms = 20000) { return wait_for_exit(false, timeout_ms); }

private:
    int wait_for_exit(bool stop, int timeout_ms) {
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (stop) kill(pid_, SIGTERM);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int ready = poll(&p, 1, timeout_ms);
            close(pidfd);
            if (ready <= 0) return -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

TEST(Programs, CameraAndRelayServeUntilTerminated) {
    program_t camera({KX_CAMERA_SIM_EXE, "--serial", "SN9", "--ver", "2.0", "--fps", "0"});
    uint16_t camera_port = camera.port();
    ASSERT_NE(camera_port, 0);
    program_t relay({KX_RELAY_SIM_EXE, "--mode", "splice", "--camera",
                     "127.0.0.1:" + std::to_string(camera_port)});
    uint16_t relay_port = relay.port();
    ASSERT_NE(relay_port, 0);
    {
        raw_client_t client(relay_port);
        auto answer = client.login(std::string(default_login_salt), "SN9", "SN9");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.status, 0u);
        EXPECT_EQ(version_of_answer(answer->body), 2);
        ASSERT_TRUE(client.write(make_frame(2, {code::heartbeat, 0, 0, 1}, {})));
        auto beat = client.read_frame(2);
        ASSERT_TRUE(beat);
        EXPECT_EQ(beat->header.reply_id, 1u);
    }
    EXPECT_EQ(relay.terminate(), 0);
    EXPECT_EQ(camera.terminate(), 0);
}

TEST(Programs, NatServerPairListensOnBothPortsUntilTerminated) {
    program_t nat({KX_NAT_SIM_EXE, "--way", "listen", "--sn", "SN9"});
    uint16_t port = nat.port();
    ASSERT_NE(port, 0);
    for (uint16_t p : {port, static_cast<uint16_t>(port + 2)}) {
        raw_client_t client(p);
        EXPECT_TRUE(client.socket().is_open());
    }
    EXPECT_EQ(nat.terminate(), 0);
    program_t wrong({KX_NAT_SIM_EXE, "--way", "sideways"});
    EXPECT_EQ(wrong.port(), 0);
    EXPECT_EQ(wrong.exit_status(), 2);
}

TEST(Programs, RejectUnknownOptions) {
    program_t camera({KX_CAMERA_SIM_EXE, "--bogus"});
    EXPECT_EQ(camera.port(), 0);
    EXPECT_EQ(camera.exit_status(), 2);
}

// The web service program: serves its JSON model over plain http until terminated; a model file
// that cannot be read ends it with status 1.
TEST(Programs, WebServiceServesItsModelUntilTerminated) {
    char dir[] = "/tmp/kx-web-program-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string model = std::string(dir) + "/model.json";
    {
        std::FILE* f = std::fopen(model.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(R"({"company":"acme","users":[{"id":"7","name":"wang","password":"pw123456"}],
                      "stores":[{"id":"5","name":"一号店","areaId":"0"}]})",
                   f);
        std::fclose(f);
    }
    program_t web({KX_WEB_SIM_EXE, "--model", model});
    const uint16_t port = web.port();
    ASSERT_NE(port, 0);
    {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(5);
        const auto res = cli.Post(
            "/service/clientex.asmx",
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header>"
            "<AuthUser><UserName>wang@acme</UserName><Key>pw123456</Key></AuthUser></soap:Header>"
            "<soap:Body><GetGroupList/></soap:Body></soap:Envelope>",
            "text/xml; charset=utf-8");
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("<ID>5</ID><Name>一号店</Name>"), std::string::npos) << res->body;
    }
    EXPECT_EQ(web.terminate(), 0);

    program_t broken({KX_WEB_SIM_EXE, "--model", std::string(dir) + "/missing.json"});
    EXPECT_EQ(broken.port(), 0);
    EXPECT_EQ(broken.exit_status(), 1);
    std::remove(model.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace kx::sim::test
