#include "im/group_service.h"

#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QDomElement>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kDiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
const QString kMuc = QStringLiteral("http://jabber.org/protocol/muc");
const QString kMucUser = QStringLiteral("http://jabber.org/protocol/muc#user");
const QString kOccupantId = QStringLiteral("urn:xmpp:occupant-id:0");
const QString kMucAdmin = QStringLiteral("http://jabber.org/protocol/muc#admin");
const QString kMucOwner = QStringLiteral("http://jabber.org/protocol/muc#owner");
const QString kData = QStringLiteral("jabber:x:data");
const QString kPrivate = QStringLiteral("jabber:iq:private");
const QString kBookmarks = QStringLiteral("storage:bookmarks");
const QString kFlags = QStringLiteral("urn:kx:chat:group-flags");
const QString kDirectInvite = QStringLiteral("jabber:x:conference");
const QString kStanzaId = QStringLiteral("urn:xmpp:sid:0");
const QString kRegister = QStringLiteral("jabber:iq:register");
const QString kMemberInvites =
    QStringLiteral("{http://prosody.im/protocol/muc}roomconfig_allowmemberinvites");
// More bookmarks, flags or list items than this are cut: no account is in that many groups,
// and no group has that many members.
constexpr int kMaxGroupItems = 10000;
// Joins (each with its catch-up) of the account's groups under way at once after a connection:
// enough to keep the server busy, few enough that what the user does waits behind no more.
constexpr int kJoinsAtOnce = 4;

ImError errorOf(ImErrorCode code, const QString& text) {
    return ImError{code, text};
}

// The condition of an error stanza ("forbidden", ...); empty when it names none.
QString errorCondition(const QDomElement& stanza) {
    const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
    for (QDomElement c = error.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        if (c.tagName() != QLatin1String("text")) return c.tagName();
    return {};
}

// The refusal in an error stanza, as the service's error.
ImError refusal(const QDomElement& stanza) {
    const QString condition = errorCondition(stanza);
    if (condition == QLatin1String("forbidden") || condition == QLatin1String("not-allowed"))
        return errorOf(ImErrorCode::serverError, QStringLiteral("Insufficient rights."));
    if (condition == QLatin1String("item-not-found"))
        return errorOf(ImErrorCode::notFound, QStringLiteral("No such group."));
    if (condition == QLatin1String("registration-required"))
        return errorOf(ImErrorCode::serverError, QStringLiteral("Not a member of the group."));
    return errorOf(ImErrorCode::serverError,
                   condition.isEmpty() ? QStringLiteral("The server refused the request.")
                                       : QStringLiteral("The server refused: %1.").arg(condition));
}

bool isTrue(const QString& v) {
    return v == QLatin1String("1") || v == QLatin1String("true");
}

// The values of a data form by field name.
std::map<QString, QStringList> formValues(const QDomElement& form) {
    std::map<QString, QStringList> out;
    int n = 0;
    for (QDomElement f = form.firstChildElement(QStringLiteral("field"));
         !f.isNull() && ++n <= kMaxGroupItems; f = f.nextSiblingElement(QStringLiteral("field"))) {
        QStringList values;
        for (QDomElement v = f.firstChildElement(QStringLiteral("value"));
             !v.isNull() && values.size() < kMaxGroupItems;
             v = v.nextSiblingElement(QStringLiteral("value")))
            values << v.text();
        out[f.attribute(QStringLiteral("var"))] = values;
    }
    return out;
}

QString first(const std::map<QString, QStringList>& values, const QString& key) {
    const auto it = values.find(key);
    return it == values.end() || it->second.isEmpty() ? QString() : it->second.front();
}

}  // namespace

int GroupService::styleOf(const QDomElement& info) {
    QSet<QString> features;
    for (QDomElement f = info.firstChildElement(QStringLiteral("feature"));
         !f.isNull() && features.size() < kMaxGroupItems;
         f = f.nextSiblingElement(QStringLiteral("feature")))
        features.insert(f.attribute(QStringLiteral("var")));
    const bool isPublic = features.contains(QStringLiteral("muc_public"));
    const bool membersOnly = features.contains(QStringLiteral("muc_membersonly"));
    const bool memberInvites =
        isTrue(first(formValues(childElement(info, QStringLiteral("x"), kData)), kMemberInvites));
    return int(isPublic ? (membersOnly ? ImGroupStyle::publicJoinNeedApproval
                                       : ImGroupStyle::publicOpenJoin)
                        : (memberInvites ? ImGroupStyle::privateMemberCanInvite
                                         : ImGroupStyle::privateOnlyOwnerInvite));
}

GroupService::GroupService(QString mucDomain, std::chrono::milliseconds timeout,
                           HistorySince historySince, RoomArchiveLimits limits,
                           ImInvitationLimits invitationLimits, JoinRetryPauses retryPauses)
    : mucDomain_(std::move(mucDomain)),
      timeout_(timeout),
      retryPauses_(retryPauses),
      invitationLimits_(invitationLimits),
      historySince_(std::move(historySince)),
      catchUps_(
          this, timeout, limits,
          [this](const QString& groupId) {
              emit historyEnded(groupId);
              if (catchUps_.ended(groupId)) joinEnded(groupId);
          },
          [this](const QXmppMessage& m, const QString& previousId) {
              emit archivedMessage(m, previousId);
          },
          [this](const QString& id, qint64 timeMs, const QString& archiveId, bool all) {
              emit readThrough(id, timeMs, archiveId, all);
          },
          [this](const QString& id, const QString& droppedId, qint64 oldestMs) {
              emit archiveGap(id, droppedId, oldestMs);
          }) {}

QString GroupService::me() {
    return client() ? client()->configuration().user() : QString();
}

QString GroupService::roomJid(const QString& groupId) const {
    return groupId + QLatin1Char('@') + mucDomain_;
}

QString GroupService::accountJid(const QString& name) {
    return client() ? name + QLatin1Char('@') + client()->configuration().domain() : name;
}

QString GroupService::senderOf(const QString& groupId, const QString& nick,
                               const QString& occupantId, bool live) const {
    auto found = rooms_.find(groupId);
    return found == rooms_.end() ? QString()
                                 : found->second.names.accountOf(nick, occupantId, live);
}

QString GroupService::nameOf(const QString& jid) {
    const QString bare = QXmppUtils::jidToBareJid(jid);
    if (client() && QXmppUtils::jidToDomain(bare) != client()->configuration().domain()) return {};
    return QXmppUtils::jidToUser(bare);
}

GroupService::Room& GroupService::room(const QString& groupId) {
    Room& r = rooms_[groupId];
    if (!r.group) {
        r.group = std::make_shared<ImGroup>();
        r.group->groupId = groupId;
        r.group->groupSubject = groupId;
        r.group->isPushNotificationEnabled = !ignored_.contains(groupId);
        r.group->isBlocked = blocked_.contains(groupId);
    }
    return r;
}

std::vector<std::shared_ptr<ImGroup>> GroupService::groups() const {
    std::vector<std::shared_ptr<ImGroup>> out;
    for (const QString& id : order_) {
        const auto it = rooms_.find(id);
        if (it != rooms_.end()) out.push_back(std::make_shared<ImGroup>(*it->second.group));
    }
    return out;
}

QStringList GroupService::ignoredGroupIds() const {
    QStringList out;
    for (const QString& id : order_)
        if (ignored_.contains(id)) out << id;
    return out;
}

// ---- Requests.

void GroupService::request(const QString& type, const QString& to, const QXmppElement& payload,
                           Reply done) {
    QXmppIq iq(type == QLatin1String("get") ? QXmppIq::Get : QXmppIq::Set);
    if (!to.isEmpty()) iq.setTo(to);
    iq.setExtensions({payload});
    // An answer is taken by its id: one no other account can count to (QXmpp numbers its own).
    iq.setId(unguessableId());
    const QString id = iq.id();
    if (!client() || !client()->isConnected() || !client()->sendPacket(iq)) {
        QTimer::singleShot(0, this, [done] {
            if (done) done({}, errorOf(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
        });
        return;
    }
    pending_.insert(id, std::move(done));
    const QString kind = payload.attribute(QStringLiteral("xmlns"));
    QTimer::singleShot(timeout_, this, [this, id, kind, to] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        Reply d = std::move(it.value());
        pending_.erase(it);
        qCInfo(kxAppLog) << "group: no answer in time to a request of" << kind << "to" << to
                         << "with" << pending_.size() << "more waiting";
        if (d)
            d({}, errorOf(ImErrorCode::serverTimeout,
                          QStringLiteral("The server did not answer in time.")));
    });
}

void GroupService::readPrivate(const QString& tag, const QString& ns, Reply done) {
    QXmppElement query = element(QStringLiteral("query"), kPrivate);
    query.appendChild(element(tag, ns));
    request(QStringLiteral("get"), {}, query, std::move(done));
}

void GroupService::saveFlags(Done done) {
    // Never over stored flags that were not read: they would be lost.
    if (!flagsRead_) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(errorOf(ImErrorCode::serverError,
                             QStringLiteral("The group settings could not be read.")));
        });
        return;
    }
    QXmppElement flags = element(QStringLiteral("groups"), kFlags);
    QSet<QString> ids = ignored_;
    ids.unite(blocked_);
    for (const QString& id : ids) {
        QXmppElement g = element(QStringLiteral("group"));
        g.setAttribute(QStringLiteral("id"), id);
        if (ignored_.contains(id))
            g.setAttribute(QStringLiteral("ignorePush"), QStringLiteral("1"));
        if (blocked_.contains(id)) g.setAttribute(QStringLiteral("blocked"), QStringLiteral("1"));
        flags.appendChild(g);
    }
    QXmppElement query = element(QStringLiteral("query"), kPrivate);
    query.appendChild(flags);
    request(QStringLiteral("set"), {}, query,
            [done](const QDomElement&, const std::optional<ImError>& e) {
                if (done) done(e);
            });
}

void GroupService::readFlags(Done done) {
    const std::uint64_t generation = generation_;
    const std::uint64_t changes = flagChanges_;
    readPrivate(
        QStringLiteral("groups"), kFlags,
        [this, generation, changes, done](const QDomElement& iq, const std::optional<ImError>& e) {
            if (generation != generation_) {
                if (done) done(errorOf(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
                return;
            }
            if (e) {
                if (done) done(e);
                return;
            }
            // Changed here since the read was asked for (after an earlier read): the answer is
            // older than the sets.
            if (changes != flagChanges_) {
                if (done) done(std::nullopt);
                return;
            }
            const QDomElement flags = childElement(iq.firstChildElement(QStringLiteral("query")),
                                                   QStringLiteral("groups"), kFlags);
            QSet<QString> ignored;
            QSet<QString> blocked;
            int n = 0;
            for (QDomElement g = flags.firstChildElement(QStringLiteral("group"));
                 !g.isNull() && ++n <= kMaxGroupItems;
                 g = g.nextSiblingElement(QStringLiteral("group"))) {
                const QString id = g.attribute(QStringLiteral("id"));
                if (id.isEmpty()) continue;
                if (isTrue(g.attribute(QStringLiteral("ignorePush")))) ignored.insert(id);
                if (isTrue(g.attribute(QStringLiteral("blocked")))) blocked.insert(id);
            }
            ignored_ = std::move(ignored);
            blocked_ = std::move(blocked);
            flagsRead_ = true;
            for (auto& [id, r] : rooms_) {
                r.group->isPushNotificationEnabled = !ignored_.contains(id);
                r.group->isBlocked = blocked_.contains(id);
            }
            if (done) done(std::nullopt);
        });
}

void GroupService::withFlags(std::function<void()> then, Done failed) {
    if (flagsRead_) return then();
    readFlags([then = std::move(then), failed](const std::optional<ImError>& e) {
        if (e) {
            if (failed) failed(e);
            return;
        }
        then();
    });
}

bool GroupService::takesMessages(const QString& groupId) const {
    auto it = rooms_.find(groupId);
    return it != rooms_.end() && it->second.joined && catchUps_.caughtUp(groupId);
}

bool GroupService::heardAll(const QString& groupId) const {
    return takesMessages(groupId) && catchUps_.heardAll(groupId);
}

bool GroupService::rejoins(const QString& groupId) const {
    // Before the list is read every group may be one.
    return !listRead_ || (listed_.contains(groupId) && !blocked_.contains(groupId));
}

void GroupService::joinUnblocked() {
    if (!flagsRead_) return;
    for (const QString& id : std::as_const(order_)) {
        if (room(id).joined || blocked_.contains(id) || joining_.contains(id) ||
            inLine_.contains(id))
            continue;
        if (open_.contains(id)) {
            joinCounted(id);
        } else {
            line_.push_back(id);
            inLine_.insert(id);
        }
    }
    joinFromLine();
}

void GroupService::joinTheRest() {
    restMayJoin_ = true;
    start();
    joinFromLine();
    // The invitations that waited for it (the list may have been read already, for an open
    // group).
    checkInvitations();
}

void GroupService::joinFromLine() {
    // While the connection is down the line waits (for its resumption, or for the next one).
    if (!client() || !client()->isConnected()) return;
    while (restMayJoin_ && joining_.size() < kJoinsAtOnce && !line_.empty()) {
        const QString id = line_.front();
        line_.pop_front();
        if (!inLine_.remove(id)) continue;  // taken out early
        if (!listed_.contains(id) || blocked_.contains(id) || room(id).joined) continue;
        joinCounted(id);
    }
}

void GroupService::joinCounted(const QString& groupId) {
    inLine_.remove(groupId);
    joining_.insert(groupId);
    const std::uint64_t generation = generation_;
    verifiedJoin(groupId, [this, groupId, generation](const std::optional<ImError>& e) {
        // Answered: under way until its catch-up ends; refused: done with; unanswered (a server
        // that is slow, or this phone's own loop late to read its answer): asked again.
        if (!e || generation != generation_) return;
        joinEnded(groupId);
        if (e->code == ImErrorCode::serverTimeout) joinAgainLater(groupId);
    });
}

void GroupService::joinAgainLater(const QString& groupId) {
    // A pause that doubles with each try in a row, up to its limit: a group that never answers
    // is asked again for as long as the connection lasts, never in a tight loop.
    auto pause = joinPauses_.find(groupId);
    if (pause == joinPauses_.end())
        pause = joinPauses_.emplace(groupId, retryPauses_.first).first;
    else
        pause->second =
            std::min(pause->second * 2, std::max(retryPauses_.limit, retryPauses_.first));
    qCInfo(kxAppLog) << "group: the group did not answer the join; asking again in"
                     << pause->second.count() << "ms";
    const std::uint64_t generation = generation_;
    QTimer::singleShot(pause->second, this, [this, groupId, generation] {
        if (generation != generation_ || !listed_.contains(groupId) || blocked_.contains(groupId) ||
            joining_.contains(groupId) || inLine_.contains(groupId))
            return;
        if (const auto found = rooms_.find(groupId); found != rooms_.end() && found->second.joined)
            return;
        line_.push_back(groupId);
        inLine_.insert(groupId);
        joinFromLine();
    });
}

void GroupService::joinEnded(const QString& groupId) {
    if (joining_.remove(groupId)) joinFromLine();
}

void GroupService::setOpen(const QString& groupId, bool open) {
    if (!open) {
        open_.remove(groupId);
        return;
    }
    open_.insert(groupId);
    if (!client() || !client()->isConnected()) return;
    // The list first (the open groups are joined as it comes).
    if (!started_) return start();
    // Known to be one of the account's groups, and neither joined nor on its way.
    if (!listRead_ || !flagsRead_ || !listed_.contains(groupId) || blocked_.contains(groupId) ||
        joining_.contains(groupId))
        return;
    const auto found = rooms_.find(groupId);
    if (found != rooms_.end() && found->second.joined) return;
    joinCounted(groupId);
}

void GroupService::joinSoon(const QString& groupId) {
    if (inLine_.contains(groupId)) joinCounted(groupId);
}

// ---- Session.

void GroupService::start() {
    // Once per connection.
    if (std::exchange(started_, true)) return;
    const std::uint64_t generation = generation_;
    const auto read = [this, generation] {
        if (generation != generation_) return;
        readFlags([this, generation](const std::optional<ImError>& flagsError) {
            if (generation != generation_) return;
            readPrivate(QStringLiteral("storage"), kBookmarks,
                        [this, generation, flagsError](const QDomElement& iq,
                                                       const std::optional<ImError>& e) {
                            if (generation != generation_) return;
                            // Not answered (the link went down): read when the connection is
                            // back.
                            if (e && unanswered(*e)) started_ = false;
                            if (e) return;
                            takeList(iq);
                            listRead_ = true;
                            joinUnblocked();
                            announceList();
                            saveList();
                            checkInvitations();
                            if (!flagsError || flagsRead_) return;
                            // The flags once more: a slow answer under load need not keep the
                            // groups unjoined for the whole connection.
                            readFlags([this, generation](const std::optional<ImError>& again) {
                                if (generation != generation_ || again) return;
                                joinUnblocked();
                                announceList();
                                checkInvitations();
                            });
                        });
        });
    };
    // The owed changes first: the list is read with them laid over it, and the memberships the
    // account gave up and the rooms have not confirmed are given up again (before any invitation
    // is checked: a room asked after it answers after it).
    if (changes_)
        changes_->whenLoaded(this, [this, generation, read] {
            if (generation != generation_ || !changes_) return;
            for (const QString& id : changes_->owedLeaves()) giveUpMembership(id);
            read();
        });
    else
        read();
}

void GroupService::reset() {
    ++generation_;
    joinsSent_.clear();
    joinPauses_.clear();
    proving_.clear();
    strangersBound_ = false;
    // What was being checked is checked on the next connection.
    const auto checking = std::move(checking_);
    checking_.clear();
    if (changes_)
        for (const Check& c : checking) changes_->putBack(c.invitations);
    saving_ = saveAgain_ = false;
    auto pending = std::move(pending_);
    pending_.clear();
    auto joins = std::move(pendingJoins_);
    pendingJoins_.clear();
    const ImError gone = errorOf(ImErrorCode::notLoggedIn, QStringLiteral("Not connected."));
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it.value()) it.value()({}, gone);
    for (auto it = joins.begin(); it != joins.end(); ++it)
        if (it.value()) it.value()(gone);
    for (auto& [id, r] : rooms_) {
        r.joined = false;
        r.present.clear();
        r.names.clearPresent();
    }
    line_.clear();
    inLine_.clear();
    joining_.clear();
    restMayJoin_ = false;
    started_ = false;
    catchUps_.reset();
}

void GroupService::connectionResumed() {
    if (!client() || !client()->isConnected()) return;
    const std::uint64_t generation = generation_;
    if (changes_)
        changes_->whenLoaded(this, [this, generation] {
            if (generation != generation_ || !changes_) return;
            for (const QString& id : changes_->owedLeaves()) {
                // Left while the link was down: the room may still have the account (a room
                // the account is not in takes the presence as nothing).
                if (!listed_.contains(id) && client() && client()->isConnected()) {
                    QXmppPresence p(QXmppPresence::Unavailable);
                    p.setTo(roomJid(id) + QLatin1Char('/') + me());
                    client()->sendPacket(p);
                }
                giveUpMembership(id);
            }
        });
    // The list, when its read went unanswered while the link was down.
    if (restMayJoin_ || !open_.isEmpty()) start();
    joinFromLine();
    saveList();
    checkInvitations();
}

void GroupService::join(const QString& groupId, Done done) {
    if (!historySince_) return sendJoin(groupId, RoomHeard{}, std::move(done));
    const std::uint64_t generation = generation_;
    QPointer<GroupService> self(this);
    historySince_(roomJid(groupId), [self, groupId, generation, done](const RoomHeard& heard) {
        if (!self) return;
        if (generation != self->generation_) {
            if (done) done(errorOf(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
            return;
        }
        self->sendJoin(groupId, heard, done);
    });
}

void GroupService::sendJoin(const QString& groupId, const RoomHeard& heard, Done done) {
    QXmppPresence p(QXmppPresence::Available);
    p.setTo(roomJid(groupId) + QLatin1Char('/') + me());
    p.setExtensions({mucJoinElement(heard, QDateTime::currentMSecsSinceEpoch())});
    room(groupId).names.learn(heard.accountsByOccupantId);
    catchUps_.joinSent(groupId, heard);
    joinsSent_.insert(groupId);
    if (!client() || !client()->isConnected() || !client()->sendPacket(p)) {
        if (done)
            QTimer::singleShot(0, this, [done] {
                done(errorOf(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
            });
        return;
    }
    if (!done) return;
    if (auto earlier = pendingJoins_.take(groupId))
        earlier(errorOf(ImErrorCode::serverError, QStringLiteral("Joined again.")));
    pendingJoins_.insert(groupId, std::move(done));
    const std::uint64_t generation = generation_;
    QTimer::singleShot(timeout_, this, [this, groupId, generation] {
        if (generation != generation_) return;
        if (auto d = pendingJoins_.take(groupId))
            d(errorOf(ImErrorCode::serverTimeout,
                      QStringLiteral("The group did not answer in time.")));
    });
}

// ---- Handling what arrives.

bool GroupService::handleStanza(const QDomElement& stanza) {
    if (catchUps_.handleStanza(stanza)) return true;
    const QString tag = stanza.tagName();
    if (tag == QLatin1String("iq")) {
        const QString type = stanza.attribute(QStringLiteral("type"));
        if (type != QLatin1String("result") && type != QLatin1String("error")) return false;
        auto it = pending_.find(stanza.attribute(QStringLiteral("id")));
        if (it == pending_.end()) return false;
        Reply done = std::move(it.value());
        pending_.erase(it);
        if (done) {
            if (type == QLatin1String("error"))
                done(stanza, refusal(stanza));
            else
                done(stanza, std::nullopt);
        }
        return true;
    }
    if (tag == QLatin1String("presence")) return handlePresence(stanza);
    if (tag == QLatin1String("message")) return handleMessage(stanza);
    return false;
}

bool GroupService::handlePresence(const QDomElement& stanza) {
    const QString from = stanza.attribute(QStringLiteral("from"));
    if (QXmppUtils::jidToDomain(from) != mucDomain_) return false;
    const QString groupId = QXmppUtils::jidToUser(from);
    const QString nick = QXmppUtils::jidToResource(from);
    if (groupId.isEmpty()) return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    const QDomElement x = childElement(stanza, QStringLiteral("x"), kMucUser);
    QSet<int> codes;
    for (QDomElement s = x.firstChildElement(QStringLiteral("status")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("status")))
        codes.insert(s.attribute(QStringLiteral("code")).toInt());
    const QDomElement item = x.firstChildElement(QStringLiteral("item"));
    const bool self = codes.contains(110) || nick == me();

    if (type == QLatin1String("error")) {
        const Done done = pendingJoins_.take(groupId);
        // A listed group that lets the account in no more (the owner took it off the members or
        // banned it, or the group was dissolved, while it was away): out of the list, as when it
        // is put out while present.
        const QString condition = errorCondition(stanza);
        const bool removed = condition == QLatin1String("registration-required") ||
                             condition == QLatin1String("forbidden");
        if ((removed || condition == QLatin1String("gone")) && listed_.contains(groupId) &&
            !creating_.contains(groupId)) {
            qCInfo(kxAppLog) << "group: the group lets the account in no more:" << condition;
            leftAway(groupId,
                     removed ? ImGroupLeaveReason::removed : ImGroupLeaveReason::destroyed);
        }
        if (done) done(refusal(stanza));
        return true;
    }
    // A room left on a refused invitation: nothing it says counts.
    if (refused_.contains(groupId) && !listed_.contains(groupId) &&
        !pendingJoins_.contains(groupId))
        return true;
    auto found = rooms_.find(groupId);
    if (type == QLatin1String("unavailable")) {
        if (!self) {
            if (found != rooms_.end()) {
                const QString name = nameOf(item.attribute(QStringLiteral("jid")));
                found->second.present.remove(name.isEmpty() ? nick : name);
                found->second.names.left(nick);
            }
            return true;
        }
        const bool wasJoined = found != rooms_.end() && found->second.joined;
        int reason = -1;
        if (!x.firstChildElement(QStringLiteral("destroy")).isNull())
            reason = int(ImGroupLeaveReason::destroyed);
        else if (codes.contains(307) || codes.contains(321) || codes.contains(301))
            reason = int(ImGroupLeaveReason::removed);
        emit leaving(groupId, wasJoined && reason >= 0 && listed_.contains(groupId));
        if (found != rooms_.end()) {
            found->second.joined = false;
            found->second.present.clear();
            found->second.names.clearPresent();
        }
        catchUps_.left(groupId);
        joinEnded(groupId);
        if (reason >= 0 && listed_.contains(groupId)) {
            auto group = std::make_shared<ImGroup>(*room(groupId).group);
            putOut(groupId);
            removeFromList(groupId);
            emit groupLeft(group, reason);
        } else if (reason < 0 && wasJoined && rejoins(groupId)) {
            // Put out for a technical reason (the server could not reach an earlier session of
            // the account, say): still a member, so present again.
            qCInfo(kxAppLog) << "group: out of a group without a removal; joining it again";
            join(groupId, {});
        }
        return true;
    }
    const QString name = nameOf(item.attribute(QStringLiteral("jid")));
    // An owner other than the one the group's id names: someone else's room at the address of a
    // group that ended (one whose owner list the account may not read, an open one). Left
    // before the room's history comes (the room tells who is present first).
    const QString namedOwner = ownerNamedBy(groupId);
    if (!self && !namedOwner.isEmpty() && !creating_.contains(groupId) &&
        item.attribute(QStringLiteral("affiliation")) == QLatin1String("owner") &&
        !item.attribute(QStringLiteral("jid")).isEmpty() &&
        name.compare(namedOwner, Qt::CaseInsensitive) != 0) {
        if (listed_.contains(groupId)) {
            // Only where the owner list was not read: one that was read named the id's owner
            // alone.
            if (ownerUnread_.contains(groupId)) {
                notTheGroup(groupId, "has another owner");
                return true;
            }
        } else {
            room(groupId).foreignOwner = true;
        }
    }
    Room& r = room(groupId);
    const QString occupantId = childElement(stanza, QStringLiteral("occupant-id"), kOccupantId)
                                   .attribute(QStringLiteral("id"));
    // The room's answer to a listed group's join after the account was away. Nothing in a room
    // says who made it, and whoever makes a room at the address of a group that ended may make
    // its owner the room's one owner and step down. What the server sets alone tells the room
    // apart: the id it gives the account's occupant, derived from the account and a secret the
    // server draws when the room is made, the same for as long as the room lasts and another in
    // a room made anew (the server replaces any id a client writes). It comes before the room's
    // history: a room that shows the account by none of the ids it had in the group is left
    // before anything it says is taken. A group whose id for the account is not known here, or
    // whose answer gives none (a server that gives no ids any more: every room of it answers so,
    // the group and one made anew alike), is entered on the other checks alone.
    if (codes.contains(110) && proving_.remove(groupId) && !creating_.contains(groupId)) {
        const QStringList before = r.names.occupantIdsOf(me());
        if (!before.isEmpty() && !occupantId.isEmpty() && !before.contains(occupantId)) {
            notTheGroup(groupId, "shows the account by another occupant id: made anew");
            return true;
        }
        if (before.isEmpty() || occupantId.isEmpty())
            qCInfo(kxAppLog) << "group: the account's occupant id in the group is not known";
    }
    // In the group again as itself: what was set aside for it is moot.
    if (codes.contains(110) && listed_.contains(groupId)) setAside_.remove(groupId);
    r.present.insert(name.isEmpty() ? nick : name);
    // Only the room's own word (status 110) makes an occupant the account itself.
    const QString account = codes.contains(110) ? me() : name;
    if (r.names.arrived(nick, account, occupantId))
        emit occupantSeen(roomJid(groupId), occupantId, account);
    if (item.attribute(QStringLiteral("affiliation")) == QLatin1String("owner"))
        r.presentOwner = name.isEmpty() ? nick : name;
    if (codes.contains(110)) r.affiliation = item.attribute(QStringLiteral("affiliation"));
    // Only the answer to a join of this connection: what the room told an earlier run's session
    // (sent again as that session is resumed) is no join of this run, which enters the group
    // itself and reads what it said meanwhile.
    if (self && !r.joined && entered(groupId)) {
        if (codes.contains(201) && !creating_.contains(groupId)) {
            madeByJoin(groupId);
            return true;
        }
        r.joined = true;
        joinPauses_.erase(groupId);
        if (auto d = pendingJoins_.take(groupId)) d(std::nullopt);
        catchUps_.joined(groupId);
    }
    return true;
}

void GroupService::madeByJoin(const QString& groupId) {
    qCInfo(kxAppLog) << "group: a join made a room that did not exist; taken away again";
    const Done done = pendingJoins_.take(groupId);
    if (listed_.contains(groupId)) {
        // Destroyed while the account was away: the group is gone.
        auto group = std::make_shared<ImGroup>(*room(groupId).group);
        removeFromList(groupId);
        emit groupLeft(group, int(ImGroupLeaveReason::destroyed));
    }
    destroyUnfinished(groupId);
    if (done) done(errorOf(ImErrorCode::notFound, QStringLiteral("No such group.")));
}

QString GroupService::ownArchiveId(const QDomElement& stanza) {
    const QString own = accountJid(me());
    for (QDomElement s = stanza.firstChildElement(QStringLiteral("stanza-id")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("stanza-id")))
        if (s.namespaceURI() == kStanzaId &&
            s.attribute(QStringLiteral("by")).compare(own, Qt::CaseInsensitive) == 0)
            return s.attribute(QStringLiteral("id"));
    return {};
}

bool GroupService::handleArchived(const QDomElement& message, const QString& archiveId) {
    if (message.isNull() || message.tagName() != QLatin1String("message")) return false;
    return handleApplication(message, archiveId) || handleInvitation(message, archiveId);
}

// A direct invitation from a person to one of this server's groups: checked in line before it
// is joined (im/group_list.cpp).
bool GroupService::handleInvitation(const QDomElement& stanza, const QString& archiveId) {
    const QDomElement invite = childElement(stanza, QStringLiteral("x"), kDirectInvite);
    if (invite.isNull()) return false;
    // One of the account's own (its archive keeps what it sent), or one sent back as an error.
    const QString inviter = nameOf(stanza.attribute(QStringLiteral("from")));
    if (inviter.isEmpty() || inviter == me() ||
        stanza.attribute(QStringLiteral("type")) == QLatin1String("error"))
        return true;
    const QString jid = invite.attribute(QStringLiteral("jid"));
    const QString groupId = QXmppUtils::jidToUser(jid);
    if (groupId.isEmpty() || QXmppUtils::jidToDomain(jid) != mucDomain_ ||
        QXmppUtils::jidToResource(jid).size() > 0)
        return true;  // not a group of this service: dropped
    const GroupListChanges::Invitation invitation{
        groupId, inviter, invite.attribute(QStringLiteral("reason")).left(1024)};
    // A copy of one seen already (live, then from the archive; or read by an earlier catch-up):
    // written again where the store did not take it.
    if (changes_ && !changes_->firstSight(archiveId)) {
        changes_->keepAgain(invitation, heldUntilKept());
        return true;
    }
    if (listed_.contains(groupId)) {
        setAside(invitation);
        return true;
    }
    if (changes_ && changes_->invite(invitation, inviterKind(inviter), heldUntilKept()))
        checkInvitations();
    return true;
}

void GroupService::setAside(const GroupListChanges::Invitation& invitation) {
    auto it = setAside_.find(invitation.groupId);
    if (it == setAside_.end()) {
        if (setAside_.size() >= kMaxSetAsideGroups) return;
        it = setAside_.insert(invitation.groupId, {});
    }
    for (const GroupListChanges::Invitation& held : *it)
        if (held.inviter == invitation.inviter) return;
    if (int(it->size()) < kMaxSetAsidePerGroup) {
        it->push_back(invitation);
        return;
    }
    // Full: others' invitations (strangers may send theirs first) never keep out the one of the
    // owner the group's id names, who alone can have made it again; hers takes the place of the
    // latest other one.
    if (invitation.inviter == ownerNamedBy(invitation.groupId)) it->back() = invitation;
}

bool GroupService::handleMessage(const QDomElement& stanza) {
    const QString from = stanza.attribute(QStringLiteral("from"));
    const QString archiveId = ownArchiveId(stanza);
    if (handleApplication(stanza, archiveId) || handleInvitation(stanza, archiveId)) return true;
    if (QXmppUtils::jidToDomain(from) != mucDomain_) return false;
    const QString groupId = QXmppUtils::jidToUser(from);
    if (groupId.isEmpty()) return false;
    if (refused_.contains(groupId) && !listed_.contains(groupId)) return true;
    // The subject (with no text) comes after the join's history: what is said from now on is
    // live. Passed on: it carries no message.
    const QDomElement subject = stanza.firstChildElement(QStringLiteral("subject"));
    if (!subject.isNull() && stanza.firstChildElement(QStringLiteral("body")).isNull() &&
        stanza.attribute(QStringLiteral("type")) == QLatin1String("groupchat")) {
        catchUps_.subjectCame(RoomCatchUps::sendOn(client()), groupId, roomJid(groupId));
        // The room tells its subject at each join: a group named otherwise in the list may have
        // been renamed while the account was away (the app names a group and its subject alike).
        const QString text = subject.text();
        if (!text.isEmpty() && listed_.contains(groupId) &&
            text != room(groupId).group->groupSubject)
            readAgain(groupId, false);
    }
    // The room's configuration changed (status 104): read it again.
    const QDomElement x = childElement(stanza, QStringLiteral("x"), kMucUser);
    bool changed = false;
    for (QDomElement s = x.firstChildElement(QStringLiteral("status")); !s.isNull();
         s = s.nextSiblingElement(QStringLiteral("status")))
        if (s.attribute(QStringLiteral("code")) == QLatin1String("104")) changed = true;
    if (changed && listed_.contains(groupId)) {
        readAgain(groupId, true);
        return true;
    }
    return false;
}

void GroupService::readAgain(const QString& groupId, bool changed) {
    fetchInfo(groupId, changed,
              [this, groupId, changed, before = room(groupId).group->groupSubject](
                  const std::shared_ptr<ImGroup>& g, const std::optional<ImError>&) {
                  if (!g || !listed_.contains(groupId)) return;
                  const bool renamed = g->groupSubject != before;
                  // The list keeps the new name (the server's copy too), so that the next
                  // connection or start does not bring back the old one.
                  if (renamed) addToList(g);
                  if (renamed || changed) emit infoChanged(g);
                  announceList();
              });
}

// ---- Operations.

void GroupService::configure(const QString& groupId, const std::map<QString, QString>& values,
                             Done done) {
    request(
        QStringLiteral("get"), roomJid(groupId), element(QStringLiteral("query"), kMucOwner),
        [this, groupId, values, done](const QDomElement& iq, const std::optional<ImError>& e) {
            if (e) return done(e);
            const QDomElement form = childElement(iq.firstChildElement(QStringLiteral("query")),
                                                  QStringLiteral("x"), kData);
            QXmppElement submit = element(QStringLiteral("x"), kData);
            submit.setAttribute(QStringLiteral("type"), QStringLiteral("submit"));
            int n = 0;
            for (QDomElement f = form.firstChildElement(QStringLiteral("field"));
                 !f.isNull() && ++n <= kMaxGroupItems;
                 f = f.nextSiblingElement(QStringLiteral("field"))) {
                const QString var = f.attribute(QStringLiteral("var"));
                if (var.isEmpty() || f.attribute(QStringLiteral("type")) == QLatin1String("fixed"))
                    continue;
                QXmppElement field = element(QStringLiteral("field"));
                field.setAttribute(QStringLiteral("var"), var);
                const auto set = values.find(var);
                if (set != values.end()) {
                    field.appendChild(textElement(QStringLiteral("value"), set->second));
                } else {
                    for (QDomElement v = f.firstChildElement(QStringLiteral("value")); !v.isNull();
                         v = v.nextSiblingElement(QStringLiteral("value")))
                        field.appendChild(textElement(QStringLiteral("value"), v.text()));
                }
                submit.appendChild(field);
            }
            QXmppElement query = element(QStringLiteral("query"), kMucOwner);
            query.appendChild(submit);
            request(QStringLiteral("set"), roomJid(groupId), query,
                    [done](const QDomElement&, const std::optional<ImError>& e) { done(e); });
        });
}

void GroupService::affiliationList(
    const QString& groupId, const QString& affiliation,
    std::function<void(const QStringList&, const std::optional<ImError>&)> done) {
    QXmppElement query = element(QStringLiteral("query"), kMucAdmin);
    QXmppElement item = element(QStringLiteral("item"));
    item.setAttribute(QStringLiteral("affiliation"), affiliation);
    query.appendChild(item);
    request(QStringLiteral("get"), roomJid(groupId), query,
            [this, done](const QDomElement& iq, const std::optional<ImError>& e) {
                if (e) return done({}, e);
                QStringList names;
                const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
                for (QDomElement i = q.firstChildElement(QStringLiteral("item"));
                     !i.isNull() && names.size() < kMaxGroupItems;
                     i = i.nextSiblingElement(QStringLiteral("item"))) {
                    const QString name = nameOf(i.attribute(QStringLiteral("jid")));
                    if (!name.isEmpty() && !names.contains(name)) names << name;
                }
                done(names, std::nullopt);
            });
}

void GroupService::sendSubject(const QString& groupId, const QString& subject) {
    QXmppMessage m;
    m.setTo(roomJid(groupId));
    m.setType(QXmppMessage::GroupChat);
    m.setSubject(subject);
    if (client()) client()->sendPacket(m);
}

void GroupService::invite(const QStringList& names, const QString& groupId,
                          const QString& welcome) {
    if (!client()) return;
    for (const QString& name : names) {
        QXmppMessage m;
        m.setTo(accountJid(name));
        QXmppElement x = element(QStringLiteral("x"), kDirectInvite);
        x.setAttribute(QStringLiteral("jid"), roomJid(groupId));
        if (!welcome.isEmpty()) x.setAttribute(QStringLiteral("reason"), welcome);
        m.setExtensions({x});
        client()->sendPacket(m);
    }
}

void GroupService::destroyUnfinished(const QString& groupId) {
    QXmppElement query = element(QStringLiteral("query"), kMucOwner);
    QXmppElement destroy = element(QStringLiteral("destroy"));
    destroy.appendChild(textElement(QStringLiteral("reason"), QStringLiteral("not made")));
    query.appendChild(destroy);
    request(QStringLiteral("set"), roomJid(groupId), query,
            [](const QDomElement&, const std::optional<ImError>& e) {
                if (e)
                    qCInfo(kxAppLog)
                        << "group: the room of a group not made was not removed:" << e->description;
            });
    dropGroup(groupId);
}

void GroupService::dropGroup(const QString& groupId) {
    if (listed_.remove(groupId)) order_.removeAll(groupId);
    styles_.remove(groupId);
    ownerUnread_.remove(groupId);
    proving_.remove(groupId);
    if (changes_) changes_->leftList(groupId);
    emit leaving(groupId, false);
    rooms_.erase(groupId);
    catchUps_.left(groupId);
    inLine_.remove(groupId);
    joinEnded(groupId);
}

void GroupService::create(const QString& subject, const QString& description,
                          const QStringList& invitees, const QString& welcome,
                          const ImGroupStyleSetting& setting, ImGroupCompletion done) {
    QStringList people;
    for (const QString& name : invitees)
        if (!name.isEmpty() && name != me() && !people.contains(name)) people << name;
    if (people.size() + 1 > setting.groupMaxUsersCount) {
        QTimer::singleShot(0, this, [done] {
            done(nullptr, errorOf(ImErrorCode::invalidArgument,
                                  QStringLiteral("Too many members for the group.")));
        });
        return;
    }
    // The id names the owner, so that an application can reach the owner without being in
    // the group.
    const QString groupId = me() + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128);
    const int style = int(setting.groupStyle);
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    const std::map<QString, QString> values = {
        {QStringLiteral("muc#roomconfig_roomname"), subject},
        {QStringLiteral("muc#roomconfig_roomdesc"), description},
        {QStringLiteral("muc#roomconfig_persistentroom"), flag(true)},
        {QStringLiteral("muc#roomconfig_publicroom"), flag(style >= 2)},
        {QStringLiteral("muc#roomconfig_membersonly"), flag(style <= 2)},
        {QStringLiteral("muc#roomconfig_allowinvites"), flag(style == 1)},
        {kMemberInvites, flag(style == 1)},
        {QStringLiteral("muc#roomconfig_whois"), QStringLiteral("anyone")},
        {QStringLiteral("muc#roomconfig_changesubject"), flag(false)},
    };
    // A making that fails once the room may exist takes the room away again: no empty room of
    // the account's is left on the server.
    auto fail = [=, this](const std::optional<ImError>& e) {
        creating_.remove(groupId);
        destroyUnfinished(groupId);
        done(nullptr, e);
    };
    // Its join makes the room (the only join that may).
    creating_.insert(groupId);
    join(groupId, [=, this](const std::optional<ImError>& e) {
        if (e) return fail(e);
        configure(groupId, values, [=, this](const std::optional<ImError>& e) {
            if (e) return fail(e);
            auto finish = [=, this] {
                sendSubject(groupId, subject);
                invite(people, groupId, welcome);
                auto g = std::make_shared<ImGroup>();
                g->groupId = groupId;
                g->groupSubject = subject.isEmpty() ? groupId : subject;
                g->groupDescription = description;
                g->owner = me();
                g->groupSetting = setting;
                creating_.remove(groupId);
                addToList(g, style);
                fetchInfo(groupId, true,
                          [=, this](const std::shared_ptr<ImGroup>& group,
                                    const std::optional<ImError>& e) {
                              announceList();
                              done(group, e);
                          });
            };
            affiliate(people, groupId, QStringLiteral("member"),
                      [=](const std::optional<ImError>& e) {
                          if (e) return fail(e);
                          finish();
                      });
        });
    });
}

void GroupService::fetchList(ImGroupListCompletion done) {
    readPrivate(QStringLiteral("storage"), kBookmarks,
                [this, done](const QDomElement& iq, const std::optional<ImError>& e) {
                    if (e) return done(groups(), e);
                    takeList(iq);
                    listRead_ = true;
                    joinUnblocked();
                    done(groups(), std::nullopt);
                });
}

void GroupService::fetchInfo(const QString& groupId, bool includeMembers, ImGroupCompletion done) {
    QXmppElement query = element(QStringLiteral("query"), kDiscoInfo);
    request(
        QStringLiteral("get"), roomJid(groupId), query,
        [=, this](const QDomElement& iq, const std::optional<ImError>& e) {
            if (e) return done(nullptr, e);
            auto g = std::make_shared<ImGroup>(*room(groupId).group);
            const QDomElement q = iq.firstChildElement(QStringLiteral("query"));
            const QString name =
                q.firstChildElement(QStringLiteral("identity")).attribute(QStringLiteral("name"));
            g->groupSubject = name.isEmpty() ? groupId : name;
            const auto info = formValues(childElement(q, QStringLiteral("x"), kData));
            g->groupDescription = first(info, QStringLiteral("muc#roominfo_description"));
            const int style = styleOf(q);
            g->isPublic = style >= int(ImGroupStyle::publicJoinNeedApproval);
            g->groupSetting.groupStyle = ImGroupStyle(style);
            g->isPushNotificationEnabled = !ignored_.contains(groupId);
            g->isBlocked = blocked_.contains(groupId);
            const auto settle = [=, this](const std::shared_ptr<ImGroup>& group) {
                // The server keeps no order: members by name, after the owner.
                group->members.removeAll(group->owner);
                group->members.sort();
                group->occupants.clear();
                if (!group->owner.isEmpty()) group->occupants << group->owner;
                for (const QString& m : group->members)
                    if (!group->occupants.contains(m)) group->occupants << m;
                group->groupOccupantsCount = int(group->occupants.size());
                // The flags as they are now: one may have changed while the lists were read.
                group->isPushNotificationEnabled = !ignored_.contains(groupId);
                group->isBlocked = blocked_.contains(groupId);
                if (rooms_.count(groupId)) {
                    const QStringList bans = rooms_[groupId].group->bans;
                    const QString listedName = rooms_[groupId].group->groupSubject;
                    *rooms_[groupId].group = *group;
                    rooms_[groupId].group->bans = bans;
                    // The list keeps the style the group was found with (what a rejoin checks
                    // the room against), once, however it was joined.
                    if (listed_.contains(groupId) && styles_.value(groupId, -1) != style) {
                        styles_.insert(groupId, style);
                        if (changes_) changes_->added(groupId, listedName, style);
                        saveList();
                    }
                }
                done(group, std::nullopt);
            };
            affiliationList(groupId, QStringLiteral("owner"),
                            [=, this](const QStringList& owners, const std::optional<ImError>& e) {
                                if (e) {
                                    // The server shows this member no lists (an open group):
                                    // the owner and the occupants present stand for them.
                                    const Room& r = room(groupId);
                                    g->owner = r.presentOwner.isEmpty() ? ownerNamedBy(groupId)
                                                                        : r.presentOwner;
                                    g->members.clear();
                                    for (const QString& p : r.present)
                                        if (p != g->owner) g->members << p;
                                    g->members.sort();
                                    return settle(g);
                                }
                                g->owner = owners.value(0);
                                if (!includeMembers) {
                                    g->members.clear();
                                    return settle(g);
                                }
                                affiliationList(groupId, QStringLiteral("member"),
                                                [=](const QStringList& members,
                                                    const std::optional<ImError>& e) {
                                                    if (e) return done(nullptr, e);
                                                    g->members = members;
                                                    settle(g);
                                                });
                            });
        });
}

void GroupService::addMembers(const QStringList& names, const QString& groupId,
                              const QString& welcome, ImGroupCompletion done) {
    fetchInfo(
        groupId, true,
        [=, this](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
            if (e) return done(nullptr, e);
            QStringList fresh;
            for (const QString& n : names)
                if (!n.isEmpty() && !g->occupants.contains(n) && !fresh.contains(n)) fresh << n;
            if (g->occupants.size() + fresh.size() > g->groupSetting.groupMaxUsersCount)
                return done(nullptr, errorOf(ImErrorCode::invalidArgument,
                                             QStringLiteral("Too many members for the group.")));
            if (fresh.isEmpty()) return done(g, std::nullopt);
            setAffiliation(
                fresh, groupId, QStringLiteral("member"),
                [=, this](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
                    if (!e) invite(fresh, groupId, welcome);
                    done(g, e);
                });
        });
}

// One request per name: the server reads only the first item of a request.
void GroupService::affiliate(const QStringList& names, const QString& groupId,
                             const QString& affiliation, Done done) {
    if (names.isEmpty()) return done(std::nullopt);
    struct Tally {
        QStringList left;  // not written yet
        int waiting = 0;   // written, not answered
        std::optional<ImError> error;
        std::function<void()> writeMore;
    };
    auto tally = std::make_shared<Tally>();
    tally->left = names;
    const QPointer<GroupService> self(this);
    // The tally holds the function that holds a weak reference to it: no cycle.
    tally->writeMore = [self, weak = std::weak_ptr<Tally>(tally), groupId, affiliation, done] {
        const std::shared_ptr<Tally> t = weak.lock();
        if (!t || !self) return;
        while (!t->error && !t->left.isEmpty() && t->waiting < kAffiliationsAtOnce) {
            QXmppElement query = element(QStringLiteral("query"), kMucAdmin);
            QXmppElement item = element(QStringLiteral("item"));
            item.setAttribute(QStringLiteral("jid"), self->accountJid(t->left.takeFirst()));
            item.setAttribute(QStringLiteral("affiliation"), affiliation);
            query.appendChild(item);
            ++t->waiting;
            self->request(QStringLiteral("set"), self->roomJid(groupId), query,
                          [t, done](const QDomElement&, const std::optional<ImError>& e) {
                              --t->waiting;
                              if (e && !t->error) t->error = e;
                              if (!t->error && !t->left.isEmpty()) return t->writeMore();
                              if (t->waiting > 0) return;
                              t->writeMore = nullptr;
                              done(t->error);
                          });
        }
    };
    tally->writeMore();
}

void GroupService::setAffiliation(const QStringList& names, const QString& groupId,
                                  const QString& affiliation, ImGroupCompletion done) {
    affiliate(names, groupId, affiliation, [=, this](const std::optional<ImError>& e) {
        if (e) return done(nullptr, e);
        fetchInfo(groupId, true, done);
    });
}

void GroupService::fetchBans(const QString& groupId, ImNamesCompletion done) {
    affiliationList(
        groupId, QStringLiteral("owner"),
        [=, this](const QStringList& owners, const std::optional<ImError>& e) {
            if (e) return done({}, e);
            if (!owners.contains(me()))
                return done(
                    {}, errorOf(ImErrorCode::serverError, QStringLiteral("Insufficient rights.")));
            affiliationList(groupId, QStringLiteral("outcast"),
                            [=, this](const QStringList& bans, const std::optional<ImError>& e) {
                                if (!e && rooms_.count(groupId)) rooms_[groupId].group->bans = bans;
                                done(bans, e);
                            });
        });
}

void GroupService::changeSubject(const QString& subject, const QString& groupId,
                                 ImGroupCompletion done) {
    configure(groupId, {{QStringLiteral("muc#roomconfig_roomname"), subject}},
              [=, this](const std::optional<ImError>& e) {
                  if (e) return done(nullptr, e);
                  sendSubject(groupId, subject);
                  if (listed_.contains(groupId)) {
                      auto renamed = std::make_shared<ImGroup>(*room(groupId).group);
                      renamed->groupSubject = subject.isEmpty() ? groupId : subject;
                      addToList(renamed);
                  }
                  fetchInfo(groupId, true,
                            [=, this](const std::shared_ptr<ImGroup>& g,
                                      const std::optional<ImError>& e) {
                                announceList();
                                done(g, e);
                            });
              });
}

void GroupService::destroy(const QString& groupId, ImGroupCompletion done) {
    QXmppElement query = element(QStringLiteral("query"), kMucOwner);
    QXmppElement destroy = element(QStringLiteral("destroy"));
    destroy.appendChild(textElement(QStringLiteral("reason"), QStringLiteral("dissolved")));
    query.appendChild(destroy);
    request(QStringLiteral("set"), roomJid(groupId), query,
            [=, this](const QDomElement&, const std::optional<ImError>& e) {
                if (e) return done(nullptr, e);
                auto g = std::make_shared<ImGroup>(*room(groupId).group);
                removeFromList(groupId);
                done(g, std::nullopt);
            });
}

void GroupService::leave(const QString& groupId, ImGroupCompletion done) {
    auto g = std::make_shared<ImGroup>(*room(groupId).group);
    if (client() && client()->isConnected()) {
        QXmppPresence p(QXmppPresence::Unavailable);
        p.setTo(roomJid(groupId) + QLatin1Char('/') + me());
        client()->sendPacket(p);
    }
    // Off the member list as well (the room keeps that for the owner): owed until the room
    // confirms it, on this connection or a later one.
    if (changes_) changes_->leaveOwed(groupId);
    giveUpMembership(groupId);
    // Left once the account's store keeps it out of the list: the server's list follows, on
    // this connection or a later one.
    QPointer<GroupService> self(this);
    removeFromList(groupId, [self, g, done] {
        if (self) done(g, std::nullopt);
    });
}

void GroupService::giveUpMembership(const QString& groupId) {
    if (!client() || !client()->isConnected()) return;  // after the next connection
    // A member cancels its registration with the room (the owner's admin list is the owner's to
    // change): the room drops it from its members.
    QXmppElement query = element(QStringLiteral("query"), kRegister);
    query.appendChild(element(QStringLiteral("remove")));
    request(QStringLiteral("set"), roomJid(groupId), query,
            [this, groupId](const QDomElement&, const std::optional<ImError>& e) {
                // Unanswered: still owed. A refusal (the room is gone; the account is its last
                // owner) is as far as it goes.
                if (e && unanswered(*e)) return;
                if (e)
                    qCInfo(kxAppLog) << "group: the membership of a group left was not given up:"
                                     << e->description;
                if (changes_) changes_->leaveDone(groupId);
            });
}

void GroupService::setIgnored(const QString& groupId, bool ignore, ImGroupListCompletion done) {
    withFlags(
        [=, this] {
            ++flagChanges_;
            if (ignore)
                ignored_.insert(groupId);
            else
                ignored_.remove(groupId);
            if (rooms_.count(groupId)) rooms_[groupId].group->isPushNotificationEnabled = !ignore;
            saveFlags([=, this](const std::optional<ImError>& e) { done(groups(), e); });
        },
        [=, this](const std::optional<ImError>& e) { done(groups(), e); });
}

void GroupService::setBlocked(const QString& groupId, bool block, ImGroupCompletion done) {
    withFlags([=, this] { saveBlocked(groupId, block, done); },
              [done](const std::optional<ImError>& e) { done(nullptr, e); });
}

void GroupService::saveBlocked(const QString& groupId, bool block, ImGroupCompletion done) {
    ++flagChanges_;
    if (block)
        blocked_.insert(groupId);
    else
        blocked_.remove(groupId);
    if (rooms_.count(groupId)) rooms_[groupId].group->isBlocked = block;
    saveFlags([=, this](const std::optional<ImError>& e) {
        if (e) return done(nullptr, e);
        if (block) {
            if (client() && client()->isConnected() && rooms_.count(groupId) &&
                rooms_[groupId].joined) {
                QXmppPresence p(QXmppPresence::Unavailable);
                p.setTo(roomJid(groupId) + QLatin1Char('/') + me());
                client()->sendPacket(p);
            }
            return done(std::make_shared<ImGroup>(*room(groupId).group), std::nullopt);
        }
        verifiedJoin(groupId, [=, this](const std::optional<ImError>& e) {
            if (e) return done(nullptr, e);
            fetchInfo(groupId, true, done);
        });
    });
}

}  // namespace kx::app::im
