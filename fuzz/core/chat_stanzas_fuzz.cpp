// What the chat server passes on to the app's own readers of stanzas besides messages: the
// archive guard, the block list's pushes, the call reader (a peer's session end, answers, the
// media hint, transport candidates), profiles, the groups (invitations, applications, their
// presences and messages, also as the archive gives them again), the chat rooms and the copies
// of the account's messages from its other devices (with their stamps). Each stanza
// is handed to them in the order the client hands it to its extensions, as QXmpp reads it from
// the stream, on a client that is not connected (so nothing they ask goes out); each reader
// takes it, drops it or ends with an error, never a crash.
//   input: the stanzas (one or more top-level elements, as they come on the stream)
#include <QXmppClient.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <chrono>

#include "calls/call_request_gate.h"
#include "calls/jingle_reason_reader.h"
#include "im/archive_guard.h"
#include "im/block_list.h"
#include "im/carbon_reader.h"
#include "im/group_service.h"
#include "im/profile_service.h"
#include "im/room_service.h"
#include "im/stamp_source_reader.h"

namespace {

using namespace std::chrono_literals;
using namespace kx::app::im;

const QString kAccount = QStringLiteral("alice@store.kxinspect");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QDomDocument document;
    if (!document.setContent("<stream:stream xmlns='jabber:client' "
                             "xmlns:stream='http://etherx.jabber.org/streams'>" +
                                 QByteArray(reinterpret_cast<const char*>(data), int(size)) +
                                 "</stream:stream>",
                             true))
        return 0;

    QXmppClient client;
    // The account's own address: the copies of its messages come from it.
    client.configuration().setJid(kAccount);
    auto* guard = new ArchiveGuard;
    guard->expect(kAccount, QStringLiteral("q1"));
    auto* blocks = new BlockList(5s);
    // One session on here, "s1" with bob's phone: other call requests are answered busy, up to
    // the senders' shares; its requests from anyone else are refused, and its candidates are
    // counted over its requests.
    const auto peerOf = [](const QString& sid) {
        return sid == QLatin1String("s1") ? QStringLiteral("bob@store.kxinspect/phone") : QString();
    };
    auto* requests =
        new CallRequestGate([](const QString&, const QString&) { return true; }, peerOf, 1s);
    auto* calls = new JingleReasonReader;
    calls->checkSendersBy(peerOf, 1s);
    auto* profiles = new ProfileService(5s);
    auto* groups = new GroupService(QStringLiteral("conference.store.kxinspect"), 5s);
    groups->setContacts([] { return true; },
                        [](const QString& account) { return account == QLatin1String("bob"); });
    auto* rooms = new RoomService(QStringLiteral("chatrooms.store.kxinspect"), 5s);
    auto* copies = new CarbonReader;
    auto* stamps = new StampSourceReader;
    // In the order the chat service puts them in front of QXmpp's own (the block list and the
    // copies after).
    QXmppClientExtension* const ours[] = {stamps, requests, calls,  profiles, rooms,
                                          groups, guard,    blocks, copies};
    for (QXmppClientExtension* e : ours) client.addExtension(e);

    int archived = 0;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        for (QXmppClientExtension* x : ours)
            if (x->handleStanza(e)) break;
        // Who stamped the message, asked as the service asks it.
        if (e.tagName() == QLatin1String("message")) {
            QXmppMessage parsed;
            parsed.parse(e);
            static_cast<void>(stamps->stampedBySender(parsed));
        }
        // A message of the account's archive is read again by the catch-up.
        if (e.tagName() == QLatin1String("message"))
            groups->handleArchived(e, QStringLiteral("A%1").arg(++archived));
    }
    // What the readers asked of the server (nothing went out) ends with them.
    QCoreApplication::processEvents();
    return 0;
}
