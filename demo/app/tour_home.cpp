// The home: on the full home, the feature menu with the user's rights (locks on the tiles the
// user may not use, unread badges), the "我" tab, and the date-range picker that list screens
// present, chosen and confirmed; on a video-only account, its four-button menu.
#include <QDateTime>
#include <QPushButton>

#include "core/home_rights.h"
#include "core/ui/date_picker_controller.h"
#include "core/ui/home_screens.h"
#include "core/ui/menu_view_controller.h"
#include "core/ui/person_view_controller.h"
#include "demo_tour.h"
#include "platform/badge_view.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"

using namespace kx::app;

namespace {

// A wrong title or a wrong answer from the picker is reported and the walk goes on; a picker that
// does not open ends it, since the steps after it need the screen.
void tourFullHome(demo::demo_tour_t& tour, KXHomeViewController& home) {
    KXMenuViewController* menu = home.menuController();
    home.setSelectedIndex(0);
    demo::settle(300);
    QStringList open;
    QStringList locked;
    // A tile goes to the locked list when its lock view is visible, so the log tells what the menu
    // shows and not what the rights say. The menu tab is therefore selected and settled before the
    // tiles are read.
    for (int i = 0; i < kMenuTileCount; ++i) {
        const auto tile = KXMenuTile(i);
        const QString name = menu->tileView(tile)->title();
        (menu->lockView(tile)->isVisible() ? locked : open) << name;
    }
    tour.log.line(QStringLiteral("feature menu: open %1; locked %2")
                      .arg(open.join(QLatin1Char(',')), locked.isEmpty()
                                                            ? QStringLiteral("none")
                                                            : locked.join(QLatin1Char(','))));
    tour.log.line(QStringLiteral("task badge \"%1\", report badge \"%2\"")
                      .arg(menu->taskBadgeView()->value(), menu->reportBadgeView()->value()));
    tour.save(QStringLiteral("home-menu.png"));

    home.setSelectedIndex(3);
    demo::settle(300);
    if (home.title() != QStringLiteral("我")) tour.fail(QStringLiteral("the 我 tab has no title"));
    tour.log.line(QStringLiteral("我 tab for %1")
                      .arg(home.personController()->personUserInfo()
                               ? home.personController()->personUserInfo()->nickName
                               : QString()));
    tour.save(QStringLiteral("home-me.png"));

    home.setSelectedIndex(0);
    QList<QDateTime> chosen;
    // Separates a refused press from an accepted one: the callback sets it together with the
    // range, and nothing else does.
    bool answered = false;
    KXDatePickerController* picker = presentDatePicker(&home, [&](const QList<QDateTime>& range) {
        chosen = range;
        answered = true;
    });
    if (!picker) {
        tour.fail(QStringLiteral("the date-range picker did not open"));
        return;
    }
    demo::settle(300);
    tour.log.line(QStringLiteral("date-range picker: %1 to %2")
                      .arg(picker->startDateLabel()->text(), picker->endDateLabel()->text()));
    tour.save(QStringLiteral("date-picker.png"));
    // An end before the start is refused; then the week is confirmed.
    const QDateTime end = picker->endDatePicker()->dateTime();
    // With a start of 10:00 the end becomes 09:59. The flag is read straight after the press
    // without a wait, so this catches an answer given inside doneBarPressed itself.
    picker->endDatePicker()->setDateTime(picker->startDatePicker()->dateTime().addSecs(-60));
    picker->doneBarPressed();
    if (answered) tour.fail(QStringLiteral("the picker took an end before the start"));
    // The end saved above goes back before the second press; otherwise the range would still run
    // backwards by a minute and be refused again.
    picker->endDatePicker()->setDateTime(end);
    picker->doneBarPressed();
    // The size is looked at once the answer has come, and the branch that reads entries 0 and 1 is
    // reached with exactly two of them.
    if (!demo::waitFor([&] { return answered; }, 3000) || chosen.size() != 2)
        tour.fail(QStringLiteral("the date-range picker did not answer"));
    else
        tour.log.line(QStringLiteral("range chosen: %1 .. %2")
                          .arg(KXDatePickerController::selectedDate(chosen[0]),
                               KXDatePickerController::selectedDate(chosen[1])));
    demo::settle(200);
}

void tourOnlyVideo(demo::demo_tour_t& tour, KXOnlyVideoMenuVC& menu) {
    demo::settle(200);
    QStringList frames;
    // The buttons are found by tag, 100 to 103. A button 120 wide and 40 high at x 10, y 20 is
    // logged as its text followed by "120x40@10,20", with the position relative to its parent.
    for (int tag = 100; tag <= 103; ++tag) {
        const QRect g = menu.button(tag)->geometry();
        frames << QStringLiteral("%1 %2x%3@%4,%5")
                      .arg(menu.button(tag)->text())
                      .arg(g.width())
                      .arg(g.height())
                      .arg(g.x())
                      .arg(g.y());
    }
    tour.log.line(QStringLiteral("video-only menu: %1").arg(frames.join(QStringLiteral("; "))));
    tour.save(QStringLiteral("home-video-only.png"));
}

}  // namespace

namespace demo {

// The kind of home decides the walk. qobject_cast passes a null pointer through as null, so an
// absent home falls to the last branch just as a home of another type does.
void runHomeTour(demo_tour_t& tour) {
    if (auto* home = qobject_cast<KXHomeViewController*>(tour.home))
        tourFullHome(tour, *home);
    else if (auto* menu = qobject_cast<KXOnlyVideoMenuVC*>(tour.home))
        tourOnlyVideo(tour, *menu);
    else
        tour.fail(QStringLiteral("no home to tour"));
}

}  // namespace demo
