// The HTTP client's undoing of a reply body's gzip or deflate, fed the body as curl hands it
// over, in pieces of any size. Whatever the bytes, it hands on no more than its sink takes and
// nothing once refused; once it said the body is broken, or its sink refused, nothing more is
// fed (as the transfer ends there); a body it calls complete had its stream's end, or no byte.
//   input: the coding (u8: gzip, deflate, x-gzip, br, two codings, identity), the sink's bound
//          (u16 * 16 bytes), the piece size (u8 + 1), the body's bytes
#include <cstdlib>
#include <string_view>

#include "fuzz_input.h"
#include "http_body_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::http_detail::HttpBodyDecoder;
    kx::fuzz::input_t in(data, size);
    static const char* const codings[] = {"gzip", "deflate", "x-gzip", "br", "gzip, deflate",
                                          "identity"};
    const char* coding = codings[in.u8() % 6];
    const qint64 bound = qint64(in.u16()) * 16;
    const size_t piece = size_t(in.u8()) + 1;
    const std::string_view body = in.rest();

    const auto decoder = HttpBodyDecoder::forCodings({QByteArray(coding)});
    if (!decoder) {
        if (std::string_view(coding) != "identity") std::abort();
        return 0;
    }
    qint64 made = 0;
    bool refused = false;
    const HttpBodyDecoder::Sink sink = [&](const char* out, qint64 n) {
        if (refused || n <= 0 || out == nullptr) std::abort();
        if (made + n > bound) {
            refused = true;
            return false;
        }
        made += n;
        return true;
    };
    for (size_t at = 0; at < body.size(); at += piece) {
        const size_t n = std::min(piece, body.size() - at);
        const HttpBodyDecoder::Fed fed = decoder->feed(body.data() + at, qint64(n), sink);
        if (fed == HttpBodyDecoder::Fed::stopped && !refused) std::abort();
        if (fed == HttpBodyDecoder::Fed::broken && decoder->why().isEmpty()) std::abort();
        if (fed != HttpBodyDecoder::Fed::ok) return 0;
    }
    if (made > bound) std::abort();
    if (body.empty() && !decoder->complete()) std::abort();
    return 0;
}
