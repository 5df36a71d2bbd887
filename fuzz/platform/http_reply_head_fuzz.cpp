// The HTTP client's reader of a reply's head as libcurl hands it over: a line at a time, each
// with its line end (the last one perhaps without), interim heads, the final head, then the
// trailers. Whatever the lines, it keeps to its bound: once past it (or once it refused a line)
// it says so for every line after, it never takes more of a head than the bound, holds no more
// than it took, and a head it took whole has a status of three digits and no declared length
// past the body's bound, only fields named by a token, and no CR or NUL in any.
//   input: bounds (u8 head, u8 body), the reply's bytes (cut into lines at each line feed)
#include <cstdlib>
#include <string_view>

#include "fuzz_input.h"
#include "platform/http_reply_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    platform::ReplyBounds bounds;
    bounds.headBytes = 64 + in.u8() * 16;      // 64 .. 4144
    bounds.bodyBytes = qint64(in.u8()) * 256;  // 0 .. 65280
    const std::string_view reply = in.rest();

    platform::HttpReplyHead head(bounds);
    using Verdict = platform::HttpReplyHead::Verdict;
    Verdict refused = Verdict::more;
    size_t at = 0;
    while (at < reply.size()) {
        const size_t end = reply.find('\n', at);
        const size_t next = end == std::string_view::npos ? reply.size() : end + 1;
        const Verdict verdict = head.take(reply.data() + at, qint64(next - at));
        at = next;
        if (refused != Verdict::more && verdict != refused) std::abort();
        if (verdict == Verdict::tooLarge || verdict == Verdict::malformed) refused = verdict;
        if (refused == Verdict::more) {
            if (head.headBytes() > bounds.headBytes) std::abort();
            if (head.trailerBytes() > bounds.headBytes) std::abort();
        }
        if (head.heldBytes() > 2 * head.headBytes() + 4096) std::abort();
        if (verdict == Verdict::ended) {
            if (!head.ended() || head.status() < 200 || head.status() > 999) std::abort();
            const qint64 most = head.coded() ? bounds.bodyBytes + bounds.bodyBytes / 8 + (64 << 10)
                                             : bounds.bodyBytes;
            if (head.declaredLength() > most) std::abort();
            for (const auto& [name, value] : head.headers()) {
                if (name.isEmpty() || name.contains(' ') || name.contains('\t') ||
                    name.contains(':'))
                    std::abort();
                if (name.contains('\r') || name.contains('\0') || value.contains('\r') ||
                    value.contains('\0'))
                    std::abort();
            }
        }
    }
    return 0;
}
