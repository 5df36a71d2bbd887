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

// Takes over the outgoing packets of `stream` of the call's `pipeline` from the moment the stream
// is made. QXmpp puts the stream's packet sinks into its send bin only once the codec is agreed
// (for the caller when the other party answers, which may be long after the ICE connection is
// up), so each is taken over as it is added there, before anything is linked to it; which
// component it feeds is read from its link when its first packet comes (the RTP bin's RTP or
// RTCP source of the stream's session).
void sendOnIceThread(GstElement* pipeline, QXmppCallStream& stream);

}  // namespace kx::app::im
