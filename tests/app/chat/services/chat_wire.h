#pragma once
// What a peer's chat service writes and reads on its connections, in order over every connection
// it makes: each stanza written as QXmpp's logger sees it go, each top-level element read as the
// connection's guard hands it on, and how many had been read when each was written. Made before
// the peer signs in (it takes the peer's client hook, so the peer makes no calls).
#include <QXmppClient.h>
#include <QXmppLogger.h>

#include <QStringList>
#include <vector>

#include "chat_fixture.h"
#include "im/stream_guard.h"

namespace kx::test {

class ChatWire {
public:
    explicit ChatWire(ChatPeer& peer) {
        peer.xmpp().setClientHook([this](QXmppClient& client) {
            QObject::connect(client.logger(), &QXmppLogger::message, &client,
                             [this](QXmppLogger::MessageType type, const QString& text) {
                                 if (type != QXmppLogger::SentMessage) return;
                                 written << text;
                                 readBefore.push_back(int(read.size()));
                             });
            if (auto* guard = client.findChild<app::im::StreamGuard*>())
                QObject::connect(guard, &app::im::StreamGuard::element, &client,
                                 [this](const QByteArray& xml) { read << QString::fromUtf8(xml); });
        });
    }

    // How many of the stanzas written from `from` on (all of them by default) contain `text`.
    int writtenWith(const QString& text, int from = 0) const { return count(written, text, from); }
    int readWith(const QString& text) const { return count(read, text, 0); }
    // The first stanza written from `from` on that contains `text`; -1 when none.
    int firstWritten(const QString& text, int from = 0) const {
        for (int i = from; i < written.size(); ++i)
            if (written[i].contains(text)) return i;
        return -1;
    }

    QStringList written;
    QStringList read;
    std::vector<int> readBefore;  // beside `written`

private:
    static int count(const QStringList& list, const QString& text, int from) {
        int n = 0;
        for (int i = from; i < list.size(); ++i)
            if (list[i].contains(text)) ++n;
        return n;
    }
};

}  // namespace kx::test
