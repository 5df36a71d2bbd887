#pragma once
// What every screen that sends a request on a press asks before it sends: one request at a
// time, and none once one succeeded, until the screen closes. A press can come while the answer
// is on its way and while the screen still shows its success before it closes (most overlays
// let touches through, and a key press reaches a focused button under any overlay), and would
// send the same thing again. A screen that stays after a success takes presses again once the
// user changed what it sends (`reopen`).
//
// The submission is a child of its screen (`of` finds it); the screen's controls that send are
// greyed while it has sent, so that a press that does nothing looks so.
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kx::app {

class KXFormSubmission : public QObject {
    Q_OBJECT
public:
    explicit KXFormSubmission(QObject* form);

    // A press that would send: true when it may (the form is sending from now on); false, and
    // the press sends nothing, while a request runs or once one succeeded.
    bool begin();
    // The request was refused or failed, or the press stopped before sending: presses send
    // again.
    void failed();
    // The request succeeded: no press sends until the form closes, or reopens.
    void succeeded();
    // The request succeeded on something that has gone or changed with it (a member removed,
    // and its tile with it) and the screen stays for the next one: presses send again.
    void ended();
    // For a screen that stays after a success: what it sends changed, a press may send it.
    void reopen();

    // A control that sends, or leads to sending: greyed while the form has sent, enabled again
    // when it reopens (when it was enabled before).
    void addControl(QWidget* control);

    // The controls given with `addControl`, those gone left out.
    QList<QWidget*> controls() const;

    // The style sheet of a filled push button of the colour `face` with text of the colour `text`
    // (and the further declarations `more`, such as a corner radius or a height), and the same
    // button faded while it is disabled: a control the submission greys must look refused, and a
    // style sheet that sets a background without a disabled state keeps it when greyed.
    static QString filledButtonStyle(const QColor& face, const QColor& text = Qt::white,
                                     const QString& more = {});

    bool isSending() const { return state_ == State::sending; }
    bool isSent() const { return state_ == State::sent; }
    bool takesPresses() const { return state_ == State::open; }

    // The submission of `form`, or null.
    static KXFormSubmission* of(const QObject* form);

private:
    enum class State { open, sending, sent };
    void setState(State state);

    State state_ = State::open;
    QList<QPointer<QWidget>> controls_;
    QList<QPointer<QWidget>> greyed_;  // the controls this greyed, to enable again
};

}  // namespace kx::app
