#pragma once
// What the call service tells the user when a call cannot be made, is refused or fails: a key of
// the app's string table (the Chinese text a user reads) and the English words the log keeps.
#include <QString>

#include "core/im_types.h"

namespace kx::app::im {

struct CallText {
    const char* key;
    const char* log;
};

namespace call_text {

inline constexpr CallText unavailable{"call.error.unavailable", "calls are not available"};
inline constexpr CallText notSignedIn{"call.error.notSignedIn",
                                      "not signed in to the chat service"};
inline constexpr CallText reconnecting{"call.error.reconnecting",
                                       "the chat connection is being made again"};
inline constexpr CallText anotherCall{"call.error.anotherCall", "another call is on"};
inline constexpr CallText noCallee{"call.error.noCallee", "no one to call"};
inline constexpr CallText toSelf{"call.error.toSelf", "a call to oneself"};
inline constexpr CallText cannotCall{"call.error.cannotCall", "the call cannot be made"};
inline constexpr CallText noAnswer{"call.error.noAnswer", "the other party did not answer"};
inline constexpr CallText deviceSilent{"call.error.deviceSilent",
                                       "the other party's device does not answer"};
// The call request went unanswered while the chat server answered nothing either (a check sent
// with the request): this phone's own link, not the other party's device.
inline constexpr CallText ownServerSilent{"call.error.ownServerSilent",
                                          "this phone's chat server answered nothing sent with "
                                          "the call request: this phone's own link is down"};
inline constexpr CallText offline{"call.error.offline", "the other party is not online"};
inline constexpr CallText busy{"call.error.busy", "the other party is busy"};
inline constexpr CallText refused{"call.error.refused", "the call was refused"};
inline constexpr CallText noMediaPath{"call.error.noMediaPath",
                                      "no way for the call's sound was found"};
inline constexpr CallText noUdp{"call.error.noUdp",
                                "no way for the call's sound was found: this phone reached "
                                "neither the STUN nor the TURN server over UDP, the other "
                                "party did"};
// The same for the user where neither party reached a server: this phone's own checks tell.
inline constexpr CallText noUdpHere{"call.error.noUdp",
                                    "no way for the call's sound was found: neither party reached "
                                    "the STUN or TURN server, and this phone's network answers no "
                                    "UDP while the call server takes a TCP connection"};
inline constexpr CallText serverSilent{"call.error.serverSilent",
                                       "no way for the call's sound was found: neither party "
                                       "reached the STUN or TURN server"};
inline constexpr CallText mediaLost{"call.error.mediaLost",
                                    "nothing arrived from the other party for too long"};
inline constexpr CallText notHeardThere{"call.error.notHeardThere",
                                        "the other party stopped receiving this side's sound "
                                        "(its own still arrived)"};
inline constexpr CallText relayRefused{"call.error.relayRefused",
                                       "no way for the call's sound was found: the TURN server "
                                       "refused this phone's relay allocation"};
inline constexpr CallText relayQuota{"call.error.relayQuota",
                                     "no way for the call's sound was found: the TURN server "
                                     "refused this phone's relay allocation for its quota"};
inline constexpr CallText relayAddressHeld{"call.error.relayAddressHeld",
                                           "no way for the call's sound was found: the TURN "
                                           "server still held an allocation of this phone's "
                                           "address"};
inline constexpr CallText peerGone{"call.error.peerGone", "the other party's connection is gone"};
inline constexpr CallText ownConnectionLost{"call.error.ownConnectionLost",
                                            "this phone's own connection is gone: the chat "
                                            "server stopped answering"};
inline constexpr CallText connectionLost{"call.error.connectionLost",
                                         "the call's connection was lost"};
inline constexpr CallText remoteFailed{"call.error.remoteFailed",
                                       "the call failed on the other party's side"};
inline constexpr CallText notWaiting{"call.error.notWaiting", "no such call waiting"};
inline constexpr CallText noSuchCall{"call.error.noSuchCall", "no such call"};

// Every text above (the string table has an entry for each).
inline constexpr const CallText* all[] = {
    &unavailable,  &notSignedIn,   &reconnecting, &anotherCall,       &noCallee,
    &toSelf,       &cannotCall,    &noAnswer,     &deviceSilent,      &ownServerSilent,
    &offline,      &busy,          &refused,      &noMediaPath,       &noUdp,
    &noUdpHere,    &serverSilent,  &relayRefused, &relayQuota,        &relayAddressHeld,
    &mediaLost,    &notHeardThere, &peerGone,     &ownConnectionLost, &connectionLost,
    &remoteFailed, &notWaiting,    &noSuchCall,
};

}  // namespace call_text

// A TURN server's refusal of a relay allocation by the code of its answer: its quota (486) and an
// allocation it still holds for the address (437) are said as what they are; anything else is a
// refusal. And what the log adds to the answer: the likely cause, for the codes that have one.
const CallText& relayRefusal(int code);
const char* relayRefusalNote(int code);

// What a peer or server wrote, fit for one line of the log: at most `max` characters, controls
// and line breaks replaced.
QString loggable(const QString& outside, int max);

// The text a user reads.
QString userText(const CallText& text);
// The error a user reads; the English words go to the log.
ImError callError(ImErrorCode code, const CallText& text);

}  // namespace kx::app::im
