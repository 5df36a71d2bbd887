// The list of the ways outside data enters the app half (docs/ways-in.md) is kept true to the
// code: every reader, test and fuzz target it names exists, and every picture use, every reply
// bound of the web service and every fuzz target of the app half is listed. So a new way in
// cannot come without its row, nor a row stay once its reader or test is gone.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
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

// Every C++ source and header under the folders, read once.
std::string sourcesUnder(const std::vector<std::string>& folders) {
    std::string all;
    for (const std::string& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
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

// The test cases declared under tests/, as "Suite.Case".
std::set<std::string> declaredTests(const std::string& sources) {
    std::set<std::string> names;
    const std::regex declared("TEST(_F|_P)?\\(\\s*([A-Za-z_0-9]+),\\s*([A-Za-z_0-9]+)\\)");
    for (std::sregex_iterator it(sources.begin(), sources.end(), declared), end; it != end; ++it)
        names.insert((*it)[2].str() + "." + (*it)[3].str());
    return names;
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

// Read once per program: the page, and the sources it names readers and tests of.
const std::string& page() {
    static const std::string text = readFile(kSource / "docs" / "ways-in.md");
    return text;
}
const std::set<std::string>& code() {
    static const std::set<std::string> words = identifiers(sourcesUnder({"app", "platform"}));
    return words;
}
const std::set<std::string>& tests() {
    static const std::set<std::string> names = declaredTests(sourcesUnder({"tests"}));
    return names;
}

TEST(WaysIn, EveryWayNamesItsReaderBoundAndTestsAndTheyExist) {
    ASSERT_FALSE(page().empty()) << "docs/ways-in.md is missing";
    const std::vector<Cell> cells = tableCells(page());
    ASSERT_GT(cells.size(), 40u);
    int readers = 0, testsNamed = 0, targets = 0;
    for (const Cell& cell : cells) {
        const std::vector<std::string> names = quoted(cell.text, '`');
        if (cell.column == "reader") {
            EXPECT_FALSE(names.empty()) << "line " << cell.line << " names no reader";
            for (const std::string& name : names) {
                ++readers;
                EXPECT_TRUE(hasWord(code(), name))
                    << "line " << cell.line << ": no reader " << name << " in app/ or platform/";
            }
        } else if (cell.column == "tests") {
            EXPECT_FALSE(names.empty()) << "line " << cell.line << " names no test";
            for (const std::string& name : names) {
                ++testsNamed;
                EXPECT_TRUE(tests().count(name) > 0)
                    << "line " << cell.line << ": no test " << name << " in tests/";
            }
        } else if (cell.column == "fuzz") {
            for (const std::string& name : names) {
                ++targets;
                EXPECT_TRUE(fs::is_directory(kSource / "fuzz" / "corpus" / name))
                    << "line " << cell.line << ": no fuzz target " << name;
            }
        } else if (cell.column == "bound") {
            EXPECT_FALSE(cell.text.empty()) << "line " << cell.line << " names no bound";
        }
    }
    EXPECT_GT(readers, 0);
    EXPECT_GT(testsNamed, 0);
    EXPECT_GT(targets, 0);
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
