// Tables over item models: sections and rows with their heights, headers and footers, only the
// rows on screen made (and reused, also for a hundred thousand rows), selection and taps as
// signals, editing with delete and many-selection, the model's changes followed, the side index,
// sections grouped by a key, search through a filter proxy, and paging by fetchMore.
#include "platform/table_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "platform/label.h"
#include "platform/refresh_control.h"
#include "platform/screen_checks.h"
#include "platform/screen_picture.h"
#include "platform/section_proxy_model.h"
#include "ui_test_support.h"

namespace platform {
namespace {

using Mode = QAbstractItemModelTester::FailureReportingMode;

QStringList names(const QString& prefix, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out.append(prefix + QString::number(i));
    return out;
}

// Sections of texts as a two-level model: each section row carries its title (and index title
// when given), its children the rows.
void fill(QStandardItemModel& model, const QList<QStringList>& sections,
          const QStringList& titles = {}) {
    model.clear();
    for (int s = 0; s < sections.size(); ++s) {
        auto* section = new QStandardItem;
        if (s < titles.size()) {
            section->setText(titles.at(s));
            section->setData(titles.at(s), TableRole::SectionIndexTitle);
        }
        for (const QString& text : sections.at(s)) section->appendRow(new QStandardItem(text));
        model.appendRow(section);
    }
}

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.resize(320, 480);
        table.setCellFactory([this](TableView& t, const QModelIndex& index) {
            TableViewCell* cell = t.dequeueCell("Row");
            if (!cell) {
                ++made;
                cell = new TableViewCell(TableViewCell::Style::Value1, "Row");
                cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
            }
            cell->textLabel()->setText(index.data().toString());
            cell->detailTextLabel()->setText(QString::number(index.row()));
            return cell;
        });
        QObject::connect(&table, &TableView::selected, &table,
                         [this](const QModelIndex& i) { selectedLog.append(path(i)); });
        QObject::connect(&table, &TableView::deselected, &table,
                         [this](const QModelIndex& i) { deselectedLog.append(path(i)); });
        table.show();
    }
    // The sections shown as the model's top-level rows.
    void attach(const QList<QStringList>& sections, const QStringList& titles = {}) {
        fill(model, sections, titles);
        table.setModel(&model, TableView::Sections::topLevelRows);
    }
    IndexPath path(const QModelIndex& index) {
        return table.indexPathFor(index).value_or(IndexPath{-1, -1});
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

    QStandardItemModel model;
    QAbstractItemModelTester tester{&model, Mode::Fatal};
    TableView table;
    int made = 0;
    QList<IndexPath> selectedLog;
    QList<IndexPath> deselectedLog;
};

TEST_F(TableViewTest, LaysOutSectionsAndMakesOnlyTheRowsOnScreen) {
    fill(model, {names("门店", 200), names("设备", 3)}, {"A", "B"});
    model.item(0)->child(1)->setData(80, TableRole::RowHeight);
    table.setModel(&model, TableView::Sections::topLevelRows);
    EXPECT_EQ(table.numberOfSections(), 2);
    EXPECT_EQ(table.numberOfRows(0), 200);
    // A titled header of 22, then rows of 44 but the tall one; the side index ("A", "B") takes
    // the rows' end, the headers span the table.
    EXPECT_EQ(table.rectForRow({0, 0}),
              QRect(0, 22, table.viewport()->width() - SectionIndexBar::kWidth, 44));
    EXPECT_EQ(table.rectForHeader(0).width(), table.viewport()->width());
    EXPECT_EQ(table.rectForRow({0, 1}).height(), 80);
    EXPECT_EQ(table.rectForRow({0, 2}).top(), 22 + 44 + 80);
    EXPECT_EQ(table.rectForHeader(1).top(), table.rectForRow({0, 199}).bottom() + 1);
    EXPECT_EQ(table.indexPathForRowAt(QPoint(10, 22 + 44 + 79)), (IndexPath{0, 1}));

    const int onScreen = table.visibleCells().size();
    EXPECT_LE(onScreen, 480 / 44 + 2);
    EXPECT_EQ(textAt({0, 0}), QStringLiteral("门店0"));

    table.scrollToRow({0, 150}, TableView::ScrollPosition::Middle);
    EXPECT_EQ(textAt({0, 150}), QStringLiteral("门店150"));
    EXPECT_EQ(table.cellForRow({0, 0}), nullptr);
    table.scrollToRow({1, 2}, TableView::ScrollPosition::Bottom);
    EXPECT_EQ(textAt({1, 2}), QStringLiteral("设备2"));
    // Scrolling hands rows back out of the pool rather than making new ones.
    EXPECT_LE(made, onScreen + 2);
    EXPECT_EQ(table.cellForRow({1, 2})->detailTextLabel()->text(), "2");
    EXPECT_NE(table.cellForRow({1, 2})->accessoryWidget(), nullptr);
    EXPECT_EQ(table.indexAt({1, 2}).data().toString(), QStringLiteral("设备2"));
}

TEST_F(TableViewTest, TapSelectsOneRowAndSignalsItsIndex) {
    attach({names("r", 5)});
    QModelIndexList tapped;
    QObject::connect(&table, &TableView::rowTapped, &table,
                     [&](const QModelIndex& index) { tapped.append(index); });
    tap({0, 1});
    tap({0, 3});
    EXPECT_EQ(selectedLog, (QList<IndexPath>{{0, 1}, {0, 3}}));
    ASSERT_EQ(tapped.size(), 2);
    EXPECT_EQ(tapped[1].data().toString(), "r3");
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 3}));
    EXPECT_EQ(table.selectedIndexes().value(0).data().toString(), "r3");
    EXPECT_TRUE(table.cellForRow({0, 3})->isSelected());
    EXPECT_FALSE(table.cellForRow({0, 1})->isSelected());
    table.deselectRow({0, 3});
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());

    table.setAllowsSelection(false);
    tap({0, 2});
    EXPECT_EQ(selectedLog.size(), 2);
    EXPECT_EQ(tapped.size(), 3);  // a tap is told even where it selects nothing
    table.selectRow({0, 4});      // code still selects
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 4}));
    table.reloadData();  // a reload clears the selection
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());
}

TEST_F(TableViewTest, EditingAsksForDeletesAndTheRowsBelowMoveWhenTheModelRemoves) {
    attach({names("r", 4)});
    QModelIndexList asked;
    QObject::connect(&table, &TableView::deleteRequested, &table, [&](const QModelIndex& index) {
        asked.append(index);
        model.item(0)->removeRow(index.row());
    });
    table.selectRow({0, 3});
    table.setEditing(true);
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());  // editing starts unselected
    table.selectRow({0, 3});
    TableViewCell* second = table.cellForRow({0, 1});
    ASSERT_NE(second->deleteButton(), nullptr);
    EXPECT_EQ(second->deleteButton()->text(), QStringLiteral("删除"));
    QTest::mouseClick(second->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(table.numberOfRows(0), 3);
    EXPECT_EQ(textAt({0, 1}), "r2");
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 2}));  // r3 moved up with its mark

    // A row the model keeps out of editing shows no button; another title is the model's.
    model.item(0)->child(0)->setData(false, TableRole::CanEdit);
    model.item(0)->child(1)->setData(QStringLiteral("移除"), TableRole::DeleteTitle);
    EXPECT_EQ(table.cellForRow({0, 0})->deleteButton(), nullptr);
    ASSERT_NE(table.cellForRow({0, 1})->deleteButton(), nullptr);
    EXPECT_EQ(table.cellForRow({0, 1})->deleteButton()->text(), QStringLiteral("移除"));

    // The model changing on its own (here emptied and filled anew) is shown as it is now.
    fill(model, {names("n", 2)});
    EXPECT_EQ(table.numberOfRows(0), 2);
    EXPECT_EQ(textAt({0, 0}), "n0");
    EXPECT_FALSE(table.indexPathForSelectedRow().has_value());

    table.setEditing(false);
    EXPECT_EQ(table.cellForRow({0, 0})->deleteButton(), nullptr);
}

TEST_F(TableViewTest, ManySelectionWhileEditing) {
    attach({names("r", 4)});
    table.setAllowsMultipleSelectionDuringEditing(true);
    table.setEditing(true);
    ASSERT_NE(table.cellForRow({0, 0})->selectMark(), nullptr);
    tap({0, 0});
    tap({0, 2});
    tap({0, 3});
    tap({0, 3});  // a second tap takes the mark off
    EXPECT_EQ(table.indexPathsForSelectedRows(), (QList<IndexPath>{{0, 0}, {0, 2}}));
    EXPECT_EQ(deselectedLog, (QList<IndexPath>{{0, 3}}));
}

TEST_F(TableViewTest, ChangedAndInsertedRowsOfTheModelShow) {
    attach({names("r", 3)});
    model.item(0)->child(1)->setText(QStringLiteral("改过"));
    EXPECT_EQ(textAt({0, 1}), QStringLiteral("改过"));
    table.selectRow({0, 2});
    model.item(0)->insertRow(0, new QStandardItem(QStringLiteral("新")));
    EXPECT_EQ(table.numberOfRows(0), 4);
    EXPECT_EQ(textAt({0, 0}), QStringLiteral("新"));
    EXPECT_EQ(textAt({0, 2}), QStringLiteral("改过"));
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 3}));  // "r2" kept its mark
}

TEST_F(TableViewTest, SideIndexScrollsToItsSectionAndHeadersShow) {
    QList<QStringList> sections;
    QStringList letters;
    for (const char* letter : {"A", "B", "C", "D"}) {
        letters.append(letter);
        sections.append(names(letter, 8));
    }
    auto* head = new QLabel(QStringLiteral("搜索"));
    head->resize(320, 40);
    table.setTableHeaderView(head);
    attach(sections, letters);
    EXPECT_EQ(table.rectForHeader(0).top(), 40);
    SectionIndexBar* bar = table.sectionIndexBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->titles(), letters);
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
    QList<QStringList> sections;
    QStringList letters;
    for (const char* letter : {"A", "B", "C", "D", "E"}) {
        letters.append(letter);
        sections.append(names(letter, 6));
    }
    attach(sections, letters);
    // The screen's own titles: "#" has no section in the table.
    table.setSectionIndexTitles(letters + QStringList{"#"});
    SectionIndexBar* bar = table.sectionIndexBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry().right(), table.width() - 1);
    QList<QString> chosen;
    QObject::connect(&table, &TableView::sectionIndexTitleChosen, &table,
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

    // A screen's answer out of range scrolls nothing.
    table.setSectionIndexTitles(letters, [](const QString&, int position) {
        return position == 2 ? 99 : position == 3 ? -1 : position;
    });
    bar = table.sectionIndexBar();
    table.setContentOffset(40);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(2).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(3).center());
    EXPECT_EQ(table.contentOffset(), 40);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->titleRect(1).center());
    EXPECT_EQ(table.contentOffset(), table.rectForRow({1, 0}).top());
}

// People with the initial of their name as the key of their section.
constexpr int kInitialRole = Qt::UserRole + 1;

QStandardItem* person(const QString& name, const QString& initial) {
    auto* item = new QStandardItem(name);
    item->setData(initial, kInitialRole);
    return item;
}

// A row's text too long for it ends with an ellipsis inside the row, as the phone's cells do: a
// value-1 row keeps its title whole and shortens its value (a group's long id), and nothing of
// either runs past the row's edge. A plain label with the same text is cut, and said to be.
TEST(TableRowTexts, ALongValueEndsWithAnEllipsisInsideItsRow) {
    const QString id = QStringLiteral("kx_zhangsan.4c891e7744154f9f885a0c7d2e6b13aa");
    QStringListModel rows({QStringLiteral("群组ID")});
    TableView table;
    table.resize(320, 200);
    table.setCellFactory([&](TableView& t, const QModelIndex& index) {
        TableViewCell* cell = t.dequeueCell("v");
        if (!cell) cell = new TableViewCell(TableViewCell::Style::Value1, "v");
        cell->textLabel()->setText(index.data().toString());
        cell->detailTextLabel()->setText(id);
        return cell;
    });
    table.setModel(&rows);
    table.show();
    QCoreApplication::processEvents();
    TableViewCell* cell = table.cellForRow({0, 0});
    ASSERT_TRUE(cell);
    auto* value = qobject_cast<Label*>(cell->detailTextLabel());
    auto* title = qobject_cast<Label*>(cell->textLabel());
    ASSERT_TRUE(value && title);
    EXPECT_TRUE(value->isTruncated());
    EXPECT_EQ(value->text(), id);  // the text itself stays whole
    EXPECT_FALSE(title->isTruncated());
    const QRect inTable(value->mapTo(&table, QPoint(0, 0)), value->size());
    EXPECT_LE(inTable.right(), table.width() - 1) << "the value stays inside its row";
    EXPECT_EQ(clippedTexts(&table), QStringList());
    EXPECT_TRUE(saveScreenPicture(&table, test::picturePath("table_row_long_value")));

    // Short again: whole, no ellipsis.
    value->setText(QStringLiteral("g-1"));
    EXPECT_FALSE(value->isTruncated());

    QWidget holder;
    holder.resize(120, 20);
    auto* inside = new QLabel(id, &holder);
    inside->resize(120, 20);
    holder.show();
    ASSERT_EQ(clippedTexts(&holder).size(), 1);
    EXPECT_TRUE(clippedTexts(&holder).first().contains(id));
    Label* ending = elidingLabel(&holder);
    ending->setText(id);
    ending->resize(120, 20);
    inside->hide();
    EXPECT_EQ(clippedTexts(&holder), QStringList());
}

TEST(SectionProxyModel, GroupsByTheKeyAndFollowsTheSourcesChanges) {
    QStandardItemModel people;
    for (const auto& [name, initial] : std::initializer_list<std::pair<const char*, const char*>>{
             {"王芳", "W"}, {"李四", "L"}, {"张伟", "Z"}, {"刘洋", "L"}, {"123", "#"}})
        people.appendRow(person(QString::fromUtf8(name), initial));
    SectionProxyModel sections(kInitialRole);
    QAbstractItemModelTester sourceTester(&people, Mode::Fatal);
    QAbstractItemModelTester tester(&sections, Mode::Fatal);
    QStringList order;
    for (char c = 'A'; c <= 'Z'; ++c) order.append(QString(QChar(c)));
    sections.setSectionOrder(order + QStringList{"#"});
    sections.setSourceModel(&people);

    auto shape = [&] {
        QStringList out;
        for (int s = 0; s < sections.rowCount(); ++s) {
            const QModelIndex section = sections.index(s, 0);
            QStringList rows;
            for (int r = 0; r < sections.rowCount(section); ++r)
                rows.append(sections.index(r, 0, section).data().toString());
            out.append(section.data().toString() + ":" + rows.join(","));
        }
        return out.join(" ");
    };
    EXPECT_EQ(shape(), QStringLiteral("L:李四,刘洋 W:王芳 Z:张伟 #:123"));
    EXPECT_EQ(sections.index(0, 0).data(TableRole::SectionIndexTitle).toString(), "L");
    const QModelIndex liu = sections.index(1, 0, sections.index(0, 0));
    EXPECT_EQ(sections.mapToSource(liu), people.index(3, 0));
    EXPECT_EQ(sections.mapFromSource(people.index(3, 0)), liu);

    const QPersistentModelIndex kept(liu);
    people.insertRow(0, person(QStringLiteral("安琪"), "A"));  // a new section, first
    people.appendRow(person(QStringLiteral("林峰"), "L"));     // into a section, last
    EXPECT_EQ(shape(), QStringLiteral("A:安琪 L:李四,刘洋,林峰 W:王芳 Z:张伟 #:123"));
    EXPECT_EQ(kept.data().toString(), QStringLiteral("刘洋"));

    people.removeRow(0);  // its section goes with its last row
    people.removeRow(0);  // 王芳
    EXPECT_EQ(shape(), QStringLiteral("L:李四,刘洋,林峰 Z:张伟 #:123"));
    EXPECT_EQ(kept.data().toString(), QStringLiteral("刘洋"));

    // A row whose key changes moves to its new section; one whose text changes stays.
    people.item(2)->setData("Z", kInitialRole);  // 刘洋
    people.item(0)->setText(QStringLiteral("李四四"));
    EXPECT_EQ(shape(), QStringLiteral("L:李四四,林峰 Z:张伟,刘洋 #:123"));
    EXPECT_FALSE(kept.isValid());  // the row left: its old place is gone

    // A source sorted again keeps the sections; the persistent indexes follow their rows.
    // Without an order the keys come in text order ("#", "L", "Z").
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&people);
    SectionProxyModel sortedSections(kInitialRole);
    QAbstractItemModelTester sortedTester(&sortedSections, Mode::Fatal);
    sortedSections.setSourceModel(&sorted);
    ASSERT_EQ(sortedSections.sectionKey(2), "Z");
    const QPersistentModelIndex zhang(sortedSections.index(0, 0, sortedSections.index(2, 0)));
    ASSERT_EQ(zhang.data().toString(), QStringLiteral("张伟"));
    sorted.sort(0, Qt::AscendingOrder);  // 刘洋 before 张伟
    EXPECT_EQ(zhang.data().toString(), QStringLiteral("张伟"));
    EXPECT_EQ(zhang.row(), 1);
    EXPECT_EQ(sortedSections.index(0, 0, sortedSections.index(2, 0)).data().toString(),
              QStringLiteral("刘洋"));

    people.clear();
    EXPECT_EQ(sections.rowCount(), 0);
}

// Search is a filter proxy in front of the sections: the table, its sections and its index show
// what matches, and the selection stays on its row while it matches.
TEST(TableSearch, AFilterProxyNarrowsTheRowsTheSectionsAndTheIndex) {
    QStandardItemModel stores;
    for (const auto& [name, initial] :
         std::initializer_list<std::pair<const char*, const char*>>{{"北京朝阳门店", "B"},
                                                                    {"北京海淀门店", "B"},
                                                                    {"上海徐汇门店", "S"},
                                                                    {"深圳南山门店", "S"},
                                                                    {"广州天河门店", "G"}})
        stores.appendRow(person(QString::fromUtf8(name), initial));
    QSortFilterProxyModel search;
    search.setSourceModel(&stores);
    search.setFilterCaseSensitivity(Qt::CaseInsensitive);
    SectionProxyModel sections(kInitialRole);
    sections.setSourceModel(&search);
    QAbstractItemModelTester searchTester(&search, Mode::Fatal);
    QAbstractItemModelTester tester(&sections, Mode::Fatal);

    TableView table;
    table.resize(320, 480);
    table.setCellFactory([](TableView& t, const QModelIndex& index) {
        TableViewCell* cell = t.dequeueCell("Store");
        if (!cell) cell = new TableViewCell(TableViewCell::Style::Default, "Store");
        cell->textLabel()->setText(index.data().toString());
        return cell;
    });
    table.setModel(&sections, TableView::Sections::topLevelRows);
    table.show();
    ASSERT_NE(table.sectionIndexBar(), nullptr);
    EXPECT_EQ(table.sectionIndexBar()->titles(), (QStringList{"B", "G", "S"}));
    table.selectRow({2, 1});  // 深圳南山门店
    ASSERT_EQ(table.selectedIndexes().value(0).data().toString(), QStringLiteral("深圳南山门店"));

    search.setFilterFixedString(QStringLiteral("南"));
    EXPECT_EQ(table.numberOfSections(), 1);
    EXPECT_EQ(table.sectionIndexBar()->titles(), (QStringList{"S"}));
    EXPECT_EQ(table.cellForRow({0, 0})->textLabel()->text(), QStringLiteral("深圳南山门店"));
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{0, 0}));

    search.setFilterFixedString(QStringLiteral("门店"));
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.numberOfRows(0), 2);
    EXPECT_EQ(table.indexPathForSelectedRow(), (IndexPath{2, 1}));

    search.setFilterFixedString(QStringLiteral("杭州"));
    EXPECT_EQ(table.numberOfSections(), 0);
    EXPECT_EQ(table.sectionIndexBar(), nullptr);
    EXPECT_TRUE(table.visibleCells().isEmpty());
}

// A list that pages: each fetchMore brings the next page of `pageSize` rows, at once or later
// (as a reply would), until `pages` have come; one page at a time.
class PagedModel : public QAbstractListModel {
public:
    int pageSize = 20;
    int pages = 3;
    bool later = false;
    int fetches = 0;
    int rows = 0;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !checkIndex(index)) return {};
        return QStringLiteral("报告 %1").arg(index.row());
    }
    bool pending() const { return pending_; }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !parent.isValid() && !pending_ && rows < pages * pageSize;
    }
    void fetchMore(const QModelIndex& parent) override {
        if (!canFetchMore(parent)) return;
        ++fetches;
        pending_ = true;
        // While its rows are being told, no further page is asked (a view asking inside that
        // signal would nest one insertion in another).
        auto arrive = [this] {
            beginInsertRows({}, rows, rows + pageSize - 1);
            rows += pageSize;
            endInsertRows();
            pending_ = false;
        };
        if (later)
            QTimer::singleShot(0, this, arrive);
        else
            arrive();
    }

private:
    bool pending_ = false;
};

TEST(TablePaging, TheLoadMoreFooterFetchesMoreOfTheModelUntilItHasNoMore) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "pages arrive later" : "pages arrive at once");
        PagedModel paged;
        paged.later = later;
        // The tester asks for pages itself, as any view of the model may; two more are left.
        QAbstractItemModelTester tester(&paged, Mode::Fatal);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !paged.pending() && paged.rows > 0; }, 5000));
        const int first = paged.rows;
        const int fetched = paged.fetches;
        paged.pages = first / paged.pageSize + 2;

        TableView table;
        table.resize(320, 400);
        table.setUniformRowHeights(true);
        table.setCellFactory([](TableView& t, const QModelIndex& index) {
            TableViewCell* cell = t.dequeueCell("r");
            if (!cell) cell = new TableViewCell(TableViewCell::Style::Default, "r");
            cell->textLabel()->setText(index.data().toString());
            return cell;
        });
        table.setModel(&paged);
        table.show();
        RefreshControl* footer = addLoadMoreFooter(&table);

        table.setContentOffset(table.contentHeight());  // onto the end
        ASSERT_TRUE(QTest::qWaitFor([&] { return paged.rows == first + 20; }, 5000));
        EXPECT_FALSE(footer->isRefreshing()) << "rows arriving end the page";
        EXPECT_EQ(table.numberOfRows(0), first + 20);
        EXPECT_EQ(paged.fetches, fetched + 1);

        table.setContentOffset(table.contentHeight());
        ASSERT_TRUE(QTest::qWaitFor([&] { return paged.rows == first + 40; }, 5000));
        EXPECT_FALSE(footer->isRefreshing());
        const int last = first + 39;
        table.scrollToRow({0, last}, TableView::ScrollPosition::Bottom);
        EXPECT_EQ(table.cellForRow({0, last})->textLabel()->text(),
                  QStringLiteral("报告 %1").arg(last));

        // Nothing more to fetch: the footer shows and ends at once, asking nothing.
        table.setContentOffset(table.contentHeight());
        footer->beginRefreshing();
        EXPECT_FALSE(footer->isRefreshing());
        EXPECT_EQ(paged.fetches, fetched + 2);
    }
}

// A list of a hundred thousand rows, each row's text made on demand.
class LargeModel : public QAbstractListModel {
public:
    int rows = 100000;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !checkIndex(index)) return {};
        return QStringLiteral("设备 %1").arg(index.row());
    }
};

TEST(TableReuse, AHundredThousandRowsMakeOnlyTheRowsOnScreen) {
    LargeModel large;
    QAbstractItemModelTester tester(&large, Mode::Fatal);
    int made = 0;
    TableView table;
    table.resize(320, 480);
    table.setUniformRowHeights(true);
    table.setCellFactory([&](TableView& t, const QModelIndex& index) {
        TableViewCell* cell = t.dequeueCell("Device");
        if (!cell) {
            ++made;
            cell = new TableViewCell(TableViewCell::Style::Default, "Device");
        }
        cell->textLabel()->setText(index.data().toString());
        return cell;
    });
    table.setModel(&large);
    table.show();
    EXPECT_EQ(table.numberOfRows(0), 100000);
    EXPECT_EQ(table.contentHeight(), 100000 * 44);
    const int onScreen = table.visibleCells().size();
    EXPECT_LE(onScreen, 480 / 44 + 2);

    for (int row : {50000, 99999, 0, 73210, 12}) {
        table.scrollToRow({0, row}, TableView::ScrollPosition::Middle);
        ASSERT_NE(table.cellForRow({0, row}), nullptr) << row;
        EXPECT_EQ(table.cellForRow({0, row})->textLabel()->text(),
                  QStringLiteral("设备 %1").arg(row));
    }
    for (int y = 0; y < 200 * 44; y += 17) table.setContentOffset(y);  // a slow scroll
    EXPECT_LE(made, onScreen + 2);
    EXPECT_LE(table.cellWidgetCount(), onScreen + 2);
    EXPECT_LE(table.contentWidget()->findChildren<TableViewCell*>().size(), onScreen + 2);
    EXPECT_EQ(table.indexPathForRowAt(QPoint(10, 44 * 65432 + 3)), (IndexPath{0, 65432}));
}

}  // namespace
}  // namespace platform
