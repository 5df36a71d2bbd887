// The NAT servers' records as they arrive over TCP: cut into 384-byte records whatever the
// reads' sizes (the same records for one read and for two at any offset), then checked and
// decoded for the serial the client uses.
//   input: serial (length byte + text), split offset (u16), stream bytes
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "connect/nat2/xstun_msg.h"
#include "fuzz_input.h"
#include "quiet_log.h"

namespace {

std::vector<std::string> cut(std::string_view stream, size_t split) {
    std::vector<std::string> records;
    xstun_reader reader;
    auto keep = [&](const xstun_msg& m) {
        records.emplace_back(reinterpret_cast<const char*>(&m), sizeof m);
    };
    reader.feed(stream.data(), split, keep);
    reader.feed(stream.data() + split, stream.size() - split, keep);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const std::string sn(in.bytes(in.u8() % 48));
    const size_t split_at = in.u16();
    const std::string_view stream = in.rest();
    const size_t split = stream.empty() ? 0 : split_at % (stream.size() + 1);

    const std::vector<std::string> whole = cut(stream, stream.size());
    if (cut(stream, split) != whole) std::abort();  // the reads' sizes changed the records
    if (whole.size() != stream.size() / sizeof(xstun_msg)) std::abort();

    const int sn_len = static_cast<int>(sn.size());
    for (const std::string& bytes : whole) {
        xstun_msg m;
        std::memcpy(&m, bytes.data(), sizeof m);
        (void)xstun_msg_peer_check(&m, sn.c_str(), sn_len);
        uint8_t mapped[20];
        uint32_t server_id = 0;
        int64_t offset = 0;
        peer_info peer{};
        const int kind =
            xstun_msg_peer_decode(&m, sn.c_str(), sn_len, mapped, &server_id, &offset, &peer);
        if (kind != xstun_decode_rejected) xstun_dump_peer_info(&peer);
        // Every output may be left out.
        (void)xstun_msg_peer_decode(&m, sn.c_str(), sn_len, nullptr, nullptr, nullptr, nullptr);
    }
    return 0;
}
