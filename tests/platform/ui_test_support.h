#pragma once
// Shared by the platform's widget tests: bounded waits, deferred deletes, and where the pictures
// of the screens a test exercised are written.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QString>
#include <QTest>
#include <functional>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace platform::test {

// Runs the event loop until `done` holds or `bound_ms` passes; returns whether it held.
inline bool waitFor(const std::function<bool()>& done, int bound_ms = 5000) {
    QDeadlineTimer deadline(bound_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Deletes what deleteLater() scheduled.
inline void drainDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A file under the build folder's "screens" for the picture of a screen.
inline QString picturePath(const QString& name) {
    return QStringLiteral(KX_SCREENS_DIR "/") + name + QStringLiteral(".png");
}

}  // namespace platform::test
