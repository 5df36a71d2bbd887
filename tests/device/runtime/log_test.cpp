// The one log sink: lines reach the installed sink with their level, a capture puts the sink
// before it back, and without a sink the lines go to standard error.
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct lines_t {
    std::vector<std::pair<int, std::string>> got;
    static void on_line(void* user, int level, const char* text) {
        static_cast<lines_t*>(user)->got.emplace_back(level, text);
    }
};

// Puts the sink it found back on every exit path.
struct sink_guard {
    kx::log_sink_t saved;
    explicit sink_guard(kx::log_sink_t sink) : saved(kx::set_log_sink(sink)) {}
    ~sink_guard() { kx::set_log_sink(saved); }
};

TEST(log_sink, LinesReachTheSinkWithTheirLevels) {
    lines_t lines;
    sink_guard guard({&lines_t::on_line, &lines});
    kx::log(kx::log_level::debug, "auth err = %d, ver = %d\n", 5, 2);
    kx::log(kx::log_level::error, "%s\n", std::string(1000, 'x').c_str());  // longer than a line
    ASSERT_EQ(lines.got.size(), 2u);
    EXPECT_EQ(lines.got[0], std::make_pair(0, std::string("auth err = 5, ver = 2\n")));
    EXPECT_EQ(lines.got[1].first, 3);
    EXPECT_EQ(lines.got[1].second, std::string(1000, 'x') + "\n");
}

TEST(log_sink, CaptureTakesTheLinesAndGivesTheSinkBack) {
    lines_t outer;
    sink_guard guard({&lines_t::on_line, &outer});
    {
        kx::log_capture capture;
        kx::log(kx::log_level::info, "one\n");
        kx::log(kx::log_level::info, "one\n");
        EXPECT_EQ(capture.count("one\n"), 2u);
        EXPECT_EQ(capture.text(), "one\none\n");
    }
    kx::log(kx::log_level::info, "two\n");
    ASSERT_EQ(outer.got.size(), 1u);
    EXPECT_EQ(outer.got[0].second, "two\n");
}

TEST(log_sink, WithoutASinkLinesGoToStandardError) {
    sink_guard guard({});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kx::log(kx::log_level::warning, "to standard error\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to standard error\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
