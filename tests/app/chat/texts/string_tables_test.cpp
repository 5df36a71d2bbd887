// Every key the app's code hands to one of its string tables has a text there. The keys are read
// from the sources when the test runs, so a key added later without a text fails here: the
// literal arguments of the lookups, and the keys held in data (a table, a model's rows) that the
// code marks with QT_TRANSLATE_NOOP("<lookup>", "<key>"). And every description the chat service
// gives its errors in has the Chinese text a screen shows for it.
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
#include "core/im_error_text.h"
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

// Every source file under the app's folder `sub` ("" for all), by its path from the app's folder
// ("app/core/src/x.cpp").
void forEachSource(const QString& sub,
                   const std::function<void(const QString& path, const QString& text)>& visit) {
    const QString root = QStringLiteral(KX_APP_SOURCE_DIR);
    QDirIterator it(root + u'/' + sub, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        visit(it.filePath().mid(root.size() - 3), QString::fromUtf8(file.readAll()));
    }
}

std::set<Use> usesInApp() {
    std::set<Use> uses;
    forEachSource({}, [&](const QString& path, const QString& text) {
        for (Use u : usesIn(path, text)) uses.insert(std::move(u));
    });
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

// The chat service writes its errors' descriptions as sentences ("No such group."); the screens
// show imErrorText of the error. A description with a text of its own reads differently from an
// unknown one of an unknown code; one built with a variable part ("%1") takes its code's text.
TEST(StringTables, EveryErrorTheChatServiceDescribesHasAChineseText) {
    static const QRegularExpression sentence(QStringLiteral(R"re("([A-Z][^"%\n]*\.)")re"));
    std::map<QString, QString> descriptions;  // description -> where
    for (const QString& folder : {QStringLiteral("core/src"), QStringLiteral("chat/src")})
        forEachSource(folder, [&](const QString& path, const QString& text) {
            if (!text.contains(QLatin1String("ImError"))) return;
            for (auto it = sentence.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                descriptions.emplace(m.captured(1), QStringLiteral("%1:%2").arg(path).arg(
                                                        lineOf(text, m.capturedStart())));
            }
        });
    // The scan reaches the service (the sign-in's, the groups', the calls' errors).
    ASSERT_GT(descriptions.size(), 50u);
    const auto noCode = static_cast<kx::app::ImErrorCode>(0);
    const QString unknown = kx::app::imErrorText({noCode, QStringLiteral("unknown")});
    QStringList missing;
    for (const auto& [description, where] : descriptions)
        if (kx::app::imErrorText({noCode, description}) == unknown)
            missing << QStringLiteral("%1: \"%2\"").arg(where, description);
    EXPECT_TRUE(missing.isEmpty()) << "descriptions without a text:\n"
                                   << missing.join(u'\n').toStdString();
}

// What a screen shows for an error is Chinese, whatever the service wrote: a description in the
// app's words as it is, a known one's own text, else its code's.
TEST(StringTables, AnErrorShowsChineseTextsOnly) {
    using kx::app::ImErrorCode;
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    EXPECT_EQ(kx::app::imErrorText({ImErrorCode::serverError, QStringLiteral("对方正在通话中")}),
              QStringLiteral("对方正在通话中"));
    EXPECT_EQ(kx::app::imErrorText({ImErrorCode::notFound, QStringLiteral("No such group.")}),
              QStringLiteral("群组不存在"));
    EXPECT_EQ(kx::app::imErrorText(
                  {ImErrorCode::serverError, QStringLiteral("The server refused: conflict.")}),
              QStringLiteral("服务器拒绝了请求"));
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1014, 1041, 0, 99}) {
        const QString text = kx::app::imErrorText(
            {static_cast<ImErrorCode>(code), QStringLiteral("Something the server said.")});
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_FALSE(text.contains(latin)) << code << ": " << text.toStdString();
    }
}

}  // namespace
