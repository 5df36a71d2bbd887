#pragma once
// The bare QXmpp call client (tests/app/chat/calls/bare_peer) in a process of its own, started
// with its arguments; its lines as they come, and the lines it is told. Ended with "quit" (it
// ends within 3 s; a program that hangs is killed).
#include <QProcess>
#include <QStringList>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kx::test {

class BareCallProcess {
public:
    explicit BareCallProcess(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                lines_ << line;
                std::fprintf(stderr, "[bare] %s\n", qPrintable(line));
            }
        });
        process_.start(QStringLiteral(KX_BARE_CALL_PEER), arguments);
    }
    ~BareCallProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.write("quit\n");
        process_.closeWriteChannel();
        // LeakSanitizer's check after its end takes a loaded machine seconds more: the bound only
        // catches a program that hangs.
        if (!process_.waitForFinished(60000)) process_.kill();
        process_.waitForFinished(3000);
    }
    BareCallProcess(const BareCallProcess&) = delete;
    BareCallProcess& operator=(const BareCallProcess&) = delete;

    bool says(const QString& start, std::chrono::milliseconds within) {
        return QTest::qWaitFor([&] { return !line(start).isEmpty(); }, int(within.count()));
    }
    // How many of its lines so far begin with `start`.
    int count(const QString& start) const {
        return int(std::count_if(lines_.begin(), lines_.end(),
                                 [&](const QString& l) { return l.startsWith(start); }));
    }
    // Every line so far, in order.
    const QStringList& lines() const { return lines_; }
    QString line(const QString& start) const {
        for (const QString& l : lines_)
            if (l.startsWith(start)) return l;
        return {};
    }
    void tell(const QByteArray& line) { process_.write(line + '\n'); }

private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace kx::test
