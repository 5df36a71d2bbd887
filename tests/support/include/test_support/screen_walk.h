#pragma once
// The rule of every app screen's layout, checked for one screen: opened as the app opens it
// (made by its storyboard scene or by the screen that opens it, pushed onto a navigation stack or
// presented in a phone window, never sized first), every view that shows lies inside the window
// and every control is in reach; the same in each further state the case brings the screen into
// (a panel opened, a list filled); and again once the window has taken a smaller phone's size
// and then its own back, since a view places its children again whenever it is resized. Each
// folder's table of its screens runs this for every screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/phone_window.h"
#include "platform/screen_checks.h"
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
    window.setPhoneSize(kSmallerPhone);
    expect_all_in_reach(window, QStringLiteral("on a smaller phone"), walk.bleeds);
    window.setPhoneSize(own);
    expect_all_in_reach(window, QStringLiteral("back on its own phone"), walk.bleeds);
}

// Every screen of the folder is walked: each has a case, or is a base that is never opened
// itself, with the reason.
inline void expect_every_screen_walked(const QString& sourceDir, const QString& folder,
                                       const QStringList& cases,
                                       const std::map<QString, QString>& neverOpened) {
    QStringList table = cases;
    for (const auto& [screen, why] : neverOpened) {
        EXPECT_FALSE(why.isEmpty()) << screen.toStdString();
        EXPECT_FALSE(cases.contains(screen)) << screen.toStdString() << " is in the table twice";
        table << screen;
    }
    table.sort();
    const QStringList screens = appScreenClasses(sourceDir, folder);
    EXPECT_GE(screens.size(), 1) << "the headers of app/" << folder.toStdString() << " were read";
    EXPECT_EQ(table, screens) << "every screen of app/" << folder.toStdString()
                              << " is walked, and only those";
}

}  // namespace kx_test
