/*
 * Keeps what the sign-in screen needs between runs: account and user name in plain defaults, the
 * password in the secure store, plus a flag for automatic sign-in. Reading and clearing finish
 * through callbacks, as the secure store reports its result that way. Both stores use the same key
 * for the password, so one left in the defaults can be found and moved over on reading.
 */
#include "core/sign_in_store.h"

#include <QDateTime>

#include "core/app_log.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {
const QString kCompany = QStringLiteral("kLoginCompanyAccount");
const QString kUser = QStringLiteral("kLoginUserName");
const QString kPass = QStringLiteral("kLoginPass");
const QString kLastLogin = QStringLiteral("kLastLoginTime");
const QString kLogSuccess = QStringLiteral("kLogSuccess");
}  // namespace

QString KXSignInStore::defaultSecureService() {
    return QStringLiteral("com.kx.inspect");
}

KXSignInStore::KXSignInStore(platform::UserDefaults& defaults, const QString& secureService)
    : defaults_(defaults), secure_(secureService) {}

void KXSignInStore::readForm(std::function<void(const KXSignInForm&)> done) const {
    KXSignInForm form;
    form.companyAccount = defaults_.string(kCompany);
    form.userName = defaults_.string(kUser);
    const QString legacy = defaults_.string(kPass);
    // The callback captures copies and this pointer instead of the store object, so only the
    // defaults must still exist when it runs.
    platform::UserDefaults* defaults = &defaults_;
    const platform::SecureStore secure = secure_;
    secure_.read(kPass, [form, legacy, defaults, secure,
                         done](const platform::SecureStoreResult& r) mutable {
        if (r.status == platform::SecureStoreStatus::ok) {
            form.password = r.secret.value_or(QString());
        } else if (!legacy.isNull()) {
            // A clear-text password of an older version: used once, moved into the secure
            // store, removed from the defaults.
            form.password = legacy;
            secure.write(kPass, legacy, [defaults](const platform::SecureStoreResult& w) {
                // The clear-text copy goes only after the secure write succeeded; after a failed
                // write the next read finds it and tries again.
                if (w.status == platform::SecureStoreStatus::ok) defaults->remove(kPass);
            });
        } else if (r.status == platform::SecureStoreStatus::failed) {
            qCWarning(kxAppLog) << "stored password not readable:" << r.error;
        }
        if (form.password.isNull()) form.password = QString();
        done(form);
    });
}

void KXSignInStore::saveForm(const KXSignInForm& form) {
    defaults_.setString(kCompany, form.companyAccount);
    defaults_.setString(kUser, form.userName);
    defaults_.setObject(kLastLogin, QDateTime::currentDateTime());
    defaults_.remove(kPass);
    // A failed write is only logged; the caller is not told.
    secure_.write(kPass, form.password, [](const platform::SecureStoreResult& r) {
        if (r.status != platform::SecureStoreStatus::ok)
            qCWarning(kxAppLog) << "password not kept:" << r.error;
    });
}

bool KXSignInStore::signsInAutomatically() const {
    // The flag's value is its own key text, so a missing or different value means no automatic
    // sign-in.
    return defaults_.string(kLogSuccess) == kLogSuccess;
}

void KXSignInStore::setSignedInSuccessfully() {
    defaults_.setString(kLogSuccess, kLogSuccess);
}

void KXSignInStore::clearAtSignOut(std::function<void(bool)> done) {
    defaults_.remove(kLogSuccess);
    defaults_.remove(kPass);
    // Company and user name stay stored. The callback may be empty, and its bool reports the
    // secure removal alone.
    secure_.remove(kPass, [done](const platform::SecureStoreResult& r) {
        if (done) done(r.status == platform::SecureStoreStatus::ok);
    });
}

}  // namespace kx::app
