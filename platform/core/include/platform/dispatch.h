#pragma once
// Work queues in their Qt form: the main queue is the GUI thread's event loop, a serial queue is
// a named thread that runs tasks one at a time in the order given, the global queues are a thread
// pool of their own. Work for the main thread, delayed calls and timers belong to an object and
// die with it, so a task whose owner has gone (a popped screen, say) never runs.
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

using Task = std::function<void()>;

// Runs `task` on the main thread after what is already queued there (also when called from the
// main thread), unless `context` is destroyed first: as Qt's QMetaObject::invokeMethod(context,
// task, Qt::QueuedConnection) for a context of the main thread. Safe from any thread; `context`
// must be alive at the call. A task without an owner of its own names the application object.
void dispatchToMain(const QObject* context, Task task);

// Runs `task` on the main thread and returns once it ran; runs it at once on the main thread.
// Not for a thread that the main thread itself waits on.
void dispatchToMainAndWait(Task task);

// The global queues' threads. Not Qt's global pool: Qt converts and scales a large picture on the
// GUI thread with helpers from that pool and waits for them, so a picture decoded or a device
// call waiting there would hold the GUI thread too.
QThreadPool& globalQueuePool();

// Runs `task` on a thread of the global queues' pool; higher priorities start first.
enum class QueuePriority { background = -2, low = -1, normal = 0, high = 1 };
void dispatchToGlobal(Task task, QueuePriority priority = QueuePriority::normal);

// Work too long for the GUI thread (decoding or encoding a picture) whose result an owner on the
// main thread takes: `work()` runs on the global queue, then `answer(result)` on the main thread,
// unless `owner` is destroyed by then (the owner is looked at on the main thread only, where it
// is destroyed). Call it on the main thread with a live owner; `work` must not reach the owner.
template <typename Work, typename Answer>
void dispatchToGlobalThenMain(QObject* owner, Work work, Answer answer,
                              QueuePriority priority = QueuePriority::normal) {
    QPointer<QObject> guard(owner);
    dispatchToGlobal(
        [guard, work = std::move(work), answer = std::move(answer)]() mutable {
            auto result = work();
            dispatchToMain(QCoreApplication::instance(),
                           [guard, answer, result = std::move(result)]() mutable {
                               if (guard) answer(std::move(result));
                           });
        },
        priority);
}

// A named thread that runs its tasks one at a time, in the order given. Its owner never waits for
// it: destroying the queue returns at once, while a task may still be running (a device call can
// block for up to a minute); the thread then runs every task given before the destruction (a
// session's logout, say) on its own and ends. Tasks must therefore not reach the queue's owner
// except through what they hold themselves (shared state, a QPointer).
class SerialQueue {
public:
    // `label` names the queue's thread (what a debugger shows).
    explicit SerialQueue(const QString& label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QString label() const { return label_; }
    // True on the queue's own thread.
    bool isCurrent() const;

    void async(Task task);
    // Runs `task` after the tasks given before and returns once it ran; on the queue's own
    // thread it runs at once instead of waiting on itself.
    void sync(Task task);

    struct State;

private:
    QString label_;
    std::shared_ptr<State> state_;
};

// A call to be made once after a delay on the event loop of `context`'s thread; it is dropped
// when cancelled first or when `context` is destroyed first.
class DelayedCall {
public:
    DelayedCall() = default;
    // Safe from any thread; a call already running is not stopped.
    void cancel();
    // Neither made nor cancelled yet.
    bool isPending() const;

private:
    friend DelayedCall callAfter(std::chrono::milliseconds, QObject*, Task);
    struct State {
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

// May be called from any thread; `context` must be alive.
DelayedCall callAfter(std::chrono::milliseconds delay, QObject* context, Task task);

// A started timer owned by `owner` (its thread runs it): a repeating one calls `task` every
// `interval` until stopped or deleted, a one-shot one calls it once. Stopping it (or deleting it,
// or the owner) is the phone's invalidate.
QTimer* scheduleTimer(std::chrono::milliseconds interval, bool repeats, QObject* owner, Task task);

}  // namespace platform
