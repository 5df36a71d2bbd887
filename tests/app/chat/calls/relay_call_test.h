#pragma once
// Calls between two parties on the test's own chat server, which announces a TURN server (coturn)
// of the test's own: what each party's calls came to, and the parties let go of before the
// servers.
#include <QStringList>
#include <memory>
#include <optional>

#include "calls/xmpp_call_manager.h"
#include "chat_fixture.h"
#include "core/im_call_manager.h"
#include "sim/turn_server.h"

namespace kx::test {

// What a party's calls came to: how many talked (and how the last of them went), how many
// ended, and the failures each was told.
struct RelayCallRecorder : app::ImCallManagerDelegate {
    int talking = 0;
    int ended = 0;
    QStringList failures;
    std::optional<app::ImCallConnectType> connectType;
    void statusChanged(const std::shared_ptr<app::ImCallSession>& s, app::ImCallEndReason,
                       const std::optional<app::ImError>& error) override {
        if (error) {
            failures << error->description;
        } else if (s->status == app::ImCallSessionStatus::accepted) {
            ++talking;
            connectType = s->connectType;
        } else if (s->status == app::ImCallSessionStatus::disconnected) {
            ++ended;
        }
    }
    bool over() const { return ended + failures.size() > 0; }
};

// The bare call client's arguments: signed in as `user` on `server`, its relays asked of `turn`,
// giving up on a call after two minutes.
inline QStringList bareRelayedPeerArguments(const kx::sim::prosody_server_t& server,
                                            const kx::sim::turn_server_t& turn,
                                            const QString& user) {
    return {QStringLiteral("--host"),        QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"),        QString::number(server.port()),
            QStringLiteral("--domain"),      QString::fromStdString(server.domain()),
            QStringLiteral("--ca"),          QString::fromStdString(server.ca_file()),
            QStringLiteral("--user"),        user,
            QStringLiteral("--password"),    user + QStringLiteral("-pass"),
            QStringLiteral("--turn-host"),   QString::fromStdString(turn.address()),
            QStringLiteral("--turn-port"),   QString::number(turn.port()),
            QStringLiteral("--turn-secret"), QString::fromStdString(turn.secret()),
            QStringLiteral("--give-up-ms"),  QStringLiteral("120000")};
}

class RelayCallTest : public ChatTest {
protected:
    // The parties go (their recorders taken off first), then the chat server, then the TURN
    // server it announced.
    void TearDown() override {
        for (auto [peer, recorder] :
             {std::pair{alice.get(), &aliceCalls}, std::pair{bob.get(), &bobCalls}})
            if (peer && peer->service) peer->service->callManager().removeDelegate(recorder);
        bob.reset();
        alice.reset();
        ChatTest::TearDown();
        turn.reset();
    }
    static app::XmppCallManager& calls(ChatPeer& p) {
        return static_cast<app::XmppCallManager&>(p.service->callManager());
    }

    std::unique_ptr<kx::sim::turn_server_t> turn;
    std::unique_ptr<ChatPeer> alice, bob;
    RelayCallRecorder aliceCalls, bobCalls;
};

}  // namespace kx::test
