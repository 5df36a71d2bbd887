// The check that a screen's controls are in the user's reach: a button, a field, a switch or a
// slider that shows but runs past an edge of what encloses it is named, with where it lies;
// what a scrolling view scrolls away is in reach along the directions it scrolls, and only
// there; hidden controls and the parts of a control (a combo box's field) are not counted.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStringListModel>
#include <QTextEdit>
#include <QToolButton>

#include "platform/screen_checks.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"
#include "ui_test_support.h"

namespace platform {
namespace {

// A phone-wide holder with a row 640 wide inside, as a view laid out before it had its size.
struct WideRow {
    QWidget holder;
    QWidget* row = new QWidget(&holder);
    WideRow() {
        holder.resize(320, 46);
        row->setGeometry(0, 0, 640, 46);
    }
};

struct ControlCase {
    const char* name;
    QWidget* (*make)(QWidget* parent);
};

const ControlCase kControls[] = {
    {"pictureButton", [](QWidget* p) -> QWidget* { return new QToolButton(p); }},
    {"textButton",
     [](QWidget* p) -> QWidget* { return new QPushButton(QStringLiteral("发送"), p); }},
    {"field", [](QWidget* p) -> QWidget* { return new QLineEdit(p); }},
    {"textArea", [](QWidget* p) -> QWidget* { return new QTextEdit(p); }},
    {"switchBox", [](QWidget* p) -> QWidget* { return new QCheckBox(p); }},
    {"slider", [](QWidget* p) -> QWidget* { return new QSlider(Qt::Horizontal, p); }},
    {"comboBox", [](QWidget* p) -> QWidget* { return new QComboBox(p); }},
};

class ControlsInReach : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlsInReach, AControlPastTheEdgeIsNamedAndOneInsideIsNot) {
    WideRow wide;
    QWidget* inside = GetParam().make(wide.row);
    inside->setGeometry(8, 5, 36, 36);
    QWidget* past = GetParam().make(wide.row);
    past->setObjectName(QStringLiteral("past"));
    past->setGeometry(552, 5, 36, 36);
    QWidget* across = GetParam().make(wide.row);
    across->setObjectName(QStringLiteral("across"));
    across->setGeometry(52, 5, 492, 36);
    wide.holder.show();
    const QStringList outside = controlsOutside(&wide.holder);
    ASSERT_EQ(outside.size(), 2) << outside.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        outside.filter(QStringLiteral("\"past\"")).first().contains(QStringLiteral("552,5 36x36")));
    EXPECT_EQ(outside.filter(QStringLiteral("\"across\"")).size(), 1)
        << "a control partly out of reach counts";

    // Placed again inside the holder, they are in reach; hidden, they are not counted.
    past->move(276, 5);
    across->resize(200, 36);
    EXPECT_EQ(controlsOutside(&wide.holder), QStringList());
    past->move(552, 5);
    past->hide();
    EXPECT_EQ(controlsOutside(&wide.holder), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ControlsInReach, ::testing::ValuesIn(kControls),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ControlsInReachOfScrollingViews, WhatAViewScrollsToIsInReachOnlyAlongItsDirection) {
    QWidget holder;
    holder.resize(320, 200);
    auto* area = new QScrollArea(&holder);
    area->setGeometry(0, 0, 320, 200);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->resize(320, 600);
    auto* below = new QPushButton(QStringLiteral("下方"), content);
    below->setGeometry(10, 500, 80, 30);
    area->setWidget(content);
    holder.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(controlsOutside(&holder), QStringList()) << "scrolled to, it shows";

    // Past the side of a view that scrolls only up and down: never in reach.
    auto* beside = new QPushButton(QStringLiteral("右侧"), content);
    beside->setObjectName(QStringLiteral("beside"));
    beside->setGeometry(300, 20, 80, 30);
    beside->show();
    QStringList outside = controlsOutside(&holder);
    ASSERT_EQ(outside.size(), 1);
    EXPECT_TRUE(outside.first().contains(QStringLiteral("\"beside\"")));

    // A page of a view that scrolls sideways is in reach.
    content->resize(640, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(controlsOutside(&holder), QStringList());

    // The scrolling view itself placed past the window's edge takes its content with it.
    content->resize(320, 600);
    beside->hide();
    area->setGeometry(100, 0, 320, 200);
    QCoreApplication::processEvents();
    outside = controlsOutside(&holder);
    ASSERT_EQ(outside.size(), 1);
    EXPECT_TRUE(outside.first().contains(QStringLiteral("下方")));
}

TEST(ControlsInReachOfScrollingViews, ATableRowBelowTheFoldIsInReach) {
    QStringListModel rows;
    QStringList texts;
    for (int i = 0; i < 30; ++i) texts << QStringLiteral("第%1行").arg(i);
    rows.setStringList(texts);
    TableView table;
    table.resize(320, 200);
    table.setCellFactory([](TableView& t, const QModelIndex& index) {
        TableViewCell* cell = t.dequeueCell("b");
        if (!cell) cell = new TableViewCell(TableViewCell::Style::Default, "b");
        auto* button = cell->findChild<QPushButton*>();
        if (!button) button = new QPushButton(cell->contentView());
        button->setText(index.data().toString());
        button->setGeometry(200, 4, 100, 36);
        return cell;
    });
    table.setModel(&rows);
    table.show();
    QCoreApplication::processEvents();
    // The last row shown stands partly below the table's foot.
    EXPECT_EQ(controlsOutside(&table), QStringList());
}

TEST(ControlsInReachOfParts, APartOfAControlGoesWithIt) {
    QWidget holder;
    holder.resize(200, 40);
    auto* combo = new QComboBox(&holder);
    combo->setEditable(true);
    combo->setGeometry(10, 5, 150, 30);
    holder.show();
    EXPECT_EQ(controlsOutside(&holder), QStringList());
    combo->setGeometry(100, 5, 150, 30);
    EXPECT_EQ(controlsOutside(&holder).size(), 1) << "the box counts once, not with its field";
}

}  // namespace
}  // namespace platform
