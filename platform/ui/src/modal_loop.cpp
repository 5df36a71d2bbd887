#include "platform/modal_loop.h"

#include <QList>
#include <QWidget>

#include "platform/log.h"

namespace platform {

namespace {

// The loops running now, innermost last; the objects waiting for theirs to return. Both belong
// to the GUI thread, where every loop runs.
QList<ModalLoop*>& runningModalLoops() {
    static QList<ModalLoop*> loops;
    return loops;
}

QList<QPointer<QObject>>& deletedAfterModalLoops() {
    static QList<QPointer<QObject>> waiting;
    return waiting;
}

bool isWithin(const QObject* object, const QObject* ancestor) {
    for (const QObject* o = object; o; o = o->parent())
        if (o == ancestor) return true;
    return false;
}

// Those waiting whose loops have all returned go now, on the next turn of the loop below.
void deleteThoseNoLoopHolds() {
    QList<QPointer<QObject>>& waiting = deletedAfterModalLoops();
    for (int i = 0; i < waiting.size();) {
        QObject* object = waiting.at(i).data();
        if (object && ModalLoop::runsWithin(object)) {
            ++i;
            continue;
        }
        waiting.removeAt(i);
        if (object) object->deleteLater();
    }
}

}  // namespace

ModalLoop::ModalLoop(QObject* owner, std::function<void()> ended)
    : owner_(owner), ended_(std::move(ended)) {}

ModalLoop::~ModalLoop() {
    runningModalLoops().removeAll(this);
}

bool ModalLoop::exec() {
    if (running_) return false;
    if (!quit_ && !endedFromOutside_) {
        running_ = true;
        runningModalLoops().append(this);
        loop_.exec();
        runningModalLoops().removeAll(this);
        running_ = false;
    }
    // A deleteLater posted from here is taken by the loop below this one, once the call that ran
    // this loop has returned.
    deleteThoseNoLoopHolds();
    return quit_ && !endedFromOutside_;
}

void ModalLoop::quit() {
    quit_ = true;
    loop_.quit();
}

bool ModalLoop::runsWithin(const QObject* object) {
    if (!object) return false;
    for (const ModalLoop* loop : qAsConst(runningModalLoops()))
        if (loop->owner_ && isWithin(loop->owner_.data(), object)) return true;
    return false;
}

void ModalLoop::endWithin(const QObject* object) {
    if (!object) return;
    // A loop's `ended` may do anything a screen does (dismiss a box); walk a copy.
    const QList<ModalLoop*> loops = runningModalLoops();
    for (ModalLoop* loop : loops) {
        if (!runningModalLoops().contains(loop) || loop->endedFromOutside_) continue;
        if (!loop->owner_ || !isWithin(loop->owner_.data(), object)) continue;
        loop->endedFromOutside_ = true;
        if (loop->ended_) loop->ended_();
        loop->loop_.quit();
    }
}

int ModalLoop::running() {
    return runningModalLoops().size();
}

void deleteOutsideModalLoops(QObject* object) {
    if (!object) return;
    if (!ModalLoop::runsWithin(object)) {
        object->deleteLater();
        return;
    }
    qCInfo(kxPlatformLog) << object->metaObject()->className()
                          << "goes while a modal loop runs within it: deleted once it returns";
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        widget->hide();
        widget->setParent(nullptr);
    } else {
        object->setParent(nullptr);
    }
    if (!deletedAfterModalLoops().contains(object)) deletedAfterModalLoops().append(object);
    ModalLoop::endWithin(object);
}

void deleteUnlessInModalLoop(QWidget* widget) {
    if (!widget) return;
    if (ModalLoop::runsWithin(widget))
        deleteOutsideModalLoops(widget);
    else
        delete widget;
}

}  // namespace platform
