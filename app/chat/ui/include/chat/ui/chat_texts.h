#pragma once
// The texts behind the keys the chat screens show (looked up when shown); a key the chat table
// does not hold goes to the app's string table, which gives the key itself when it has none.
// Formats use %1, %2 for their arguments.
#include <QString>

namespace kx::app {

QString chatText(const QString& key);

// The invitation into a group the user sends its new members ("group.somebodyInvite"): the
// inviter's name and the group's (a group's name is what its owner, maybe a peer, set) each shut
// in an isolate of its own, so that no direction mark in either turns the words around them,
// here or on the phones the invitation is sent to.
QString groupInvitationText(const QString& inviter, const QString& groupName);

}  // namespace kx::app
