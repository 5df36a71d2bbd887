#pragma once
// Records shared by the instant-messaging service's managers and their delegates. The message,
// conversation, group, room, receipt and call records are declared here and defined with the
// chat screens that read them; the sign-in needs only the error and the login information.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kx::app {

struct ImMessage;
struct ImConversation;
struct ImGroup;
struct ImChatroom;
struct ImReceipt;
struct ImCallSession;

// Conversation and message kinds: one-to-one, group, chat room.
enum class ImConversationType { chat = 0, groupChat = 1, chatRoom = 2 };
using ImMessageType = ImConversationType;

enum class ImErrorCode {
    invalidAppKey = 1,
    invalidUsername,  // no chat account (an empty name)
    invalidPassword,
    serverNotReachable,     // nothing answers at the chat server's address
    serverTimeout,          // the server did not finish in the service's time limit
    authenticationFailure,  // the server refused the account or its password
    serverError,            // any other refusal of the server
    loggedInElsewhere,      // the same account signed in on another device
    notLoggedIn,
    invalidArgument,  // an empty name, a message without body, a missing file
    notFound,         // no such message, conversation or contact
    fileTooLarge,     // the file share refused the attachment's size
    transferFailed,   // an upload or download did not finish
    storeFailed,      // the local store could not be written
    messageTooLong,   // larger than the chat server passes on to its receiver
    // The server refused a message for its content (policy violation).
    messageContainsForbiddenWords = 1014,
    // Joining a chat room the account is already in.
    alreadyInChatroom = 1041,
};

struct ImError {
    ImErrorCode code;
    QString description;
};

// What a finished sign-in reports: "username" (the chat account), "resource", "domain".
// The password is never part of it.
using ImLoginInfo = QVariantMap;

using ImLoginCompletion =
    std::function<void(const ImLoginInfo& info, const std::optional<ImError>& error)>;

// Why a call ended: the numbers are the ones the call screen and its notes know.
enum class ImCallEndReason { failed = 0, noResponse = 1, hangup = 3, rejected = 4, busy = 5 };

}  // namespace kx::app
