#include "calls/call_send_path.h"

#include <QXmppCallStream.h>
#include <QXmppStun.h>
#include <gst/gst.h>

#include <QByteArray>
#include <QMetaObject>
#include <atomic>

#include "calls/gst_walk.h"
#include "core/app_log.h"

namespace kx::app::im {

namespace {

constexpr const char* kTakenOver = "kx-sent-on-ice-thread";
constexpr int kRtpComponent = 1;
constexpr int kRtcpComponent = 2;

// The stream's two components, for the handlers of its send bin: they live as long as the
// stream's ICE connection, which outlives the pipeline's streaming (the call stops its pipeline
// before it deletes its streams).
struct Components {
    QXmppIceComponent* rtp = nullptr;
    QXmppIceComponent* rtcp = nullptr;
};

// One packet sink taken over, for as long as its handler is connected. Which component it feeds
// is settled by its first packet, which comes through its link.
struct Handover {
    Components components;
    std::atomic<QXmppIceComponent*> component{nullptr};
    std::atomic<bool> unlinkedNoted{false};
};

void dropHandover(gpointer data, GClosure*) {
    delete static_cast<Handover*>(data);
}

void dropComponents(gpointer data, GClosure*) {
    delete static_cast<Components*>(data);
}

// The name of the pad that feeds `sink` from outside the send bin: the sink's pad is the target
// of one of the bin's ghost pads, and that ghost pad's peer is the RTP bin's
// "send_rtp_src_<id>" or "send_rtcp_src_<id>". Empty while unlinked.
QByteArray feedingPadName(GstElement* sink) {
    QByteArray name;
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    GstPad* inside = sinkPad ? gst_pad_get_peer(sinkPad) : nullptr;
    GstProxyPad* ghost = inside && GST_IS_PROXY_PAD(inside)
                             ? gst_proxy_pad_get_internal(GST_PROXY_PAD(inside))
                             : nullptr;
    GstPad* feeding = ghost ? gst_pad_get_peer(GST_PAD(ghost)) : nullptr;
    if (feeding) {
        gchar* text = gst_pad_get_name(feeding);
        name = QByteArray(text);
        g_free(text);
        gst_object_unref(feeding);
    }
    if (ghost) gst_object_unref(ghost);
    if (inside) gst_object_unref(inside);
    if (sinkPad) gst_object_unref(sinkPad);
    return name;
}

QXmppIceComponent* componentOf(GstElement* sink, Handover& handover) {
    if (QXmppIceComponent* known = handover.component.load(std::memory_order_acquire)) return known;
    const QByteArray feeding = feedingPadName(sink);
    QXmppIceComponent* found = feeding.startsWith("send_rtcp_src")  ? handover.components.rtcp
                               : feeding.startsWith("send_rtp_src") ? handover.components.rtp
                                                                    : nullptr;
    if (found)
        handover.component.store(found, std::memory_order_release);
    else if (!handover.unlinkedNoted.exchange(true))
        qCWarning(kxAppLog) << "call: a packet from an unknown source is dropped:" << feeding;
    return found;
}

// On a streaming thread: the packet goes to the component's own thread, where it is sent only
// while the component is connected (as QXmpp does). A packet posted to a component deleted
// meanwhile is dropped with it. It never waits for a packet: the one that made the signal is
// there.
GstFlowReturn onPacket(GstElement* sink, gpointer data) {
    auto* handover = static_cast<Handover*>(data);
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
    QXmppIceComponent* component = componentOf(sink, *handover);
    if (datagram.isEmpty() || !component) return GST_FLOW_OK;
    QMetaObject::invokeMethod(
        component,
        [component, datagram] {
            if (component->isConnected()) component->sendDatagram(datagram);
        },
        Qt::QueuedConnection);
    return GST_FLOW_OK;
}

bool isAppsink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), "appsink") == 0;
}

// QXmpp's own handler goes (a handler is found by its signal alone, not removed so), this
// one's comes.
void takeOver(GstElement* sink, const Components& components) {
    if (!isAppsink(sink) || g_object_get_data(G_OBJECT(sink), kTakenOver)) return;
    const guint signal = g_signal_lookup("new-sample", G_OBJECT_TYPE(sink));
    while (const gulong handler =
               g_signal_handler_find(sink, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr))
        g_signal_handler_disconnect(sink, handler);
    auto* handover = new Handover;
    handover->components = components;
    g_signal_connect_data(sink, "new-sample", G_CALLBACK(onPacket), handover, dropHandover,
                          GConnectFlags(0));
    g_object_set_data(G_OBJECT(sink), kTakenOver, GINT_TO_POINTER(1));
}

// Runs where the sink is added (QXmpp's thread, as it agrees the codec), before it is linked.
void onElementAdded(GstBin*, GstElement* element, gpointer data) {
    takeOver(element, *static_cast<const Components*>(data));
}

}  // namespace

void sendOnIceThread(GstElement* pipeline, QXmppCallStream& stream) {
    auto* ice = stream.findChild<QXmppIceConnection*>();
    const QByteArray name = "send_" + QByteArray::number(stream.id());
    GstElement* bin = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), name.constData()) : nullptr;
    const Components components{ice ? ice->component(kRtpComponent) : nullptr,
                                ice ? ice->component(kRtcpComponent) : nullptr};
    if (!bin || !components.rtp || !components.rtcp) {
        if (bin) gst_object_unref(bin);
        qCWarning(kxAppLog) << "call: the" << stream.media()
                            << "stream's packets stay on GStreamer's threads";
        return;
    }
    g_signal_connect_data(bin, "element-added", G_CALLBACK(onElementAdded),
                          new Components(components), dropComponents, GConnectFlags(0));
    // What the bin holds already (nothing, as QXmpp 1.4 makes a stream).
    forEachItem(gst_bin_iterate_elements(GST_BIN(bin)), [&components](gpointer element) {
        takeOver(GST_ELEMENT(element), components);
        return true;
    });
    gst_object_unref(bin);
}

}  // namespace kx::app::im
