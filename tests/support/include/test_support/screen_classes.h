#pragma once
// The app's screens by class, read from its public headers: every class declared in a header of
// an app folder's include directories that derives, directly or through other classes of the
// app or the platform, from the platform's screen. A test that must cover every screen of a folder
// compares its table with this list, so that a screen added later is not left out of it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace kx_test {

namespace screen_classes_detail {

// Class name -> its base classes (without access keywords and namespaces), of every header under
// `root` that lies in an include directory; `declaredHere` gets those under `root`/`folder`.
inline void readClassBases(const QString& root, const QString& folder,
                           QHash<QString, QStringList>& bases, QStringList* declaredHere) {
    static const QRegularExpression declaration(
        QStringLiteral("(?:^|\\n)\\s*class\\s+(\\w+)(?:\\s+final)?\\s*:\\s*([^{;]*)\\{"));
    QDirIterator it(root, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/include/"))) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = declaration.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            QStringList names;
            for (QString base : match.captured(2).split(QLatin1Char(','))) {
                base = base.trimmed();
                base.remove(QRegularExpression(QStringLiteral("^(public|protected|private)\\s+")));
                base = base.section(QStringLiteral("::"), -1).section(QLatin1Char('<'), 0, 0);
                names << base.trimmed();
            }
            bases.insert(match.captured(1), names);
            if (declaredHere &&
                path.startsWith(root + QLatin1Char('/') + folder + QLatin1Char('/')))
                *declaredHere << match.captured(1);
        }
    }
}

}  // namespace screen_classes_detail

namespace screen_classes_detail {

// Of `declared`, the classes that derive from the platform's screen through `bases`, sorted.
inline QStringList screensAmong(const QStringList& declared,
                                const QHash<QString, QStringList>& bases) {
    QHash<QString, bool> known;
    const std::function<bool(const QString&, int)> isScreen = [&](const QString& name, int depth) {
        if (name == QLatin1String("Screen")) return true;
        if (depth > 32 || !bases.contains(name)) return false;
        if (known.contains(name)) return known.value(name);
        bool screen = false;
        for (const QString& base : bases.value(name)) screen = screen || isScreen(base, depth + 1);
        known.insert(name, screen);
        return screen;
    };
    QStringList screens;
    for (const QString& name : declared)
        if (isScreen(name, 0) && !screens.contains(name)) screens << name;
    screens.sort();
    return screens;
}

}  // namespace screen_classes_detail

// The screens declared in the public headers of `app/<folder>` of the sources at `sourceDir`,
// sorted.
inline QStringList appScreenClasses(const QString& sourceDir, const QString& folder) {
    QStringList declared;
    QHash<QString, QStringList> bases;
    // The platform's screens (a tab bar, a navigation stack) are bases of the app's too.
    screen_classes_detail::readClassBases(sourceDir + QStringLiteral("/platform"), QString(), bases,
                                          nullptr);
    screen_classes_detail::readClassBases(sourceDir + QStringLiteral("/app"), folder, bases,
                                          &declared);
    return screen_classes_detail::screensAmong(declared, bases);
}

// The screens declared in the public headers of `platform/<folder>`, sorted (the platform's own
// screen among them).
inline QStringList platformScreenClasses(const QString& sourceDir, const QString& folder) {
    QStringList declared;
    QHash<QString, QStringList> bases;
    screen_classes_detail::readClassBases(sourceDir + QStringLiteral("/platform"), folder, bases,
                                          &declared);
    return screen_classes_detail::screensAmong(declared, bases);
}

// A table of screens names every one of `screens` (the screens of `where`) and only those: each
// has a case, or is left out with the reason. `rule` says what the table is for ("walked", "in
// its table").
inline void expect_table_names_every_screen(const QStringList& screens, const QString& where,
                                            const QStringList& cases,
                                            const std::map<QString, QString>& leftOut,
                                            const char* rule) {
    QStringList table = cases;
    for (const auto& [screen, why] : leftOut) {
        EXPECT_FALSE(why.isEmpty()) << screen.toStdString();
        EXPECT_FALSE(cases.contains(screen)) << screen.toStdString() << " is in the table twice";
        table << screen;
    }
    table.sort();
    EXPECT_GE(screens.size(), 1) << "the headers of " << where.toStdString() << " were read";
    EXPECT_EQ(table, screens) << "every screen of " << where.toStdString() << " is " << rule
                              << ", and only those";
}

// The same for the screens of app/<folder>.
inline void expect_table_names_every_screen(const QString& sourceDir, const QString& folder,
                                            const QStringList& cases,
                                            const std::map<QString, QString>& leftOut,
                                            const char* rule) {
    expect_table_names_every_screen(appScreenClasses(sourceDir, folder),
                                    QStringLiteral("app/") + folder, cases, leftOut, rule);
}

// The screens a table of cases covers, each once, in the table's order: a case names its screen,
// with "_<variant>" where one screen has several cases.
template <class Case, std::size_t N>
QStringList screensOfCases(const Case (&cases)[N]) {
    QStringList screens;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.screen).section(QLatin1Char('_'), 0, 0);
        if (!screens.contains(name)) screens << name;
    }
    return screens;
}

// A case's test name: the screen it names.
struct screen_case_name {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.screen;
    }
};

}  // namespace kx_test
