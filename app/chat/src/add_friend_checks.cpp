/*
 * Decides whether an add-friend search or send goes ahead: a refusal is returned as an
 * untranslated text key, and a null string means there is none.
 */
#include "chat/add_friend_checks.h"

#include "core/app_manager.h"

namespace kx::app {

QString addFriendSearchRefusal(const QString& name, const QString& me,
                               const std::vector<ApplyEntity>& waiting) {
    if (name.isEmpty()) return {};
    if (name == me) return QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.notAddSelf"));
    for (const ApplyEntity& e : waiting)
        if (e.style == ApplyEntity::friendRequest && e.applicantUsername == name)
            return QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.repeatInvite"));
    return {};
}

QString addFriendSendRefusal(const QString& name, const std::vector<ImBuddy>& buddies) {
    // An established contact is looked for in the whole list first, so friend.repeat wins over
    // friend.repeatApply even if a pending entry for the same name comes earlier.
    for (const ImBuddy& b : buddies)
        if (b.username == name && b.followState != ImBuddy::none)
            return QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.repeat"));
    for (const ImBuddy& b : buddies)
        if (b.username == name && b.followState == ImBuddy::none && b.isPendingApproval)
            return QStringLiteral(QT_TRANSLATE_NOOP("contactText", "friend.repeatApply"));
    return {};
}

bool isKnownChatAccount(const KXAppManager& session, const QString& name) {
    return !name.isEmpty() && session.getUserInfoByIMUser(name)->imUser == name;
}

QString friendRequestMessage(const QString& me, const QString& text,
                             const QString& somebodyInvite) {
    // 0xFF1A is the full-width colon, so me "ann" and text "hi" are joined by it; without text,
    // "ann" fills the template's placeholder.
    if (!text.isEmpty()) return me + QChar(0xFF1A) + text;
    return somebodyInvite.arg(me);
}

}  // namespace kx::app
