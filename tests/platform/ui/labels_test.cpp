// The kit's texts show as written. Every building block that shows a text from outside (a label,
// a table's rows and section titles, a screen's title and the back button named after it, an
// alert's title, message and buttons, a refresh strip) shows a text that looks like HTML, with
// an inline picture declaring 12,000 x 12,000 pixels, as the characters it is: no label lays it
// out as rich text and no text document decodes its picture; and an alert whose text is taller
// than the window scrolls it, its buttons in reach. A text of any length in a place of
// one line ends with an ellipsis; a wrapped word longer than its line breaks where the line ends;
// the app's own markup is the only markup, and is named.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTextEdit>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/painted_text.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/screen.h"
#include "platform/screen_checks.h"
#include "platform/screen_picture.h"
#include "platform/shown_text.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"
#include "platform/text_layout.h"
#include "test_support/back_title.h"
#include "test_support/hostile_text.h"
#include "ui_test_support.h"

namespace platform {
namespace {

// Where a case shows its text: the models its tables show outlive the window.
struct Stage {
    std::vector<std::unique_ptr<QAbstractItemModel>> models;
    PhoneWindow window;
};

// A way a text from outside reaches a building block of the kit: it builds the block in the
// stage's window with `text` in it and answers the widget that shows it.
struct TextPlace {
    const char* name;
    std::function<QWidget*(Stage& stage, const QString& text)> show;
};

Screen* rootScreen(PhoneWindow& window) {
    auto* screen = new Screen;
    window.setRootScreen(screen);
    window.show();
    return screen;
}

TableView* tableOn(Stage& stage, QAbstractItemModel* model, TableView::Sections sections,
                   TableViewCell::Style style) {
    stage.models.emplace_back(model);
    Screen* screen = rootScreen(stage.window);
    auto* table = new TableView(TableView::Style::Plain, screen);
    table->setGeometry(0, 0, 320, 400);
    table->setCellFactory([style](TableView& t, const QModelIndex& index) {
        TableViewCell* cell = t.dequeueCell("row");
        if (!cell) cell = new TableViewCell(style, "row");
        cell->textLabel()->setText(index.data().toString());
        cell->detailTextLabel()->setText(index.data().toString());
        return cell;
    });
    table->setModel(model, sections);
    table->show();
    return table;
}

const TextPlace kPlaces[] = {
    {"labelMadeWithTheText",
     [](Stage& stage, const QString& text) -> QWidget* {
         auto* label = new Label(text, rootScreen(stage.window));
         label->resize(300, 40);
         label->show();
         return label;
     }},
    {"labelGivenTheTextLater",
     [](Stage& stage, const QString& text) -> QWidget* {
         auto* label = new Label(rootScreen(stage.window));
         label->setWrapsAnywhere(true);
         label->resize(300, 400);
         label->setText(text);
         label->show();
         return label;
     }},
    {"elidingLabel",
     [](Stage& stage, const QString& text) -> QWidget* {
         Label* label = elidingLabel(rootScreen(stage.window));
         label->setText(text);
         label->resize(300, 30);
         label->show();
         return label;
     }},
    {"tableRowTexts",
     [](Stage& stage, const QString& text) -> QWidget* {
         return tableOn(stage, new QStringListModel({text}), TableView::Sections::single,
                        TableViewCell::Style::Subtitle);
     }},
    {"tableSectionTitle",
     [](Stage& stage, const QString& text) -> QWidget* {
         auto* model = new QStandardItemModel;
         auto* section = new QStandardItem(text);
         section->appendRow(new QStandardItem(QStringLiteral("一号店")));
         model->appendRow(section);
         return tableOn(stage, model, TableView::Sections::topLevelRows,
                        TableViewCell::Style::Default);
     }},
    {"screenTitleAndBackButton",
     [](Stage& stage, const QString& text) -> QWidget* {
         auto* first = new Screen;
         first->setTitle(text);
         auto* nav = new NavigationController(first);
         stage.window.setRootScreen(nav);
         stage.window.show();
         // The back button is named after the screen below, whose title came from outside: as
         // much of it as leaves the screen's own title its place.
         auto* top = new Screen;
         top->setTitle(QStringLiteral("详情"));
         nav->pushScreen(top, false);
         QCoreApplication::processEvents();
         EXPECT_TRUE(kx_test::titleKeepsItsPlace(nav->navigationBar(), text));
         nav->popScreen(false);
         return nav;
     }},
    {"alertTitleAndMessage",
     [](Stage& stage, const QString& text) -> QWidget* {
         Screen* screen = rootScreen(stage.window);
         auto* alert = new AlertController(text, text);
         alert->addAction(text, AlertController::ActionStyle::Default);
         EXPECT_TRUE(alert->show(screen));
         EXPECT_EQ(alert->button(0)->text(), literalButtonText(text));
         return alert;
     }},
    {"refreshStrip",
     [](Stage& stage, const QString& text) -> QWidget* {
         TableView* table = tableOn(stage, new QStringListModel({QStringLiteral("一号店")}),
                                    TableView::Sections::single, TableViewCell::Style::Default);
         RefreshControl* footer = addLoadMoreFooter(table, [] {});
         footer->setRefreshingText(text);
         footer->beginRefreshing();
         return table;
     }},
};

class TextsFromOutside : public ::testing::TestWithParam<TextPlace> {};

TEST_P(TextsFromOutside, ShowAsWrittenNeverAsMarkup) {
    Stage stage;
    const QString text = kx::test::hostileText();
    QWidget* shown = GetParam().show(stage, text);
    ASSERT_TRUE(shown);
    QCoreApplication::processEvents();
    EXPECT_TRUE(kx::test::showsAsWritten(&stage.window, text));
    // However long, the text leaves every control in reach (an alert's buttons).
    EXPECT_EQ(controlsOutside(&stage.window), QStringList());
    EXPECT_TRUE(saveScreenPicture(
        &stage.window,
        test::picturePath(QStringLiteral("outside_text_") + QString::fromLatin1(GetParam().name))));
}

INSTANTIATE_TEST_SUITE_P(Kit, TextsFromOutside, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<TextPlace>& info) {
                             return std::string(info.param.name);
                         });

// A message's preview, a name of any length: cut with an ellipsis inside its room, whole in
// `text()`; a text of several lines in a place of one ends with one on its first line. The app's
// own fixed texts do not elide: one that does not fit is still said to be cut.
TEST(Labels, ATextOfAnyLengthInOneLineEndsWithAnEllipsis) {
    QWidget holder;
    holder.resize(320, 100);
    const QString link =
        QStringLiteral("https://example.com/stores/inspections/2024/report?id=8812734&from=app");
    Label* preview = elidingLabel(&holder);
    preview->setGeometry(10, 10, 250, 20);
    preview->setText(link + link);
    Label* lines = elidingLabel(&holder);
    lines->setGeometry(10, 40, 250, 20);
    lines->setText(QStringLiteral("第一行\n第二行\n第三行"));
    holder.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(preview->isTruncated());
    EXPECT_EQ(preview->text(), link + link);
    EXPECT_TRUE(lines->isTruncated());
    EXPECT_EQ(clippedTexts(&holder), QStringList());

    preview->setText(QStringLiteral("到店了"));
    EXPECT_FALSE(preview->isTruncated());

    auto* fixed = new Label(link, &holder);
    fixed->setGeometry(10, 70, 250, 20);
    fixed->show();
    EXPECT_FALSE(fixed->isTruncated());
    ASSERT_EQ(clippedTexts(&holder).size(), 1);
    EXPECT_TRUE(clippedTexts(&holder).first().contains(link));
}

// A long link or a base64 token in a wrapped text breaks where its line ends. The label asks for
// the height that takes, the same the rows measure with `wrappedTextSize`; a label wrapping at word
// boundaries only runs the token past its edge, which the screen checks say.
TEST(Labels, AWordLongerThanItsLineBreaksWhereTheLineEnds) {
    const QString token = QString::fromLatin1(kx::test::jpegDeclaring(640, 480).toBase64());
    const QString text = QStringLiteral("请看 ") + token + QStringLiteral(" 谢谢");
    QWidget holder;
    holder.resize(320, 2400);
    auto* wrapping = new Label(text, &holder);
    wrapping->setWrapsAnywhere(true);
    EXPECT_TRUE(wrapping->wordWrap());
    const int width = 200;
    const int height = wrapping->heightForWidth(width);
    const QSizeF measured = wrappedTextSize(wrapping->font(), text, width);
    EXPECT_LE(measured.width(), width);
    EXPECT_EQ(height, int(std::ceil(measured.height())));
    EXPECT_GT(height, 10 * QFontMetrics(wrapping->font()).height()) << "the token takes lines";
    wrapping->setGeometry(0, 0, width, height);
    holder.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(clippedTexts(&holder), QStringList());

    auto* wordsOnly = new Label(text, &holder);
    wordsOnly->setWordWrap(true);
    wordsOnly->setGeometry(0, height, width, height);
    wordsOnly->show();
    wrapping->hide();
    ASSERT_EQ(clippedTexts(&holder).size(), 1);
    EXPECT_TRUE(clippedTexts(&holder).first().contains(QStringLiteral("wide")));
}

// Texts far longer than any window shows: a chat message of 200,000 characters without a space
// and one of 15,000 lines. In every mode a label measures and draws only what a window can show
// of them (counted, not timed: the characters handed to the painter, the lines it asks room for),
// so a text of any length costs a screenful; `text()` stays whole and the label says it is cut.
TEST(Labels, ATextOfAnyLengthCostsWhatAWindowShowsOfIt) {
    QString noSpace;
    while (noSpace.size() < 200000) noSpace += QStringLiteral("巡检ABCDEFGH0123");
    noSpace.truncate(200000);
    QStringList lines;
    for (int i = 0; i < 15000; ++i) lines << QStringLiteral("第%1行").arg(i);
    const QString manyLines = lines.join(QLatin1Char('\n'));
    struct Mode {
        const char* name;
        std::function<void(Label&)> set;
        QSize size;
    };
    const Mode modes[] = {
        {"oneLine", [](Label&) {}, {300, 30}},
        {"eliding", [](Label& l) { l.setElides(true); }, {300, 30}},
        {"elidingThreeLines", [](Label& l) { l.setElides(true); }, {300, 60}},
        {"wordWrap", [](Label& l) { l.setWordWrap(true); }, {300, 400}},
        {"wrapsAnywhere", [](Label& l) { l.setWrapsAnywhere(true); }, {300, 400}},
        {"mostLines", [](Label& l) { l.setMostLines(3); }, {300, 80}},
    };
    // And what a peer may write to make layout costly or lines many: one letter under 10,000
    // combining marks, zero-width spaces, nested direction overrides, lines ended by a carriage
    // return alone or by the line separator, tabs, emoji joined by zero-width joiners, high
    // surrogates with no low one.
    const auto repeated = [](const QString& unit) {
        QString text;
        while (text.size() < 200000) text += unit;
        return text;
    };
    QString tower = QStringLiteral("a");
    for (int i = 0; i < 10000; ++i) tower += QChar(0x0300 + i % 0x70);
    const QString family =
        QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 7);
    struct Text {
        const char* name;
        QString text;
        // Lines a line break starts: a label that does not wrap is as tall as a label's lines.
        bool ofLines = false;
    };
    const Text texts[] = {
        {"no space", noSpace},
        {"lines", manyLines, true},
        {"line separators", lines.join(QChar::LineSeparator), true},
        {"carriage returns", lines.join(QLatin1Char('\r'))},
        {"combining marks", repeated(tower)},
        {"zero-width spaces", repeated(QStringLiteral("\u200B")) + QStringLiteral("X")},
        {"direction overrides", repeated(QStringLiteral("\u202E\u202Ba\u2067b"))},
        {"tabs", repeated(QStringLiteral("a\t"))},
        {"joined emoji", repeated(family)},
        {"lone surrogates", repeated(QStringLiteral("A") + QChar(0xD83D))},
    };
    for (const Text& hostile : texts) {
        const QString& text = hostile.text;
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + " " + hostile.name);
            QWidget holder;
            holder.resize(320, 480);
            auto* label = new Label(&holder);
            mode.set(*label);
            label->setText(text);
            label->setGeometry(QRect(QPoint(10, 10), mode.size));
            holder.show();
            QCoreApplication::processEvents();
            EXPECT_EQ(label->text(), text);
            EXPECT_TRUE(label->isTruncated());
            const PaintedText painted = paintedText(label);
            EXPECT_GT(painted.characters, 0);
            EXPECT_LE(painted.characters, kMostLaidOutCharacters + 1);
            if (label->elides()) {
                EXPECT_LE(painted.longestPiece, 2 * mode.size.width() + 17)
                    << "a line that elides draws what its room shows";
            }
            // A line for each character laid out at the most (a label one character wide), far
            // below the text's own.
            const int most = (kMostLaidOutCharacters + kMostLaidOutLines + 1) *
                             (QFontMetrics(label->font()).lineSpacing() + 2);
            EXPECT_LE(label->sizeHint().height(), most);
            EXPECT_LE(label->minimumSizeHint().height(), most);
            if (label->wordWrap()) {
                EXPECT_LE(label->heightForWidth(300), most);
            }
            if (hostile.ofLines && !label->wordWrap()) {
                EXPECT_LE(label->sizeHint().height(),
                          (kMostLaidOutLines + 1) * (QFontMetrics(label->font()).lineSpacing() + 2))
                    << "no more lines than a label lays out";
            }
            if (label->mostLines() > 0) {
                EXPECT_LE(label->heightForWidth(300),
                          4 * (QFontMetrics(label->font()).lineSpacing() + 2));
            }
        }
    }
}

// An alert and a hint that tell a text of 200,000 characters (a server's error, a peer's words)
// draw what a window shows of it, and the alert's button stays in reach.
TEST(Labels, AnAlertAndAHintOfAnyLengthDrawWhatAWindowShows) {
    const QString text = QString(200000, QChar(u'店'));
    PhoneWindow window;
    Screen* screen = rootScreen(window);
    auto* alert = new AlertController(text, text);
    alert->addAction(QStringLiteral("好"), AlertController::ActionStyle::Default);
    ASSERT_TRUE(alert->show(screen));
    QCoreApplication::processEvents();
    EXPECT_LE(paintedText(&window).characters, 2 * (kMostLaidOutCharacters + 1) + 100);
    EXPECT_EQ(controlsOutside(&window), QStringList());
    alert->button(0)->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(showHint(screen, text));
    QCoreApplication::processEvents();
    EXPECT_GT(paintedText(&window).characters, 0);
    EXPECT_LE(paintedText(&window).characters, kMostLaidOutCharacters + 100);
}

// A text from outside composed with the app's own is shut in an isolate of its own, balanced
// whatever marks it carries; a name as shown loses the blanks at its ends.
TEST(ShownTexts, AnIsolateHoldsEveryMarkAndANameLosesTheBlanksAtItsEnds) {
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    const struct {
        const char* name;
        QString text;
        QString isolated;
    } cases[] = {
        {"plain", QStringLiteral("李四"), fsi + QStringLiteral("李四") + pdi},
        {"override", QStringLiteral("\u202E李四"), fsi + QStringLiteral("\u202E李四") + pdi},
        {"open isolate", QStringLiteral("\u2067ab"), fsi + QStringLiteral("\u2067ab") + pdi + pdi},
        {"stray pop", QStringLiteral("a\u2069b"), fsi + QStringLiteral("ab") + pdi},
        {"paragraph break", QStringLiteral("\u2067a\u2029b"),
         fsi + QStringLiteral("\u2067a") + pdi + pdi + QStringLiteral("\u2029") + fsi +
             QStringLiteral("b") + pdi},
        {"empty", QString(), fsi + pdi},
    };
    for (const auto& c : cases) EXPECT_EQ(isolatedText(c.text), c.isolated) << c.name;
    EXPECT_EQ(shownName(QStringLiteral(" \u200B\u3164李  四\u00A0\u2800\u200E\t ")),
              QStringLiteral("李 四"));
    EXPECT_EQ(shownName(QString(5000, QLatin1Char(' '))), QString());
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469");
    EXPECT_EQ(shownName(family), family) << "a joiner inside stays";
}

// The parts of a text that are laid out end before a whole character: never inside a surrogate
// pair or between a letter and its mark; lines are counted by their breaks. A text read a page
// at a time is cut into pages within their bounds, ending after a line break where one is near,
// that together are the whole text.
TEST(TextParts, EndBeforeAWholeCharacterAndPagesCoverTheText) {
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    const TextPart beforeEmoji =
        leadingPart(QStringLiteral("ab") + emoji + QStringLiteral("cd"), 3, 10);
    EXPECT_EQ(beforeEmoji.text, QStringLiteral("ab"));
    EXPECT_TRUE(beforeEmoji.cut);
    EXPECT_EQ(leadingPart(QStringLiteral("ae\u0301f"), 2, 10).text, QStringLiteral("a"));
    const TextPart twoLines = leadingPart(QStringLiteral("一\n二\n三"), 100, 2);
    EXPECT_EQ(twoLines.text, QStringLiteral("一\n二"));
    EXPECT_TRUE(twoLines.cut);
    EXPECT_FALSE(leadingPart(QStringLiteral("一\n二"), 100, 2).cut);
    // A line separator starts a line where it is drawn, as a line feed does: it counts as one.
    EXPECT_EQ(leadingPart(QStringLiteral("一\u2028二\u2028三"), 100, 2).text,
              QStringLiteral("一\u2028二"));
    EXPECT_TRUE(isLongerThanLaidOut(QString(kMostLaidOutLines, QChar::LineSeparator)));
    const QString laid = laidOutText(QString(5000, QLatin1Char('a')));
    EXPECT_EQ(laid.size(), kMostLaidOutCharacters + 1);
    EXPECT_TRUE(laid.endsWith(QStringLiteral("…")));
    EXPECT_EQ(laidOutText(QStringLiteral("到店了")), QStringLiteral("到店了"));
    // Emoji joined by zero-width joiners without end are one character of any length: only its
    // start is laid out; a family with skin tones, the longest a real emoji is, stays whole.
    const QString family = QString::fromUcs4(
        U"\U0001F468\U0001F3FD\u200D\U0001F469\U0001F3FD\u200D\U0001F467\U0001F3FD\u200D\U0001F466"
        U"\U0001F3FD");
    EXPECT_EQ(laidOutText(family), family);
    EXPECT_FALSE(isLongerThanLaidOut(family));
    QString joined;
    while (joined.size() < 4000) joined += emoji + QChar(0x200D);
    joined += emoji;
    EXPECT_TRUE(isLongerThanLaidOut(joined));
    const TextPart joinedPart = leadingPart(joined, kMostLaidOutCharacters, kMostLaidOutLines);
    EXPECT_TRUE(joinedPart.cut);
    EXPECT_LE(joinedPart.text.size(), kMostLaidOutCharacterUnits);
    EXPECT_FALSE(joinedPart.text.back().isHighSurrogate());
    EXPECT_TRUE(laidOutText(joined).endsWith(QStringLiteral("…")));

    QString noSpace;
    while (noSpace.size() < 200000)
        noSpace += QStringLiteral("巡检") + emoji + QStringLiteral("AB");
    QStringList lines;
    for (int i = 0; i < 15000; ++i) lines << QStringLiteral("第%1行").arg(i);
    for (const QString& text :
         {noSpace, lines.join(QLatin1Char('\n')), lines.join(QChar::LineSeparator), QString()}) {
        const std::vector<int> starts = textPageStarts(text, 2000, 100);
        if (text.isEmpty()) {
            EXPECT_EQ(starts, std::vector<int>{0}) << "an empty text has one page";
            continue;
        }
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), 0);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const int end = i + 1 < starts.size() ? starts[i + 1] : int(text.size());
            ASSERT_GT(end, starts[i]) << "page " << i << " holds something";
            const QString page = text.mid(starts[i], end - starts[i]);
            EXPECT_LE(page.size(), 2001);
            EXPECT_LE(page.count(QLatin1Char('\n')) + page.count(QChar::LineSeparator), 100);
            EXPECT_FALSE(page.front().isLowSurrogate()) << "page " << i;
            if (i + 1 < starts.size() && text != noSpace) {
                EXPECT_TRUE(isLineBreak(page.back())) << "page " << i;
            }
        }
    }
}

// Markup is the app's own, on a label it names: only those names pass; a label left to guess
// its format and a text view that takes rich text are said, whatever they show now.
TEST(Labels, TheAppsOwnMarkupIsTheOnlyMarkupAndIsNamed) {
    QWidget holder;
    auto* notice = new Label(&holder);
    notice->setObjectName(QStringLiteral("notice"));
    setAppMarkup(notice, QStringLiteral("同意《<span style=\"color:#3579c1\">") +
                             QStringLiteral("<b>协议</b>").toHtmlEscaped() +
                             QStringLiteral("</span>》"));
    EXPECT_EQ(notice->textFormat(), Qt::RichText);
    EXPECT_EQ(markupTexts(&holder, {QStringLiteral("notice")}), QStringList());
    EXPECT_EQ(markupTexts(&holder).size(), 1);

    auto* guessing = new QLabel(QStringLiteral("门店"), &holder);
    auto* view = new QTextEdit(&holder);
    const QStringList said = markupTexts(&holder, {QStringLiteral("notice")});
    ASSERT_EQ(said.size(), 2);
    EXPECT_TRUE(said.at(0).contains(QStringLiteral("automatic format")));
    EXPECT_TRUE(said.at(1).contains(QStringLiteral("takes rich text")));
    guessing->setTextFormat(Qt::PlainText);
    view->setAcceptRichText(false);
    EXPECT_EQ(markupTexts(&holder, {QStringLiteral("notice")}), QStringList());
    EXPECT_EQ(Label().textFormat(), Qt::PlainText);
    EXPECT_EQ(literalButtonText(QStringLiteral("M&M 门店")), QStringLiteral("M&&M 门店"));
}

}  // namespace
}  // namespace platform
