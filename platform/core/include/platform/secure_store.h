#pragma once
// The keychain: secrets by service and key in the desktop's Secret Service, through QtKeychain.
// Every call answers later through its callback on the calling thread's event loop; nothing
// blocks. A secret is never written to the settings file or the log, and there is no clear-text
// fallback: without a Secret Service the calls fail.
#include <QString>
#include <functional>
#include <optional>

namespace platform {

enum class SecureStoreStatus { ok, notFound, failed };

struct SecureStoreResult {
    SecureStoreStatus status = SecureStoreStatus::failed;
    std::optional<QString> secret;  // reads that found the item only
    QString error;                  // what failed, without the secret
};

class SecureStore {
public:
    using Callback = std::function<void(const SecureStoreResult&)>;

    // `service` groups the app's items (the phone's keychain service).
    explicit SecureStore(const QString& service);

    QString service() const { return service_; }

    void read(const QString& key, Callback done) const;
    void write(const QString& key, const QString& secret, Callback done) const;
    // Removing an absent item is not an error.
    void remove(const QString& key, Callback done) const;

private:
    QString service_;
};

}  // namespace platform
