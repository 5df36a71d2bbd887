#pragma once
// Hands a reply to one of a client's readers on the client's transport strand, where the
// transport runs its readers, and waits for the call's one result. The group list and the
// transfer services send the next list's request: with no service behind the client that request
// fails, and its failure is the call's result (read_chain_on_strand hands the next list's reply
// in its place). When read_on_strand returns, nothing of the call is pending and the client is
// the caller's alone again.
#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "runtime/callback.h"
#include "service/service_impl.h"

namespace cloud_test {

// The reader delivered nothing itself: it handed its caller's result on to the next list.
inline constexpr int k_chained = -2;

// Runs fn on the client's transport strand and waits for it.
template <class Fn>
void on_strand(ServiceImpl* client, Fn fn) {
    std::promise<void> ran;
    bas::callback<void()> run([&] {
        fn();
        ran.set_value();
    });
    run.set_strand(client->transport()->get_strand());
    run();
    ran.get_future().wait();
}

// The reader's own result code, or k_chained. bound: the values the reader's request bound into
// its completion after the code and the text.
template <class Reader, class... B>
int read_on_strand(ServiceImpl* client, const char* op, Reader reader, const std::string& text,
                   B... bound) {
    struct call_t {
        std::atomic<bool> reading{true};
        std::atomic<int> own{k_chained};
        std::promise<void> delivered;
    };
    auto call = std::make_shared<call_t>();
    on_strand(client, [&] {
        bas::callback<void(int, bool)> result([call](int code, bool) {
            if (call->reading) call->own = code;
            call->delivered.set_value();
        });
        soap_completion_t completion =
            ServiceImpl::reader_completion(client, op, reader, result.get(), std::move(bound)...);
        completion.i_call(0, text.c_str());
        call->reading = false;
    });
    call->delivered.get_future().wait();
    on_strand(client, [] {});  // the request that delivered has let go of the client by then
    return call->own;
}

// A call of two requests handed its replies in turn, each on the client's transport strand: the
// first read by wait, which gives what the second's completion carries (null, and the code to
// deliver, when the first reply failed), then the second's reply read by reader. The first's
// code when it failed, else the second's.
template <class Wait, class Reader>
int read_chain_on_strand(ServiceImpl* client, Wait wait, const char* op, Reader reader,
                         const std::string& first, const std::string& second) {
    int code = 0;
    decltype((client->*wait)(nullptr, code)) waiting;
    on_strand(client, [&] { waiting = (client->*wait)(first.c_str(), code); });
    if (!waiting) return code;
    return read_on_strand(client, op, reader, second, std::move(waiting));
}

}  // namespace cloud_test
