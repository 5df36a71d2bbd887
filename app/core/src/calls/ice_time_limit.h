#pragma once
// QXmpp 1.4's ICE connection gives up by itself 30 s after its checks began, whatever the call is
// doing: it closes the stream's sockets and hangs the call up, which reads as the connection lost.
// An incoming call's checks begin as soon as it rings (the caller's candidates come with the
// request), and it rings for its own limit (`incomingRingTimeout`, longer than that), and a crowded
// phone's checks take as long as its event loop lets them: a call left ringing past 30 s, with no
// way found yet, ended on its own as if the link had gone. So the call's own limits decide
// instead, each with its own words: the ring limits while it rings, the media limit from the
// answer (`mediaTimeout`), the media loss limit once it talks.
class QXmppIceConnection;

namespace kx::app::im {

// Takes the ICE connection's own time limit away (its checks go on, until the call ends).
void leaveIceTimeToTheCall(QXmppIceConnection& ice);

}  // namespace kx::app::im
