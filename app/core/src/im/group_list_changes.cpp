#include "im/group_list_changes.h"

#include <QStringList>
#include <algorithm>

#include "core/app_log.h"
#include "im/message_store.h"

namespace kx::app::im {
namespace {

// The store's keys: a change ("+" and the subject: in; "-": out) and an invitation (the inviter,
// a line break, the reason), each under the group's id.
const QString kChangeKey = QStringLiteral("groups.change.");
const QString kInvitationKey = QStringLiteral("groups.invitation.");
// Read back at most: as many groups as a list holds, and the invitations that may wait.
constexpr int kMaxChangesKept = 10000;
// Longest text of a kept mark that is read back, and of a group id.
constexpr int kMaxKeptText = 4096;
constexpr int kMaxGroupId = 1023;

}  // namespace

GroupListChanges::GroupListChanges(MessageStore* store) : store_(store) {
    if (!store_) {
        loaded_ = true;
        return;
    }
    // The two kinds are read apart, each bounded.
    auto marks = std::make_shared<std::vector<std::pair<QString, QString>>>();
    store_->marks(kChangeKey, kMaxChangesKept, this,
                  [marks](std::vector<std::pair<QString, QString>> found) { *marks = found; });
    store_->marks(kInvitationKey, kMaxWaiting, this,
                  [this, marks](std::vector<std::pair<QString, QString>> found) {
                      marks->insert(marks->end(), found.begin(), found.end());
                      loaded(*marks);
                  });
}

void GroupListChanges::loaded(const std::vector<std::pair<QString, QString>>& marks) {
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
            invited_.insert(id);
            waiting_.push_back(Invitation{id, value.left(cut), value.mid(cut + 1)});
        }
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
    if (int(waiting_.size()) >= kMaxWaiting) {
        qCWarning(kxAppLog) << "group invitation dropped: too many wait to be checked";
        return false;
    }
    invited_.insert(invitation.groupId);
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
    if (!invited_.remove(groupId)) return;
    if (store_) store_->removeMarks({kInvitationKey + groupId});
}

void GroupListChanges::putBack(const Invitation& invitation) {
    if (!invited_.contains(invitation.groupId)) return;
    waiting_.push_back(invitation);
}

}  // namespace kx::app::im
