#include "im/call_send_path.h"

#include <QXmppCallStream.h>
#include <QXmppStun.h>
#include <gst/gst.h>

#include <QByteArray>
#include <QMetaObject>
#include <vector>

#include "core/app_log.h"

namespace kx::app::im {

namespace {

constexpr const char* kTakenOver = "kx-sent-on-ice-thread";

// On a streaming thread: the packet goes to the component's own thread. The component outlives
// the pipeline's streaming (the call stops its pipeline before it deletes its streams), and a
// packet posted to a component deleted meanwhile is dropped with it. It never waits for a
// packet: the one that made the signal is there.
GstFlowReturn onPacket(GstElement* sink, gpointer data) {
    auto* component = static_cast<QXmppIceComponent*>(data);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(sink, "try-pull-sample", guint64(0), &sample);
    if (!sample) return GST_FLOW_OK;
    QByteArray datagram;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        datagram = QByteArray(reinterpret_cast<const char*>(map.data), int(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    if (datagram.isEmpty()) return GST_FLOW_OK;
    QMetaObject::invokeMethod(
        component,
        [component, datagram] {
            if (component->isConnected()) component->sendDatagram(datagram);
        },
        Qt::QueuedConnection);
    return GST_FLOW_OK;
}

// The appsink behind one of the send bin's ghost pads, and the component it feeds: the pad's
// peer is the RTP bin's "send_rtp_src_<id>" or "send_rtcp_src_<id>".
struct Sink {
    GstElement* appsink = nullptr;  // a new reference
    int component = 0;
};

Sink sinkBehind(GstPad* ghost) {
    Sink found;
    GstPad* peer = gst_pad_get_peer(ghost);
    GstPad* target =
        GST_IS_GHOST_PAD(ghost) ? gst_ghost_pad_get_target(GST_GHOST_PAD(ghost)) : nullptr;
    if (peer && target) {
        gchar* name = gst_pad_get_name(peer);
        const QByteArray peerName(name);
        g_free(name);
        if (peerName.startsWith("send_rtcp_src"))
            found.component = 2;
        else if (peerName.startsWith("send_rtp_src"))
            found.component = 1;
        GstElement* element = gst_pad_get_parent_element(target);
        GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "appsink") == 0)
            found.appsink = element;
        else if (element)
            gst_object_unref(element);
    }
    if (target) gst_object_unref(target);
    if (peer) gst_object_unref(peer);
    return found;
}

std::vector<Sink> sinksOf(GstElement* pipeline, const QXmppCallStream& stream) {
    std::vector<Sink> sinks;
    const QByteArray name = "send_" + QByteArray::number(stream.id());
    GstElement* bin = gst_bin_get_by_name(GST_BIN(pipeline), name.constData());
    if (!bin) return sinks;
    GstIterator* pads = gst_element_iterate_sink_pads(bin);
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(pads, &item)) {
            case GST_ITERATOR_OK:
                sinks.push_back(sinkBehind(GST_PAD(g_value_get_object(&item))));
                g_value_reset(&item);
                break;
            case GST_ITERATOR_RESYNC:
                for (const Sink& s : sinks)
                    if (s.appsink) gst_object_unref(s.appsink);
                sinks.clear();
                gst_iterator_resync(pads);
                break;
            default:
                more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    gst_object_unref(bin);
    return sinks;
}

void takeOver(GstElement* pipeline, QXmppCallStream& stream, QXmppIceConnection& ice) {
    std::vector<Sink> sinks = sinksOf(pipeline, stream);
    bool complete = sinks.size() == 2;
    for (const Sink& s : sinks) complete = complete && s.appsink && ice.component(s.component);
    for (const Sink& s : sinks) {
        if (!complete || g_object_get_data(G_OBJECT(s.appsink), kTakenOver)) continue;
        // QXmpp's own handler goes (a handler is found by its signal alone, not removed so).
        const guint signal = g_signal_lookup("new-sample", G_OBJECT_TYPE(s.appsink));
        while (const gulong handler = g_signal_handler_find(s.appsink, G_SIGNAL_MATCH_ID, signal, 0,
                                                            nullptr, nullptr, nullptr))
            g_signal_handler_disconnect(s.appsink, handler);
        g_signal_connect(s.appsink, "new-sample", G_CALLBACK(onPacket), ice.component(s.component));
        g_object_set_data(G_OBJECT(s.appsink), kTakenOver, GINT_TO_POINTER(1));
    }
    for (const Sink& s : sinks)
        if (s.appsink) gst_object_unref(s.appsink);
    if (!complete)
        qCWarning(kxAppLog) << "call: the" << stream.media()
                            << "stream's packets stay on GStreamer's threads";
}

}  // namespace

void sendOnIceThread(GstElement* pipeline, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    if (!ice || !pipeline) return;
    // The stream and its pipeline outlive its ICE connection.
    QObject::connect(ice, &QXmppIceConnection::connected, &stream,
                     [pipeline, &stream, ice] { takeOver(pipeline, stream, *ice); });
    if (ice->isConnected()) takeOver(pipeline, stream, *ice);
}

}  // namespace kx::app::im
