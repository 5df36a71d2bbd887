#pragma once
// What the add-friend screen checks before a request goes out, and the text that goes with it.
#include <QString>
#include <vector>

#include "chat/invitation_manager.h"
#include "core/im_message.h"

namespace kx::app {

class KXAppManager;

// Why a name found by the search is not listed: "friend.notAddSelf" (the account's own name) or
// "friend.repeatInvite" (a friend request from that name waits in the applications); empty: list
// it.
QString addFriendSearchRefusal(const QString& name, const QString& me,
                               const std::vector<ApplyEntity>& waiting);
// Why no request goes to a listed name: "friend.repeat" (already a contact) or
// "friend.repeatApply" (a request to it waits); empty: ask for the message and send.
QString addFriendSendRefusal(const QString& name, const std::vector<ImBuddy>& buddies);
// Whether `name` is the chat account of someone in the company's address book (the signed-in
// user included): the chat service keeps no directory a client can ask, and a request to a name
// nobody has would wait for ever.
bool isKnownChatAccount(const KXAppManager& session, const QString& name);
// The request's text: "<me>：<text>" (a full-width colon), or `somebodyInvite` (a format with
// one argument, the text of "friend.somebodyInvite") with the account's name when no text was
// written.
QString friendRequestMessage(const QString& me, const QString& text, const QString& somebodyInvite);

}  // namespace kx::app
