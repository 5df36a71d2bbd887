#pragma once
// Certificate policies of the app's requests. The app ships the certificates of its own service;
// the pinned policies take those as the only trust anchors, so the service's chain must lead to
// one of them, and a pinned certificate is accepted even where the system does not trust it (a
// self-signed one). The host-name check is on under every policy, also for the requests that the
// phone sent without it: without it anyone holding any certificate under a pinned anchor could
// read the passwords those requests carry.
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace platform {

enum class TrustPolicy {
    pinned,  // shipped certificates only, host name checked
    system,  // the platform's default trust evaluation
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
