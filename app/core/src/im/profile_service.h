#pragma once
// User profiles in the accounts' vCards (vcard-temp): the nickname, an avatar address and the
// avatar picture. The server's access rules hold: anyone reads a vCard, only its account writes
// it. Every request gets an answer or an error within the time limit.
#include <QXmppClientExtension.h>

#include <QHash>
#include <chrono>
#include <functional>

#include "core/im_chat_manager.h"

namespace kx::app::im {

class ProfileService : public QXmppClientExtension {
    Q_OBJECT
public:
    // What a read vCard gives: its texts (the nickname, the avatar's address) cut to a name's
    // and an address's length, its picture only when an avatar's size (the server takes larger
    // ones: anyone may write his own vCard as he likes).
    static constexpr int kMostProfileText = 1024;
    static constexpr int kMostProfilePhotoBytes = 512 * 1024;

    explicit ProfileService(std::chrono::milliseconds timeout);

    // `jid`: the bare address of the account; the answer names `username`.
    void fetch(const QString& jid, const QString& username, ImProfileCompletion done);
    void publish(const ImUserProfile& profile, ImCompletion done);
    void reset();

    bool handleStanza(const QDomElement& element) override;

private:
    using Reply = std::function<void(const QDomElement& iq, const std::optional<ImError>& error)>;
    void send(const class QXmppIq& iq, Reply done);

    std::chrono::milliseconds timeout_;
    QHash<QString, Reply> pending_;
};

}  // namespace kx::app::im
