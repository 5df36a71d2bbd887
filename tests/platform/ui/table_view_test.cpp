// Tables: sections and rows with their heights, headers and footers, only the rows on screen made
// (and reused), selection, editing with delete and many-selection, updates, and the side index.
#include "platform/table_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "platform/screen_picture.h"
#include "ui_test_support.h"

namespace platform {
namespace {

// Sections of texts; deleting a committed row goes through an update block, as screens do.
class Model : public TableDataSource, public TableDelegate {
public:
    QList<QStringList> sections;
    QStringList index;
    int made = 0;
    QList<IndexPath> selectedLog;
    QList<IndexPath> deselectedLog;
    QHash<int, int> tallRows;  // row of section 0 -> height
    bool lieAboutCounts = false;

    int numberOfSections(TableView*) override { return sections.size(); }
    int numberOfRows(TableView*, int s) override { return sections.at(s).size(); }
    TableViewCell* cellForRow(TableView* table, IndexPath p) override {
        TableViewCell* cell = table->dequeueCell("Row");
        if (!cell) {
            ++made;
            cell = new TableViewCell(TableViewCell::Style::Value1, "Row");
            cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
        }
        cell->textLabel()->setText(sections.at(p.section).at(p.row));
        cell->detailTextLabel()->setText(QString::number(p.row));
        return cell;
    }
    QString titleForHeader(TableView*, int s) override {
        return index.isEmpty() ? QString() : index.value(s);
    }
    QStringList sectionIndexTitles(TableView*) override { return index; }
    // Index position -> section, where the source's answer is not the position itself.
    QHash<int, int> sectionForIndex;
    int sectionForSectionIndexTitle(TableView*, const QString&, int i) override {
        return sectionForIndex.value(i, i);
    }
    void commitEditing(TableView* table, EditingStyle style, IndexPath p) override {
        if (style != EditingStyle::Delete) return;
        table->beginUpdates();
        if (!lieAboutCounts) sections[p.section].removeAt(p.row);
        table->deleteRows({p});
        table->endUpdates();
    }
    int heightForRow(TableView*, IndexPath p) override {
        return p.section == 0 ? tallRows.value(p.row, -1) : -1;
    }
    void didSelectRow(TableView*, IndexPath p) override { selectedLog.append(p); }
    void didDeselectRow(TableView*, IndexPath p) override { deselectedLog.append(p); }
};

QStringList names(const QString& prefix, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(prefix + QString::number(i));
    return out;
}

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.resize(320, 480);
        table.show();
    }
    void attach() {
        table.setDataSource(&model);
        table.setDelegate(&model);
    }
    QString textAt(IndexPath p) {
        TableViewCell* cell = table.cellForRow(p);
        return cell ? cell->textLabel()->text() : QString();
    }
    void tap(IndexPath p) {
        TableViewCell* cell = table.cellForRow(p);
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(40, cell->height() / 2));
    }

    Model model;
    TableView table;
};

TEST_F(TableViewTest, LaysOutSectionsAndMakesOnlyTheRowsOnScreen) {
    model.sections = {names("门店", 200), names("设备", 3)};
    model.index = QStringList{"A", "B"};
    model.tallRows = {{1, 80}};
    attach();
    EXPECT_EQ(table.numberOfSections(), 2);
    EXPECT_EQ(table.numberOfRows(0), 200);
    // A titled header of 22, then rows of 44 but the tall one.
    EXPECT_EQ(table.rectForRow({0, 0}), QRect(0, 22, table.viewport()->width(), 44));
    EXPECT_EQ(table.rectForRow({0, 1}).height(), 80);
    EXPECT_EQ(table.rectForRow({0, 2}).top(), 22 + 44 + 80);
    EXPECT_EQ(table.rectForHeader(1).top(), table.rectForRow({0, 199}).bottom() + 1);

    const int onScreen = table.visibleCells().size();
    EXPECT_LE(onScreen, 480 / 44 + 2);
    EXPECT_EQ(textAt({0, 0}), QStringLiteral("门店0"));

    table.scrollToRow({0, 150}, TableView::ScrollPosition::Middle);
    EXPECT_EQ(textAt({0, 150}), QStringLiteral("门店150"));
    EXPECT_EQ(table.cellForRow({0, 0}), nullptr);
    table.scrollToRow({1, 2}, TableView::ScrollPosition::Bottom);
    EXPECT_EQ(textAt({1, 2}), QStringLiteral("设备2"));
    // Scrolling hands rows back out of the pool rather than making new ones.
    EXPECT_LE(model.made, onScreen + 2);
    EXPECT_EQ(table.cellForRow({1, 2})->detailTextLabel()->text(), "2");
    EXPECT_NE(table.cellForRow({1, 2})->accessoryWidget(), nullptr);
}

TEST_F(TableViewTest, TapSelectsOneRowAndTellsTheDelegate) {
    model.sections = {names("r", 5)};
    attach();
    tap({0, 1});
    tap({0, 3});
    EXPECT_EQ(model.selectedLog, (QList<IndexPath>{{0, 1}, {0, 3}}));
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 3}));
    EXPECT_TRUE(table.cellForRow({0, 3})->isSelected());
    EXPECT_FALSE(table.cellForRow({0, 1})->isSelected());
    table.deselectRow({0, 3});
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());

    table.setAllowsSelection(false);
    tap({0, 2});
    EXPECT_EQ(model.selectedLog.size(), 2);
    table.selectRow({0, 4});  // code still selects
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 4}));
    table.reloadData();  // a reload clears the selection
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());
}

TEST_F(TableViewTest, EditingDeletesThroughTheDataSourceAndMovesTheRowsBelow) {
    model.sections = {names("r", 4)};
    attach();
    table.selectRow({0, 3});
    table.setEditing(true);
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());  // editing starts unselected
    table.selectRow({0, 3});
    TableViewCell* second = table.cellForRow({0, 1});
    ASSERT_NE(second->deleteButton(), nullptr);
    EXPECT_EQ(second->deleteButton()->text(), QStringLiteral("删除"));
    QTest::mouseClick(second->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(table.numberOfRows(0), 3);
    EXPECT_EQ(textAt({0, 1}), "r2");
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 2}));  // r3 moved up with its mark

    // Counts that disagree with the changes: reloaded from the data source, not trusted.
    model.lieAboutCounts = true;
    QTest::mouseClick(table.cellForRow({0, 0})->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(table.numberOfRows(0), 3);
    EXPECT_EQ(textAt({0, 0}), "r0");

    table.setEditing(false);
    EXPECT_EQ(table.cellForRow({0, 0})->deleteButton(), nullptr);
}

TEST_F(TableViewTest, ManySelectionWhileEditing) {
    model.sections = {names("r", 4)};
    attach();
    table.setAllowsMultipleSelectionDuringEditing(true);
    table.setEditing(true);
    ASSERT_NE(table.cellForRow({0, 0})->selectMark(), nullptr);
    tap({0, 0});
    tap({0, 2});
    tap({0, 3});
    tap({0, 3});  // a second tap takes the mark off
    EXPECT_EQ(table.indexPathsForSelectedRows(), (QList<IndexPath>{{0, 0}, {0, 2}}));
    EXPECT_EQ(model.deselectedLog, (QList<IndexPath>{{0, 3}}));
}

TEST_F(TableViewTest, ReloadRowsAndInsertRows) {
    model.sections = {names("r", 3)};
    attach();
    model.sections[0][1] = QStringLiteral("改过");
    table.reloadRows({{0, 1}});
    EXPECT_EQ(textAt({0, 1}), QStringLiteral("改过"));
    model.sections[0].insert(0, QStringLiteral("新"));
    table.insertRows({{0, 0}});
    EXPECT_EQ(table.numberOfRows(0), 4);
    EXPECT_EQ(textAt({0, 0}), QStringLiteral("新"));
    EXPECT_EQ(textAt({0, 2}), QStringLiteral("改过"));
}

TEST_F(TableViewTest, SideIndexScrollsToItsSectionAndHeadersShow) {
    for (const char* letter : {"A", "B", "C", "D"}) {
        model.index.append(letter);
        model.sections.append(names(letter, 8));
    }
    auto* head = new QLabel(QStringLiteral("搜索"));
    head->resize(320, 40);
    table.setTableHeaderView(head);
    attach();
    EXPECT_EQ(table.rectForHeader(0).top(), 40);
    SectionIndexBar* bar = table.sectionIndexBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->titles().size(), 4);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(2).center());
    EXPECT_EQ(table.contentOffset(), table.rectForRow({2, 0}).top());
    EXPECT_EQ(textAt({2, 0}), "C0");
    table.setContentOffset(0);
    EXPECT_TRUE(saveScreenPicture(&table, test::picturePath("table_sections")));
}

// A press moved along the letter strip, one step per title.
void dragAlong(QWidget* bar, QPoint from, QPoint to, int steps) {
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &move);
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
}

TEST_F(TableViewTest, DraggingOverTheLetterIndexScrollsToEachLetterPassed) {
    for (const char* letter : {"A", "B", "C", "D", "E"}) {
        model.index.append(letter);
        model.sections.append(names(letter, 6));
    }
    model.index.append("#");  // a title whose section the table does not have
    attach();
    SectionIndexBar* bar = table.sectionIndexBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry().right(), table.width() - 1);
    QList<QString> chosen;
    QObject::connect(bar, &SectionIndexBar::titleChosen, &table,
                     [&](int, const QString& title) { chosen.append(title); });

    // From A down to D, then on past the strip's end: each title once, in order, the last one
    // the strip has; the table ends at the last section reached.
    dragAlong(bar, bar->titleRect(0).center(), bar->titleRect(3).center(), 6);
    EXPECT_EQ(chosen, (QList<QString>{"A", "B", "C", "D"}));
    EXPECT_EQ(table.contentOffset(), table.rectForRow({3, 0}).top());
    EXPECT_FALSE(bar->isTracking());

    chosen.clear();
    table.setContentOffset(0);
    dragAlong(bar, bar->titleRect(1).center(), QPoint(8, bar->height() + 40), 60);
    EXPECT_EQ(chosen, (QList<QString>{"B", "C", "D", "E", "#"}));
    // "#" names a section the table lacks: the table stays where "E" took it.
    const int maxOffset = table.contentWidget()->height() - table.viewport()->height();
    EXPECT_EQ(table.contentOffset(), std::min(table.rectForRow({4, 0}).top(), maxOffset));

    // Above the strip's first title is the first title.
    chosen.clear();
    dragAlong(bar, QPoint(8, 0), QPoint(8, 1), 1);
    EXPECT_EQ(chosen, (QList<QString>{"A"}));
    EXPECT_EQ(table.contentOffset(), table.rectForRow({0, 0}).top());

    // A source's answer out of range scrolls nothing.
    model.sectionForIndex = {{2, 99}, {3, -1}};
    table.setContentOffset(40);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(2).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(3).center());
    EXPECT_EQ(table.contentOffset(), 40);
}

}  // namespace
}  // namespace platform
