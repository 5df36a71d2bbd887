#pragma once
// The other party's RTP sources (SSRCs) a call's stream takes. The RTP bin builds a whole receiver
// for each source it hears of (a jitter buffer with threads of its own, a payload demuxer), and
// QXmpp 1.4 a decoder in place of the one before, which it fails to link for a second source and
// then aborts the process: a party sending under a second source (or anyone writing to the
// stream's sockets, which take datagrams from any address) ended the app. A device sends one
// source a stream; the first heard of is taken, what comes under any other is dropped before the
// RTP bin sees it. Control reports (RTCP, told apart as on a shared port) pass as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// As GStreamer declares it (its headers are the call media's alone).
typedef struct _GstElement GstElement;

namespace kx::app::im {

inline constexpr std::size_t kMostRemoteSources = 1;

// The source of an RTP packet (its SSRC); none for anything else (too short, another version, a
// control report).
std::optional<std::uint32_t> rtpSourceOf(const std::uint8_t* data, std::size_t size);

// The sources one stream took, first come.
class RemoteSources {
public:
    // Whether the datagram goes on: anything but RTP does, RTP under a source taken (the first
    // `kMostRemoteSources` heard of) does.
    bool takes(const std::uint8_t* data, std::size_t size);
    std::size_t count() const { return count_; }

private:
    std::array<std::uint32_t, kMostRemoteSources> sources_{};
    std::size_t count_ = 0;
};

// Bounds the sources the RTP bin of `pipeline` takes for the stream of id `streamId`, from now on.
void boundRemoteSources(GstElement* pipeline, int streamId);

}  // namespace kx::app::im
