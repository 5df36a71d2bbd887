/*
 * Keeps each account's pending applications in user defaults as a list of maps, oldest first,
 * under a key made from the login name. Adding and removing both read the whole list, change it
 * and write it back through store. limit_ caps the list: the oldest entries go first, and
 * addInvitation returns those it pushed out so that the caller can drop them too. Null and empty
 * texts are kept apart across a save and load, since removeInvitation treats a null id as matching
 * nothing.
 */
#include "chat/invitation_manager.h"

#include <QVariantList>
#include <QVariantMap>

#include "chat/chat_log.h"
#include "platform/user_defaults.h"

namespace kx::app {
namespace {

// A text that is none is left out, so that it reads back as none; an empty text stays empty.
QVariantMap applyEntityToMap(const ApplyEntity& e) {
    QVariantMap m;
    const auto put = [&m](const char* key, const QString& text) {
        if (!text.isNull()) m.insert(QLatin1String(key), text);
    };
    put("applicantUsername", e.applicantUsername);
    put("applicantNick", e.applicantNick);
    put("reason", e.reason);
    put("receiverUsername", e.receiverUsername);
    put("receiverNick", e.receiverNick);
    m.insert(QStringLiteral("style"), e.style);
    put("groupId", e.groupId);
    put("groupSubject", e.groupSubject);
    return m;
}

QString applyEntityText(const QVariantMap& m, const char* key) {
    const auto it = m.find(QLatin1String(key));
    if (it == m.end()) return {};
    const QString text = it->toString();
    // Should a stored text come back null although its key exists, it was empty when saved, as
    // null texts are not written.
    return text.isNull() ? QStringLiteral("") : text;
}

// A key missing from a stored entry reads as none (a null text, style 0).
ApplyEntity applyEntityFromMap(const QVariantMap& m) {
    ApplyEntity e;
    e.applicantUsername = applyEntityText(m, "applicantUsername");
    e.applicantNick = applyEntityText(m, "applicantNick");
    e.reason = applyEntityText(m, "reason");
    e.receiverUsername = applyEntityText(m, "receiverUsername");
    e.receiverNick = applyEntityText(m, "receiverNick");
    e.style = m.value(QStringLiteral("style")).toInt();
    e.groupId = applyEntityText(m, "groupId");
    e.groupSubject = applyEntityText(m, "groupSubject");
    return e;
}

}  // namespace

QString InvitationManager::keyFor(const QString& loginUser) {
    return QStringLiteral("KXApplyEntities_%1").arg(loginUser);
}

std::optional<std::vector<ApplyEntity>> InvitationManager::applyEntitiesWithLoginUser(
    const QString& loginUser) const {
    const QString key = keyFor(loginUser);
    // No value means the key does not exist, unlike a stored empty list; addInvitation and
    // removeInvitation treat both as empty.
    if (!defaults_.contains(key)) return std::nullopt;
    const QVariantList stored = defaults_.array(key);
    // The newest entries are the last ones: a list over the limit loses its oldest.
    const int first = stored.size() > limit_ ? stored.size() - limit_ : 0;
    std::vector<ApplyEntity> out;
    out.reserve(size_t(stored.size() - first));
    for (int i = first; i < stored.size(); ++i)
        if (stored[i].canConvert<QVariantMap>())
            out.push_back(applyEntityFromMap(stored[i].toMap()));
    return out;
}

void InvitationManager::store(const std::vector<ApplyEntity>& entries, const QString& loginUser) {
    QVariantList list;
    for (const ApplyEntity& e : entries) list << applyEntityToMap(e);
    defaults_.setObject(keyFor(loginUser), list);
    defaults_.synchronize();
}

std::vector<ApplyEntity> InvitationManager::addInvitation(const ApplyEntity& entry,
                                                          const QString& loginUser) {
    auto entries = applyEntitiesWithLoginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    entries.push_back(entry);
    std::vector<ApplyEntity> dropped;
    if (int(entries.size()) > limit_) {
        // The read above returns at most limit_ entries, so excess is 1 here: with limit_ 3, a
        // fourth entry pushes out the first.
        const auto excess = long(entries.size()) - limit_;
        dropped.assign(entries.begin(), entries.begin() + excess);
        entries.erase(entries.begin(), entries.begin() + excess);
        qCWarning(kxChatLog).noquote()
            << "applications: the store of" << loginUser << "is full (" << limit_
            << "entries); the oldest" << excess << "left it for the new one";
    }
    store(entries, loginUser);
    return dropped;
}

void InvitationManager::removeInvitation(const ApplyEntity& entry, const QString& loginUser) {
    auto entries = applyEntitiesWithLoginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    const auto same = [&](const ApplyEntity& e) {
        // QString compares null and empty as equal, so the null checks are needed to keep an
        // absent id from matching an empty one.
        return !e.groupId.isNull() && !entry.groupId.isNull() && e.groupId == entry.groupId &&
               !e.applicantUsername.isNull() && !entry.applicantUsername.isNull() &&
               e.applicantUsername == entry.applicantUsername;
    };
    const auto it = std::find_if(entries.begin(), entries.end(), same);
    if (it != entries.end()) entries.erase(it);
    // Written even without a match; entries beyond limit_ that the read skipped leave the defaults
    // with it.
    store(entries, loginUser);
}

}  // namespace kx::app
