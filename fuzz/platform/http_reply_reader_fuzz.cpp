// The HTTP client's reader of replies as a connection feeds it: bytes in reads of any size (what
// a read leaves is handed in again), the connection perhaps closed after them, within bounds the
// input steers. Read whole and read in cuts, the reader ends alike, hands on the same body when
// the reply is complete, never hands on more than the body's bound and never holds more than its
// small state.
//   input: bounds (u8 head, u8 body), flags (u8: close, HEAD, output budget), cut sizes (count
//   u8, then u8 each), the reply's bytes
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "platform/http_reply_reader.h"

namespace {

struct read_t {
    platform::HttpReplyReader::State state;
    QByteArray body;
    qint64 most_held = 0;
};

read_t read(std::string_view reply, const std::vector<qint64>& cuts, platform::ReplyBounds bounds,
            bool close, bool bodiless, qint64 budget) {
    platform::HttpReplyReader reader(bounds, bodiless);
    read_t out;
    const auto sink = [&out](const char* data, qint64 size) { out.body.append(data, int(size)); };
    qint64 at = 0;
    const auto size = qint64(reply.size());
    for (size_t i = 0; at < size && !reader.ended(); ++i) {
        const qint64 n = i < cuts.size() ? std::min(cuts[i], size - at) : size - at;
        qint64 offered = 0;
        while (offered < n && !reader.ended()) {
            const qint64 took = reader.read(reply.data() + at + offered, n - offered, sink, budget);
            if (took == 0) break;
            offered += took;
            out.most_held = std::max(out.most_held, reader.heldBytes());
        }
        at += offered;
        if (offered < n) break;  // complete: what follows is another reply's
    }
    if (close) reader.connectionClosed();
    out.state = reader.state();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    platform::ReplyBounds bounds;
    bounds.headBytes = 64 + in.u8() * 16;      // 64 .. 4144
    bounds.bodyBytes = qint64(in.u8()) * 256;  // 0 .. 65280
    const uint8_t flags = in.u8();
    const bool close = flags & 1;
    const bool bodiless = flags & 2;
    const qint64 budget = flags & 4 ? 1 : 256 << 10;
    std::vector<qint64> cuts;
    for (int n = in.u8() % 16; n > 0; --n) cuts.push_back(in.u8() + 1);
    const std::string_view reply = in.rest();

    const read_t whole = read(reply, {}, bounds, close, bodiless, budget);
    const read_t cut = read(reply, cuts, bounds, close, bodiless, budget);
    if (whole.state != cut.state) std::abort();
    if (whole.state == platform::HttpReplyReader::State::complete && whole.body != cut.body)
        std::abort();
    for (const read_t* r : {&whole, &cut}) {
        if (r->body.size() > bounds.bodyBytes) std::abort();
        // The head it keeps (twice over, for a growing line's spare room) and the inflater.
        if (r->most_held > 2 * bounds.headBytes + (128 << 10) + 4096) std::abort();
    }
    return 0;
}
