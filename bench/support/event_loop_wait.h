#pragma once
// Turns the Qt event loop of a benchmark until what it waits for has come, with a bound against
// a hang: the chat and sign-in benchmarks wait on answers that arrive through the loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace kx::bench {

// True once `done()` holds; false when `seconds` passed first.
template <class Done>
bool run_until(Done done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;  // wakes the loop to look at the clock
    tick.start(20);
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace kx::bench
