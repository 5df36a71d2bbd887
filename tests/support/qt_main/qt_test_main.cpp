// Runs a GoogleTest program inside a QApplication. Without a display the tests draw offscreen,
// so listing and running tests needs no X server; a test that needs GL or a web view runs under
// scripts/with-xvfb, which sets DISPLAY and gives the program a session bus of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>

#ifdef KX_WEB_TEST_MAIN
#include <QTemporaryDir>
#include <QWebEngineProfile>

#include "platform/web_view.h"
#endif

#ifdef KX_LSAN_SUPPRESSIONS
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include "lsan_suppressions.h"

// LeakSanitizer asks the program for its built-in suppressions; it lives beside main so that the
// linker always keeps it.
extern "C" const char* __lsan_default_suppressions() {
    return kx_lsan_suppressions;
}

namespace {
// Mesa's GL driver is loaded with dlopen and unloaded when the display closes, before
// LeakSanitizer looks at the heap: what the driver leaves allocated then has no library name and
// no suppression can match it. Keeping the loaded drivers mapped to the end lets the suppressions
// name the driver, and only the driver.
void keep_gl_drivers_mapped() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0)
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& name : drivers)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
}  // namespace
#endif

namespace {

QtMessageHandler passOn = nullptr;

// A picture the app names but no picture helper draws would leave its control blank: the helper
// reports it under "kx.pictures" (app/core's app_pictures.h), and the test that met it fails,
// whichever screen it exercised.
void failOnMissingPictures(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && context.category &&
        qstrcmp(context.category, "kx.pictures") == 0)
        ADD_FAILURE() << "a picture is missing: " << text.toStdString();
    passOn(type, context, text);
}

// An animation Qt runs on a widget (a text field's clear button fades in and out) belongs to no
// object: once its widget has gone, it stops and is deleted at its next step. The last case of a
// program may have left one: it gets that step here, in a whole turn of the event loop that began
// after a step's interval (a turn's start is one check of the wait, seen by the next), and its
// deferred deletion with it, before the leak check looks at the heap.
void finishOrphanedAnimations() {
    constexpr qint64 kAnimationStepMs = 50;  // Qt steps its animations every 16 ms
    QElapsedTimer clock;
    clock.start();
    qint64 turnBegan = -1;
    (void)QTest::qWaitFor(
        [&] {
            const bool done = turnBegan >= kAnimationStepMs;
            turnBegan = clock.elapsed();
            return done;
        },
        10000);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    passOn = qInstallMessageHandler(failOnMissingPictures);
#ifdef KX_WEB_TEST_MAIN
    platform::prepareWebEngine();
    // The engine's default profile keeps cookies, caches and storage in a folder named after the
    // program: a second run (or a copy running beside it) would start with the first one's
    // session cookie and share its cookie database. Each run gets a folder of its own that goes
    // with it; declared before the application so it outlives the engine.
    QTemporaryDir webData;
#endif
    QApplication app(argc, argv);
#ifdef KX_WEB_TEST_MAIN
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setPersistentStoragePath(webData.filePath(QStringLiteral("storage")));
    profile->setCachePath(webData.filePath(QStringLiteral("cache")));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
#endif
    const int result = RUN_ALL_TESTS();
    finishOrphanedAnimations();
#ifdef KX_LSAN_SUPPRESSIONS
    keep_gl_drivers_mapped();
#endif
    return result;
}
