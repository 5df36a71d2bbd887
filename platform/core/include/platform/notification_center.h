#pragma once
// The event bus: a notification has a name, an optional object (any QVariant: a QObject pointer,
// a record) and a user-info map. Posting calls every matching observer synchronously on the
// posting thread, in the order they were added. Observers may be added and removed from any
// thread, also from inside an observer; one removed before its turn in a running post is not
// called.
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    NotificationCenter() = default;
    // Ends every observation, so an owner that outlives the centre no longer refers to it.
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The default centre of the process.
    static NotificationCenter& defaultCenter();

    // Calls `observer` for every notification named `name` (every name when empty) whose object
    // equals `object` (any object when invalid). With an `owner`, the observation ends when the
    // owner is destroyed and `removeObserver(owner)` ends all of the owner's observations; the
    // owner must live on the thread that destroys it while nobody posts to it.
    Token addObserver(const QString& name, Observer observer, const QObject* owner = nullptr,
                      const QVariant& object = QVariant());
    void removeObserver(Token token);
    // Ends the owner's observations of `name` (of every name when empty).
    void removeObserver(const QObject* owner, const QString& name = QString());

    void post(const Notification& notification);
    void post(const QString& name, const QVariant& object = QVariant(),
              const QVariantMap& userInfo = QVariantMap());

    std::size_t observerCount() const;

private:
    struct Entry;
    void removeIf(const std::function<bool(const Entry&)>& match);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token next_ = 1;
};

}  // namespace platform
