// The group service's list: the account's groups as the server keeps them with the changes owed
// to it laid over them, saved in batches, and the invitations checked in line before a group
// joins it (im/group_service.h).
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppPresence.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QDomElement>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "im/group_service.h"
#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

const QString kListPrivate = QStringLiteral("jabber:iq:private");
const QString kListBookmarks = QStringLiteral("storage:bookmarks");
const QString kListDiscoInfo = QStringLiteral("http://jabber.org/protocol/disco#info");
// Asked of a room, it answers whether the account is registered with it (has an affiliation).
const QString kListRegister = QStringLiteral("jabber:iq:register");
// The app's own particulars of a listed group in its bookmark: <group style='0'/>, the style it
// was found with (what a rejoin checks the room against).
const QString kListGroup = QStringLiteral("urn:kx:chat:group");
constexpr int kMaxStyle = int(ImGroupStyle::publicOpenJoin);
// More groups than this in a list are cut: no account is in that many.
constexpr int kMaxListed = 10000;
// Invitations checked at once: what the user writes waits behind no more of them than this.
constexpr int kChecksAtOnce = 4;
// While invitations are being checked, a save waits for at least this many changes.
constexpr int kSaveBatch = 16;
const char* const kStrangerGroupsFull =
    "the inviter is no contact and joined the account to as many groups as allowed";

// The account's own affiliation that makes it one of the group's.
bool isMember(const QString& affiliation) {
    return affiliation == QLatin1String("member") || affiliation == QLatin1String("admin") ||
           affiliation == QLatin1String("owner");
}

}  // namespace

// A check (or a leave) that could not be made is made again; a refusal or a room that does not
// exist ends it.
bool GroupService::unanswered(const ImError& e) {
    return e.code == ImErrorCode::notLoggedIn || e.code == ImErrorCode::serverTimeout;
}

void GroupService::takeList(const QDomElement& iq) {
    const QDomElement storage = childElement(iq.firstChildElement(QStringLiteral("query")),
                                             QStringLiteral("storage"), kListBookmarks);
    QStringList ids;
    QSet<QString> seen;
    QHash<QString, QString> names;
    QHash<QString, int> styles;
    for (QDomElement c = storage.firstChildElement(QStringLiteral("conference"));
         !c.isNull() && ids.size() < kMaxListed;
         c = c.nextSiblingElement(QStringLiteral("conference"))) {
        const QString jid = c.attribute(QStringLiteral("jid"));
        const QString id = QXmppUtils::jidToUser(jid);
        if (id.isEmpty() || QXmppUtils::jidToDomain(jid) != mucDomain_ || seen.contains(id))
            continue;
        ids << id;
        seen.insert(id);
        const QString name = c.attribute(QStringLiteral("name"));
        if (!name.isEmpty()) names.insert(id, name);
        bool ok = false;
        const int style = childElement(c, QStringLiteral("group"), kListGroup)
                              .attribute(QStringLiteral("style"))
                              .toInt(&ok);
        if (ok && style >= 0 && style <= kMaxStyle) styles.insert(id, style);
    }
    // What changed here and is not saved yet (one change per group) stands over what the server
    // keeps.
    if (changes_) {
        QSet<QString> out;
        for (const GroupListChanges::Change& change : changes_->unsaved()) {
            if (!change.in) {
                out.insert(change.groupId);
                continue;
            }
            if (!seen.contains(change.groupId) && ids.size() < kMaxListed) {
                ids << change.groupId;
                seen.insert(change.groupId);
            }
            if (!change.subject.isEmpty()) names.insert(change.groupId, change.subject);
            if (change.style >= 0) styles.insert(change.groupId, change.style);
        }
        if (!out.isEmpty()) {
            QStringList kept;
            for (const QString& id : std::as_const(ids))
                if (!out.contains(id)) kept << id;
            ids = kept;
            for (const QString& id : out) {
                seen.remove(id);
                rooms_.erase(id);
            }
        }
    }
    order_ = ids;
    listed_ = seen;
    styles_.clear();
    for (const QString& id : std::as_const(order_)) {
        const auto style = styles.constFind(id);
        if (style != styles.cend()) styles_.insert(id, *style);
    }
    // A group joined on an invitation and gone from the list (left on another device) counts
    // for its inviter no more.
    if (changes_)
        for (const QString& id : changes_->joinedOnGroups())
            if (!listed_.contains(id)) changes_->leftList(id);
    for (const QString& id : std::as_const(order_)) {
        Room& r = room(id);
        const auto name = names.constFind(id);
        if (name != names.cend()) r.group->groupSubject = *name;
        r.group->isPushNotificationEnabled = !ignored_.contains(id);
        r.group->isBlocked = blocked_.contains(id);
    }
}

void GroupService::addToList(const std::shared_ptr<ImGroup>& group, int style) {
    const QString id = group->groupId;
    if (!listed_.contains(id)) {
        order_ << id;
        listed_.insert(id);
    }
    refused_.remove(id);
    *room(id).group = *group;
    if (style >= 0 && style <= kMaxStyle) styles_.insert(id, style);
    if (changes_) {
        changes_->added(id, group->groupSubject, styles_.value(id, -1));
        // In the group again: the user's latest wish stands over a leave still owed.
        changes_->leaveDone(id);
    }
    saveList();
    announceList();
}

void GroupService::removeFromList(const QString& groupId, std::function<void()> kept) {
    dropGroup(groupId);
    if (changes_)
        changes_->removed(groupId, std::move(kept));
    else if (kept)
        QTimer::singleShot(0, this, std::move(kept));
    saveList();
    announceList();
}

void GroupService::announceList() {
    if (announceSoon_) return;
    announceSoon_ = true;
    QTimer::singleShot(0, this, [this] {
        announceSoon_ = false;
        emit listChanged();
    });
}

void GroupService::saveList() {
    if (saveSoon_) return;
    saveSoon_ = true;
    QTimer::singleShot(0, this, [this] {
        saveSoon_ = false;
        saveNow();
    });
}

void GroupService::saveNow() {
    // Never before the list was read: the save would drop what the server keeps.
    if (!changes_ || changes_->unsavedCount() == 0 || !listRead_ || !client() ||
        !client()->isConnected())
        return;
    if (saving_) {
        saveAgain_ = true;
        return;
    }
    // While invitations are being checked the batch goes on (what is owed is kept meanwhile):
    // saved once they are, or once as many changes wait as the list held at the last save.
    const bool checking = !checking_.isEmpty() || changes_->waiting() > 0;
    if (checking && changes_->unsavedCount() < std::max(kSaveBatch, savedSize_)) return;
    QXmppElement storage = element(QStringLiteral("storage"), kListBookmarks);
    for (const QString& id : std::as_const(order_)) {
        QXmppElement c = element(QStringLiteral("conference"));
        c.setAttribute(QStringLiteral("jid"), roomJid(id));
        c.setAttribute(QStringLiteral("name"), room(id).group->groupSubject);
        c.setAttribute(QStringLiteral("autojoin"), QStringLiteral("true"));
        c.appendChild(textElement(QStringLiteral("nick"), me()));
        const auto style = styles_.constFind(id);
        if (style != styles_.cend()) {
            QXmppElement g = element(QStringLiteral("group"), kListGroup);
            g.setAttribute(QStringLiteral("style"), QString::number(*style));
            c.appendChild(g);
        }
        storage.appendChild(c);
    }
    QXmppElement query = element(QStringLiteral("query"), kListPrivate);
    query.appendChild(storage);
    saving_ = true;
    const std::uint64_t through = changes_->latest();
    const int size = int(order_.size());
    const std::uint64_t generation = generation_;
    request(QStringLiteral("set"), {}, query,
            [this, through, size, generation](const QDomElement&, const std::optional<ImError>& e) {
                if (generation != generation_) return;
                saving_ = false;
                if (e) {
                    // Kept: the next connection saves it.
                    qCInfo(kxAppLog) << "group list not saved:" << e->description;
                    saveAgain_ = false;
                    return;
                }
                savedSize_ = size;
                if (changes_) changes_->savedThrough(through);
                if (std::exchange(saveAgain_, false)) saveList();
            });
}

void GroupService::setContacts(std::function<bool()> known,
                               std::function<bool(const QString&)> isContact) {
    contactsKnown_ = std::move(known);
    isContact_ = std::move(isContact);
}

void GroupService::setStanzaHold(
    std::function<std::shared_ptr<UnstoredStanzas::Pending>()> pendingNow,
    std::function<void(bool written)> written) {
    pendingNow_ = std::move(pendingNow);
    written_ = std::move(written);
}

GroupListChanges::Kept GroupService::heldUntilKept() {
    std::shared_ptr<UnstoredStanzas::Pending> pending = pendingNow_ ? pendingNow_() : nullptr;
    return [pending, written = written_](bool stored) {
        if (!stored && pending) pending->failed();
        if (written) written(stored);
    };
}

bool GroupService::isContact(const QString& name) const {
    return isContact_ && isContact_(name);
}

bool GroupService::mayJoinOn(const QString& inviter) const {
    return isContact(inviter) || !changes_ ||
           changes_->joinedOnInvitationsOf(inviter) + joiningOn_.value(inviter) <
               invitationLimits_.strangerGroups;
}

void GroupService::putOut(const QString& groupId) {
    // A stranger who adds the user to his group, invites, and takes the user off again would see
    // the user come in each time: remembered, his invitations are not joined for a while.
    if (!changes_) return;
    const QString inviter = changes_->joinedOnInvitationOf(groupId);
    if (!inviter.isEmpty() && !isContact(inviter))
        changes_->tookOff(inviter, QDateTime::currentMSecsSinceEpoch());
}

void GroupService::dropped(const QString& inviter, const char* why) {
    // Told once per inviter and reason on a connection: a flood writes no flood of lines.
    const QString key = inviter + QLatin1Char('\n') + QLatin1String(why);
    if (droppedTold_.contains(key)) return;
    droppedTold_.insert(key);
    qCInfo(kxAppLog) << "group invitations dropped:" << why;
}

GroupListChanges::Inviter GroupService::inviterKind(const QString& inviter) const {
    if (!isContact_) return GroupListChanges::Inviter::stranger;
    if (contactsKnown_ && !contactsKnown_()) return GroupListChanges::Inviter::unknown;
    return isContact(inviter) ? GroupListChanges::Inviter::contact
                              : GroupListChanges::Inviter::stranger;
}

void GroupService::contactsChanged() {
    strangersBound_ = false;
    checkInvitations();
}

std::optional<GroupListChanges::Invitation> GroupService::checkedOn(
    const std::vector<GroupListChanges::Invitation>& invitations, qint64 now) {
    // A contact's first: nothing of a stranger's holds it back.
    for (const GroupListChanges::Invitation& i : invitations)
        if (isContact(i.inviter)) return i;
    // Else the first stranger's within his bounds; a refusal is remembered for him alone.
    const qint64 refusedSince = now - qint64(invitationLimits_.refusedMemory.count());
    for (const GroupListChanges::Invitation& i : invitations) {
        const char* drop = nullptr;
        if (changes_->refusedSince(i.groupId, i.inviter, refusedSince))
            drop = "the inviter's invitation into the room was refused a short while ago";
        else if (changes_->tookOffSince(i.inviter,
                                        now - qint64(invitationLimits_.takenOffMemory.count())))
            drop =
                "the inviter is no contact and took the account off a group of his a short "
                "while ago";
        else if (!mayJoinOn(i.inviter))
            drop = kStrangerGroupsFull;
        else if (!changes_->mayCheckFor(i.inviter, now,
                                        qint64(invitationLimits_.strangerWindow.count()),
                                        invitationLimits_.strangerChecks))
            drop = "the inviter is no contact and had as many invitations checked as allowed";
        if (!drop) return i;
        dropped(i.inviter, drop);
    }
    return std::nullopt;
}

void GroupService::checkInvitations() {
    // Whether a group is listed or blocked is known only once the list and flags were read, and
    // how far an invitation goes only once the contacts are. On a new session they wait for the
    // user's own conversations to be current (the one-to-one catch-up has ended): the checks'
    // requests and the joins they lead to, each with its archive's pages, would stand before the
    // catch-up's pages at the server, even when an open group had the list read at once.
    if (!changes_ || !restMayJoin_ || !listRead_ || !flagsRead_ || !client() ||
        !client()->isConnected())
        return;
    if (contactsKnown_ && !contactsKnown_()) return;
    // What waited before the contacts were known (read back from the store, or come before
    // them) is held to a stranger's bounds once they are.
    if (!std::exchange(strangersBound_, true))
        changes_->boundStrangers([this](const QString& name) { return isContact(name); });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (checking_.size() < kChecksAtOnce) {
        std::vector<GroupListChanges::Invitation> next = changes_->take();
        if (next.empty()) break;
        const QString id = next.front().groupId;
        if (listed_.contains(id) || blocked_.contains(id)) {
            // Into a group the list holds: set aside until it is entered again (it may turn out
            // to be made anew, its owner's invitation then the way into it).
            if (!blocked_.contains(id))
                for (const GroupListChanges::Invitation& invitation : next) setAside(invitation);
            changes_->groupDone(id);
            continue;
        }
        const auto on = checkedOn(next, now);
        if (!on) {
            changes_->checked(next);
            continue;
        }
        checking_.insert(id, Check{*on, std::move(next)});
        check(*on);
    }
    // The batch of invitations has ended: what it changed is saved.
    if (checking_.isEmpty()) saveList();
}

// The room's information tells whether the group exists (a join would make it); the room's
// answer to whether the account is registered with it tells whether the account has an
// affiliation there (a member, an admin, the owner). Neither is seen by the room's occupants, nor
// by the inviter: only a group that lists the account is entered, and the room's own presence of
// the account must then name it a member (an owner's adding) for the group to be kept.
void GroupService::check(const GroupListChanges::Invitation& invitation) {
    const QString id = invitation.groupId;
    const std::uint64_t generation = generation_;
    const auto stale = [this, generation, id] {
        return generation != generation_ || !checking_.contains(id);
    };
    const auto failed = [this, id](const ImError& e) {
        checkEnded(id, unanswered(e) ? Checked::again : Checked::refused);
    };
    request(QStringLiteral("get"), roomJid(id), element(QStringLiteral("query"), kListDiscoInfo),
            [=, this](const QDomElement& iq, const std::optional<ImError>& e) {
                if (stale()) return;
                if (e) return failed(*e);
                const QDomElement identity = iq.firstChildElement(QStringLiteral("query"))
                                                 .firstChildElement(QStringLiteral("identity"));
                if (identity.attribute(QStringLiteral("category")) != QLatin1String("conference"))
                    return checkEnded(id, Checked::refused);
                const QString name = identity.attribute(QStringLiteral("name"));
                const int style = styleOf(iq.firstChildElement(QStringLiteral("query")));
                request(QStringLiteral("get"), roomJid(id),
                        element(QStringLiteral("query"), kListRegister),
                        [=, this](const QDomElement&, const std::optional<ImError>& e) {
                            if (stale()) return;
                            if (e) {
                                if (!unanswered(*e))
                                    qCInfo(kxAppLog)
                                        << "group invitation refused: the group does not "
                                           "list the account as a member";
                                return failed(*e);
                            }
                            ownerCheck(id, style, [=, this](Verdict verdict) {
                                if (stale()) return;
                                if (verdict == Verdict::unanswered)
                                    return checkEnded(id, Checked::again);
                                if (verdict != Verdict::same) {
                                    qCInfo(kxAppLog)
                                        << "group invitation refused: the room's owner "
                                           "is not the one the group's id names";
                                    return checkEnded(id, Checked::refused);
                                }
                                // Others of the inviter's were joined meanwhile.
                                if (!mayJoinOn(invitation.inviter)) {
                                    dropped(invitation.inviter, kStrangerGroupsFull);
                                    return checkEnded(id, Checked::dropped);
                                }
                                const QString inviter = invitation.inviter;
                                ++joiningOn_[inviter];
                                join(id, [=, this](const std::optional<ImError>& e) {
                                    if (--joiningOn_[inviter] <= 0) joiningOn_.remove(inviter);
                                    if (stale()) return;
                                    if (e) return failed(*e);
                                    if (!isMember(room(id).affiliation)) {
                                        qCInfo(kxAppLog)
                                            << "group invitation refused: the group does not "
                                               "list the account as a member";
                                        refuseRoom(id);
                                        return checkEnded(id, Checked::refused);
                                    }
                                    // An open room's owners are not for its members to read: its
                                    // presences tell them.
                                    if (style == int(ImGroupStyle::publicOpenJoin) &&
                                        room(id).foreignOwner) {
                                        qCInfo(kxAppLog) << "group invitation refused: the room's "
                                                            "owner is not the one the group's id "
                                                            "names";
                                        refuseRoom(id);
                                        return checkEnded(id, Checked::refused);
                                    }
                                    auto group = std::make_shared<ImGroup>(*room(id).group);
                                    group->groupSubject = name.isEmpty() ? id : name;
                                    addToList(group, style);
                                    if (changes_) changes_->joinedOn(id, invitation.inviter);
                                    emit invited(id, invitation.inviter, invitation.reason);
                                    checkEnded(id, Checked::joined);
                                    fetchInfo(id, false,
                                              [this](const std::shared_ptr<ImGroup>& g,
                                                     const std::optional<ImError>&) {
                                                  if (g) announceList();
                                              });
                                });
                            });
                        });
            });
}

void GroupService::checkEnded(const QString& groupId, Checked outcome) {
    const auto it = checking_.find(groupId);
    if (it == checking_.end()) return;
    const Check done = it.value();
    checking_.erase(it);
    if (changes_) {
        switch (outcome) {
            case Checked::again:
                changes_->putBack(done.invitations);
                break;
            case Checked::joined:
                changes_->groupDone(groupId);
                break;
            case Checked::refused:
                // Remembered for the stranger it was checked for: his next invitations into it
                // wait a while; anyone else's (a contact's above all) is checked afresh.
                if (!isContact(done.on.inviter))
                    changes_->refusedRoom(groupId, done.on.inviter,
                                          QDateTime::currentMSecsSinceEpoch());
                changes_->checked(done.invitations);
                break;
            case Checked::dropped:
                changes_->checked(done.invitations);
                break;
        }
    }
    checkInvitations();
}

void GroupService::refuseRoom(const QString& groupId) {
    refused_.insert(groupId);
    if (client() && client()->isConnected()) {
        QXmppPresence p(QXmppPresence::Unavailable);
        p.setTo(roomJid(groupId) + QLatin1Char('/') + me());
        client()->sendPacket(p);
    }
    dropGroup(groupId);
}

}  // namespace kx::app::im
