#include "im/group_list_changes.h"

#include <QStringList>
#include <algorithm>
#include <limits>

#include "core/app_log.h"
#include "im/message_store.h"

namespace kx::app::im {
namespace {

// The store's keys: a change ("+" and the subject: in; "*", the style's digit and the subject: in,
// of a known style; "-": out), the inviter a group was joined
// on and a leave owed, each under the group's id; an invitation (the inviter, a line break, the
// reason) and a refusal (when, in ms, a line break, the inviter), each under the group's id, a
// line break and the inviter (an invitation kept by an earlier version under the group's id
// alone is read as it is); an archive id acted on (its number in the order seen).
const QString kChangeKey = QStringLiteral("groups.change.");
const QString kInvitationKey = QStringLiteral("groups.invitation.");
const QString kRefusedKey = QStringLiteral("groups.refused.");
const QString kJoinedOnKey = QStringLiteral("groups.joinedOn.");
const QString kLeaveKey = QStringLiteral("groups.leave.");
const QString kSeenKey = QStringLiteral("groups.seen.");
// When an inviter last took the account off (or ended) a group joined on his invitation (in ms),
// under the inviter's name.
const QString kTakenOffKey = QStringLiteral("groups.takenOff.");
// Read back at most: as many groups as a list holds. Every invitation kept is read back: a
// contact's are not bounded, a stranger's were when they came.
constexpr int kMaxChangesKept = 10000;
constexpr int kEveryMark = std::numeric_limits<int>::max();
// Longest archive id kept (as the catch-up takes them).
constexpr int kMaxArchiveId = 256;
// Longest text of a kept mark that is read back, and of a group id.
constexpr int kMaxKeptText = 4096;
constexpr int kMaxGroupId = 1023;
// The styles a group may have (`ImGroupStyle`).
constexpr int kMaxStyle = 3;

}  // namespace

GroupListChanges::GroupListChanges(MessageStore* store) : store_(store) {
    if (!store_) {
        loaded_ = true;
        return;
    }
    // Each kind is read apart, each bounded; the store answers in order.
    const std::vector<std::pair<QString, int>> kinds = {
        {kChangeKey, kMaxChangesKept},      {kInvitationKey, kEveryMark},
        {kRefusedKey, 2 * kMaxRefusedKept}, {kJoinedOnKey, kMaxChangesKept},
        {kLeaveKey, kMaxChangesKept},       {kSeenKey, kMaxSeenKept},
        {kTakenOffKey, kMaxRefusedKept}};
    auto marks = std::make_shared<std::vector<std::pair<QString, QString>>>();
    auto left = std::make_shared<int>(int(kinds.size()));
    for (const auto& [prefix, most] : kinds)
        store_->marks(prefix, most, this,
                      [this, marks, left](std::vector<std::pair<QString, QString>> found) {
                          marks->insert(marks->end(), found.begin(), found.end());
                          if (--*left == 0) loaded(*marks);
                      });
}

void GroupListChanges::loaded(const std::vector<std::pair<QString, QString>>& marks) {
    // Read in the order they were kept (the store gives them by key).
    std::vector<std::pair<qint64, QString>> refused, seen, takenOff;
    QStringList oldRefusals;
    // What changed here since the store was asked is newer than what it kept.
    for (const auto& [key, value] : marks) {
        if (value.size() > kMaxKeptText) continue;
        if (key.startsWith(kChangeKey)) {
            const QString id = key.mid(kChangeKey.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || changes_.count(id) || value.isEmpty())
                continue;
            const QChar sign = value.front();
            if (sign == QLatin1Char('*')) {
                const int style = value.size() < 2 ? -1 : value.at(1).digitValue();
                if (style < 0 || style > kMaxStyle) continue;
                changes_[id] = Change{id, true, value.mid(2), ++next_, style};
                continue;
            }
            if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) continue;
            changes_[id] = Change{id, sign == QLatin1Char('+'), value.mid(1), ++next_};
        } else if (key.startsWith(kInvitationKey)) {
            const int cut = value.indexOf(QLatin1Char('\n'));
            if (cut <= 0) continue;
            const QString inviter = value.left(cut);
            QString id = key.mid(kInvitationKey.size());
            const QString by = QLatin1Char('\n') + inviter;
            if (id.endsWith(by)) id.chop(by.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || entries_.contains(pairKey(id, inviter)))
                continue;
            // Waiting as they did; a stranger's are held to his bounds again once the contacts
            // are known.
            add(Entry{Invitation{id, inviter, value.mid(cut + 1)}, key});
        } else if (key.startsWith(kRefusedKey)) {
            // Kept by an earlier version for a room whoever invited into it: removed.
            const int cut = value.indexOf(QLatin1Char('\n'));
            if (cut < 0) {
                oldRefusals << key;
                continue;
            }
            const QString inviter = value.mid(cut + 1);
            QString id = key.mid(kRefusedKey.size());
            const QString by = QLatin1Char('\n') + inviter;
            if (!id.endsWith(by)) {
                oldRefusals << key;
                continue;
            }
            id.chop(by.size());
            bool ok = false;
            const qint64 at = value.left(cut).toLongLong(&ok);
            const QString pair = pairKey(id, inviter);
            if (ok && !id.isEmpty() && id.size() <= kMaxGroupId && !inviter.isEmpty() &&
                !refused_.contains(pair))
                refused.emplace_back(at, pair);
        } else if (key.startsWith(kJoinedOnKey)) {
            const QString id = key.mid(kJoinedOnKey.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || value.isEmpty() ||
                joinedOn_.contains(id))
                continue;
            joinedOn_.insert(id, value);
            ++joinedBy_[value];
        } else if (key.startsWith(kTakenOffKey)) {
            const QString inviter = key.mid(kTakenOffKey.size());
            bool ok = false;
            const qint64 at = value.toLongLong(&ok);
            if (ok && !inviter.isEmpty() && inviter.size() <= kMaxGroupId &&
                !takenOff_.contains(inviter))
                takenOff.emplace_back(at, inviter);
        } else if (key.startsWith(kLeaveKey)) {
            const QString id = key.mid(kLeaveKey.size());
            if (!id.isEmpty() && id.size() <= kMaxGroupId) leaves_.insert(id);
        } else if (key.startsWith(kSeenKey)) {
            const QString id = key.mid(kSeenKey.size());
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            if (ok && !id.isEmpty() && id.size() <= kMaxArchiveId && !seen_.contains(id))
                seen.emplace_back(number, id);
        }
    }
    std::sort(refused.begin(), refused.end());
    for (const auto& [at, pair] : refused) {
        refused_.insert(pair, at);
        refusedOrder_.push_back(pair);
    }
    if (store_ && !oldRefusals.isEmpty()) store_->removeMarks(oldRefusals);
    forgetOldest(refusedOrder_, kMaxRefusedKept, refusalKey,
                 [this](const QString& pair) { refused_.remove(pair); });
    std::sort(takenOff.begin(), takenOff.end());
    for (const auto& [at, inviter] : takenOff) {
        takenOff_.insert(inviter, at);
        takenOffOrder_.push_back(inviter);
    }
    std::sort(seen.begin(), seen.end());
    for (const auto& [number, id] : seen) {
        seen_.insert(id);
        seenOrder_.push_back(id);
        nextSeen_ = std::max<std::uint64_t>(nextSeen_, std::uint64_t(std::max<qint64>(0, number)));
    }
    loaded_ = true;
    auto waiting = std::move(whenLoaded_);
    whenLoaded_.clear();
    for (auto& [context, then] : waiting)
        if (context) then();
}

void GroupListChanges::whenLoaded(QObject* context, std::function<void()> then) {
    if (loaded_) return then();
    whenLoaded_.emplace_back(context, std::move(then));
}

void GroupListChanges::keep(const QString& key, const QString& value, std::function<void()> kept) {
    if (!store_) {
        if (kept) kept();
        return;
    }
    store_->setMark(key, value, this, [kept = std::move(kept)](bool) {
        if (kept) kept();
    });
}

void GroupListChanges::added(const QString& groupId, const QString& subject, int style,
                             std::function<void()> kept) {
    if (style < 0 || style > kMaxStyle) style = -1;
    changes_[groupId] = Change{groupId, true, subject, ++next_, style};
    // Kept short enough to be read back (a group's name is its owner's to choose): the group
    // stays in the list after the app's end, under the start of its name until it is read again.
    const QString sign = style < 0 ? QStringLiteral("+") : QStringLiteral("*%1").arg(style);
    keep(kChangeKey + groupId, sign + subject.left(kMaxKeptText - sign.size()), std::move(kept));
}

void GroupListChanges::removed(const QString& groupId, std::function<void()> kept) {
    changes_[groupId] = Change{groupId, false, QString(), ++next_};
    keep(kChangeKey + groupId, QStringLiteral("-"), std::move(kept));
}

std::vector<GroupListChanges::Change> GroupListChanges::unsaved() const {
    std::vector<Change> out;
    out.reserve(changes_.size());
    for (const auto& [id, change] : changes_) out.push_back(change);
    std::sort(out.begin(), out.end(),
              [](const Change& a, const Change& b) { return a.number < b.number; });
    return out;
}

void GroupListChanges::savedThrough(std::uint64_t number) {
    QStringList done;
    for (auto it = changes_.begin(); it != changes_.end();) {
        if (it->second.number <= number) {
            done << kChangeKey + it->first;
            it = changes_.erase(it);
        } else {
            ++it;
        }
    }
    if (store_ && !done.isEmpty()) store_->removeMarks(done);
}

QString GroupListChanges::pairKey(const QString& groupId, const QString& inviter) {
    // No account name holds a line break (see `invite`): the first one ends the inviter.
    return inviter + QLatin1Char('\n') + groupId;
}

void GroupListChanges::add(Entry entry) {
    const QString key = pairKey(entry.invitation.groupId, entry.invitation.inviter);
    entry.order = ++nextOrder_;
    ++waitingBy_[entry.invitation.inviter];
    if (entry.stranger) ++strangersWaiting_;
    ++waitingCount_;
    byGroup_[entry.invitation.groupId] << key;
    if (!taken_.contains(entry.invitation.groupId)) line_.push_back(key);
    entries_.insert(key, std::move(entry));
}

void GroupListChanges::drop(const QString& key, bool fromStore) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    const Entry& e = it.value();
    const auto by = waitingBy_.find(e.invitation.inviter);
    if (by != waitingBy_.end() && --by.value() <= 0) waitingBy_.erase(by);
    if (e.stranger) --strangersWaiting_;
    if (!e.taken) --waitingCount_;
    const auto group = byGroup_.find(e.invitation.groupId);
    if (group != byGroup_.end()) {
        group.value().removeOne(key);
        if (group.value().isEmpty()) byGroup_.erase(group);
    }
    if (fromStore && store_) store_->removeMarks({e.storeKey});
    entries_.erase(it);
}

void GroupListChanges::told(const QString& inviter) {
    // Told once per inviter: a flood writes no flood of lines.
    if (floodsTold_.contains(inviter)) return;
    floodsTold_.insert(inviter);
    qCWarning(kxAppLog) << "group invitations dropped: too many of a stranger's wait to be checked";
}

bool GroupListChanges::invite(const Invitation& invitation, Inviter inviter, Kept kept) {
    // The id is the inviter's to write (the server checks no address inside a message): one no
    // address may have is kept nowhere, as it would not be read back. The inviter is the sender's
    // account name as the server wrote it, which holds no line break.
    if (invitation.groupId.isEmpty() || invitation.groupId.size() > kMaxGroupId ||
        invitation.inviter.isEmpty() || invitation.inviter.size() > kMaxGroupId ||
        invitation.inviter.contains(QLatin1Char('\n'))) {
        qCWarning(kxAppLog) << "group invitation dropped: no group has such an id";
        return false;
    }
    const QString key = pairKey(invitation.groupId, invitation.inviter);
    if (entries_.contains(key)) {
        // The same again: written where the store did not take it.
        if (entries_[key].unstored) keepReceived(key, std::move(kept));
        return false;
    }
    const bool stranger = inviter == Inviter::stranger;
    if (stranger && (strangersWaiting_ >= kMaxStrangersWaiting ||
                     waitingBy_.value(invitation.inviter) >= kMaxWaitingPerStranger)) {
        told(invitation.inviter);
        return false;
    }
    const QString storeKey =
        kInvitationKey + invitation.groupId + QLatin1Char('\n') + invitation.inviter;
    add(Entry{invitation, storeKey, 0, false, stranger});
    keepReceived(key, std::move(kept));
    return true;
}

void GroupListChanges::keepAgain(const Invitation& invitation, Kept kept) {
    const QString key = pairKey(invitation.groupId, invitation.inviter);
    const auto it = entries_.constFind(key);
    if (it != entries_.cend() && it->unstored) keepReceived(key, std::move(kept));
}

void GroupListChanges::keepReceived(const QString& pair, Kept kept) {
    const Entry& e = entries_[pair];
    if (!store_) {
        if (kept) kept(true);
        return;
    }
    store_->setMark(
        StoreMark{e.storeKey, e.invitation.inviter + QLatin1Char('\n') + e.invitation.reason, false,
                  true},
        this, [this, pair, kept = std::move(kept)](bool stored) {
            if (const auto it = entries_.find(pair); it != entries_.end()) it->unstored = !stored;
            if (kept) kept(stored);
        });
}

void GroupListChanges::boundStrangers(const std::function<bool(const QString&)>& isContact) {
    // In the order they came: a stranger's first ones stay.
    std::vector<std::pair<std::uint64_t, QString>> order;
    order.reserve(std::size_t(entries_.size()));
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        order.emplace_back(it.value().order, it.key());
    std::sort(order.begin(), order.end());
    strangersWaiting_ = 0;
    QHash<QString, int> counted;  // per stranger, kept so far
    QStringList over;
    for (const auto& [number, key] : order) {
        Entry& e = entries_[key];
        const QString& inviter = e.invitation.inviter;
        e.stranger = !isContact(inviter);
        if (!e.stranger) continue;
        int& his = counted[inviter];
        // One being checked stays, and counts.
        if (!e.taken &&
            (his >= kMaxWaitingPerStranger || strangersWaiting_ >= kMaxStrangersWaiting)) {
            e.stranger = false;  // not counted: it goes
            over << key;
            told(inviter);
            continue;
        }
        ++his;
        ++strangersWaiting_;
    }
    for (const QString& key : std::as_const(over)) drop(key, true);
}

std::vector<GroupListChanges::Invitation> GroupListChanges::take() {
    while (!line_.empty()) {
        const QString key = std::move(line_.front());
        line_.pop_front();
        const auto it = entries_.find(key);
        // Gone, or taken with its group; or of a group being checked: it comes into the line
        // again when that check ends.
        if (it == entries_.end() || it.value().taken ||
            taken_.contains(it.value().invitation.groupId))
            continue;
        const QString groupId = it.value().invitation.groupId;
        std::vector<Invitation> out;
        for (const QString& k : byGroup_.value(groupId)) {
            Entry& e = entries_[k];
            if (e.taken) continue;
            e.taken = true;
            --waitingCount_;
            out.push_back(e.invitation);
        }
        taken_.insert(groupId);
        return out;
    }
    return {};
}

void GroupListChanges::toLine(const QString& groupId) {
    // Its check ended: what came for it meanwhile waits in line, in the order it came.
    taken_.remove(groupId);
    for (const QString& key : byGroup_.value(groupId))
        if (!entries_.value(key).taken) line_.push_back(key);
}

void GroupListChanges::checked(const std::vector<Invitation>& invitations) {
    QSet<QString> groups;
    for (const Invitation& i : invitations) {
        groups.insert(i.groupId);
        drop(pairKey(i.groupId, i.inviter), true);
    }
    for (const QString& id : groups) toLine(id);
}

void GroupListChanges::groupDone(const QString& groupId) {
    for (const QString& key : byGroup_.value(groupId)) drop(key, true);
    taken_.remove(groupId);
}

void GroupListChanges::putBack(const std::vector<Invitation>& invitations) {
    QSet<QString> groups;
    for (const Invitation& i : invitations) {
        groups.insert(i.groupId);
        const auto it = entries_.find(pairKey(i.groupId, i.inviter));
        if (it == entries_.end() || !it.value().taken) continue;
        it.value().taken = false;
        ++waitingCount_;
    }
    for (const QString& id : groups) toLine(id);
}

void GroupListChanges::forgetOldest(std::deque<QString>& order, int most,
                                    const std::function<QString(const QString&)>& storeKey,
                                    const std::function<void(const QString&)>& drop) {
    QStringList gone;
    while (int(order.size()) > most) {
        drop(order.front());
        gone << storeKey(order.front());
        order.pop_front();
    }
    if (store_ && !gone.isEmpty()) store_->removeMarks(gone);
}

QString GroupListChanges::refusalKey(const QString& pair) {
    const int cut = pair.indexOf(QLatin1Char('\n'));
    return kRefusedKey + pair.mid(cut + 1) + QLatin1Char('\n') + pair.left(cut);
}

void GroupListChanges::refusedRoom(const QString& groupId, const QString& inviter, qint64 atMs) {
    if (groupId.isEmpty() || groupId.size() > kMaxGroupId || inviter.isEmpty() ||
        inviter.size() > kMaxGroupId || inviter.contains(QLatin1Char('\n')))
        return;
    const QString pair = pairKey(groupId, inviter);
    if (!refused_.contains(pair)) refusedOrder_.push_back(pair);
    refused_.insert(pair, atMs);
    keep(refusalKey(pair), QString::number(atMs) + QLatin1Char('\n') + inviter, {});
    forgetOldest(refusedOrder_, kMaxRefusedKept, refusalKey,
                 [this](const QString& key) { refused_.remove(key); });
}

bool GroupListChanges::refusedSince(const QString& groupId, const QString& inviter,
                                    qint64 sinceMs) const {
    const auto it = refused_.constFind(pairKey(groupId, inviter));
    return it != refused_.cend() && it.value() >= sinceMs;
}

void GroupListChanges::joinedOn(const QString& groupId, const QString& inviter) {
    if (inviter.isEmpty() || groupId.size() > kMaxGroupId) return;
    leftList(groupId);
    joinedOn_.insert(groupId, inviter);
    ++joinedBy_[inviter];
    keep(kJoinedOnKey + groupId, inviter.left(kMaxKeptText), {});
}

void GroupListChanges::leftList(const QString& groupId) {
    const auto it = joinedOn_.find(groupId);
    if (it == joinedOn_.end()) return;
    const auto by = joinedBy_.find(it.value());
    if (by != joinedBy_.end() && --by.value() <= 0) joinedBy_.erase(by);
    joinedOn_.erase(it);
    if (store_) store_->removeMarks({kJoinedOnKey + groupId});
}

QString GroupListChanges::joinedOnInvitationOf(const QString& groupId) const {
    return joinedOn_.value(groupId);
}

void GroupListChanges::tookOff(const QString& inviter, qint64 atMs) {
    if (inviter.isEmpty() || inviter.size() > kMaxGroupId) return;
    if (!takenOff_.contains(inviter)) takenOffOrder_.push_back(inviter);
    takenOff_.insert(inviter, atMs);
    keep(kTakenOffKey + inviter, QString::number(atMs), {});
    forgetOldest(
        takenOffOrder_, kMaxRefusedKept,
        [](const QString& inviter) { return kTakenOffKey + inviter; },
        [this](const QString& inviter) { takenOff_.remove(inviter); });
}

bool GroupListChanges::tookOffSince(const QString& inviter, qint64 sinceMs) const {
    const auto it = takenOff_.constFind(inviter);
    return it != takenOff_.cend() && it.value() >= sinceMs;
}

int GroupListChanges::joinedOnInvitationsOf(const QString& inviter) const {
    return joinedBy_.value(inviter);
}

bool GroupListChanges::mayCheckFor(const QString& inviter, qint64 nowMs, qint64 windowMs,
                                   int most) {
    std::deque<qint64>& began = checksBy_[inviter];
    while (!began.empty() && began.front() <= nowMs - windowMs) began.pop_front();
    if (int(began.size()) >= most) return false;
    began.push_back(nowMs);
    return true;
}

void GroupListChanges::leaveOwed(const QString& groupId) {
    if (groupId.isEmpty() || groupId.size() > kMaxGroupId) return;
    leaves_.insert(groupId);
    keep(kLeaveKey + groupId, QStringLiteral("1"), {});
}

void GroupListChanges::leaveDone(const QString& groupId) {
    if (!leaves_.remove(groupId)) return;
    if (store_) store_->removeMarks({kLeaveKey + groupId});
}

QStringList GroupListChanges::owedLeaves() const {
    QStringList out(leaves_.cbegin(), leaves_.cend());
    out.sort();
    return out;
}

bool GroupListChanges::firstSight(const QString& archiveId) {
    if (archiveId.isEmpty() || archiveId.size() > kMaxArchiveId) return true;
    if (seen_.contains(archiveId)) return false;
    seen_.insert(archiveId);
    seenOrder_.push_back(archiveId);
    keep(kSeenKey + archiveId, QString::number(++nextSeen_), {});
    forgetOldest(
        seenOrder_, kMaxSeenKept, [](const QString& id) { return kSeenKey + id; },
        [this](const QString& id) { seen_.remove(id); });
    return true;
}

}  // namespace kx::app::im
