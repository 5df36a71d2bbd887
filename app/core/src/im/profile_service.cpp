/*
 * Reads and writes vCards over the client's connection, matching each answer to its request by the
 * stanza id. fetch and publish build the request and send stores its callback in pending_; then
 * handleStanza, the timeout or reset, whichever comes first, removes the entry and calls it.
 * Removal before the call is what keeps a callback from running twice.
 */
#include "im/profile_service.h"

#include <QXmppClient.h>
#include <QXmppVCardIq.h>

#include <QDomElement>
#include <QTimer>

#include "im/stanza_codec.h"

namespace kx::app::im {
namespace {

ImError profileError(ImErrorCode code, const QString& text) {
    return ImError{code, text};
}

}  // namespace

ProfileService::ProfileService(std::chrono::milliseconds timeout) : timeout_(timeout) {}

void ProfileService::send(const QXmppIq& iq, Reply done) {
    const QString id = iq.id();
    if (!client() || !client()->isConnected() || !client()->sendPacket(iq)) {
        // Reported from the event loop, so the callback does not run before send has returned.
        QTimer::singleShot(0, this, [done] {
            done({}, profileError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected.")));
        });
        return;
    }
    pending_.insert(id, std::move(done));
    // An answer does not stop this timer; it then finds no entry under the id and does nothing.
    QTimer::singleShot(timeout_, this, [this, id] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // Moved out and erased first, because the callback may start another request and change
        // pending_, which would invalidate the iterator.
        Reply d = std::move(it.value());
        pending_.erase(it);
        d({}, profileError(ImErrorCode::serverTimeout,
                           QStringLiteral("The server did not answer in time.")));
    });
}

void ProfileService::fetch(const QString& jid, const QString& username, ImProfileCompletion done) {
    QXmppVCardIq iq(jid);
    iq.setType(QXmppIq::Get);
    // An answer is taken by its id: one no other account can count to (QXmpp numbers its own).
    iq.setId(unguessableId());
    send(iq, [done, username](const QDomElement& answer, const std::optional<ImError>& e) {
        ImUserProfile profile;
        profile.username = username;
        // On an error the profile still carries the username.
        if (e) return done(profile, e);
        QXmppVCardIq card;
        card.parse(answer);
        profile.nickname = card.nickName().left(kMostProfileText);
        profile.imageUrl = card.url().left(kMostProfileText);
        // A picture over 512 * 1024 = 524288 bytes is left out, while the texts are still
        // delivered.
        if (card.photo().size() <= kMostProfilePhotoBytes) profile.avatar = card.photo();
        done(profile, std::nullopt);
    });
}

void ProfileService::publish(const ImUserProfile& profile, ImCompletion done) {
    if (profile.avatar.size() > kMostProfilePhotoBytes) {
        QTimer::singleShot(0, this, [done] {
            done(profileError(ImErrorCode::fileTooLarge,
                              QStringLiteral("The avatar is too large.")));
        });
        return;
    }
    QXmppVCardIq card;
    card.setType(QXmppIq::Set);
    card.setId(unguessableId());
    card.setNickName(profile.nickname);
    card.setUrl(profile.imageUrl);
    if (!profile.avatar.isEmpty()) {
        card.setPhoto(profile.avatar);
        card.setPhotoType(QStringLiteral("image/jpeg"));
    }
    send(card, [done](const QDomElement&, const std::optional<ImError>& e) { done(e); });
}

void ProfileService::reset() {
    // The table is emptied before the loop, so a request made from a callback goes into pending_
    // and not into the table being walked. These callbacks run before reset returns.
    auto pending = std::move(pending_);
    pending_.clear();
    const ImError gone = profileError(ImErrorCode::notLoggedIn, QStringLiteral("Not connected."));
    for (auto it = pending.begin(); it != pending.end(); ++it) it.value()({}, gone);
}

bool ProfileService::handleStanza(const QDomElement& stanza) {
    if (stanza.tagName() != QLatin1String("iq")) return false;
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type != QLatin1String("result") && type != QLatin1String("error")) return false;
    auto it = pending_.find(stanza.attribute(QStringLiteral("id")));
    // An id not waiting here, such as that of an answer after the timeout, is left to other
    // handlers.
    if (it == pending_.end()) return false;
    Reply done = std::move(it.value());
    pending_.erase(it);
    if (type == QLatin1String("error")) {
        const QDomElement error = stanza.firstChildElement(QStringLiteral("error"));
        // No vCard yet is an empty profile, not a failure.
        if (!error.firstChildElement(QStringLiteral("item-not-found")).isNull())
            done(stanza, std::nullopt);
        else
            done(stanza, profileError(ImErrorCode::serverError,
                                      QStringLiteral("The server refused the profile request.")));
    } else {
        done(stanza, std::nullopt);
    }
    return true;
}

}  // namespace kx::app::im
