#pragma once
// For the helper programs a test starts, talks to through their standard input, and ends: `quit`
// runs once, when a line starting with "quit" or the end of the input arrives. The returned
// notifier must live as long as the program listens.
#include <unistd.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kx::test {

inline std::unique_ptr<QSocketNotifier> quitOnInput(QObject* context, std::function<void()> quit) {
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QSocketNotifier* notifier = input.get();
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [notifier, quit = std::move(quit)] {
                         char line[64] = {};
                         const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
                         if (n > 0 && !QByteArray(line).startsWith("quit")) return;
                         notifier->setEnabled(false);
                         quit();
                     });
    return input;
}

}  // namespace kx::test
