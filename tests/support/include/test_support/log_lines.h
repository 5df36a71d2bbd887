#pragma once
// Keeps the log lines the process writes while it lives (Qt's message handler is the process's:
// the one before comes back on every way out of the test). Lines may come from any thread.
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace kx_test {

class log_lines {
public:
    log_lines() {
        lines().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                const QMutexLocker lock(&mutex());
                lines() << text;
            });
    }
    ~log_lines() { qInstallMessageHandler(previous_); }
    log_lines(const log_lines&) = delete;
    log_lines& operator=(const log_lines&) = delete;
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    // The lines that hold `part`, while other threads may still write.
    static QStringList containing(const QString& part) {
        const QMutexLocker lock(&mutex());
        return lines().filter(part);
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    QtMessageHandler previous_;
};

}  // namespace kx_test
