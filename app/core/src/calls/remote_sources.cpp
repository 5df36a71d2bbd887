/*
 * Drops RTP packets whose SSRC goes beyond the number a stream may use, by a probe on the stream's
 * receiving pad. boundRemoteSources() finds the rtpbin and installs onArrival() with a Taken of
 * its own, so streams share no state. For each buffer onArrival() asks RemoteSources::takes(),
 * which reads the SSRC through rtpSourceOf() and remembers the first ones. The pad must exist
 * before the bound is set.
 */
#include "calls/remote_sources.h"

#include <gst/gst.h>

#include <QByteArray>
#include <algorithm>

#include "calls/gst_walk.h"
#include "core/app_log.h"

namespace kx::app::im {

namespace {

// On the stream's receiving thread only (one source of buffers feeds the pad).
struct Taken {
    RemoteSources sources;
    bool told = false;
};

// A buffer that cannot be mapped counts as refused and is dropped, since its source cannot be
// read.
bool takesBuffer(Taken& taken, GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    const bool takes = taken.sources.takes(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return takes;
}

GstPadProbeReturn onArrival(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& taken = *static_cast<Taken*>(data);
    bool takes = true;
    // A single buffer and a buffer list come through the same data pointer of the probe info, so
    // only the type bits tell which of the two it is.
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER))
        takes = takesBuffer(taken, buffer);
    if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        list && (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        // QXmpp pushes each datagram alone; a list goes on whole only if each of its own would.
        for (guint i = 0; takes && i < gst_buffer_list_length(list); ++i)
            takes = takesBuffer(taken, gst_buffer_list_get(list, i));
    }
    if (takes) return GST_PAD_PROBE_OK;
    // One warning per probe, however many packets are dropped after it.
    if (!taken.told) {
        taken.told = true;
        qCWarning(kxAppLog) << "call media: RTP comes under another source than the stream's"
                               " first; what comes under it is dropped";
    }
    return GST_PAD_PROBE_DROP;
}

// Runs as GStreamer destroys the probe, which owns the Taken allocated for it.
void forget(gpointer data) {
    delete static_cast<Taken*>(data);
}

}  // namespace

std::optional<std::uint32_t> rtpSourceOf(const std::uint8_t* data, std::size_t size) {
    // Version 2, and the fixed header whole.
    if (!data || size < 12 || (data[0] >> 6) != 2) return std::nullopt;
    // Control reports share the first bits: their packet types 192-223 sit where an RTP packet
    // has its marker and payload type (payload types 64-95 are never given to media).
    const std::uint8_t type = data[1] & 0x7f;
    // For example, a sender report's byte 200 masks to 72 and is turned away, while payload type
    // 96 with its marker set is byte 224 and masks to 96, which passes.
    if (type >= 64 && type <= 95) return std::nullopt;
    return (std::uint32_t(data[8]) << 24) | (std::uint32_t(data[9]) << 16) |
           (std::uint32_t(data[10]) << 8) | std::uint32_t(data[11]);
}

bool RemoteSources::takes(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::uint32_t> source = rtpSourceOf(data, size);
    if (!source) return true;
    // Only the filled slots are searched: an SSRC of 0 would otherwise match a zeroed slot that
    // nobody took.
    const auto end = sources_.begin() + count_;
    if (std::find(sources_.begin(), end, *source) != end) return true;
    // With room for one, the first SSRC fills the slot, its later packets are found above, and a
    // second SSRC ends here.
    if (count_ == sources_.size()) return false;
    sources_[count_++] = *source;
    return true;
}

void boundRemoteSources(GstElement* pipeline, int streamId) {
    if (!pipeline || !GST_IS_BIN(pipeline)) return;
    GstElement* rtpbin = nullptr;
    forEachItem(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&rtpbin](gpointer item) {
        auto* element = GST_ELEMENT(item);
        GstElementFactory* factory = gst_element_get_factory(element);
        // Matched by factory, as an element's own name can be anything. The reference keeps the
        // bin valid after the walk and is given back at the end.
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0)
            rtpbin = GST_ELEMENT(gst_object_ref(element));
        return rtpbin == nullptr;
    });
    if (!rtpbin) return;
    const QByteArray name = "recv_rtp_sink_" + QByteArray::number(streamId);
    // Finds a pad that already exists (recv_rtp_sink_1 for stream 1) and requests none; without
    // one the stream stays unbounded.
    if (GstPad* pad = gst_element_get_static_pad(rtpbin, name.constData())) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            onArrival, new Taken, forget);
        gst_object_unref(pad);
    } else {
        qCWarning(kxAppLog) << "call media: no receiving pad of stream" << streamId
                            << "to bound its RTP sources on";
    }
    gst_object_unref(rtpbin);
}

}  // namespace kx::app::im
