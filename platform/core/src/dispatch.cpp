#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include "platform/log.h"

namespace platform {

void dispatchToMain(Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(kxPlatformLog) << "no application: main-thread task dropped";
        return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void dispatchToMainAndWait(Task task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(kxPlatformLog) << "no application: main-thread task dropped";
        return;
    }
    if (QThread::currentThread() == app->thread())
        task();
    else
        QMetaObject::invokeMethod(app, std::move(task), Qt::BlockingQueuedConnection);
}

void dispatchToGlobal(Task task, QueuePriority priority) {
    QThreadPool::globalInstance()->start(std::move(task), static_cast<int>(priority));
}

SerialQueue::SerialQueue(const QString& label)
    : label_(label), thread_(std::make_unique<QThread>()), worker_(std::make_unique<QObject>()) {
    thread_->setObjectName(label);
    worker_->moveToThread(thread_.get());
    thread_->start();
}

SerialQueue::~SerialQueue() {
    // The quit is queued behind every task given so far, so they all run first.
    QThread* thread = thread_.get();
    QMetaObject::invokeMethod(
        worker_.get(), [thread] { thread->quit(); }, Qt::QueuedConnection);
    thread_->wait();
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == thread_.get();
}

void SerialQueue::async(Task task) {
    QMetaObject::invokeMethod(worker_.get(), std::move(task), Qt::QueuedConnection);
}

void SerialQueue::sync(Task task) {
    if (isCurrent())
        task();
    else
        QMetaObject::invokeMethod(worker_.get(), std::move(task), Qt::BlockingQueuedConnection);
}

void DelayedCall::cancel() {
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
            if (!state->done.exchange(true)) task();
        });
    };
    if (QThread::currentThread() == context->thread())
        arm();
    else
        QMetaObject::invokeMethod(context, std::move(arm), Qt::QueuedConnection);
    return call;
}

QTimer* scheduleTimer(std::chrono::milliseconds interval, bool repeats, QObject* owner, Task task) {
    auto* timer = new QTimer(owner);
    timer->setTimerType(interval < std::chrono::milliseconds(20) ? Qt::PreciseTimer
                                                                 : Qt::CoarseTimer);
    timer->setSingleShot(!repeats);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(task));
    timer->start();
    return timer;
}

}  // namespace platform
