#include "im/group_list_changes.h"

#include <QStringList>
#include <algorithm>

#include "core/app_log.h"
#include "im/message_store.h"

namespace kx::app::im {
namespace {

// The store's keys: a change ("+" and the subject: in; "-": out), an invitation (the inviter, a
// line break, the reason), a refused room (when, in ms), the inviter a group was joined on and a
// leave owed, each under the group's id; an archive id acted on (its number in the order seen).
const QString kChangeKey = QStringLiteral("groups.change.");
const QString kInvitationKey = QStringLiteral("groups.invitation.");
const QString kRefusedKey = QStringLiteral("groups.refused.");
const QString kJoinedOnKey = QStringLiteral("groups.joinedOn.");
const QString kLeaveKey = QStringLiteral("groups.leave.");
const QString kSeenKey = QStringLiteral("groups.seen.");
// Read back at most: as many groups as a list holds, and the invitations that may wait.
constexpr int kMaxChangesKept = 10000;
// Longest archive id kept (as the catch-up takes them).
constexpr int kMaxArchiveId = 256;
// Longest text of a kept mark that is read back, and of a group id.
constexpr int kMaxKeptText = 4096;
constexpr int kMaxGroupId = 1023;

}  // namespace

GroupListChanges::GroupListChanges(MessageStore* store) : store_(store) {
    if (!store_) {
        loaded_ = true;
        return;
    }
    // Each kind is read apart, each bounded; the store answers in order.
    const std::vector<std::pair<QString, int>> kinds = {
        {kChangeKey, kMaxChangesKept},  {kInvitationKey, kMaxWaiting},
        {kRefusedKey, kMaxRefusedKept}, {kJoinedOnKey, kMaxChangesKept},
        {kLeaveKey, kMaxChangesKept},   {kSeenKey, kMaxSeenKept}};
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
    std::vector<std::pair<qint64, QString>> refused, seen;
    // What changed here since the store was asked is newer than what it kept.
    for (const auto& [key, value] : marks) {
        if (value.size() > kMaxKeptText) continue;
        if (key.startsWith(kChangeKey)) {
            const QString id = key.mid(kChangeKey.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || changes_.count(id) || value.isEmpty())
                continue;
            const QChar sign = value.front();
            if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) continue;
            changes_[id] = Change{id, sign == QLatin1Char('+'), value.mid(1), ++next_};
        } else if (key.startsWith(kInvitationKey)) {
            const QString id = key.mid(kInvitationKey.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || invited_.contains(id)) continue;
            const int cut = value.indexOf(QLatin1Char('\n'));
            if (cut <= 0) continue;
            const QString inviter = value.left(cut);
            invited_.insert(id, inviter);
            ++waitingBy_[inviter];
            waiting_.push_back(Invitation{id, inviter, value.mid(cut + 1)});
        } else if (key.startsWith(kRefusedKey)) {
            const QString id = key.mid(kRefusedKey.size());
            bool ok = false;
            const qint64 at = value.toLongLong(&ok);
            if (ok && !id.isEmpty() && id.size() <= kMaxGroupId && !refused_.contains(id))
                refused.emplace_back(at, id);
        } else if (key.startsWith(kJoinedOnKey)) {
            const QString id = key.mid(kJoinedOnKey.size());
            if (id.isEmpty() || id.size() > kMaxGroupId || value.isEmpty() ||
                joinedOn_.contains(id))
                continue;
            joinedOn_.insert(id, value);
            ++joinedBy_[value];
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
    for (const auto& [at, id] : refused) {
        refused_.insert(id, at);
        refusedOrder_.push_back(id);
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

void GroupListChanges::added(const QString& groupId, const QString& subject,
                             std::function<void()> kept) {
    changes_[groupId] = Change{groupId, true, subject, ++next_};
    // Kept short enough to be read back (a group's name is its owner's to choose): the group
    // stays in the list after the app's end, under the start of its name until it is read again.
    keep(kChangeKey + groupId, QLatin1Char('+') + subject.left(kMaxKeptText - 1), std::move(kept));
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

bool GroupListChanges::invite(const Invitation& invitation) {
    // The id is the inviter's to write (the server checks no address inside a message): one no
    // address may have is kept nowhere, as it would not be read back.
    if (invitation.groupId.isEmpty() || invitation.groupId.size() > kMaxGroupId) {
        qCWarning(kxAppLog) << "group invitation dropped: no group has such an id";
        return false;
    }
    if (invited_.contains(invitation.groupId)) return false;
    if (int(waiting_.size()) >= kMaxWaiting ||
        waitingBy_.value(invitation.inviter) >= kMaxWaitingPerInviter) {
        // Told once per inviter: a flood writes no flood of lines.
        if (!floodsTold_.contains(invitation.inviter)) {
            floodsTold_.insert(invitation.inviter);
            qCWarning(kxAppLog) << "group invitations dropped: too many wait to be checked";
        }
        return false;
    }
    invited_.insert(invitation.groupId, invitation.inviter);
    ++waitingBy_[invitation.inviter];
    waiting_.push_back(invitation);
    keep(kInvitationKey + invitation.groupId,
         invitation.inviter + QLatin1Char('\n') + invitation.reason, {});
    return true;
}

std::optional<GroupListChanges::Invitation> GroupListChanges::take() {
    if (waiting_.empty()) return std::nullopt;
    Invitation next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

void GroupListChanges::checked(const QString& groupId) {
    const auto it = invited_.find(groupId);
    if (it == invited_.end()) return;
    const auto by = waitingBy_.find(it.value());
    if (by != waitingBy_.end() && --by.value() <= 0) waitingBy_.erase(by);
    invited_.erase(it);
    if (store_) store_->removeMarks({kInvitationKey + groupId});
}

void GroupListChanges::putBack(const Invitation& invitation) {
    if (!invited_.contains(invitation.groupId)) return;
    waiting_.push_back(invitation);
}

void GroupListChanges::forgetOldest(std::deque<QString>& order, int most, const QString& keyPrefix,
                                    const std::function<void(const QString&)>& drop) {
    QStringList gone;
    while (int(order.size()) > most) {
        drop(order.front());
        gone << keyPrefix + order.front();
        order.pop_front();
    }
    if (store_ && !gone.isEmpty()) store_->removeMarks(gone);
}

void GroupListChanges::refusedRoom(const QString& groupId, qint64 atMs) {
    if (groupId.isEmpty() || groupId.size() > kMaxGroupId) return;
    if (!refused_.contains(groupId)) refusedOrder_.push_back(groupId);
    refused_.insert(groupId, atMs);
    keep(kRefusedKey + groupId, QString::number(atMs), {});
    forgetOldest(refusedOrder_, kMaxRefusedKept, kRefusedKey,
                 [this](const QString& id) { refused_.remove(id); });
}

bool GroupListChanges::refusedSince(const QString& groupId, qint64 sinceMs) const {
    const auto it = refused_.constFind(groupId);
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
    forgetOldest(seenOrder_, kMaxSeenKept, kSeenKey,
                 [this](const QString& id) { seen_.remove(id); });
    return true;
}

}  // namespace kx::app::im
