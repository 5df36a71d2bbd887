/*
 * Guards a form against being sent twice and greys its controls once it has been sent. begin()
 * moves open to sending, failed() goes back to open, and succeeded() moves on to sent, which
 * disables the registered controls until ended() or reopen(). The object lives as a named direct
 * child of its form, where of() finds it.
 */
#include "core/ui/form_submission.h"

namespace kx::app {

KXFormSubmission::KXFormSubmission(QObject* form) : QObject(form) {
    setObjectName(QStringLiteral("kxFormSubmission"));
}

KXFormSubmission* KXFormSubmission::of(const QObject* form) {
    // The search is limited to direct children so that a form does not pick up the submission of
    // another form nested inside it.
    return form ? form->findChild<KXFormSubmission*>(QStringLiteral("kxFormSubmission"),
                                                     Qt::FindDirectChildrenOnly)
                : nullptr;
}

QList<QWidget*> KXFormSubmission::controls() const {
    QList<QWidget*> out;
    // The QPointers turn null when a control is destroyed, so dead entries are skipped here rather
    // than removed from the list.
    for (const QPointer<QWidget>& control : controls_)
        if (control) out.append(control);
    return out;
}

QString KXFormSubmission::filledButtonStyle(const QColor& face, const QColor& text,
                                            const QString& more) {
    // Greyed: the face most of the way to white, the text half seen through.
    const auto towardsWhite = [](const QColor& c, double t) {
        // Moves each channel the fraction t of its way to 1: with t = 0.55 a channel of 0 becomes
        // 0.55 and one of 1 stays 1.
        return QColor::fromRgbF(c.redF() + (1 - c.redF()) * t, c.greenF() + (1 - c.greenF()) * t,
                                c.blueF() + (1 - c.blueF()) * t);
    };
    const QColor fadedFace = towardsWhite(face, 0.55);
    QColor fadedText = text;
    fadedText.setAlphaF(0.7);
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alpha());
    };
    // name() gives #RRGGBB without alpha, so the half-transparent text needs the rgba form. The
    // multi-argument arg() replaces in one pass, so a percent sign inside the extra style text is
    // not taken for a placeholder.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; %3 } "
               "QPushButton:disabled { background: %4; color: %5; }")
        .arg(face.name(), text.name(), more, fadedFace.name(), rgba(fadedText));
}

bool KXFormSubmission::begin() {
    // The caller must send only on true; a second press while sending or after success gets false.
    // The controls stay enabled while sending, so this test is what stops a repeat.
    if (state_ != State::open) return false;
    setState(State::sending);
    return true;
}

void KXFormSubmission::failed() {
    // A failure that arrives after success or after ended() changes nothing.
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
    // A control added after success is greyed at once, like those registered earlier.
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
        // Only controls that are enabled now go into greyed_, so one the form had disabled itself
        // is not switched on later.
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
