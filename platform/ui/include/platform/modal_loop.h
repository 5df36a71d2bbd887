#pragma once
// A nested event loop, for the one kind of question that must be answered before a call returns:
// a page's alert, confirm and prompt, which the web engine asks for through synchronous calls.
// Everything else of the app (alerts, sheets, pickers, menus) answers through callbacks and runs
// no loop of its own.
//
// Whatever runs inside a nested loop may close the screen the loop's owner sits in: a sign-out,
// the chat server's "signed in elsewhere", a session that expired, a push, a timer. Deleting the
// owner there would free what the code under the loop still uses when the loop returns. So a loop
// is known by its owner, and what closes screens deletes them with `deleteOutsideModalLoops`:
// the loops running within the screen are ended (each tells its owner, which answers as
// cancelled and closes its box), and the screen is deleted only once they have returned.
#include <QEventLoop>
#include <QPointer>
#include <functional>

class QObject;
class QWidget;

namespace platform {

class ModalLoop {
public:
    // `owner`: what the loop runs for (it must outlive the loop; see `deleteOutsideModalLoops`).
    // `ended`: told when the loop is ended because the screen of its owner goes, before it quits.
    explicit ModalLoop(QObject* owner, std::function<void()> ended = {});
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // Runs the loop until `quit`, until it is ended from outside, or until the application quits.
    // True when `quit` ended it. A `quit` before `exec` ends it at once.
    bool exec();
    void quit();
    bool isRunning() const { return running_; }

    // Whether a loop runs for `object` or for anything inside it (its children, to any depth).
    static bool runsWithin(const QObject* object);
    // Ends every loop running within `object`: each is told and quits.
    static void endWithin(const QObject* object);
    // How many loops are running now.
    static int running();

private:
    QEventLoop loop_;
    QPointer<QObject> owner_;
    std::function<void()> ended_;
    bool running_ = false;
    bool quit_ = false;
    bool endedFromOutside_ = false;
};

// Deletes `object` once no modal loop runs within it: on the next turn of the event loop when
// none does (`deleteLater`); otherwise it is hidden and taken out of its parent (so that nothing
// deletes it with the parent), its loops are ended, and it is deleted once the last of them has
// returned. Every container that closes screens deletes them this way.
void deleteOutsideModalLoops(QObject* object);

// Deletes `widget` now, or, when a modal loop runs within it, as `deleteOutsideModalLoops` does.
// For the containers that delete what they hold at once (a window's root, what a screen presents).
void deleteUnlessInModalLoop(QWidget* widget);

}  // namespace platform
