#pragma once
// Some behaviour happens once per process: the worker pool's first start, a class registering
// for the first time. A test of it must not depend on whether an earlier test of the same program
// already did it, so it runs its body in a fresh start of this test program: GoogleTest's
// "threadsafe" death-test style re-executes the program for this one test, and the child runs the
// body and exits with 0 when every expectation in it held. GoogleTest prints nothing in such a
// child, so the child writes its failures on standard error, which the parent shows.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace kx_test {

// Restores the process's death-test style on every way out.
class death_test_style_scope {
public:
    explicit death_test_style_scope(const char* style) : saved_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, style);
    }
    ~death_test_style_scope() { GTEST_FLAG_SET(death_test_style, saved_); }
    death_test_style_scope(const death_test_style_scope&) = delete;
    death_test_style_scope& operator=(const death_test_style_scope&) = delete;

private:
    std::string saved_;
};

// Runs body with every expectation it makes (on any thread) collected, writes the failed ones on
// standard error and answers how many failed.
template <class Body>
int run_collecting_failures(Body&& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter collect(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        std::forward<Body>(body)();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                     r.message());
    }
    std::fflush(stderr);
    return failed;
}

// Runs body in a child that is this program started afresh for the current test only (what the
// test does before this call runs again in the child, so call it first).
template <class Body>
void in_fresh_process(Body&& body) {
    death_test_style_scope style("threadsafe");
    EXPECT_EXIT({ std::exit(run_collecting_failures(std::forward<Body>(body)) == 0 ? 0 : 1); },
                ::testing::ExitedWithCode(0), "")
        << "the body failed in a fresh process (its failures above)";
}

}  // namespace kx_test
