/*
 * Clears the stored sign-in and logs off the chat service side by side, then emits finished() once
 * both callbacks have come, with the chat error text if there was one.
 */
#include "messages/sign_out.h"

#include <QPointer>

#include "core/im_chat_manager.h"
#include "core/im_error_text.h"
#include "core/sign_in_store.h"

namespace kx::app {

KXSignOut::KXSignOut(const KXAppContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

void KXSignOut::start() {
    if (running_) return;
    running_ = true;
    secretCleared_ = loggedOff_ = false;
    error_.reset();
    // The callbacks may come after this object is gone; self is then null.
    QPointer<KXSignOut> self(this);
    KXSignInStore(context_.settings()).clearAtSignOut([self](bool) {
        if (!self) return;
        self->secretCleared_ = true;
        self->settle();
    });
    context_.chatManager().asyncLogoff(
        true, [self](const ImLoginInfo&, const std::optional<ImError>& error) {
            if (!self) return;
            if (error) self->error_ = imErrorText(*error);
            self->loggedOff_ = true;
            self->settle();
        });
}

void KXSignOut::settle() {
    if (!secretCleared_ || !loggedOff_ || !running_) return;
    // Cleared before the signal, so a slot may call start() again.
    running_ = false;
    emit finished(error_);
}

}  // namespace kx::app
