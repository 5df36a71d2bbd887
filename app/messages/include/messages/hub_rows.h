#pragma once
// What the rows of the messages tab show: the count badges of the three entry rows, the second
// line and the time of a conversation row, the order of the conversations, which conversations
// the tab drops from the chat store, and the title and picture of a group conversation taken
// from the cached group list.
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <vector>

#include "core/im_message.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

// The badge of an entry row: hidden for 0 (also an absent, unreadable or negative count); the
// count itself up to 99, in the small font from 10 on; "99+" in the small font from 100 on.
struct KXCountBadge {
    bool hidden = true;
    QString text;
    bool smallFont = false;
};
KXCountBadge countBadge(const QString& count);

// A message time stamp above this is in milliseconds, one at or below it in seconds.
inline constexpr qint64 kMillisecondStampFloor = 140000000000;
// The instant of a stored time stamp, whichever unit it was written in.
QDateTime messageStampTime(qint64 stamp);

// The second line of a conversation row: the latest message's text (emoticon codes as emoji) or
// the name of its kind; empty without a latest message or for a command.
QString latestMessageTitle(const ImConversation& conversation);
// The day of the latest message, "yyyy-MM-dd" in `zone`; empty without a latest message.
QString latestMessageTime(const ImConversation& conversation,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

// Newest latest message first; a conversation without one sorts last.
std::vector<std::shared_ptr<ImConversation>> sortedByLatestMessage(
    std::vector<std::shared_ptr<ImConversation>> conversations);

// The chatters of the conversations without a latest message and of every chat room.
QStringList emptyOrRoomConversations(
    const std::vector<std::shared_ptr<ImConversation>>& conversations);

// The title and picture of a group conversation, from its extension dictionary ("groupSubject",
// "isPublic") and the cached group list. `extChanged` tells that the conversation's dictionary
// was brought up to date with the cached group and should be stored.
struct KXGroupRowLook {
    bool found = false;  // false: the row keeps the kit's defaults (the group id, the placeholder)
    QString title;
    QString pictureName;  // "groupPublicHeader" or "groupPrivateHeader"
    bool extChanged = false;
};
KXGroupRowLook groupRowLook(ImConversation& conversation,
                            const std::vector<std::shared_ptr<ImGroup>>& groups);

// "KOnlyVideo" holds "KOnlyVideo": the tab shows only its three entry rows.
bool isOnlyVideoAccount(const platform::UserDefaults& defaults);

// The tab's mark: "" (a dot) while any of the three counts is above 0 or a chat message is
// unread; a null text (no mark) otherwise.
QString messagesHubTabMark(const QString& affiche, const QString& alarm, const QString& sysMsg,
                           int unreadChatMessages);

}  // namespace kx::app
