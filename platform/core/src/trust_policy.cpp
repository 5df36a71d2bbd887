/*
 * Builds the TLS configuration for a trust policy, from either the pinned certificates or the
 * system's own. The pinned set is shared by the whole process and guarded by its mutex. It is
 * filled on first use from the certificates folder beside the executable, unless
 * setPinnedCertificates has supplied one before.
 */
#include "platform/trust_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <mutex>

#include "platform/log.h"

namespace platform {

namespace {

struct PinnedSet {
    std::mutex mutex;
    bool loaded = false;
    QList<QSslCertificate> certificates;
};

PinnedSet& pinnedSet() {
    static PinnedSet set;
    return set;
}

QList<QSslCertificate> loadShipped() {
    QList<QSslCertificate> all;
    // The folder's path comes from the application object, so the first use of the pinned set
    // belongs after that object exists: the empty list returned here would be kept.
    if (!QCoreApplication::instance()) return all;
    const QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/certificates"));
    const auto files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString& name : files) all += readCertificates(dir.filePath(name));
    return all;
}

}  // namespace

QList<QSslCertificate> readCertificates(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    auto certificates = QSslCertificate::fromData(data, QSsl::Pem);
    // PEM is tried first; a file that yields nothing as PEM is read again as DER.
    if (certificates.isEmpty()) certificates = QSslCertificate::fromData(data, QSsl::Der);
    if (certificates.isEmpty()) qCWarning(kxPlatformLog) << "no certificate in" << path;
    return certificates;
}

QList<QSslCertificate> pinnedCertificates() {
    auto& set = pinnedSet();
    std::lock_guard lock(set.mutex);
    if (!set.loaded) {
        set.certificates = loadShipped();
        // The flag, not the list's size, marks the set as loaded, so an empty one is not read from
        // disk again.
        set.loaded = true;
    }
    return set.certificates;
}

void setPinnedCertificates(const QList<QSslCertificate>& certificates) {
    auto& set = pinnedSet();
    std::lock_guard lock(set.mutex);
    set.certificates = certificates;
    set.loaded = true;
}

QSslConfiguration sslConfiguration(TrustPolicy policy) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    switch (policy) {
        case TrustPolicy::pinned:
            // Setting the anchors also stops Qt from loading the system's roots on demand, so
            // the shipped certificates are the only ones trusted. An empty set trusts nothing.
            config.setCaCertificates(pinnedCertificates());
            config.setPeerVerifyMode(QSslSocket::VerifyPeer);
            break;
        case TrustPolicy::system:
            config.setPeerVerifyMode(QSslSocket::VerifyPeer);
            break;
    }
    return config;
}

}  // namespace platform
