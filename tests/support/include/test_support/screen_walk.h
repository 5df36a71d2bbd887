#pragma once
// The rule of every app screen's layout, checked for one screen: opened as the app opens it
// (made by its storyboard scene or by the screen that opens it, pushed onto a navigation stack or
// presented in a phone window, never sized first), every view that shows lies inside the window
// and every control is in reach, and every label shows its text as written, never as markup; the
// same in each further state the case brings the screen into (a panel opened, a list filled); and
// again once the window has taken a smaller phone's size, then wider phones' sizes and then its
// own back, since a view places its children again whenever it is resized. On a wider phone the
// screen also fills the width: every view that reached the right edge of the narrow window
// reaches the right edge of the wider one, so no band is left where a view kept the narrow
// window's width. A screen opened on a wider phone from the start is walked the same way. Each
// folder's table of its screens runs this for every
// screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/phone_window.h"
#include "platform/screen_checks.h"
#include "test_support/app_markup.h"
#include "test_support/screen_classes.h"

namespace kx_test {

struct screen_walk_t {
    using Steps = std::vector<std::pair<QString, std::function<void()>>>;
    screen_walk_t() = default;
    screen_walk_t(QWidget* opened, Steps steps = {}, QStringList bled = {})
        : screen(opened), then(std::move(steps)), bleeds(std::move(bled)) {}

    // The screen as opened; the walk ends early when it is gone.
    QPointer<QWidget> screen;
    // Further states, each brought about by its step and checked after it.
    Steps then;
    // Views (by object name) that run past the window's edge on purpose, such as a paging view
    // wider than its screen by the gap between its pages; what they hold must still be in reach.
    QStringList bleeds;
};

// A row of a folder's table of screens: the screen (with "_<variant>" where one screen has
// several rows) and how the fixture opens it.
template <class Fixture>
struct walk_case_t {
    const char* screen;
    screen_walk_t (*open)(Fixture&);
};

// The turns of the event loop that lay out what was just shown or resized (layout requests and
// resize events are posted): no waiting on a clock.
inline void settleLayouts() {
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline void expect_all_in_reach(platform::PhoneWindow& window, const QString& where,
                                const QStringList& bleeds = {}) {
    settleLayouts();
    const QStringList controls = platform::controlsOutside(&window);
    EXPECT_TRUE(controls.isEmpty()) << where.toStdString() << ": controls out of reach:\n"
                                    << controls.join(QLatin1Char('\n')).toStdString();
    const QStringList texts = platform::clippedTexts(&window);
    EXPECT_TRUE(texts.isEmpty()) << where.toStdString() << ": texts cut off:\n"
                                 << texts.join(QLatin1Char('\n')).toStdString();
    // A label left in Qt's automatic format lays out a peer's text that looks like HTML as
    // rich text (pictures decoded at the size they declare): every text shows as written.
    const QStringList markup = platform::markupTexts(&window, appMarkupLabelNames());
    EXPECT_TRUE(markup.isEmpty()) << where.toStdString() << ": texts laid out as markup:\n"
                                  << markup.join(QLatin1Char('\n')).toStdString();
    QStringList views = platform::viewsOutside(&window);
    for (const QString& bleed : bleeds)
        views.erase(
            std::remove_if(views.begin(), views.end(),
                           [&](const QString& v) {
                               return v.contains(QLatin1Char('"') + bleed + QLatin1Char('"'));
                           }),
            views.end());
    EXPECT_TRUE(views.isEmpty()) << where.toStdString() << ": views outside the window:\n"
                                 << views.join(QLatin1Char('\n')).toStdString();
}

// A phone smaller than the one the walk opens its screens in.
inline constexpr QSize kSmallerPhone{320, 480};
// Wider phones than the one the walk opens its screens in.
inline constexpr QSize kWiderPhone{360, 640};
inline constexpr QSize kWidestPhone{414, 896};

// The screen in `window` fills its width as well as it did in the narrower window `narrower`
// was taken in: no view that reached the narrow window's right edge stops short of this one's.
inline void expect_fills_width(platform::PhoneWindow& window, const platform::RightReach& narrower,
                               const QString& where) {
    settleLayouts();
    const QStringList bands =
        platform::viewsShortOfRightEdge(narrower, platform::rightReach(&window));
    EXPECT_TRUE(bands.isEmpty()) << where.toStdString() << ": views short of the right edge:\n"
                                 << bands.join(QLatin1Char('\n')).toStdString();
}

inline void expect_screen_fits(platform::PhoneWindow& window, const screen_walk_t& walk) {
    ASSERT_TRUE(walk.screen) << "the screen was opened";
    expect_all_in_reach(window, QStringLiteral("opened"), walk.bleeds);
    for (const auto& [state, step] : walk.then) {
        if (!walk.screen) break;
        step();
        expect_all_in_reach(window, state, walk.bleeds);
    }
    if (!walk.screen) return;
    const QSize own = window.phoneSize();
    const platform::RightReach narrow = platform::rightReach(&window);
    window.setPhoneSize(kSmallerPhone);
    expect_all_in_reach(window, QStringLiteral("on a smaller phone"), walk.bleeds);
    for (const QSize wider : {kWiderPhone, kWidestPhone}) {
        if (!walk.screen) return;
        const QString where =
            QStringLiteral("turned to a %1x%2 phone").arg(wider.width()).arg(wider.height());
        window.setPhoneSize(wider);
        expect_all_in_reach(window, where, walk.bleeds);
        expect_fills_width(window, narrow, where);
    }
    window.setPhoneSize(own);
    expect_all_in_reach(window, QStringLiteral("back on its own phone"), walk.bleeds);
    expect_fills_width(window, narrow, QStringLiteral("back on its own phone"));
}

// The window takes the widest phone's size before the walk opens its screen (call it before
// opening); the screen made for it from the start is walked, and it must fill the width as the
// same screen does once the window is turned to the narrow phone (whose size it then keeps).
inline void expect_screen_fits_wide(platform::PhoneWindow& window, const screen_walk_t& walk) {
    ASSERT_TRUE(walk.screen) << "the screen was opened";
    ASSERT_EQ(window.phoneSize(), kWidestPhone) << "the window took the wide phone's size first";
    expect_all_in_reach(window, QStringLiteral("opened on a wide phone"), walk.bleeds);
    settleLayouts();
    const platform::RightReach wide = platform::rightReach(&window);
    window.setPhoneSize(platform::PhoneWindow::defaultSize);
    expect_all_in_reach(window, QStringLiteral("turned to the narrow phone"), walk.bleeds);
    const QStringList bands = platform::viewsShortOfRightEdge(platform::rightReach(&window), wide);
    EXPECT_TRUE(bands.isEmpty()) << "opened on a wide phone: views short of the right edge:\n"
                                 << bands.join(QLatin1Char('\n')).toStdString();
}

// A view made for one size, by itself (the way its screen makes it before it is sized), and the
// size it is then given.
struct resized_view_t {
    const char* name;
    std::function<QWidget*()> make;
    QSize resized;
};

// Each view, shown and resized, places its children again: every control and view it holds lies
// inside it. Its labels show their texts as written.
inline void expect_views_fit_when_resized(const std::vector<resized_view_t>& made) {
    for (const resized_view_t& m : made) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<QWidget> view(m.make());
        view->show();
        view->resize(m.resized);
        QCoreApplication::processEvents();
        EXPECT_EQ(platform::controlsOutside(view.get()), QStringList());
        EXPECT_EQ(platform::viewsOutside(view.get()), QStringList());
        EXPECT_EQ(platform::markupTexts(view.get(), appMarkupLabelNames()), QStringList());
    }
}

// Each view (a list's row, made as its list makes it), shown at the narrow phone's width and
// then at wider phones' widths, places its children again for the width: everything that
// reached its right edge at the narrow width reaches it at each wider one, and nothing runs out
// of it. `resized` gives the row's height (its width is the walk's). A row holds nothing centred:
// what ends up to 40 points from its end at the narrow width (a row's accessory, a fold-out
// button) keeps its distance from the end.
inline void expect_views_fill_when_widened(const std::vector<resized_view_t>& made) {
    for (const resized_view_t& m : made) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<QWidget> view(m.make());
        view->resize(platform::PhoneWindow::defaultSize.width(), m.resized.height());
        view->show();
        settleLayouts();
        const platform::RightReach narrow = platform::rightReach(view.get());
        for (const QSize wider : {kWiderPhone, kWidestPhone}) {
            SCOPED_TRACE(wider.width());
            view->resize(wider.width(), m.resized.height());
            settleLayouts();
            EXPECT_EQ(platform::viewsShortOfRightEdge(narrow, platform::rightReach(view.get()), 40),
                      QStringList());
            EXPECT_EQ(platform::controlsOutside(view.get()), QStringList());
            EXPECT_EQ(platform::viewsOutside(view.get()), QStringList());
        }
    }
}

// Every screen of the folder is walked: each has a case, or is a base that is never opened
// itself, with the reason.
inline void expect_every_screen_walked(const QString& sourceDir, const QString& folder,
                                       const QStringList& cases,
                                       const std::map<QString, QString>& neverOpened) {
    expect_table_names_every_screen(sourceDir, folder, cases, neverOpened, "walked");
}

}  // namespace kx_test
