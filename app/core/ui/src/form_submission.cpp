#include "core/ui/form_submission.h"

namespace kx::app {

KXFormSubmission::KXFormSubmission(QObject* form) : QObject(form) {
    setObjectName(QStringLiteral("kxFormSubmission"));
}

KXFormSubmission* KXFormSubmission::of(const QObject* form) {
    return form ? form->findChild<KXFormSubmission*>(QStringLiteral("kxFormSubmission"),
                                                     Qt::FindDirectChildrenOnly)
                : nullptr;
}

bool KXFormSubmission::begin() {
    if (state_ != State::open) return false;
    setState(State::sending);
    return true;
}

void KXFormSubmission::failed() {
    if (state_ == State::sending) setState(State::open);
}

void KXFormSubmission::succeeded() {
    setState(State::sent);
}

void KXFormSubmission::ended() {
    setState(State::open);
}

void KXFormSubmission::reopen() {
    if (state_ == State::sent) setState(State::open);
}

void KXFormSubmission::addControl(QWidget* control) {
    if (!control) return;
    controls_.append(control);
    if (state_ == State::sent && control->isEnabled()) {
        control->setEnabled(false);
        greyed_.append(control);
    }
}

void KXFormSubmission::setState(State state) {
    if (state_ == state) return;
    const State before = state_;
    state_ = state;
    if (state == State::sent) {
        for (const QPointer<QWidget>& control : std::as_const(controls_))
            if (control && control->isEnabled()) {
                control->setEnabled(false);
                greyed_.append(control);
            }
    } else if (before == State::sent) {
        for (const QPointer<QWidget>& control : std::as_const(greyed_))
            if (control) control->setEnabled(true);
        greyed_.clear();
    }
}

}  // namespace kx::app
