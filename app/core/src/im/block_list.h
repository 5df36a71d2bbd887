#pragma once
// The account's block list on the server (blocking command, urn:xmpp:blocking), which QXmpp 1.4
// does not offer: fetch, block, unblock, and the server's pushes of changes made by any session
// of the account. Every request gets an answer or an error within the time limit.
#include <QXmppClientExtension.h>

#include <QHash>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace kx::app::im {

class BlockList : public QXmppClientExtension {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, const QString& error)>;

    explicit BlockList(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    // Bare JIDs, as last fetched or pushed.
    const QStringList& blocked() const { return blocked_; }

    void fetch(Done done);
    void block(const QStringList& jids, Done done);
    void unblock(const QStringList& jids, Done done);

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement& element) override;

signals:
    void changed(const QStringList& blocked);

private:
    void request(const QString& type, const QString& child, const QStringList& jids, Done done);

    std::chrono::milliseconds timeout_;
    QStringList blocked_;
    QHash<QString, Done> pending_;  // request id -> its answer
};

}  // namespace kx::app::im
