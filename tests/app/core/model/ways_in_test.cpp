// The list of the ways outside data enters the app half (docs/ways-in.md) is kept true to the
// code: every reader it names is code of the app or the platform (a test's helper is no reader),
// every test a test case of tests/ (and a picture use's test one that meets that use's bounds),
// every fuzz target a target with its corpus, and every other name it writes in backticks a
// name of the code, the tests or the tree; and every picture use, every reply bound of the web
// service and every fuzz target of the app half is listed. So a new way in cannot come without
// its row, nor a row stay once its reader or test is gone, nor name something that is not what
// its column says.
#include <gtest/gtest.h>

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
};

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
        for (size_t i = 0; i < found.size(); ++i) {
            const size_t to = i + 1 < found.size() ? found[i + 1].second : text.size();
            tests[found[i].first] = {entry.path().string(),
                                     text.substr(found[i].second, to - found[i].second)};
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
