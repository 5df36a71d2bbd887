/*
 * Drives the patrol report and patrol task screens through their own methods, buttons and signals,
 * saving a picture at each stage. Both parts take the same path: make the list from its scene,
 * push it on the home's navigation stack, set the dates on the model and then on the screen, and
 * wait until a known record id turns up. Signals write their results into local variables that the
 * waits then test. A missing screen or record ends its part through tour.fail, while a late
 * ranking page is just logged. A part that runs to its end pops back to where it started.
 */
#include <QImage>
#include <QPainter>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "core/ui/core_scenes.h"
#include "demo_tour.h"
#include "inspection/patrol_reports.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/patrol_report_controller.h"
#include "inspection/ui/patrol_task_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"

namespace demo {

namespace {

using kx::app::KXPatrolListModel;

// The range the demo company's patrol records fall in.
void showDemoDays(KXPatrolListModel& model) {
    // Seven calendar days, as February 2026 has 28: 25 to 28 February and 1 to 3 March. The
    // callers read the two dates back from the model and hand them to the screen's own setRange.
    model.setRange(QDateTime(QDate(2026, 2, 25), QTime(0, 0)),
                   QDateTime(QDate(2026, 3, 3), QTime(23, 0)));
}

// Scans from the top and gives the first row whose guid matches, or -1 when there is none. Callers
// look the row up afresh before each use instead of keeping it, since a reload can move or remove
// rows.
int rowOf(const KXPatrolListModel& model, const QString& id) {
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.reportAt(row)->guid == id) return row;
    return -1;
}

// The report list, one report's detail in review mode, then back.
void reportsPart(demo_tour_t& tour, platform::NavigationController& nav) {
    platform::Storyboard* board = tour.home->storyboard();
    auto made =
        board->instantiateAs<kx::app::KXPatrolReportController>(kx::app::kPatrolReportScene);
    if (!made) return tour.fail(QStringLiteral("reports: no report list scene"));
    // release() gives up the handle's ownership, so the screen is not deleted when the handle goes
    // out of scope while the stack still shows it.
    kx::app::KXPatrolReportController* list = made.release();
    nav.pushScreen(list, true);
    KXPatrolListModel& model = *list->listModel();
    showDemoDays(model);
    // The first ranking page loads again for the range: its picture is taken once it has.
    bool rankingLoaded = false;
    if (!list->webViews().isEmpty())
        QObject::connect(list->webViews().first(), &platform::WebView::didFinishLoad, list,
                         [&rankingLoaded] { rankingLoaded = true; });
    list->setRange(model.startDate(), model.endDate());
    // Cleared after the new range is set, so a finish signal that came earlier does not count and
    // the wait below needs a fresh one.
    rankingLoaded = false;
    if (!waitFor([&] { return rowOf(model, QStringLiteral("r21")) >= 0; }, 15000))
        return tour.fail(QStringLiteral("reports: the list did not fill"));
    tour.log.line(QStringLiteral("report list: %1 reports, next page %2")
                      .arg(model.rowCount())
                      .arg(model.page()));
    settle(500);
    tour.save(QStringLiteral("reports-list.png"));
    list->menuView()->itemSelected(1);
    // Running out of time here is logged, not failed. Without a web view the flag stays false, and
    // the full 20 seconds pass before the picture is taken.
    if (!waitFor([&] { return rankingLoaded; }, 20000))
        tour.log.line(QStringLiteral("reports: the ranking page had not loaded"));
    settle(500);
    tour.save(QStringLiteral("reports-rankings.png"));
    list->menuView()->itemSelected(0);

    kx::app::KXDetailedReportController* detail = nullptr;
    QObject::connect(list, &kx::app::KXPatrolReportController::detailOpened,
                     [&detail](platform::Screen* screen) {
                         detail = qobject_cast<kx::app::KXDetailedReportController*>(screen);
                     });
    // The detail is tested straight after this call, so detailOpened has to be emitted while
    // openRow runs. A screen of another type casts to null and counts as not opened.
    list->openRow(rowOf(model, QStringLiteral("r21")));
    if (!detail) return tour.fail(QStringLiteral("reports: the detail did not open"));
    waitFor([&] { return detail->isAppeared(); }, 5000);
    tour.log.line(QStringLiteral("report detail: mode %1, %2 rows")
                      .arg(detail->operationType())
                      .arg(detail->cellCount()));
    settle(500);
    tour.save(QStringLiteral("reports-detail.png"));
    // Two pops undo two pushes: first the detail, then the list.
    nav.popScreen(false);
    settle(200);
    nav.popScreen(false);
    settle(200);
}

// The task list, a task's form with its photo annotated in place, and "完成巡查".
void tasksPart(demo_tour_t& tour, platform::NavigationController& nav) {
    platform::Storyboard* board = tour.home->storyboard();
    auto made =
        board->instantiateAs<kx::app::KXPatrolTaskViewController>(kx::app::kPatrolTaskScene);
    if (!made) return tour.fail(QStringLiteral("tasks: no task list scene"));
    kx::app::KXPatrolTaskViewController* list = made.release();
    nav.pushScreen(list, true);
    KXPatrolListModel& model = *list->listModel();
    showDemoDays(model);
    list->setRange(model.startDate(), model.endDate());
    if (!waitFor([&] { return rowOf(model, QStringLiteral("t21")) >= 0; }, 15000))
        return tour.fail(QStringLiteral("tasks: the list did not fill"));
    settle(500);
    tour.save(QStringLiteral("tasks-list.png"));

    kx::app::KXDetailedTaskViewController* form = nullptr;
    QObject::connect(list, &kx::app::KXPatrolTaskViewController::taskOpened,
                     [&form](platform::Screen* screen) {
                         form = qobject_cast<kx::app::KXDetailedTaskViewController*>(screen);
                     });
    list->openRow(rowOf(model, QStringLiteral("t21")));
    if (!form) return tour.fail(QStringLiteral("tasks: the form did not open"));
    waitFor([&] { return form->isAppeared(); }, 5000);
    // The task's photo as the annotate screen hands it back: the picture with a red mark.
    const auto task = form->report();
    if (!task->imagesArray.isEmpty()) {
        QImage annotated(320, 180, QImage::Format_RGB32);
        annotated.fill(QColor(0x2f, 0x6f, 0x9f));
        QPainter painter(&annotated);
        painter.setPen(QPen(Qt::red, 6));
        // The circle sits in the exact middle of the 320 by 180 picture: 110 + 50 = 160 across and
        // 40 + 50 = 90 down.
        painter.drawEllipse(QRect(110, 40, 100, 100));
        painter.end();
        task->imagesArray[0]->setUnderlyingImage(annotated);
        task->imagesArray[0]->setImageEditted(true);
    }
    // The remark reaches the form through the settings, not a text field, so it is stored before
    // the button is clicked.
    tour.shell.context().settings().setString(QLatin1String(kx::app::kTaskCommentKey),
                                              QStringLiteral("已检查,正常"));
    settle(500);
    tour.save(QStringLiteral("tasks-form.png"));
    bool sent = false;
    bool ok = false;
    QObject::connect(form, &kx::app::KXDetailedTaskViewController::sendFinished,
                     [&](bool succeeded, const QString& text) {
                         sent = true;
                         ok = succeeded;
                         tour.log.line(QStringLiteral("task sent: %1").arg(text));
                     });
    form->operationTwoButton()->click();
    // sent tells that an answer came and ok what it was. A refusal and a timeout fail alike, but a
    // refusal has already logged its text.
    if (!waitFor([&] { return sent; }, 15000) || !ok)
        return tour.fail(QStringLiteral("tasks: carrying out the task failed"));
    // The form went and the list reloads without the task.
    waitFor([&] { return !model.isLoading() && rowOf(model, QStringLiteral("t21")) < 0; }, 10000);
    settle(500);
    tour.save(QStringLiteral("tasks-after.png"));
    nav.popScreen(false);
    settle(200);
}

}  // namespace

// reportsPart returns nothing, so the tasks part runs even when the reports part has failed.
void runReportsTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("reports: no home to start from"));
    reportsPart(tour, *nav);
    tasksPart(tour, *nav);
}

}  // namespace demo
