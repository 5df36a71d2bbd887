#pragma once
// Certificate policies of the app's requests. The app ships the certificates of its own service;
// the pinned policies take those as the only trust anchors, so the service's chain must lead to
// one of them, and a pinned certificate is accepted even where the system does not trust it (a
// self-signed one). The host-name check is on under every policy: the "no host check" form is
// kept as a name for the callers that ask for it, and checks the host all the same, since without
// it anyone holding any certificate under a pinned anchor could read the passwords those
// requests carry.
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace platform {

enum class TrustPolicy {
    pinned,             // shipped certificates only, host name checked
    pinnedNoHostCheck,  // as pinned (the host name is checked all the same, see above)
    system,             // the platform's default trust evaluation
};

// The shipped certificates: by default every PEM or DER file in the folder "certificates" beside
// the program (read once, on first use). Tests and the shell replace them.
QList<QSslCertificate> pinnedCertificates();
void setPinnedCertificates(const QList<QSslCertificate>& certificates);

// Reads every certificate in a PEM or DER file; empty when the file cannot be read.
QList<QSslCertificate> readCertificates(const QString& path);

// The TLS set-up of a request under `policy`.
QSslConfiguration sslConfiguration(TrustPolicy policy);

}  // namespace platform
