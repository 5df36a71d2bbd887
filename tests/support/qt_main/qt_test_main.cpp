// Runs a GoogleTest program inside a QApplication. Without a display the tests draw offscreen,
// so listing and running tests needs no X server; a test that needs GL or a web view runs under
// xvfb-run, which sets DISPLAY.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#ifdef KX_LSAN_SUPPRESSIONS
#include "lsan_suppressions.h"

// LeakSanitizer asks the program for its built-in suppressions; it lives beside main so that the
// linker always keeps it.
extern "C" const char* __lsan_default_suppressions() {
    return kx_lsan_suppressions;
}
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
