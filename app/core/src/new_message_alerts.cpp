/*
 * Decides whether an incoming message deserves a local notification, and builds that notification.
 * needShowNotification answers the first question alone, and notification does not ask it again,
 * so the caller must. For the body, alertBody joins the sender's name to the words summaryText
 * finds, or uses a fixed phrase, as the display style says. The time of the last granted sound is
 * carried from one notification to the next and measured against the interval in the object
 * newMessageTiming shares.
 */
#include "core/new_message_alerts.h"

#include "core/app_log.h"
#include "core/localized_strings.h"
#include "platform/date_formatter.h"
#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace kx::app {

namespace {

// The leading part of a peer's text as a notification carries it, "…" where more follows.
QString notifiedPart(const QString& text, int mostCharacters, int mostLines) {
    // The "…" comes on top of the part leadingPart returns, so a cut text can be one character
    // longer than mostCharacters.
    const platform::TextPart part = platform::leadingPart(text, mostCharacters, mostLines);
    return part.cut ? part.text + QStringLiteral("…") : part.text;
}

}  // namespace

// Hands out a reference to the one instance, so a changed interval counts from the next
// takeSoundTurn on.
KXNewMessageTiming& newMessageTiming() {
    static KXNewMessageTiming timing;
    return timing;
}

bool KXNewMessageAlerts::needShowNotification(const ImMessage& message,
                                              const QStringList& ignoredGroupIds) {
    // A chat message passes even when its conversation is in the ignored list, which holds for the
    // other message types only.
    if (message.messageType == ImMessageType::chat) return true;
    return !ignoredGroupIds.contains(message.conversationChatter, Qt::CaseSensitive);
}

bool KXNewMessageAlerts::takeSoundTurn() {
    const QDateTime now = platform::now();
    if (lastPlaySoundDate_.isValid() &&
        lastPlaySoundDate_.msecsTo(now) < newMessageTiming().soundInterval.count()) {
        qCInfo(kxAppLog).noquote() << QStringLiteral("skip ringing & vibration %1, %2")
                                          .arg(now.toString(Qt::ISODateWithMs),
                                               lastPlaySoundDate_.toString(Qt::ISODateWithMs));
        return false;
    }
    // Stamped only when a sound is granted, so skipped messages do not lengthen the silence. With
    // an interval of 3000 ms, say, and a sound at 0, a message at 2000 stays silent and one at
    // 3000 sounds.
    lastPlaySoundDate_ = now;
    return true;
}

QString KXNewMessageAlerts::summaryText(const ImMessage& message) {
    // Only the first body is summarised; a message without bodies, or with a type not listed
    // below, gives a null string.
    if (message.bodies.empty()) return QString();
    const ImMessageBody& body = message.bodies.front();
    switch (body.type) {
        case ImMessageBodyType::text:
            return body.text;
        case ImMessageBodyType::image:
            return localizedString(QStringLiteral("message.image"));
        case ImMessageBodyType::video:
            return localizedString(QStringLiteral("message.video"));
        case ImMessageBodyType::location:
            return localizedString(QStringLiteral("message.location"));
        case ImMessageBodyType::voice:
            return localizedString(QStringLiteral("message.voice"));
        default:
            return QString();
    }
}

QString KXNewMessageAlerts::alertBody(const ImMessage& message, const KXNotificationFacts& facts) {
    QString body;
    if (facts.displayStyle == ImPushDisplayStyle::messageSummary) {
        // A sender missing from the address book has no nickname: the chat account names it (a
        // room's sender known only by its nickname there: that nickname).
        const QString roomNickname = imRoomNicknameOf(message.groupSenderName);
        const QString sender = roomNickname.isEmpty() ? message.groupSenderName : roomNickname;
        // Each part from outside is shut in an isolate of its own: a name's direction marks
        // would otherwise reverse the group's name or the text after it.
        const auto name = [](const QString& text) {
            // Cut first and isolated last, so that the cut cannot take off the mark that closes
            // the isolate.
            return platform::isolatedText(
                notifiedPart(platform::shownName(text), kMostNotificationNameCharacters, 1));
        };
        QString title = name(facts.senderNickName.isEmpty()
                                 ? (roomNickname.isEmpty() ? message.from : roomNickname)
                                 : facts.senderNickName);
        // Outside chats a known group name replaces the title made above, giving "Ann(Team)" for
        // sender Ann in Team; senderNickName is not used then.
        if (message.messageType != ImMessageType::chat && !facts.groupOrRoomName.isEmpty())
            title = QStringLiteral("%1(%2)").arg(name(sender), name(facts.groupOrRoomName));
        // Both texts go into one arg call: a "%1" or "%2" inside a name or message is not taken
        // for a placeholder.
        body = QStringLiteral("%1:%2").arg(
            title, platform::isolatedText(notifiedPart(summaryText(message),
                                                       kMostNotificationTextCharacters,
                                                       kMostNotificationTextLines)));
    } else {
        body = localizedString(QStringLiteral("receiveMessage"));
    }
    return QStringLiteral("[本地]%1").arg(body);
}

platform::LocalNotification KXNewMessageAlerts::notification(const ImMessage& message,
                                                             const KXNotificationFacts& facts) {
    platform::LocalNotification n;
    n.fireDate = platform::now();
    n.alertBody = alertBody(message, facts);
    n.alertAction = localizedString(QStringLiteral("open"));
    // Asking uses up the turn, so build a notification only when it is to be shown.
    if (takeSoundTurn()) n.soundName = QStringLiteral("default");
    n.userInfo = {{QStringLiteral("MessageType"), int(message.messageType)},
                  {QStringLiteral("ConversationChatter"), message.conversationChatter}};
    return n;
}

}  // namespace kx::app
