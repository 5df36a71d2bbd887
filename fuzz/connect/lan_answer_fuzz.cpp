// A LAN search answer datagram as the search reads it: cut to the longest text read, then parsed
// into a device record whose every text must end inside its field.
#include <cstring>
#include <string>

#include "connect/device_search.h"
#include "connect/lan_search_messages.h"
#include "quiet_log.h"

namespace {

template <size_t N>
void must_end(const char (&text)[N]) {
    if (strnlen(text, N) == N) __builtin_trap();  // a text without its terminator
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = lan_answer_text(reinterpret_cast<const char*>(data), size);
    if (text.size() > lan_answer_text_max) __builtin_trap();
    _DEVICE_SEARCH_RES_INL rec;
    std::memset(&rec, 0x5A, sizeof rec);  // the parser zeroes it first
    parse_search_answer(text.c_str(), rec);
    must_end(rec.host), must_end(rec.dev_name), must_end(rec.dev_type), must_end(rec.sn);
    must_end(rec.mac), must_end(rec.wifi_mac), must_end(rec.lot), must_end(rec.ver);
    must_end(rec.m_url), must_end(rec.upnp), must_end(rec.channel_name), must_end(rec.key);
    return 0;
}
