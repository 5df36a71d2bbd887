#pragma once
// The certificate the web views' relay shows the engine: a new P-256 key and a self-signed
// certificate, made in memory for this run and never written anywhere. No system trusts it; the
// pages accept it only as the relay's (see pinned_relay.h).
#include <QByteArray>

namespace platform {

struct RelayIdentityPem {
    QByteArray certificate;  // PEM
    QByteArray key;          // PEM, PKCS#8
};

// Empty texts when OpenSSL could not make them.
RelayIdentityPem makeRelayIdentity();

}  // namespace platform
