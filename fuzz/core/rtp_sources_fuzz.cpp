// The datagrams of a call's stream as its receiving side meets them before the RTP bin: any
// number of them, of any length, RTP or anything else. What goes on keeps the bound: no more than
// `kMostRemoteSources` sources taken, a datagram of a source taken always taken again, anything
// but RTP always taken, and the same datagrams give the same verdicts.
//   input: datagrams, each a length (two bytes, big end first) and that many bytes (the last one
//   cut where the input ends)
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "calls/remote_sources.h"

namespace {

std::vector<bool> verdicts(const uint8_t* data, size_t size, kx::app::im::RemoteSources& sources,
                           std::set<std::uint32_t>& taken) {
    std::vector<bool> out;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = (size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        const uint8_t* datagram = data + at;
        at += length;
        const auto source = kx::app::im::rtpSourceOf(datagram, length);
        const bool takes = sources.takes(datagram, length);
        if (!source && !takes) std::abort();
        if (source && taken.count(*source) && !takes) std::abort();
        if (source && takes) taken.insert(*source);
        if (sources.count() > kx::app::im::kMostRemoteSources) std::abort();
        if (taken.size() != sources.count()) std::abort();
        out.push_back(takes);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::app::im::RemoteSources first;
    std::set<std::uint32_t> firstTaken;
    kx::app::im::RemoteSources second;
    std::set<std::uint32_t> secondTaken;
    if (verdicts(data, size, first, firstTaken) != verdicts(data, size, second, secondTaken))
        std::abort();
    return 0;
}
