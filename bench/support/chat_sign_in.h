#pragma once
// A chat benchmark's sign-in through the app's own service: the account's password is its name
// and "-pass"; the sign-in is done once it is answered and what the account missed is caught up.
#include <QString>
#include <optional>

#include "core/im_service.h"
#include "event_loop_wait.h"
#include "xmpp_chat_manager.h"

namespace kx::bench {

// True when `user` signed in within `signInSeconds` and caught up within `catchUpSeconds`.
inline bool signInAndCatchUp(app::ImService& service, const QString& user, int signInSeconds,
                             int catchUpSeconds) {
    bool done = false;
    std::optional<app::ImError> error;
    service.chatManager().asyncLogin(
        user, user + QStringLiteral("-pass"),
        [&](const app::ImLoginInfo&, const std::optional<app::ImError>& e) {
            done = true;
            error = e;
        });
    auto& xmpp = static_cast<app::XmppChatManager&>(service.chatManager());
    return run_until([&] { return done; }, signInSeconds) && !error &&
           run_until([&] { return xmpp.isCaughtUp(); }, catchUpSeconds);
}

}  // namespace kx::bench
