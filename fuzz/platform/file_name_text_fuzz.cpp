// A file's name as a chat peer gives it (any text a message carries), as a row shows it: whole,
// and cut to widths from none to a row's. Whatever the name holds, what is shown carries no mark
// of the name's own that turns its reading (only the isolates around its base and extension,
// balanced, and the left-to-right mark before them), no control or character that draws
// nothing, no more than a file system's longest name, and the extension last; a cut name fits its
// width unless only "…" and the extension are left; a name kept for the store is no longer than a
// file system's longest.
//   input: the name in UTF-8 (up to a message's length); its first byte picks the widths
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/file_name_text.h"

namespace {

// The fonts are the system's: an application of its own, without a screen.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "kx_fuzz_file_name_text";
    static char* argv[] = {name, nullptr};
    static const std::unique_ptr<QGuiApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    return *app;
}

bool isOwnMark(char16_t c) {
    return c == u'\u200E' || c == u'\u2068' || c == u'\u2069';
}

void check(const QString& shown, const platform::FileNameParts& parts) {
    if (shown.isEmpty()) std::abort();
    int open = 0;
    for (const uint c : shown.toUcs4()) {
        const auto category = QChar::category(c);
        if (isOwnMark(char16_t(c))) {
            if (c == 0x2068) ++open;
            if (c == 0x2069 && --open < 0) std::abort();
            if (open > 1) std::abort();  // isolates side by side, never one in another
            continue;
        }
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            QChar::isSurrogate(c))
            std::abort();
    }
    if (open != 0) std::abort();
    if (shown.size() > platform::kMostShownFileNameCharacters + 8) std::abort();
    if (!parts.extension.isEmpty() &&
        !shown.endsWith(QLatin1Char('.') + QChar(u'\u2068') + parts.extension + QChar(u'\u2069')))
        std::abort();
}

}  // namespace

// The font machinery (fontconfig, FreeType, HarfBuzz under Qt's font database) keeps its caches
// to the process's end; what is checked here allocates nothing that outlives a call.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libfreetype.so\nleak:libharfbuzz.so\nleak:libQt5Gui.so\n"
           "leak:libqoffscreen.so\nleak:QMapDataBase::createData\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 20)) return 0;
    application();
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const QString stored = platform::boundedFileName(name, platform::kMostShownFileNameCharacters);
    if (stored.size() > platform::kMostShownFileNameCharacters) std::abort();
    const platform::FileNameParts parts = platform::fileNameParts(name);
    if (parts.extension.size() > platform::kMostFileExtensionCharacters) std::abort();
    check(platform::shownFileName(name), parts);
    const QFontMetricsF metrics{QFont()};
    for (const qreal width : {0.0, 20.0 + data[0], 190.0, 566.0}) {
        const QString cut = platform::elidedFileName(metrics, name, width);
        // An extension wider than half the line is cut with the base: only the marks are held.
        check(cut, platform::FileNameParts{});
        const bool onlyTheEnd =
            !cut.contains(u'\u2068') || cut.startsWith(QStringLiteral("\u200E…"));
        if (metrics.horizontalAdvance(cut) > width + 0.5 && !onlyTheEnd) std::abort();
    }
    return 0;
}
