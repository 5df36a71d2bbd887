// The web-service transport and the update check over a real loopback connection: the peer reads
// the request and answers with the input's bytes, then ends its side or stays silent. Every
// socket, connector and timer completion runs as the client runs it (a completion of the wrong
// type is a sanitizer report here), and every exchange ends with exactly one result within its
// time limits.
//   input: flags (u8: bit 0 the update check rather than a SOAP request, bit 1 a peer that stays
//   silent after its answer), then the answer's bytes
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "answering_peer.h"
#include "fuzz_input.h"
#include "quiet_log.h"
#include "runtime/memory.h"
#include "runtime/timing.h"
#include "transport/server_impl.h"
#include "update/update_check.h"

namespace {

class outcome_t {
public:
    void finish() {
        std::lock_guard<std::mutex> hold(lock_);
        ++results_;
        done_.notify_all();
    }
    // False when no result came within the bound, or more than one did.
    bool one_result() {
        std::unique_lock<std::mutex> hold(lock_);
        if (!done_.wait_for(hold, std::chrono::seconds(20), [&] { return results_ > 0; }))
            return false;
        return results_ == 1;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    int results_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Short limits: a silent peer ends an exchange in a tenth of a second.
    kx::timing().cloud_connect_timeout_ms = 5000;
    kx::timing().cloud_send_timeout_ms = 5000;
    kx::timing().cloud_reply_timeout_ms = 100;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t flags = in.u8();
    using peer_t = kx::fuzz::answering_peer_t;
    peer_t peer(
        std::string(in.rest()), peer_t::request_t::http,
        (flags & 2) == 0 ? peer_t::after_answer_t::close : peer_t::after_answer_t::stay_silent);
    if (peer.port() == 0) return 0;
    outcome_t outcome;
    if (flags & 1) {
        // One check object for every input, as a client keeps one; each check ends the last.
        static UpdateServer* const update = bio_new_object<UpdateServer>();
        update->set_params("127.0.0.1", peer.port(), 3, "1.0 beta", "ios");
        update->start(bas::callback<void(int, const char*)>([&outcome](int, const char* text) {
            if (text) (void)std::strlen(text);
            outcome.finish();
        }));
    } else {
        static ServerImpl* const transport = bio_new_object<ServerImpl>();
        transport->set_addr("http://127.0.0.1", peer.port());
        transport->send_message("Op", mem_strdup("<x/>"),
                                soap_completion_t([&outcome](unsigned int, const char* text) {
                                    if (text) (void)std::strlen(text);
                                    outcome.finish();
                                }),
                                MSG_TYPE_CLIENT);
    }
    if (!outcome.one_result()) std::abort();
    return 0;
}
