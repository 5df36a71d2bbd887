#pragma once
// Waits of the cases that flood a phone with thousands of stanzas during a call, on a machine the
// phone, its server and the other party share.
// - The phone reads the burst through at its own pace: on a crowded machine its reading of a few
//   thousand stanzas takes what it takes, which no bound drawn from the server's work fits. What
//   fails is a phone that stops reading (its link dropped, its thread held): the wait lasts as
//   long as the account's stream reads on, and fails once it reads nothing for a while.
// - The server reads and passes the burst on while the parties' connection checks (an idle
//   link's check, the acknowledgement of what a party wrote) wait for its answers: on a crowded
//   machine such an answer may wait behind all of that work, so the checks are given as long as
//   the server's work on the burst may take, as a server of its own would never need.
#include <QXmppClient.h>
#include <QXmppConfiguration.h>

#include <QCoreApplication>
#include <QtTest/QTest>
#include <chrono>
#include <cstddef>
#include <functional>

#include "chat_fixture.h"
#include "core/im_service.h"
#include "im/stream_guard.h"

namespace kx::test {

// Stanzas read from the server by the current streams of the account `bareJid` (its clients in
// this process); each new stream counts from nought.
inline qint64 stanzasReadBy(const QString& bareJid) {
    qint64 read = 0;
    for (QXmppClient* client : QCoreApplication::instance()->findChildren<QXmppClient*>(
             QString(), Qt::FindDirectChildrenOnly))
        if (client->configuration().jidBare().compare(bareJid, Qt::CaseInsensitive) == 0)
            if (auto* guard = client->findChild<app::im::StreamGuard*>())
                read += guard->receivedStanzas();
    return read;
}

// Waits until `done`, for as long as the account's streams read on: false once they read
// nothing for `stall` before it.
inline bool waitWhileReading(const QString& bareJid, const std::function<bool()>& done,
                             std::chrono::milliseconds stall) {
    for (;;) {
        const qint64 seen = stanzasReadBy(bareJid);
        if (!QTest::qWaitFor([&] { return done() || stanzasReadBy(bareJid) != seen; },
                             waitMs(stall)))
            return done();
        if (done()) return true;
    }
}

// The parties' connection checks given the server's work on `elements` stanzas of a burst.
inline void allowServerWorkOnChecks(app::ImServiceOptions& o, std::size_t elements) {
    o.connectionTiming.keepAliveTimeout +=
        std::chrono::ceil<std::chrono::seconds>(serverWorkFor(elements));
    o.connectionTiming.ackTimeout += serverWorkFor(elements);
    // The checks of a ringing call's link to the server (and to the other party's device).
    o.callTiming.peerSilenceTimeout += serverWorkFor(elements);
}

}  // namespace kx::test
