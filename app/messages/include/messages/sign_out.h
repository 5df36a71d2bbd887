#pragma once
// Signing out of the app: the stored password leaves the secure store and the automatic sign-in
// ("kLogSuccess") goes with it, at once and whatever follows; then the chat account logs off.
// The session, the company account and user name, the counts and the last-fetch marks stay.
#include <QObject>
#include <functional>
#include <optional>

#include "core/app_context.h"

namespace kx::app {

class KXSignOut : public QObject {
    Q_OBJECT
public:
    // `owner`: the result is not reported once it is gone.
    explicit KXSignOut(const KXAppContext& context, QObject* parent = nullptr);

    // Starts; `finished` comes once, on the main thread, when both the secret is gone and the
    // chat service has answered.
    void start();
    bool isRunning() const { return running_; }

signals:
    // No error: signed out. An error: its description (the secret is gone already).
    void finished(const std::optional<QString>& error);

private:
    void settle();

    KXAppContext context_;
    bool running_ = false;
    bool secretCleared_ = false;
    bool loggedOff_ = false;
    std::optional<QString> error_;
};

}  // namespace kx::app
