/*
 * Turns parsed server replies into the app's own objects and picks the home from the licensed
 * modules. Each reader takes its named result through `replyResult` and answers null or `nullopt`
 * when that is missing, so a caller can tell a reply that could not be read from one with nothing
 * in it. The person and template lists are checked whole before the first object is built, so no
 * partly filled list is handed out. The functions keep no changing state and may be called in any
 * order.
 */
#include "core/bootstrap_replies.h"

#include "core/list_items.h"
#include "core/person_list.h"

namespace kx::app {

// Decides for the whole list at once: one nameless record spoils it. A result with no child
// elements is a readable empty list, and a `UserInfo` with ID 7 beside a `Note` element is
// readable too, but a lone `Note` is not, since children without one person among them are some
// other answer.
bool kxPersonListReadable(KXXmlNode result) {
    // Words of the result's own: no list, never an empty one (as kxListItemsReadable).
    if (!result.ownText().trimmed().isEmpty()) return false;
    bool anyElement = false;
    bool anyPerson = false;
    for (KXXmlNode item = result.firstChildElement(); item; item = item.nextSiblingElement()) {
        anyElement = true;
        if (item.name() != QLatin1String("UserInfo")) continue;
        anyPerson = true;
        const auto names = [&item](const char* field) {
            return !item.field(QLatin1String(field)).trimmed().isEmpty();
        };
        // Any one of the three is enough to tell whose record it is. Blanks alone count as
        // nothing, because the text is trimmed before it is tested.
        if (!names("Guid") && !names("ID") && !names("Name")) return false;
    }
    return anyPerson || !anyElement;
}

std::shared_ptr<KXUserInfo> readUserInfo(const KXReplyDocument& reply) {
    const KXXmlNode r = replyResult(reply, QStringLiteral("GetUserInfo"));
    if (!r) return nullptr;
    // A record that does not say whose it is cannot be the signed-in user's: taken, it would
    // replace the user's rights with none and blank the profile.
    const auto names = [&](const char* element) {
        // Trimming serves this test only; the assignments below keep the text just as `field`
        // gives it.
        return !r.field(QLatin1String(element)).trimmed().isEmpty();
    };
    if (!names("Guid") && !names("ID") && !names("Name")) return nullptr;
    auto user = std::make_shared<KXUserInfo>();
    user->guid = r.field(QStringLiteral("Guid"));
    user->userId = r.field(QStringLiteral("ID"));
    user->name = r.field(QStringLiteral("Name"));
    user->nickName = r.field(QStringLiteral("NickName"));
    user->telephone = r.field(QStringLiteral("Tel"));
    user->mobile = r.field(QStringLiteral("Mobile"));
    user->address = r.field(QStringLiteral("Address"));
    user->email = r.field(QStringLiteral("Email"));
    user->isEmailValid = r.booleanField(QStringLiteral("EmailValid"));
    user->actor = r.integerField(QStringLiteral("Actor"));
    user->powerValue = r.integerField(QStringLiteral("PowerValue"));
    user->useAlarmService = r.integerField(QStringLiteral("UseAlarmService"));
    user->useTransferService = r.integerField(QStringLiteral("UseTransferService"));
    user->avatar = r.field(QStringLiteral("Avatar"));
    user->position = r.field(QStringLiteral("Position"));
    user->department = r.field(QStringLiteral("Department"));
    user->imUser = r.field(QStringLiteral("IMUser"));
    user->imPass = r.field(QStringLiteral("IMPass"));
    // Each list is new: the texts of the first element's children (none without the element).
    user->roles = r.listField(QStringLiteral("Roles"));
    user->licenseModules = r.listField(QStringLiteral("LicenseModules"));
    return user;
}

// `nullopt` means the reply could not be read, while an empty list means it was read and names
// nobody. Callers must keep the two apart, or a bad reply would look like a list with everybody
// removed.
std::optional<QList<std::shared_ptr<KXUserInfo>>> readUserList(const KXReplyDocument& reply) {
    QList<std::shared_ptr<KXUserInfo>> users;
    const KXXmlNode r = replyResult(reply, QStringLiteral("GetUserList"));
    if (!r || !kxPersonListReadable(r)) return std::nullopt;
    for (const KXXmlNode& item : r.childElements()) {
        // The check above lets other elements stand beside persons, so they have to be passed over
        // here as well, or each would become a user without a name.
        if (item.name() != QLatin1String("UserInfo")) continue;
        // Fewer fields are read than in `readUserInfo`: telephone, address, rights, roles and
        // modules, among others, stay as a new `KXUserInfo` has them.
        auto user = std::make_shared<KXUserInfo>();
        user->name = item.field(QStringLiteral("Name"));
        user->nickName = item.field(QStringLiteral("NickName"));
        user->mobile = item.field(QStringLiteral("Mobile"));
        user->guid = item.field(QStringLiteral("Guid"));
        user->userId = item.field(QStringLiteral("ID"));
        user->isEmailValid = item.booleanField(QStringLiteral("EmailValid"));
        user->actor = item.integerField(QStringLiteral("Actor"));
        user->avatar = item.field(QStringLiteral("Avatar"));
        user->department = item.field(QStringLiteral("Department"));
        user->position = item.field(QStringLiteral("Position"));
        user->imUser = item.field(QStringLiteral("IMUser"));
        user->isStoreContact = false;
        users.append(user);
    }
    return users;
}

std::optional<QList<std::shared_ptr<KXTemplateInfo>>> readPatrolTemplates(
    const KXReplyDocument& reply) {
    QList<std::shared_ptr<KXTemplateInfo>> templates;
    const KXXmlNode r = replyResult(reply, QStringLiteral("GetPatrolTemplates"));
    if (!r) return std::nullopt;
    // Every child is a template, whatever its name; one holding none of a template's fields is
    // none, and the reply cannot be read.
    if (!kxListItemsReadable(r, {"Name", "ID", "Comment", "PatrolTypes"})) return std::nullopt;
    for (const KXXmlNode& item : r.childElements()) {
        auto t = std::make_shared<KXTemplateInfo>();
        t->name = item.field(QStringLiteral("Name"));
        t->templateId = item.field(QStringLiteral("ID"));
        t->comment = item.field(QStringLiteral("Comment"));
        for (const KXXmlNode& type : item.child(QStringLiteral("PatrolTypes")).childElements()) {
            // Here the element's name does count, unlike for the templates themselves. A foreign
            // element is skipped without failing the reply, and a type lacking a name or ID is
            // still added.
            if (type.name() != QLatin1String("PatrolType")) continue;
            auto p = std::make_shared<KXPatrolType>();
            p->name = type.field(QStringLiteral("Name"));
            p->typeId = type.field(QStringLiteral("ID"));
            t->patrolTypes.append(p);
        }
        templates.append(t);
    }
    return templates;
}

// Gives one pair for each row of the table, in its order, whether or not the reply has that
// element. The count stays text and is not checked to be a number: a `NoticeCount` of 3 comes out
// as `kAfficheUnreadCount` with "3".
std::optional<QList<QPair<QString, QString>>> readUnreadCounts(const KXReplyDocument& reply) {
    static const std::pair<const char*, const char*> counters[] = {
        {"SystemMessageCount", "kSysMsgUnreadCount"},
        {"NoticeCount", "kAfficheUnreadCount"},
        {"PatrolReportCount", "kReportUnreadCount"},
        {"PatrolTaskCount", "kTaskUnreadCount"},
        {"AlarmCount", "kAlarmUnreadCount"}};
    QList<QPair<QString, QString>> counts;
    const KXXmlNode r = replyResult(reply, QStringLiteral("GetUnreadCount"));
    if (!r) return std::nullopt;
    for (const auto& [element, key] : counters)
        counts.append({QLatin1String(key), r.field(QLatin1String(element))});
    return counts;
}

// The keys stand in the same order as the counters in `readUnreadCounts`: system messages,
// notices, reports, tasks, alarms. Keep both orders alike when adding one.
QStringList unreadCountMarkKeys() {
    return {QStringLiteral("kLastSysMsgTime"), QStringLiteral("kLastAfficheTime"),
            QStringLiteral("kLastReportTime"), QStringLiteral("kLastTaskTime"),
            QStringLiteral("kLastAlarmTime")};
}

// The video home is the exception and needs a list made up of the three known modules alone.
// Video, or Video with Settings, gives `videoOnly`; Settings with Billing, or Video with any
// fourth module, gives `full`. An unknown or empty list also gives `full`. Names are compared
// exactly, case included.
KXHome chooseHome(const std::optional<QStringList>& licenseModules) {
    if (!licenseModules || licenseModules->isEmpty()) return KXHome::full;
    const QStringList& m = *licenseModules;
    const QString video = QStringLiteral("Video"), settings = QStringLiteral("Settings"),
                  billing = QStringLiteral("Billing");
    // These two tests must come before the loop, which finds nothing foreign in Billing or
    // Settings and would let them through to `videoOnly`.
    if (m.size() == 1 && (m[0] == billing || m[0] == settings)) return KXHome::full;
    if (m.size() == 2 && m.contains(settings) && m.contains(billing)) return KXHome::full;
    for (const QString& module : m)
        if (module != video && module != settings && module != billing) return KXHome::full;
    return KXHome::videoOnly;
}

}  // namespace kx::app
