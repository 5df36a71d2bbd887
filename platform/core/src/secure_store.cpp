/*
 * Reads, writes and removes secrets in the system's keychain through QtKeychain jobs. An operation
 * builds a job with makeJob(), connects its finished signal and starts it; the answer arrives
 * later through the callback, after resultOf() has mapped the job's error to a status.
 */
#include "platform/secure_store.h"

#include <qt5keychain/keychain.h>

#include "platform/log.h"

namespace platform {
namespace {

// A missing entry is an ordinary answer and is not logged. The warning names the key and the
// error, but not the secret.
SecureStoreResult resultOf(const QKeychain::Job& job, const QString& key, const char* what) {
    SecureStoreResult result;
    switch (job.error()) {
        case QKeychain::NoError:
            result.status = SecureStoreStatus::ok;
            break;
        case QKeychain::EntryNotFound:
            result.status = SecureStoreStatus::notFound;
            break;
        default:
            result.status = SecureStoreStatus::failed;
            result.error = job.errorString();
            qCWarning(kxPlatformLog) << "secure store:" << what << key << "failed:" << result.error;
            break;
    }
    return result;
}

// Jobs delete themselves once their answer was handed on.
template <typename JobT>
JobT* makeJob(const QString& service, const QString& key) {
    auto* job = new JobT(service);
    job->setAutoDelete(true);
    // Without a keychain the job must fail instead of keeping the secret in plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

}  // namespace

SecureStore::SecureStore(const QString& service) : service_(service) {}

void SecureStore::read(const QString& key, Callback done) const {
    auto* job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
    // The lambda holds copies of the key and callback and not this, so the store may be destroyed
    // before the answer comes.
    QObject::connect(
        job, &QKeychain::Job::finished, [key, done = std::move(done)](QKeychain::Job* j) {
            SecureStoreResult result = resultOf(*j, key, "read");
            // The secret is copied out here because the job deletes itself afterwards.
            if (result.status == SecureStoreStatus::ok)
                result.secret = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
            done(result);
        });
    job->start();
}

void SecureStore::write(const QString& key, const QString& secret, Callback done) const {
    auto* job = makeJob<QKeychain::WritePasswordJob>(service_, key);
    // Has to be set before start().
    job->setTextData(secret);
    QObject::connect(
        job, &QKeychain::Job::finished,
        [key, done = std::move(done)](QKeychain::Job* j) { done(resultOf(*j, key, "write")); });
    job->start();
}

void SecureStore::remove(const QString& key, Callback done) const {
    auto* job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
    QObject::connect(job, &QKeychain::Job::finished,
                     [key, done = std::move(done)](QKeychain::Job* j) {
                         SecureStoreResult result = resultOf(*j, key, "remove");
                         // The entry is gone either way, so removing a key twice reports ok both
                         // times.
                         if (result.status == SecureStoreStatus::notFound)
                             result.status = SecureStoreStatus::ok;
                         done(result);
                     });
    job->start();
}

}  // namespace platform
