#pragma once
// QXmpp 1.4 writes each RTP and RTCP packet of a call to the stream's ICE component straight from
// GStreamer's streaming thread. The component and its TURN allocation are QObjects of the call
// library's thread: a relayed write may bind a channel (a child object and a timer made on the
// wrong thread) and reads the allocation's channels while that thread changes them. The packets
// are handed to the component's thread instead, as they leave the pipeline, and sent there in
// order.
class QXmppCallStream;
typedef struct _GstElement GstElement;

namespace kx::app::im {

// Takes over the outgoing packets of `stream` of the call's `pipeline` once its ICE connection is
// up (QXmpp links the stream's packet sinks when it knows the codec; before the connection is up
// it sends nothing).
void sendOnIceThread(GstElement* pipeline, QXmppCallStream& stream);

}  // namespace kx::app::im
