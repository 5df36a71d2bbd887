#pragma once
// The records the instant-messaging events carry: a message with its bodies, a group, the push
// options and a call session. The home's tab bar reads what it needs for its alerts and calls;
// the chat screens read the rest.
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "core/im_types.h"

namespace kx::app {

enum class ImMessageBodyType {
    text = 1,
    image = 2,
    video = 3,
    location = 4,
    voice = 5,
    file = 6,
    command = 7
};

struct ImMessageBody {
    ImMessageBodyType type = ImMessageBodyType::text;
    QString text;  // the text of a text body; empty for the others
};

struct ImMessage {
    QString messageId;
    QString from;  // the sender's chat account name
    QString to;
    // The peer of a one-to-one chat, else the group or room id.
    QString conversationChatter;
    ImMessageType messageType = ImMessageType::chat;
    // In a group or room: the name of the member who wrote it.
    QString groupSenderName;
    std::vector<ImMessageBody> messageBodies;
    QVariantMap ext;
};

struct ImGroup {
    QString groupId;
    QString groupSubject;
};

// How a notification of a new message reads: a plain "new message" text, or its sender and text.
enum class ImPushDisplayStyle { simpleBanner = 0, messageSummary = 1 };

struct ImPushOptions {
    QString nickname;
    ImPushDisplayStyle displayStyle = ImPushDisplayStyle::simpleBanner;
};

enum class ImCallType { voice = 0, video = 1 };

// The statuses of a call session that the app acts on; the service reports others by number.
enum class ImCallSessionStatus { disconnected = 0, incomingReady = 5, accepted = 6 };

struct ImCallSession {
    QString sessionId;
    QString remoteUsername;  // the other party's chat account name
    ImCallType type = ImCallType::voice;
    ImCallSessionStatus status = ImCallSessionStatus::disconnected;
};

}  // namespace kx::app

// Handed to the call screen as a property.
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::ImCallSession>)
