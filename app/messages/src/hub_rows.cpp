/*
 * Computes what the message hub shows for its rows: unread badges, the title and date of a
 * conversation's latest message, the order of conversations and the look of group rows. These are
 * free functions without shared state, and most take plain values. groupRowLook is the exception,
 * as it may rewrite the ext map of the conversation it is given and reports that, so that its
 * caller can store the change.
 */
#include "messages/hub_rows.h"

#include <QDateTime>
#include <algorithm>

#include "chatkit/vesk_emoticons.h"
#include "core/localized_strings.h"
#include "core/unread_counts.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// Zero stands for a null conversation or one without messages, which the sort below places after
// dated ones.
qint64 latestStampOf(const std::shared_ptr<ImConversation>& conversation) {
    return conversation && conversation->latestMessage ? conversation->latestMessage->timestamp : 0;
}

}  // namespace

// Zero or negative counts return the untouched badge. "9" shows in the normal font, "10" to "99"
// in the small one, and "100" becomes "99+".
KXCountBadge countBadge(const QString& count) {
    KXCountBadge badge;
    const qint64 n = unreadCountValue(count);
    if (n <= 0) return badge;
    badge.hidden = false;
    badge.smallFont = n >= 10;
    badge.text = n >= 100 ? QStringLiteral("99+") : QString::number(n);
    return badge;
}

// The size of a stamp decides its unit: above the floor it is milliseconds, otherwise seconds. The
// result is in UTC, so callers convert it for display.
QDateTime messageStampTime(qint64 stamp) {
    return stamp > kMillisecondStampFloor ? QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC)
                                          : QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC);
}

QString latestMessageTitle(const ImConversation& conversation) {
    const ImMessagePtr& latest = conversation.latestMessage;
    if (!latest || latest->bodies.empty()) return QString();
    // The last body stands for the message.
    const ImMessageBody& body = latest->bodies.back();
    switch (body.type) {
        case ImMessageBodyType::text:
            return VeskConvertToCommonEmoticonsHelper::convertToSystemEmoticons(body.text);
        case ImMessageBodyType::image:
            return localizedString(QStringLiteral("message.image1"));
        case ImMessageBodyType::video:
            return localizedString(QStringLiteral("message.video1"));
        case ImMessageBodyType::location:
            return localizedString(QStringLiteral("message.location1"));
        case ImMessageBodyType::voice:
            return localizedString(QStringLiteral("message.voice1"));
        case ImMessageBodyType::file:
            return localizedString(QStringLiteral("message.file1"));
        default:
            return QString();
    }
}

// The date depends on the zone: a message sent at 17:00 UTC on 31 December shows 1 January in a
// zone eight hours ahead.
QString latestMessageTime(const ImConversation& conversation, const QTimeZone& zone) {
    if (!conversation.latestMessage) return QString();
    // The calendar year: the week-based year would name the wrong year around New Year.
    return messageStampTime(conversation.latestMessage->timestamp)
        .toTimeZone(zone)
        .toString(QStringLiteral("yyyy-MM-dd"));
}

// Newest first. The sort is stable, so conversations with equal stamps, including those without
// messages, keep the order they came in.
std::vector<std::shared_ptr<ImConversation>> sortedByLatestMessage(
    std::vector<std::shared_ptr<ImConversation>> conversations) {
    // Stamps of either unit compare by the instant they name.
    std::stable_sort(
        conversations.begin(), conversations.end(),
        [](const std::shared_ptr<ImConversation>& a, const std::shared_ptr<ImConversation>& b) {
            const qint64 ta = latestStampOf(a), tb = latestStampOf(b);
            const qint64 ma = ta ? messageStampTime(ta).toMSecsSinceEpoch() : 0;
            const qint64 mb = tb ? messageStampTime(tb).toMSecsSinceEpoch() : 0;
            return ma > mb;
        });
    return conversations;
}

// Returns the chatter ids of conversations that hold no message or are chat rooms; null entries
// are skipped.
QStringList emptyOrRoomConversations(
    const std::vector<std::shared_ptr<ImConversation>>& conversations) {
    QStringList chatters;
    for (const auto& c : conversations)
        if (c && (!c->latestMessage || c->conversationType == ImConversationType::chatRoom))
            chatters << c->chatter;
    return chatters;
}

// Title and picture come from the conversation's ext once it holds both keys, so a group absent
// from the list can still be drawn. If a key is missing, the group fills both in; without a group,
// the look is returned with found unset.
KXGroupRowLook groupRowLook(ImConversation& conversation,
                            const std::vector<std::shared_ptr<ImGroup>>& groups) {
    static const QString kSubject = QStringLiteral("groupSubject");
    static const QString kPublic = QStringLiteral("isPublic");
    KXGroupRowLook look;
    std::shared_ptr<ImGroup> group;
    for (const auto& g : groups)
        if (g && g->groupId == conversation.chatter) {
            group = g;
            break;
        }
    // Works on a copy, so other ext keys survive and the conversation is unchanged until the
    // result is assigned. It dereferences group, so call it only after a null check.
    auto updatedExt = [&] {
        QVariantMap ext = conversation.ext;
        ext.insert(kSubject, group->groupSubject);
        ext.insert(kPublic, group->isPublic);
        return ext;
    };
    const auto pictureFor = [](bool isPublic) {
        return isPublic ? QStringLiteral("groupPublicHeader")
                        : QStringLiteral("groupPrivateHeader");
    };
    const bool hasSubject = conversation.ext.contains(kSubject);
    const bool hasPublic = conversation.ext.contains(kPublic);
    if (!hasSubject || !hasPublic) {
        if (!group) return look;
        look.found = true;
        look.title = group->groupSubject;
        look.pictureName = pictureFor(group->isPublic);
        conversation.ext = updatedExt();
        look.extChanged = true;
        return look;
    }
    if (group) {
        const QVariantMap ext = updatedExt();
        const QString stored = conversation.ext.value(kSubject).toString();
        const QString cached = ext.value(kSubject).toString();
        // The refresh is triggered by a differing subject and then writes both keys. An empty
        // subject on either side leaves the stored values in place.
        if (!stored.isEmpty() && !cached.isEmpty() && stored != cached) {
            conversation.ext = ext;
            look.extChanged = true;
        }
    }
    look.found = true;
    look.title = conversation.ext.value(kSubject).toString();
    look.pictureName = pictureFor(conversation.ext.value(kPublic).toBool());
    return look;
}

bool isOnlyVideoAccount(const platform::UserDefaults& defaults) {
    return defaults.string(QStringLiteral("KOnlyVideo")) == QLatin1String("KOnlyVideo");
}

// The result is null when nothing is unread, and non-null otherwise.
QString messagesHubTabMark(const QString& affiche, const QString& alarm, const QString& sysMsg,
                           int unreadChatMessages) {
    // Each count is clamped at zero before adding, so a negative one cannot cancel another: -1 and
    // 1 still give 1.
    const qint64 sum = std::max<qint64>(0, unreadCountValue(affiche)) +
                       std::max<qint64>(0, unreadCountValue(alarm)) +
                       std::max<qint64>(0, unreadCountValue(sysMsg));
    return sum >= 1 || unreadChatMessages > 0 ? QStringLiteral("") : QString();
}

}  // namespace kx::app
