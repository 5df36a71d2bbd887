#include "demo_tour.h"

#include <QCoreApplication>
#include <cstdio>

#include "platform/phone_window.h"
#include "platform/screen_checks.h"
#include "platform/screen_picture.h"
#include "test_support/app_markup.h"

namespace demo {

demo_log_t::demo_log_t(const QString& path) : file_(path) {
    file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    clock_.start();
}

void demo_log_t::line(const QString& text) {
    const QString stamped =
        QStringLiteral("[%1 s] %2").arg(clock_.elapsed() / 1000.0, 0, 'f', 2).arg(text);
    // The tour's own report to the person who ran it, beside the app's log.
    std::printf("%s\n", stamped.toUtf8().constData());
    std::fflush(stdout);
    file_.write(stamped.toUtf8() + '\n');
    file_.flush();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms) {
    waitFor([] { return false; }, ms);
}

void demo_tour_t::save(const QString& name) {
    const QString path = out + QLatin1Char('/') + name;
    // A text cut off where it shows is a fault of the screen the picture is of.
    for (const QString& cut : platform::clippedTexts(&window))
        fail(QStringLiteral("%1 shows a text cut off: %2").arg(name, cut));
    // So is a control that shows but lies out of the user's reach.
    for (const QString& off : platform::controlsOutside(&window))
        fail(QStringLiteral("%1 shows a control outside the window: %2").arg(name, off));
    // And a label that would lay a peer's text out as markup (pictures decoded at the size they
    // declare) instead of showing it as written.
    for (const QString& markup : platform::markupTexts(&window, kx_test::appMarkupLabelNames()))
        fail(QStringLiteral("%1 shows a text laid out as markup: %2").arg(name, markup));
    const bool ok = platform::saveScreenPicture(&window, path);
    if (ok)
        log.line(QStringLiteral("saved %1").arg(path));
    else
        fail(QStringLiteral("could not save %1").arg(path));
}

void demo_tour_t::fail(const QString& what) {
    log.line(QStringLiteral("FAILED: %1").arg(what));
    ++failures;
}

}  // namespace demo
