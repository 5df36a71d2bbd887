// A reply reader that fails half way (an exception from inside it) still gives the caller its one
// result: an error code with the operation's empty values, never silence and never two results.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "cloud/cloud_codes.h"
#include "runtime/object.h"
#include "service/service_impl.h"

namespace {

// Readers of the client's shape: (code, text, done); a transport code is delivered unread.
struct readers_t : bio_base_t<readers_t> {
    enum class fault { none, before, after, out_of_memory };
    fault how = fault::none;

    void on_reply(int code, const char* text, int value, ServiceImpl::done_t done) {
        auto result = done.result<void(int, int)>();
        if (code != 0) {
            result(code, -1);
            return;
        }
        if (how == fault::before) throw std::runtime_error("cut short");
        if (how == fault::out_of_memory) throw std::bad_alloc();
        result(0, text ? value : -2);
        if (how == fault::after) throw std::runtime_error("after the result");
    }
};

TEST(CloudReaderFailure, TheCallerAlwaysGetsOneResult) {
    struct case_t {
        readers_t::fault how;
        std::vector<std::tuple<int, int>> expected;
    } cases[] = {
        {readers_t::fault::none, {{0, 7}}},
        {readers_t::fault::before, {{cloud_err_malformed, -1}}},
        {readers_t::fault::out_of_memory, {{bio_err_not_created, -1}}},
        {readers_t::fault::after, {{0, 7}}},  // delivered already: nothing more
    };
    for (const auto& c : cases) {
        readers_t* readers = bio_new_object<readers_t>();
        readers->how = c.how;
        std::vector<std::tuple<int, int>> got;
        bas::callback<void(int, int)> cb(
            [&got](int code, int value) { got.emplace_back(code, value); });
        soap_completion_t completion =
            ServiceImpl::reader_completion(readers, "Op", &readers_t::on_reply, cb.get(), 7);
        EXPECT_NO_THROW(completion.i_call(0, "<reply/>"));
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.how);
        readers->release();
    }
}

}  // namespace
