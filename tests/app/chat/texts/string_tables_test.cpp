// Every key the app's code hands to one of its string tables has a text there. The keys are read
// from the sources when the test runs, so a key added later without a text fails here: the
// literal arguments of the lookups, and the keys held in data (a table, a model's rows) that the
// code marks with QT_TRANSLATE_NOOP("<lookup>", "<key>").
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <map>
#include <set>

#include "chat/ui/chat_texts.h"
#include "chat/ui/contact_texts.h"
#include "chatkit/vesk_strings.h"
#include "core/localized_strings.h"

namespace {

using Lookup = std::function<QString(const QString&)>;

// The lookups by the names the code calls them by (local wrappers included).
const std::map<QString, Lookup>& lookups() {
    static const std::map<QString, Lookup> all{
        {QStringLiteral("localizedString"),
         [](const QString& k) { return kx::app::localizedString(k); }},
        {QStringLiteral("tr_"), [](const QString& k) { return kx::app::localizedString(k); }},
        {QStringLiteral("veskLocalizedString"),
         [](const QString& k) { return kx::app::veskLocalizedString(k); }},
        // The chat time texts' own wrappers of the kit's table.
        {QStringLiteral("dateText"),
         [](const QString& k) { return kx::app::veskLocalizedString(k); }},
        {QStringLiteral("dateTextWithNumber"),
         [](const QString& k) { return kx::app::veskLocalizedString(k); }},
        {QStringLiteral("chatText"), [](const QString& k) { return kx::app::chatText(k); }},
        {QStringLiteral("contactText"), [](const QString& k) { return kx::app::contactText(k); }},
    };
    return all;
}

struct Use {
    QString lookup;
    QString key;
    QString where;  // file:line
    bool operator<(const Use& o) const {
        return std::tie(lookup, key, where) < std::tie(o.lookup, o.key, o.where);
    }
};

// The text between the parenthesis at `open` and the one that closes it (strings skipped).
QString argumentsAt(const QString& text, int open) {
    int depth = 0;
    bool inString = false;
    for (int i = open; i < text.size(); ++i) {
        const QChar c = text.at(int(i));
        if (inString) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"'))
            inString = true;
        else if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return text.mid(open + 1, i - open - 1);
    }
    return {};
}

QStringList literalsIn(const QString& arguments) {
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList out;
    for (auto it = literal.globalMatch(arguments); it.hasNext();) out << it.next().captured(1);
    return out;
}

int lineOf(const QString& text, int at) {
    return int(QStringView(text).left(at).count(QLatin1Char('\n'))) + 1;
}

std::set<Use> usesIn(const QString& path, const QString& text) {
    std::set<Use> uses;
    QStringList names;
    for (const auto& [name, lookup] : lookups()) names << QRegularExpression::escape(name);
    const QRegularExpression call(QStringLiteral(R"(\b(%1)\s*\()").arg(names.join(u'|')));
    // A key a lookup reads from data: QT_TRANSLATE_NOOP("chatText", "group.join").
    static const QRegularExpression marked(
        QStringLiteral(R"re(QT_TRANSLATE_NOOP\(\s*"(\w+)"\s*,\s*"([^"]*)"\s*\))re"));
    for (auto it = call.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Skip the lookups' own declarations and definitions ("QString chatText(const ...").
        const QString before = text.mid(std::max<int>(0, m.capturedStart() - 8), 8);
        if (before.endsWith(QLatin1String("QString "))) continue;
        const QString where =
            QStringLiteral("%1:%2").arg(path).arg(lineOf(text, m.capturedStart()));
        for (const QString& key : literalsIn(argumentsAt(text, m.capturedEnd() - 1)))
            uses.insert({m.captured(1), key, where});
    }
    for (auto it = marked.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        uses.insert({m.captured(1), m.captured(2),
                     QStringLiteral("%1:%2").arg(path).arg(lineOf(text, m.capturedStart()))});
    }
    return uses;
}

std::set<Use> usesInApp() {
    std::set<Use> uses;
    QDirIterator it(QStringLiteral(KX_APP_SOURCE_DIR),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString path = it.filePath().mid(QStringLiteral(KX_APP_SOURCE_DIR).size() - 3);
        for (Use u : usesIn(path, QString::fromUtf8(file.readAll()))) uses.insert(std::move(u));
    }
    return uses;
}

TEST(StringTables, EveryKeyTheAppPassesHasAText) {
    const std::set<Use> uses = usesInApp();
    // The scan finds the app's keys (a scan that finds nothing proves nothing).
    ASSERT_GT(uses.size(), 200u);
    QStringList missing;
    for (const Use& u : uses) {
        const auto lookup = lookups().find(u.lookup);
        if (lookup == lookups().end()) {
            missing << QStringLiteral("%1: no lookup named %2").arg(u.where, u.lookup);
            continue;
        }
        const QString text = lookup->second(u.key);
        if (text.isEmpty() || text == u.key)
            missing << QStringLiteral("%1: %2(\"%3\")").arg(u.where, u.lookup, u.key);
    }
    EXPECT_TRUE(missing.isEmpty()) << "keys without a text:\n" << missing.join(u'\n').toStdString();
}

// The scan itself: literal arguments (also both arms of a choice), marked keys, and no key from
// a lookup's own definition or from what follows its call.
TEST(StringTables, TheScanFindsLiteralAndMarkedKeys) {
    const QString source = QStringLiteral(R"(
QString chatText(const QString& key) { return key; }
void f(bool on) {
    label->setText(chatText(on ? QStringLiteral("a.on") : QStringLiteral("a.off")).arg("x"));
    showHint(localizedString("b"));
    static const char* const titles[] = {QT_TRANSLATE_NOOP("contactText", "c.title")};
}
)");
    std::set<std::pair<QString, QString>> found;
    for (const Use& u : usesIn(QStringLiteral("f.cpp"), source)) found.insert({u.lookup, u.key});
    const std::set<std::pair<QString, QString>> expected{
        {QStringLiteral("chatText"), QStringLiteral("a.on")},
        {QStringLiteral("chatText"), QStringLiteral("a.off")},
        {QStringLiteral("localizedString"), QStringLiteral("b")},
        {QStringLiteral("contactText"), QStringLiteral("c.title")},
    };
    EXPECT_EQ(found, expected);
}

}  // namespace
