#pragma once
// What a request to a TURN server is made of by the app's own senders (the relay's keeper and its
// release): its transaction id, the bound on the realm and nonce the server names, and the key of
// the long-term credentials its requests are signed with.
#include <QByteArray>
#include <QChar>
#include <QCryptographicHash>
#include <QString>

namespace kx::app::im::turn {

// A request's transaction id, in bytes.
constexpr int kRequestIdSize = 12;
// What the server's realm and nonce may be at most (their protocol's own bounds).
constexpr int kMaxRealmOrNonce = 763;

// The key of the long-term credentials `user` and `password` within the server's `realm`.
inline QByteArray longTermKey(const QString& user, const QString& realm, const QString& password) {
    return QCryptographicHash::hash(
        (user + QLatin1Char(':') + realm + QLatin1Char(':') + password).toUtf8(),
        QCryptographicHash::Md5);
}

}  // namespace kx::app::im::turn
