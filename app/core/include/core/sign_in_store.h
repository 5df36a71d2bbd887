#pragma once
// What the sign-in screen remembers between starts: the company account and user name in the
// user defaults ("kLoginCompanyAccount", "kLoginUserName"), the time of the last sign-in
// ("kLastLoginTime"), whether to sign in by itself at the next start ("kLogSuccess"), and the
// password in the platform's secure store under "kLoginPass" (never in the defaults: a
// password found there from an older version is moved into the secure store). Sign-out forgets
// the password and the automatic sign-in: "kLogSuccess" goes with the password, since an
// automatic sign-in at the next start would only stop at the form check on the empty password.
#include <QString>
#include <functional>

#include "platform/secure_store.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

struct KXSignInForm {
    QString companyAccount;  // null when never stored
    QString userName;
    QString password;
};

class KXSignInStore {
public:
    // The secure store's service name of the app.
    static QString defaultSecureService();

    explicit KXSignInStore(platform::UserDefaults& defaults,
                           const QString& secureService = defaultSecureService());

    // The stored form; the password comes from the secure store, so the answer comes later (on
    // the main thread). A password that cannot be read is empty.
    void readForm(std::function<void(const KXSignInForm& form)> done) const;
    // After a successful "AuthenticateV2": the three values as sent and the time.
    void saveForm(const KXSignInForm& form);

    // "kLogSuccess" holds "kLogSuccess".
    bool signsInAutomatically() const;
    // The end of a full sign-in.
    void setSignedInSuccessfully();

    // Sign-out: the password and "kLogSuccess" go; the company account and user name stay.
    void clearAtSignOut(std::function<void(bool ok)> done = {});

private:
    platform::UserDefaults& defaults_;
    platform::SecureStore secure_;
};

}  // namespace kx::app
