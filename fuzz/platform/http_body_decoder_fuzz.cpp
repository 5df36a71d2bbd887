// The HTTP client's undoing of a reply body's gzip or deflate, fed the body as curl hands it
// over, in pieces of any size, its sink now and then having enough for a while (curl paused, the
// same bytes fed again when it goes on, perhaps joined with the next). Whatever the bytes, it
// hands on no more than its sink takes and nothing once refused; what it hands on across holds
// is what it hands on without them, to the byte (short of a refusal), with the same end; a body it
// calls complete
// had its stream's end, or no byte.
//   input: the coding (u8: gzip, deflate, x-gzip, br, two codings, identity), the sink's bound
//          (u16 * 16 bytes), the piece size (u8 + 1), how often the sink has enough (u8), the
//          body's bytes
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "http_body_decoder.h"

namespace {

using platform::http_detail::HttpBodyDecoder;

struct run_t {
    std::string made;
    HttpBodyDecoder::Fed end = HttpBodyDecoder::Fed::ok;
    bool complete = false;
};

// Feeds `body` in pieces of `piece` bytes; every `holdEvery`-th slice (0: none) the sink has
// enough, and the bytes are fed again from where the hold came, joined with the next piece.
run_t decode(const char* coding, qint64 bound, size_t piece, unsigned holdEvery,
             std::string_view body) {
    run_t run;
    const auto decoder = HttpBodyDecoder::forCodings({QByteArray(coding)});
    if (!decoder) std::abort();
    bool refused = false;
    unsigned slices = 0;
    const HttpBodyDecoder::Sink sink = [&](const char* out, qint64 n) {
        if (refused || n <= 0 || out == nullptr) std::abort();
        if (qint64(run.made.size()) + n > bound) {
            refused = true;
            return HttpBodyDecoder::Taken::refused;
        }
        run.made.append(out, size_t(n));
        ++slices;
        return holdEvery && slices % holdEvery == 0 ? HttpBodyDecoder::Taken::enough
                                                    : HttpBodyDecoder::Taken::yes;
    };
    size_t at = 0;
    size_t length = std::min(piece, body.size());
    int holds = 0;
    while (at < body.size()) {
        const HttpBodyDecoder::Fed fed = decoder->feed(body.data() + at, qint64(length), sink);
        if (fed == HttpBodyDecoder::Fed::stopped && !refused) std::abort();
        if (fed == HttpBodyDecoder::Fed::broken && decoder->why().isEmpty()) std::abort();
        if (fed == HttpBodyDecoder::Fed::held) {
            // Each hold came after a slice: a body's holds are bounded by what it makes.
            if (++holds > int(bound / 1024) + 64) std::abort();
            length = std::min(length + piece, body.size() - at);
            continue;
        }
        if (fed != HttpBodyDecoder::Fed::ok) {
            run.end = fed;
            return run;
        }
        at += length;
        length = std::min(piece, body.size() - at);
    }
    if (qint64(run.made.size()) > bound) std::abort();
    run.complete = decoder->complete();
    if (body.empty() && !run.complete) std::abort();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    static const char* const codings[] = {"gzip", "deflate",       "x-gzip",
                                          "br",   "gzip, deflate", "identity"};
    const char* coding = codings[in.u8() % 6];
    const qint64 bound = qint64(in.u16()) * 16;
    const size_t piece = size_t(in.u8()) + 1;
    const unsigned holdEvery = in.u8() % 4 + 1;
    const std::string_view body = in.rest();

    if (!HttpBodyDecoder::forCodings({QByteArray(coding)})) {
        if (std::string_view(coding) != "identity") std::abort();
        return 0;
    }
    const run_t straight = decode(coding, bound, piece, 0, body);
    const run_t held = decode(coding, bound, piece, holdEvery, body);
    if (held.end != straight.end || held.complete != straight.complete) std::abort();
    // Past the bound, the slices a hold joins may be refused a little sooner: both refused.
    if (held.end != HttpBodyDecoder::Fed::stopped && held.made != straight.made) std::abort();
    return 0;
}
