/*
 * Runs tasks on the main thread, on a shared pool, on serial queues with a thread each, or after a
 * delay. Main-thread and delayed tasks travel as Qt events and timers, so they need a running
 * event loop on the receiving thread. A serial queue needs none: its thread sleeps on a condition
 * variable and takes tasks in the order given. Queue and thread share a state object, as do a
 * delayed call and its timer, so either side may outlive the other.
 */
#include "platform/dispatch.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/log.h"

namespace platform {

void dispatchToMain(const QObject* context, Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(kxPlatformLog) << "no application: main-thread task dropped";
        return;
    }
    if (!context) {
        qCWarning(kxPlatformLog) << "no context: main-thread task dropped";
        return;
    }
    if (context->thread() == app->thread()) {
        // Qt drops the events of an object that is destroyed before they are delivered.
        QMetaObject::invokeMethod(const_cast<QObject*>(context), std::move(task),
                                  Qt::QueuedConnection);
        return;
    }
    // A context of another thread is looked at when the task is due.
    QMetaObject::invokeMethod(
        app,
        [guard = QPointer<const QObject>(context), task = std::move(task)] {
            if (guard) task();
        },
        Qt::QueuedConnection);
}

void dispatchToMainAndWait(Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(kxPlatformLog) << "no application: main-thread task dropped";
        return;
    }
    // A blocking queued call to the caller's own thread would deadlock, so on the main thread the
    // task runs directly.
    if (QThread::currentThread() == app->thread())
        task();
    else
        QMetaObject::invokeMethod(app, std::move(task), Qt::BlockingQueuedConnection);
}

QThreadPool& globalQueuePool() {
    static QThreadPool pool;
    return pool;
}

void dispatchToGlobal(Task task, QueuePriority priority) {
    globalQueuePool().start(std::move(task), static_cast<int>(priority));
}

// What the queue's thread and its owner share: the thread holds it until it ends, so the owner
// may go first.
struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool closed = false;
    std::thread::id thread;
};

namespace {

void runQueue(const std::shared_ptr<SerialQueue::State>& state, const QString& label) {
    // The system's thread name holds 15 bytes; Qt's (what the app's log shows) holds all of it.
    pthread_setname_np(pthread_self(), label.toUtf8().left(15).constData());
    QThread::currentThread()->setObjectName(label);
    for (;;) {
        Task task;
        {
            // The lock covers only taking the task. It is released before the task runs, so a task
            // may itself call async on this queue.
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->closed || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // closed, and everything given has run
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
    }
}

}  // namespace

SerialQueue::SerialQueue(const QString& label) : label_(label), state_(std::make_shared<State>()) {
    std::lock_guard lock(state_->mutex);  // the thread starts once its id is known
    std::thread thread([state = state_, label] { runQueue(state, label); });
    state_->thread = thread.get_id();
    thread.detach();
}

// Does not wait: tasks already queued still run on the detached thread after the queue object is
// gone, so what they capture must live that long.
SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->wake.notify_one();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->thread;
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(Task task) {
    // Waiting here for a task queued behind the current one would never end, so it runs at once,
    // ahead of those already queued.
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    // Capturing by reference works because this frame stays until the task has run and set the
    // promise.
    async([&] {
        task();
        ran.set_value();
    });
    done.wait();
}

void DelayedCall::cancel() {
    // The timer is left to fire, but it then finds the flag set and skips the task. A task that
    // has already begun is not stopped.
    if (state_) state_->done = true;
}

bool DelayedCall::isPending() const {
    return state_ && !state_->done;
}

DelayedCall callAfter(std::chrono::milliseconds delay, QObject* context, Task task) {
    DelayedCall call;
    call.state_ = std::make_shared<DelayedCall::State>();
    auto arm = [state = call.state_, delay, context, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, context, [state, task = std::move(task)] {
            // The exchange both claims the call and detects a cancel. The flag is set before the
            // task runs, so isPending is already false inside it.
            if (!state->done.exchange(true)) task();
        });
    };
    // The timer is started on the context's thread. From another thread the delay counts from when
    // that thread handles the event, so a busy one adds to it.
    if (QThread::currentThread() == context->thread())
        arm();
    else
        QMetaObject::invokeMethod(context, std::move(arm), Qt::QueuedConnection);
    return call;
}

// The owner deletes the timer, a single-shot one included, which stays after firing. Call this on
// the owner's thread, since a QTimer is started from the thread it lives in.
QTimer* scheduleTimer(std::chrono::milliseconds interval, bool repeats, QObject* owner, Task task) {
    auto* timer = new QTimer(owner);
    // Coarse timers may drift by about 5%, so short intervals get a precise one: 16 ms is precise,
    // 20 ms is coarse.
    timer->setTimerType(interval < std::chrono::milliseconds(20) ? Qt::PreciseTimer
                                                                 : Qt::CoarseTimer);
    timer->setSingleShot(!repeats);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(task));
    timer->start();
    return timer;
}

}  // namespace platform
