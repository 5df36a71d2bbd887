// The list of the ways outside data enters the app half (docs/ways-in.md) is kept true to the
// code: every reader it names is code of the app or the platform (a test's helper is no reader),
// every test a test case of tests/ (and a picture use's test one that meets that use's bounds),
// every fuzz target a target with its corpus, and every other name it writes in backticks a
// name of the code, the tests or the tree; and every picture use, every reply bound of the web
// service and every fuzz target of the app half is listed. So a new way in cannot come without
// its row, nor a row stay once its reader or test is gone, nor name something that is not what
// its column says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KX_SOURCE_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isSource(const fs::directory_entry& entry) {
    const std::string ext = entry.path().extension().string();
    return entry.is_regular_file() && (ext == ".cpp" || ext == ".h");
}

// Every C++ source and header under the folders but those under `leftOut`, read once.
std::string sourcesUnder(const std::vector<std::string>& folders,
                         const std::vector<std::string>& leftOut = {}) {
    std::string all;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const std::string relative = fs::relative(entry.path(), kSource).generic_string();
            bool skipped = false;
            for (const std::string& out : leftOut) skipped = skipped || relative.rfind(out, 0) == 0;
            if (!skipped && isSource(entry)) {
                all += readFile(entry.path());
                all += '\n';
            }
        }
    return all;
}

// The cells of the page's table rows, each with the title of its column.
struct Cell {
    std::string column;
    std::string text;
    int line;
};

std::vector<std::string> splitRow(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    for (std::string& c : cells) {
        c.erase(0, c.find_first_not_of(' '));
        c.erase(c.find_last_not_of(' ') + 1);
    }
    return cells;
}

std::vector<Cell> tableCells(const std::string& page) {
    std::vector<Cell> cells;
    std::istringstream lines(page);
    std::string line;
    std::vector<std::string> header;
    bool inTable = false;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.rfind("|", 0) != 0) {
            inTable = false;
            continue;
        }
        const std::vector<std::string> row = splitRow(line);
        if (!inTable) {
            header = row;
            inTable = true;
            continue;
        }
        if (line.rfind("|---", 0) == 0) continue;
        for (size_t i = 0; i < row.size() && i < header.size(); ++i)
            cells.push_back({header[i], row[i], number});
    }
    return cells;
}

std::vector<std::string> quoted(const std::string& text, char mark) {
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = text.find(mark, at)) != std::string::npos) {
        const size_t end = text.find(mark, at + 1);
        if (end == std::string::npos) break;
        names.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// A test case declared under tests/: the file it is in and its own body (from its declaration
// to the next one in the file).
struct DeclaredTest {
    std::string file;
    std::string body;
    // What the file writes between the end of the case before it and its declaration (the
    // whole start of the file for its first case): its helpers, its table of cases.
    std::string lead;
};

// Where the braces opened first at or after `from` close (strings, characters and comments
// skipped); the text's end when they do not.
size_t closingBrace(const std::string& text, size_t from) {
    size_t i = text.find('{', from);
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' ||
            (c == '\'' && !(i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))))) {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\') ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) return text.size();
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return text.size();
}

// The test cases declared under tests/, by "Suite.Case".
std::map<std::string, DeclaredTest> declaredTests() {
    std::map<std::string, DeclaredTest> tests;
    const std::regex declared("TEST(_F|_P)?\\(\\s*([A-Za-z_0-9]+),\\s*([A-Za-z_0-9]+)\\)");
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "tests")) {
        if (!isSource(entry)) continue;
        const std::string text = readFile(entry.path());
        std::vector<std::pair<std::string, size_t>> found;
        for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it)
            found.emplace_back((*it)[2].str() + "." + (*it)[3].str(), size_t(it->position()));
        size_t previousEnd = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            const size_t at = found[i].second;
            const size_t to = i + 1 < found.size() ? found[i + 1].second : text.size();
            const size_t leadFrom = std::min(previousEnd, at);
            tests[found[i].first] = {entry.path().string(), text.substr(at, to - at),
                                     text.substr(leadFrom, at - leadFrom)};
            previousEnd = closingBrace(text, at);
        }
    }
    return tests;
}

// The identifiers of the sources.
std::set<std::string> identifiers(const std::string& sources) {
    std::set<std::string> words;
    std::string word;
    for (const char c : sources + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

// A reader's name as the page writes it ("platform::Label"), found by its last part.
bool hasWord(const std::set<std::string>& words, const std::string& name) {
    const size_t colon = name.rfind(':');
    return words.count(colon == std::string::npos ? name : name.substr(colon + 1)) > 0;
}

// The fuzz targets the build makes, by name.
std::set<std::string> fuzzTargets() {
    std::set<std::string> names;
    const std::regex target("kx_fuzz_target\\(([a-z_0-9]+)");
    for (const auto& entry : fs::directory_iterator(kSource / "fuzz")) {
        const fs::path cmake = entry.path() / "CMakeLists.txt";
        if (!entry.is_directory() || !fs::exists(cmake)) continue;
        const std::string text = readFile(cmake);
        for (std::sregex_iterator it(text.begin(), text.end(), target), end; it != end; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

// Read once per program: the page, and the sources it names readers and tests of.
const std::string& page() {
    static const std::string text = readFile(kSource / "docs" / "ways-in.md");
    return text;
}
// The code of the app and the platform, without the platform's stand-ins and helpers for tests
// (platform/testing): a reader is what the app runs.
const std::set<std::string>& code() {
    static const std::set<std::string> words =
        identifiers(sourcesUnder({"app", "platform"}, {"platform/testing"}));
    return words;
}
// Every name of the code, the tests and the simulated peers: what the page's prose may name.
const std::set<std::string>& anyCode() {
    static const std::set<std::string> words =
        identifiers(sourcesUnder({"app", "platform", "tests", "sim", "fuzz"}));
    return words;
}
const std::map<std::string, DeclaredTest>& tests() {
    static const std::map<std::string, DeclaredTest> declared = declaredTests();
    return declared;
}
const std::set<std::string>& targets() {
    static const std::set<std::string> names = fuzzTargets();
    return names;
}

// Whether a picture use's test meets that use's bounds: its file names the use or walks every
// use, or expects the bound of a chat attachment a use's file bound gives (a download announcing
// more stops there), or the case itself meets a picture that declares more than any use allows.
bool meetsPictureUse(const DeclaredTest& test, const std::string& use) {
    const std::string file = readFile(test.file);
    const std::regex named("PictureUse::" + use + "\\b");
    static const std::string attachmentBounds =
        readFile(kSource / "app" / "core" / "src" / "im_attachment_limits.cpp");
    return std::regex_search(file, named) ||
           (file.find("imAttachmentBound(") != std::string::npos &&
            std::regex_search(attachmentBounds, named)) ||
           file.find("pictureUseTable()") != std::string::npos ||
           test.body.find("declared-huge") != std::string::npos ||
           test.body.find("Declaring(") != std::string::npos;
}

// What a row's bound names that its tests must show they meet: the constants it names in
// backticks (by their last part), and the numbers it writes (of two digits or more, not a
// measurement such as "50.8", nor inside a text in double quotes, which is the system's own;
// "4,096" is 4096). A number followed at once by its constant ("4,096 bytes (`kMaxBytes`)") is
// named by it; the others are the bound's bare numbers. A row whose bound names no constant or
// number (one that points at the bounds of another row or table) is left out.
struct NamedBound {
    std::set<std::string> constants;
    std::set<std::string> bareNumbers;
};

NamedBound boundOf(const std::string& cell) {
    NamedBound bound;
    static const std::regex identifier("[A-Za-z_][A-Za-z_0-9]*(::[A-Za-z_][A-Za-z_0-9]*)*");
    for (const std::string& name : quoted(cell, '`')) {
        if (!std::regex_match(name, identifier)) continue;
        const size_t colon = name.rfind(':');
        bound.constants.insert(colon == std::string::npos ? name : name.substr(colon + 1));
    }
    // The cell without its texts in double quotes; what backticks quote is kept for the
    // numbers' names and left out of the numbers.
    std::string plain;
    bool inText = false;
    bool inName = false;
    for (const char c : cell) {
        if (c == '`') inName = !inName;
        if (c == '"' && !inName) {
            inText = !inText;
            continue;
        }
        if (!inText) plain += c;
    }
    static const std::regex number(
        "(^|[^A-Za-z0-9_.,`])([0-9]{1,3}(,[0-9]{3})+|[0-9]+)(?![0-9A-Za-z_.`])");
    static const std::regex namedAfter("^[^,;()`]{0,24}\\(`");
    for (std::sregex_iterator it(plain.begin(), plain.end(), number), end; it != end; ++it) {
        const size_t after = size_t(it->position(2) + it->length(2));
        // Inside backticks (a name or a test's name): no number of the bound's.
        if (std::count(plain.begin(), plain.begin() + long(after), '`') % 2) continue;
        std::string digits = (*it)[2].str();
        digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
        if (digits.size() < 2) continue;
        if (std::regex_search(plain.substr(after), namedAfter)) continue;
        bound.bareNumbers.insert(digits);
    }
    return bound;
}

// The text without its comments: what a comment names, the test does not do. Texts in quotes
// (raw ones too) and characters are kept whole, so that "http://" starts no comment.
std::string withoutComments(const std::string& text) {
    std::string code;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) break;
            code += ' ';
            i = end + 2;
        } else if (c == '"' && i > 0 && text[i - 1] == 'R') {
            const size_t open = text.find('(', i);
            if (open == std::string::npos) return code + text.substr(i);
            const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
            const size_t end = text.find(close, open);
            const size_t to = end == std::string::npos ? text.size() : end + close.size();
            code += text.substr(i, to - i);
            i = to;
        } else if (c == '"' ||
                   (c == '\'' &&
                    !(i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))))) {
            size_t to = i + 1;
            for (; to < text.size() && text[to] != c && text[to] != '\n'; ++to)
                if (text[to] == '\\') ++to;
            to = std::min(to + 1, text.size());
            code += text.substr(i, to - i);
            i = to;
        } else {
            code += c;
            ++i;
        }
    }
    return code;
}

// The words and numbers a test case writes in its code ("10'000" is 10000), never in its
// comments: its own text and what is written for it just before it (its table of cases, its
// fixture), since the case before it.
std::set<std::string> wordsOfTest(const std::string& written) {
    const std::string text = withoutComments(written);
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool separator = text[i] == '\'' && i > 0 && i + 1 < text.size() &&
                               std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                               std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (!separator) plain += text[i];
    }
    return identifiers(plain);
}

// What a name in backticks outside the columns of readers, tests and fuzz targets may be: a name
// of the code or the tests (by its last part), a test case, a fuzz target, or a path of the tree.
bool namesSomethingThatIs(const std::string& name) {
    if (tests().count(name) || targets().count(name)) return true;
    if (name.find('/') != std::string::npos) return fs::exists(kSource / name);
    static const std::regex identifier("[A-Za-z_][A-Za-z_0-9]*(::[A-Za-z_][A-Za-z_0-9]*)*");
    return std::regex_match(name, identifier) && hasWord(anyCode(), name);
}

TEST(WaysIn, EveryWayNamesItsReaderBoundAndTestsAndTheyExist) {
    ASSERT_FALSE(page().empty()) << "docs/ways-in.md is missing";
    const std::vector<Cell> cells = tableCells(page());
    ASSERT_GT(cells.size(), 40u);
    int readers = 0, testsNamed = 0, fuzzNamed = 0;
    // The picture use of the row a cell is in (empty in other tables and the generic row).
    std::map<int, std::string> useOfLine;
    const std::regex pictureUse("^`PictureUse::([a-zA-Z]+)`$");
    for (const Cell& cell : cells) {
        std::smatch use;
        if (cell.column == "use" && std::regex_match(cell.text, use, pictureUse))
            useOfLine[cell.line] = use[1].str();
    }
    for (const Cell& cell : cells) {
        const std::vector<std::string> names = quoted(cell.text, '`');
        if (cell.column == "reader") {
            EXPECT_FALSE(names.empty()) << "line " << cell.line << " names no reader";
            for (const std::string& name : names) {
                ++readers;
                EXPECT_TRUE(hasWord(code(), name))
                    << "line " << cell.line << ": " << name
                    << " is no reader: not in the code of app/ or platform/ (a test's helper, "
                       "platform/testing included, reads nothing from outside)";
            }
        } else if (cell.column == "tests") {
            EXPECT_FALSE(names.empty()) << "line " << cell.line << " names no test";
            for (const std::string& name : names) {
                ++testsNamed;
                const auto test = tests().find(name);
                EXPECT_TRUE(test != tests().end())
                    << "line " << cell.line << ": no test case " << name << " in tests/";
                const auto use = useOfLine.find(cell.line);
                if (test != tests().end() && use != useOfLine.end()) {
                    EXPECT_TRUE(meetsPictureUse(test->second, use->second))
                        << "line " << cell.line << ": " << name
                        << " does not meet the bounds of PictureUse::" << use->second
                        << " (its file names no such use and walks no use, and it meets no "
                           "picture declaring a huge size)";
                }
            }
        } else if (cell.column == "fuzz") {
            for (const std::string& name : names) {
                ++fuzzNamed;
                EXPECT_TRUE(targets().count(name) > 0)
                    << "line " << cell.line << ": no fuzz target " << name << " in fuzz/";
                EXPECT_TRUE(fs::is_directory(kSource / "fuzz" / "corpus" / name))
                    << "line " << cell.line << ": no corpus of fuzz target " << name;
            }
        } else {
            if (cell.column == "bound") {
                EXPECT_FALSE(cell.text.empty()) << "line " << cell.line << " names no bound";
            }
            for (const std::string& name : names) {
                EXPECT_TRUE(namesSomethingThatIs(name))
                    << "line " << cell.line << ": " << name << " names nothing that is";
            }
        }
    }
    EXPECT_GT(readers, 0);
    EXPECT_GT(testsNamed, 0);
    EXPECT_GT(fuzzNamed, 0);
}

// A row's tests meet the bound it names: each constant the bound names is written by one of the
// row's tests, and where the bound writes numbers, one of them is written by one of its tests
// (a test that names neither does not exercise the bound, however near its subject).
TEST(WaysIn, EveryRowsTestsMeetTheBoundItNames) {
    const std::vector<Cell> cells = tableCells(page());
    std::map<int, std::string> boundOfLine;
    std::map<int, std::vector<std::string>> testsOfLine;
    for (const Cell& cell : cells) {
        if (cell.column == "bound") boundOfLine[cell.line] = cell.text;
        if (cell.column == "tests") testsOfLine[cell.line] = quoted(cell.text, '`');
    }
    int checked = 0;
    for (const auto& [line, cell] : boundOfLine) {
        const NamedBound bound = boundOf(cell);
        if (bound.constants.empty() && bound.bareNumbers.empty()) continue;
        ++checked;
        std::set<std::string> written;
        for (const std::string& name : testsOfLine[line]) {
            const auto test = tests().find(name);
            if (test == tests().end()) continue;  // told by the check of the names
            const std::set<std::string> words =
                wordsOfTest(test->second.lead + "\n" + test->second.body);
            written.insert(words.begin(), words.end());
        }
        for (const std::string& constant : bound.constants)
            EXPECT_TRUE(written.count(constant) > 0 || !hasWord(code(), constant))
                << "line " << line << ": no test of the row writes " << constant
                << ", which its bound names";
        if (bound.bareNumbers.empty()) continue;
        bool anyNumber = false;
        std::string numbers;
        for (const std::string& number : bound.bareNumbers) {
            anyNumber = anyNumber || written.count(number) > 0;
            numbers += " " + number;
        }
        EXPECT_TRUE(anyNumber) << "line " << line
                               << ": no test of the row writes any number its bound names:"
                               << numbers << " (or names the number's constant beside it)";
    }
    EXPECT_GT(checked, 20);
}

// A bound's numbers and constants are read as the page writes them.
TEST(WaysIn, ABoundsNumbersAndConstantsAreReadAsWritten) {
    const NamedBound bound = boundOf(
        "a side of 4,096 (`kMostSide`), 10,000 a room, 512 KiB, 2⁴⁰, 50.8 MB, 4 lines, "
        "180 for a host (`Outer::kInner`), \"502 Bad Gateway\", `Suite.Case2048`");
    EXPECT_EQ(bound.bareNumbers, (std::set<std::string>{"10000", "512"}));
    EXPECT_EQ(bound.constants, (std::set<std::string>{"kMostSide", "kInner"}));
    EXPECT_EQ(wordsOfTest("EXPECT_EQ(n, 10'000); x[4096]").count("10000"), 1u);
    // A constant or number a test names only in a comment is not exercised by it.
    const std::set<std::string> commented = wordsOfTest(
        "// up to `kMostSide` (4,096)\nf(\"http://h/\", '/', 10'0); /* 512 kMostBytes */ "
        "g(R\"(a // 64)\"); h(2048);");
    for (const char* named : {"kMostSide", "4096", "512", "kMostBytes"})
        EXPECT_EQ(commented.count(named), 0u) << named;
    for (const char* written : {"http", "100", "64", "2048", "h"})
        EXPECT_EQ(commented.count(written), 1u) << written;
    const std::string file =
        "int a;\nTEST(A, B) { f(\"}\"); }\nint cases[] = {64};\nTEST(A, C) {}\n";
    EXPECT_EQ(closingBrace(file, file.find("TEST(A, B)")), file.find("\nint cases"));
}

// The page's own words name only what is: a name in backticks outside the tables is a name of
// the code or the tests, a test case, a fuzz target or a path of the tree.
TEST(WaysIn, EveryNameThePagesWordsGiveIsThere) {
    std::istringstream lines(page());
    std::string line;
    int number = 0;
    int named = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (line.rfind("|", 0) == 0) continue;
        const std::string& text = line;  // not std::quoted, which takes a text it may change
        for (const std::string& name : quoted(text, '`')) {
            ++named;
            EXPECT_TRUE(namesSomethingThatIs(name))
                << "line " << number << ": " << name << " names nothing that is";
        }
    }
    EXPECT_GT(named, 5);
}

TEST(WaysIn, EveryPictureUseReplyBoundAndAppFuzzTargetIsListed) {
    // The picture uses, as the table of their bounds declares them.
    const std::string uses = readFile(kSource / "platform/core/include/platform/picture_uses.h");
    const size_t from = uses.find("enum class PictureUse {");
    ASSERT_NE(from, std::string::npos);
    const std::string body = uses.substr(from, uses.find("};", from) - from);
    const std::regex enumerator("\\n\\s*([a-zA-Z]+),");
    int listedUses = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), enumerator), end; it != end; ++it) {
        ++listedUses;
        EXPECT_NE(page().find("`PictureUse::" + (*it)[1].str() + "`"), std::string::npos)
            << "picture use " << (*it)[1] << " is not listed";
    }
    EXPECT_GE(listedUses, 10);

    // The operations the web-service client gives a bound of their own.
    const std::string client = readFile(kSource / "app/core/src/web_service_client.cpp");
    const std::regex bounded("\\{QStringLiteral\\(\"([A-Za-z]+)\"\\), [0-9]+ \\* kMiB\\}");
    int operations = 0;
    for (std::sregex_iterator it(client.begin(), client.end(), bounded), end; it != end; ++it) {
        ++operations;
        EXPECT_NE(page().find("\"" + (*it)[1].str() + "\""), std::string::npos)
            << "the reply bound of " << (*it)[1] << " is not listed";
    }
    EXPECT_GT(operations, 5);

    // The fuzz targets of the app half's folders.
    const std::regex target("kx_fuzz_target\\(([a-z_0-9]+)");
    for (const char* folder :
         {"chatkit", "core", "inspection", "messages", "platform", "video", "web"}) {
        const std::string cmake = readFile(kSource / "fuzz" / folder / "CMakeLists.txt");
        for (std::sregex_iterator it(cmake.begin(), cmake.end(), target), end; it != end; ++it)
            EXPECT_NE(page().find("`" + (*it)[1].str() + "`"), std::string::npos)
                << "fuzz target " << (*it)[1] << " is not listed";
    }
}

}  // namespace
