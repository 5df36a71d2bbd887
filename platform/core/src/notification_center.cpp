/*
 * Delivers posted notifications to observers chosen by name and object, directly on the posting
 * thread. The entries are one list guarded by lock_. post() copies the matching ones under the
 * lock and calls them after releasing it, so an observer may add, remove or post without deadlock.
 * Removal goes through removeIf(), which also marks the entry dead, so that a post() already
 * holding it skips it.
 */
#include "platform/notification_center.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
    Token token;
    QString name;
    QVariant object;
    const QObject* owner;
    Observer observer;
    QMetaObject::Connection ownerGone;
    // Atomic because post() reads it outside the lock while another thread may be removing the
    // entry. A call that has already begun is not stopped.
    std::atomic<bool> live{true};
};

NotificationCenter::~NotificationCenter() {
    // Also cuts the connections to the owners' destroyed signals, whose lambdas hold this and
    // would otherwise call into a dead center.
    removeIf([](const Entry&) { return true; });
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Observer observer,
                                                          const QObject* owner,
                                                          const QVariant& object) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->owner = owner;
    entry->observer = std::move(observer);
    Token token;
    {
        std::lock_guard guard(lock_);
        token = entry->token = next_++;
        entries_.push_back(entry);
    }
    if (owner)
        entry->ownerGone =
            QObject::connect(owner, &QObject::destroyed, [this, token] { removeObserver(token); });
    return token;
}

void NotificationCenter::removeIf(const std::function<bool(const Entry&)>& match) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (match(**it)) {
                (*it)->live = false;
                // Moved out, so that disconnecting, and the release of this reference to the
                // observer, happen after the lock is freed.
                removed.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : removed) QObject::disconnect(entry->ownerGone);
}

void NotificationCenter::removeObserver(Token token) {
    removeIf([token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const QObject* owner, const QString& name) {
    if (!owner) return;
    removeIf([owner, &name](const Entry& e) {
        // An empty name removes what this owner registered under whatever name.
        return e.owner == owner && (name.isEmpty() || e.name == name);
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard guard(lock_);
        // An empty name or an invalid object in an entry matches anything, but both conditions
        // must hold.
        for (const auto& entry : entries_)
            if ((entry->name.isEmpty() || entry->name == notification.name) &&
                (!entry->object.isValid() || entry->object == notification.object))
                matching.push_back(entry);
    }
    for (const auto& entry : matching)
        if (entry->live) entry->observer(notification);
}

void NotificationCenter::post(const QString& name, const QVariant& object,
                              const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace platform
