// The surfaces that fill their own background (tables of both styles, their rows, the drop-down
// menu, an alert's panel, the movie player, the photo browser) give only their window and its
// text a colour: a push button placed on any of them keeps the style's face and a text that
// stands out from it, read off the pixels the platform's style renders.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QLabel>
#include <QPushButton>
#include <QStringListModel>
#include <functional>

#include "platform/alert_controller.h"
#include "platform/drop_down_menu.h"
#include "platform/movie_player.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/screen_checks.h"
#include "platform/screen_picture.h"
#include "platform/small_views.h"
#include "platform/table_view.h"
#include "ui_test_support.h"

namespace platform {
namespace {

// Body text on its background, by the web's accessibility guidelines.
constexpr double kLegible = 4.5;

// A screen holding the surface a case makes, laid out full size.
class SurfaceScreen : public Screen {
public:
    explicit SurfaceScreen(std::function<QWidget*(Screen*)> make) : make_(std::move(make)) {}
    QWidget* surface = nullptr;

protected:
    void viewDidLoad() override { surface = make_(this); }
    void resizeEvent(QResizeEvent*) override {
        if (surface && surface->parentWidget() == this) surface->setGeometry(rect());
    }

private:
    std::function<QWidget*(Screen*)> make_;
};

QPushButton* cancelButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("取消"), parent);
    button->setObjectName(QStringLiteral("cancel"));
    button->setGeometry(20, 20, 80, 32);
    button->show();
    return button;
}

TableViewCell* rowWithAButton(TableView& table, const QModelIndex& index) {
    TableViewCell* cell = table.dequeueCell("b");
    if (!cell) {
        cell = new TableViewCell(TableViewCell::Style::Default, "b");
        auto* add = new QPushButton(QStringLiteral("+"), cell->contentView());
        add->setObjectName(QStringLiteral("add"));
        add->setGeometry(200, 6, 40, 32);
    }
    cell->textLabel()->setText(index.data().toString());
    return cell;
}

struct SurfaceCase {
    const char* name;
    // Makes the surface in `screen`; the buttons to read are named "cancel" and "add".
    std::function<QWidget*(Screen* screen)> make;
};

QWidget* tableWithSearchBar(Screen* screen, TableView::Style style) {
    static QStringListModel rows({QStringLiteral("淮海路店"), QStringLiteral("南京路店")});
    auto* table = new TableView(style, screen);
    // The search bar a list carries as its header, with its cancel button.
    table->setTableHeaderView(new SearchBar);
    table->setCellFactory(rowWithAButton);
    table->setModel(&rows);
    return table;
}

void PrintTo(const SurfaceCase& c, std::ostream* os) {
    *os << c.name;
}

class LegibleSurfaces : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(LegibleSurfaces, APushButtonOnTheSurfaceStaysLegible) {
    PhoneWindow window;
    auto* screen = new SurfaceScreen(GetParam().make);
    window.setRootScreen(screen);
    window.show();
    test::drainDeletes();
    QList<QAbstractButton*> buttons;
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->isVisible() &&
            (b->objectName() == QLatin1String("cancel") ||
             b->objectName() == QLatin1String("add") || b->text() == QStringLiteral("取消")))
            buttons << b;
    ASSERT_FALSE(buttons.isEmpty()) << "the case shows a button to read";
    for (QAbstractButton* button : buttons) {
        const double contrast = renderedTextContrast(button);
        EXPECT_GE(contrast, kLegible) << GetParam().name << ": \"" << button->text().toStdString()
                                      << "\" stands out " << contrast << ":1 from its face";
    }
    EXPECT_TRUE(saveScreenPicture(&window,
                                  test::picturePath(QStringLiteral("legible_") + GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, LegibleSurfaces,
    ::testing::Values(
        SurfaceCase{"plainTable",
                    [](Screen* s) { return tableWithSearchBar(s, TableView::Style::Plain); }},
        SurfaceCase{"groupedTable",
                    [](Screen* s) { return tableWithSearchBar(s, TableView::Style::Grouped); }},
        SurfaceCase{"dropDownMenu",
                    [](Screen* s) {
                        auto* menu = new DropDownMenu(s);
                        menu->setColumns({{QStringLiteral("全部"), QStringLiteral("待处理")}});
                        cancelButton(menu);
                        return menu;
                    }},
        SurfaceCase{"alertPanel",
                    [](Screen* s) {
                        auto* alert = new AlertController(QStringLiteral("提示"),
                                                          QStringLiteral("确定删除吗？"));
                        alert->addAction(QStringLiteral("确定"));
                        alert->loadViewIfNeeded();
                        cancelButton(alert->findChild<QWidget*>(QStringLiteral("alertPanel")));
                        alert->setParent(s);
                        alert->QWidget::show();
                        return static_cast<QWidget*>(alert);
                    }},
        SurfaceCase{"moviePlayer",
                    [](Screen* s) {
                        auto* player = new MoviePlayerScreen(QUrl(), s);
                        cancelButton(player);
                        return static_cast<QWidget*>(player);
                    }},
        SurfaceCase{"photoBrowser",
                    [](Screen* s) {
                        QImage photo(40, 30, QImage::Format_RGB32);
                        photo.fill(Qt::darkGreen);
                        auto* browser = new PhotoBrowser({photo}, 0, s);
                        cancelButton(browser);
                        return static_cast<QWidget*>(browser);
                    }}),
    [](const ::testing::TestParamInfo<SurfaceCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace platform
