#pragma once
// Keeps the log lines the process writes while it lives (Qt's message handler is the process's:
// the one before comes back on every way out of the test).
#include <QStringList>
#include <QtGlobal>

namespace kx_test {

class log_lines {
public:
    log_lines() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; });
    }
    ~log_lines() { qInstallMessageHandler(previous_); }
    log_lines(const log_lines&) = delete;
    log_lines& operator=(const log_lines&) = delete;
    static QStringList& lines() {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous_;
};

}  // namespace kx_test
