#pragma once
// The reply readers of the bootstrap chain after sign-in: the user's own record
// ("GetUserInfo"), the company's contacts ("GetUserList"), the inspection templates
// ("GetPatrolTemplates") and the unread counters ("GetUnreadCount"); and the choice of home by
// the account's modules.
#include <QList>
#include <QPair>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/reply_document.h"
#include "core/template_info.h"
#include "core/user_info.h"

namespace kx::app {

// Each reader tells a reply that cannot be read (no XML, or without the operation's result:
// null, nullopt) from a genuine answer, an empty list among them: a company without contacts is
// no broken reply.
// The signed-in user from the result element's own children (the sign-in's and the profile
// page's reader); null when the reply holds no result, or a record that names no account (no
// text in any of "Guid", "ID" and "Name"): such a record is no user's, and is unreadable.
std::shared_ptr<KXUserInfo> readUserInfo(const KXReplyDocument& reply);
// One record per child element named "UserInfo", in reply order.
std::optional<QList<std::shared_ptr<KXUserInfo>>> readUserList(const KXReplyDocument& reply);
// One template per child, with its "PatrolType" items.
std::optional<QList<std::shared_ptr<KXTemplateInfo>>> readPatrolTemplates(
    const KXReplyDocument& reply);
// (user-default key, text) of each counter in the reply.
std::optional<QList<QPair<QString, QString>>> readUnreadCounts(const KXReplyDocument& reply);

// The five last-fetch marks in the order "GetUnreadCount" sends them (mstart, nstart, rstart,
// tstart, astart).
QStringList unreadCountMarkKeys();

enum class KXHome { full, videoOnly };
// The reduced home for accounts whose modules are "Video" and nothing outside "Video",
// "Settings" and "Billing"; the full home otherwise (an empty or absent list included).
KXHome chooseHome(const std::optional<QStringList>& licenseModules);

}  // namespace kx::app
