// The group service's check that the room at a listed group's address is still that group before
// the account enters it again (im/group_service.h). A group that ended frees its address, and
// anyone may make a room there while the account is away, also listing the account as a member:
// entering it would show the account to that room's owner and keep what he says under the old
// group. The app's group ids name their owner ("<owner>.<32 hex digits>"), so a room whose owner
// list is not that owner alone is not the group. The questions are answered by the room without
// its occupants learning of them, and each listed group is asked at most twice per new session
// (a resumed session asks nothing: it is still in its rooms).
//
// An owner list proves nothing more: a room does not say who made it, and a former member who
// makes a room at the address can make the group's owner its owner and step down. A room made
// anew is told by the id the server gives the account's occupant (see `handlePresence`), which
// comes only with the join: such a room is entered, and left as its answer shows the account by
// an id the group never gave it, before anything it says is taken. The group's archive is no
// proof either way: the server empties a room's archive as the room is destroyed, but also drops
// the oldest messages of a full one, so an archive that no longer holds what was heard last may
// be the group's all the same.
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppPresence.h>

#include <QDomElement>
#include <QSet>
#include <functional>

#include "core/app_log.h"
#include "im/group_service.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kCheckDiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString kCheckMucAdmin = QStringLiteral("http://jabber.org/protocol/muc#admin");
// More owners than this in an answer are not read: a group has one.
constexpr int kMaxOwnersRead = 100;
// Nor more features of a room than this: a room has a dozen.
constexpr int kMaxFeaturesRead = 1000;

// The condition of an error answer ("forbidden", ...); empty when it names none.
QString conditionOf(const QDomElement& stanza) {
    const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
    for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (c.tagName() != QLatin1String("text")) return c.tagName();
    return {};
}

bool membersOnlyStyle(int style) {
    return style >= 0 && style < int(ImGroupStyle::publicOpenJoin);
}

// The question for a room's owner list.
QXmppElement ownersQuery() {
    QXmppElement query = element(QStringLiteral("query"), kCheckMucAdmin);
    QXmppElement item = element(QStringLiteral("item"));
    item.setAttribute(QStringLiteral("affiliation"), QStringLiteral("owner"));
    query.appendChild(item);
    return query;
}

// Whether a room's answer to `ownersQuery` names `owner` and nobody else (`nameOf`: the account
// of an address of this server's, empty for any other). The app's groups have their maker for
// their one owner, and the app makes nobody else one: a room with another owner beside him was
// made (or changed) by someone else, such as a former member who made a room at the address of
// the group that ended and made its owner one of his room's.
bool ownedByAlone(const QDomElement& iq, const QString& owner,
                  const std::function<QString(const QString&)>& nameOf) {
    const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
    int n = 0;
    for (QDomElement i = q.firstChildElement(QStringLiteral("item")); !i.isNull();
         i = i.nextSiblingElement(QStringLiteral("item"))) {
        if (++n > kMaxOwnersRead ||
            nameOf(i.attribute(QStringLiteral("jid"))).compare(owner, Qt::CaseInsensitive) != 0)
            return false;
    }
    return n > 0;
}

}  // namespace

void GroupService::ownerCheck(const QString& groupId, int style,
                              std::function<void(Verdict)> done) {
    const QString owner = ownerNamedBy(groupId);
    if (owner.isEmpty() || !membersOnlyStyle(style)) return done(Verdict::same);
    request(QStringLiteral("get"), roomJid(groupId), ownersQuery(),
            [this, owner, done](const QDomElement& iq, const std::optional<ImError>& e) {
                if (e) return done(unanswered(*e) ? Verdict::unanswered : Verdict::ended);
                done(ownedByAlone(iq, owner, [this](const QString& jid) { return nameOf(jid); })
                         ? Verdict::same
                         : Verdict::ended);
            });
}

void GroupService::verify(const QString& groupId, std::function<void(Verdict)> done) {
    const QString owner = ownerNamedBy(groupId);
    // An id that names no owner (a group not made by this app) has nothing to be checked
    // against: the room's own membership rules stand, as they do at every join.
    if (owner.isEmpty()) return done(Verdict::same);
    const int known = styles_.value(groupId, -1);
    const std::uint64_t generation = generation_;
    // The room's information (whether it exists, is members-only, shows its occupants'
    // accounts), for the cases the owner list does not settle.
    const auto askInfo = [this, groupId, known, generation, done] {
        request(QStringLiteral("get"), roomJid(groupId),
                element(QStringLiteral("query"), kCheckDiscoInfo),
                [this, groupId, known, generation, done](const QDomElement& iq,
                                                         const std::optional<ImError>& e) {
                    if (generation != generation_) return done(Verdict::unanswered);
                    if (e) {
                        if (conditionOf(iq) == QLatin1String("item-not-found"))
                            return done(Verdict::ended);
                        return done(Verdict::unanswered);
                    }
                    const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
                    QSet<QString> features;
                    for (QDomElement f = q.firstChildElement(QStringLiteral("feature"));
                         !f.isNull() && features.size() < kMaxFeaturesRead;
                         f = f.nextSiblingElement(QStringLiteral("feature")))
                        features.insert(f.attribute(QStringLiteral("var")));
                    if (q.firstChildElement(QStringLiteral("identity"))
                            .attribute(QStringLiteral("category")) != QLatin1String("conference"))
                        return done(Verdict::ended);
                    // A members-only room whose owners the account may not read does not list
                    // it: its join would be refused, as when the owner took the account off.
                    if (features.contains(QStringLiteral("muc_membersonly")))
                        return done(known == int(ImGroupStyle::publicOpenJoin) ? Verdict::ended
                                                                               : Verdict::removed);
                    // An open room at the address of a group the list knows as members-only, or
                    // one that hides its occupants' accounts (the app's groups show them): not
                    // the group.
                    if (membersOnlyStyle(known) ||
                        !features.contains(QStringLiteral("muc_nonanonymous")))
                        return done(Verdict::ended);
                    // An open room where an open group was (or a group the list does not know
                    // the style of): its owners are for its administrators to read, so it is
                    // entered, and left at once should an occupant's presence name another
                    // owner.
                    ownerUnread_.insert(groupId);
                    done(Verdict::same);
                });
    };
    // An open group's owners are not for its members to read: its information alone is asked.
    if (known == int(ImGroupStyle::publicOpenJoin)) return askInfo();
    request(QStringLiteral("get"), roomJid(groupId), ownersQuery(),
            [this, owner, generation, askInfo, done](const QDomElement& iq,
                                                     const std::optional<ImError>& e) {
                if (generation != generation_) return done(Verdict::unanswered);
                if (e) {
                    if (unanswered(*e)) return done(Verdict::unanswered);
                    const QString condition = conditionOf(iq);
                    // Gone (a join would make the room anew).
                    if (condition == QLatin1String("item-not-found") ||
                        condition == QLatin1String("gone"))
                        return done(Verdict::ended);
                    // Not for the account to read: no member of a members-only room, or the room
                    // is an open one.
                    if (condition == QLatin1String("forbidden") ||
                        condition == QLatin1String("not-allowed"))
                        return askInfo();
                    qCInfo(kxAppLog) << "group: the room did not tell its owners:" << condition;
                    return done(Verdict::unanswered);
                }
                done(ownedByAlone(iq, owner, [this](const QString& jid) { return nameOf(jid); })
                         ? Verdict::same
                         : Verdict::ended);
            });
}

void GroupService::verifiedJoin(const QString& groupId, Done done) {
    if (!listed_.contains(groupId)) return join(groupId, std::move(done));
    const std::uint64_t generation = generation_;
    verify(groupId, [this, groupId, generation, done](Verdict verdict) {
        const auto fail = [&done](const ImError& e) {
            if (done) done(e);
        };
        if (generation != generation_ || verdict == Verdict::unanswered)
            return fail(ImError{ImErrorCode::serverTimeout,
                                QStringLiteral("The group did not answer in time.")});
        // Left meanwhile (the user, or a refusal of another way), or blocked.
        if (!listed_.contains(groupId))
            return fail(ImError{ImErrorCode::notFound, QStringLiteral("No such group.")});
        if (blocked_.contains(groupId))
            return fail(ImError{ImErrorCode::serverError, QStringLiteral("The group is blocked.")});
        if (verdict == Verdict::same) {
            proving_.insert(groupId);
            return join(groupId, done);
        }
        qCInfo(kxAppLog) << (verdict == Verdict::ended
                                 ? "group: the room at the group's address is not the group; "
                                   "the group ended"
                                 : "group: the group lets the account in no more");
        leftAway(groupId, verdict == Verdict::ended ? ImGroupLeaveReason::destroyed
                                                    : ImGroupLeaveReason::removed);
        fail(verdict == Verdict::ended
                 ? ImError{ImErrorCode::notFound, QStringLiteral("No such group.")}
                 : ImError{ImErrorCode::serverError, QStringLiteral("Not a member of the group.")});
        if (verdict == Verdict::ended) checkSetAside(groupId);
    });
}

void GroupService::leftAway(const QString& groupId, ImGroupLeaveReason reason) {
    if (!listed_.contains(groupId)) return;
    auto group = std::make_shared<ImGroup>(*room(groupId).group);
    putOut(groupId);
    removeFromList(groupId);
    emit groupLeft(group, int(reason));
}

void GroupService::notTheGroup(const QString& groupId, const char* why) {
    qCInfo(kxAppLog) << "group: the room at the group's address" << why << "; left";
    proving_.remove(groupId);
    // Nothing it says from now on counts, its answer to the join included.
    refused_.insert(groupId);
    const Done done = pendingJoins_.take(groupId);
    if (client() && client()->isConnected()) {
        QXmppPresence p(QXmppPresence::Unavailable);
        p.setTo(roomJid(groupId) + QLatin1Char('/') + me());
        client()->sendPacket(p);
    }
    leftAway(groupId, ImGroupLeaveReason::destroyed);
    if (done) done(ImError{ImErrorCode::notFound, QStringLiteral("No such group.")});
    checkSetAside(groupId);
}

// The group ended: an invitation into the room now at its address (its owner's, who made it
// again) is checked as any other, the check keeping out a room that is not the one its id names.
void GroupService::checkSetAside(const QString& groupId) {
    const std::vector<GroupListChanges::Invitation> held = setAside_.take(groupId);
    bool any = false;
    for (const GroupListChanges::Invitation& invitation : held)
        if (changes_ && changes_->invite(invitation, inviterKind(invitation.inviter))) any = true;
    if (any) checkInvitations();
}

}  // namespace kx::app::im
