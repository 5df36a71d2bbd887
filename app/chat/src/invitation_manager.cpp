#include "chat/invitation_manager.h"

#include <QVariantList>
#include <QVariantMap>

#include "platform/user_defaults.h"

namespace kx::app {
namespace {

// Entries read from the store beyond this are dropped: the list stays bounded.
constexpr int kMaxStoredApplications = 10000;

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
    if (!defaults_.contains(key)) return std::nullopt;
    std::vector<ApplyEntity> out;
    for (const QVariant& v : defaults_.array(key)) {
        if (int(out.size()) >= kMaxStoredApplications) break;
        if (v.canConvert<QVariantMap>()) out.push_back(applyEntityFromMap(v.toMap()));
    }
    return out;
}

void InvitationManager::store(const std::vector<ApplyEntity>& entries, const QString& loginUser) {
    QVariantList list;
    for (const ApplyEntity& e : entries) list << applyEntityToMap(e);
    defaults_.setObject(keyFor(loginUser), list);
    defaults_.synchronize();
}

void InvitationManager::addInvitation(const ApplyEntity& entry, const QString& loginUser) {
    auto entries = applyEntitiesWithLoginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    entries.push_back(entry);
    store(entries, loginUser);
}

void InvitationManager::removeInvitation(const ApplyEntity& entry, const QString& loginUser) {
    auto entries = applyEntitiesWithLoginUser(loginUser).value_or(std::vector<ApplyEntity>{});
    const auto same = [&](const ApplyEntity& e) {
        return !e.groupId.isNull() && !entry.groupId.isNull() && e.groupId == entry.groupId &&
               !e.applicantUsername.isNull() && !entry.applicantUsername.isNull() &&
               e.applicantUsername == entry.applicantUsername;
    };
    const auto it = std::find_if(entries.begin(), entries.end(), same);
    if (it != entries.end()) entries.erase(it);
    store(entries, loginUser);
}

}  // namespace kx::app
