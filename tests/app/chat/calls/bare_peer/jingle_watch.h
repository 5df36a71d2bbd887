#pragma once
// Looks at the Jingle stanzas before QXmpp's call manager handles them, and lets every one through:
// a session's end (so the call's media stops before QXmpp closes its sockets), an error answer
// (the called party is not there), and the relay candidates the other side offers (QXmpp's log
// names a chosen pair's remote end only by its address).
#include <QXmppClientExtension.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace kx::test {

class JingleWatch : public QXmppClientExtension {
public:
    std::function<void(const QString& sid)> onTerminate;
    std::function<void(const QString& from)> onError;

    bool handleStanza(const QDomElement& stanza) override;
    // Whether `remote` ("<address> port <port>", as QXmpp writes a pair's remote end) is a relay
    // candidate the other side of session `sid` offered.
    bool isRemoteRelay(const QString& sid, const QString& remote) const;

private:
    std::map<QString, QStringList> relays_;  // by session id; bounded
};

}  // namespace kx::test
