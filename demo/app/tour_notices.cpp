/*
 * Walks through three lists pushed over the home in turn: the announcements, where one is also
 * composed and published, the system messages, and the device alarms. Each list's signal raises a
 * local counter, and waits on these counters decide when a page has arrived. The signals are
 * connected before the push so that an early page is counted. The stack is popped to the home
 * between the lists, so each one starts from the same place.
 */
#include <QImage>
#include <QPainter>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "core/ui/photo_browser_controller.h"
#include "demo_tour.h"
#include "messages/ui/add_affiche_view_controller.h"
#include "messages/ui/announcement_view_controller.h"
#include "messages/ui/device_alarm_view_controller.h"
#include "messages/ui/messages_scenes.h"
#include "messages/ui/system_notice_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"

namespace demo {

namespace {

// Supplies the picture for the announcement in memory, so that publishing depends on no image
// file.
QImage noticePicture() {
    QImage picture(400, 400, QImage::Format_RGB32);
    picture.fill(QColor(0x1a, 0x90, 0xf4));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // A size in pixels keeps the lettering the same whatever the screen's density.
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("春季新品"));
    return picture;
}

}  // namespace

void runNoticesTour(demo_tour_t& tour) {
    using namespace kx::app;
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    platform::Storyboard* board = tour.home ? tour.home->storyboard() : nullptr;
    if (!nav || !board) return tour.fail(QStringLiteral("notices: no home to start from"));

    // The announcement list of a user who may publish.
    auto madeList = board->instantiateAs<KXAnnouncementViewController>(kAnnouncementScene);
    if (!madeList) return tour.fail(QStringLiteral("notices: no announcement list"));
    KXAnnouncementViewController* list = madeList.release();
    // Handed over before the push, so the screen has the user when it is first shown. The log line
    // below tells whether the add button came with it.
    list->setAfficheUserInfo(tour.shell.context().session().userInfo());
    // A counter and not a flag, because the same signal is awaited twice: the first page brings it
    // to 1, and the reload after publishing to 2.
    int shown = 0;
    QObject::connect(list, &KXAnnouncementViewController::noticesShown, [&](int) { ++shown; });
    nav->pushScreen(list, false);
    if (!waitFor([&] { return shown >= 1; }, 15000))
        return tour.fail(QStringLiteral("notices: the announcements did not come"));
    tour.log.line(
        QStringLiteral("announcements: %1 on page 1, add button %2")
            .arg(list->pager().model().count())
            .arg(list->hasAddButton() ? QStringLiteral("shown") : QStringLiteral("hidden")));
    settle(800);
    tour.save(QStringLiteral("notices-list.png"));

    // Compose one with a picture and publish it.
    list->addAfficheBarPressed();
    auto* compose = qobject_cast<KXAddAfficheViewController*>(nav->topScreen());
    if (!compose) return tour.fail(QStringLiteral("notices: the compose screen did not open"));
    // Two flags for one signal: either ends the wait, so a refused announcement is reported at
    // once with its text and does not use up the twenty seconds.
    bool published = false, stopped = false;
    QString told;
    QObject::connect(compose, &KXAddAfficheViewController::sendFinished,
                     [&](bool done, const QString& text) {
                         (done ? published : stopped) = true;
                         told = text;
                     });
    compose->titleTextField()->setText(QStringLiteral("春季新品上架"));
    compose->contentTextView()->setPlainText(
        QStringLiteral("本周五起各门店陈列春季新品，请店长按图布置。"));
    // The picture goes straight to the handler for a picked image, so no picker has to be opened.
    compose->didFinishPickingImage(noticePicture());
    settle(300);
    tour.save(QStringLiteral("notices-compose.png"));
    compose->sendButton()->click();
    if (!waitFor([&] { return published || stopped; }, 20000) || !published)
        return tour.fail(QStringLiteral("notices: not published: ") + told);
    // If the reload came while the publishing was still awaited, the counter is already 2 and this
    // passes at once.
    if (!waitFor([&] { return shown >= 2; }, 15000))
        return tour.fail(QStringLiteral("notices: the list did not reload"));
    // Taken as the new announcement by its position alone, without comparing the title. It may be
    // null, which is why the log and the picture check below test it.
    const auto first = list->pager().model().notice(0);
    tour.log.line(QStringLiteral("published \"%1\" with %2 picture(s); the list reloaded")
                      .arg(first ? first->title : QString())
                      .arg(first ? first->images.size() : 0));
    settle(1500);
    tour.save(QStringLiteral("notices-published.png"));

    // Its picture in the photo browser.
    list->tableView()->scrollToRow({0, 0}, platform::TableView::ScrollPosition::Top);
    // All three must hold before the thumbnail is touched: a cell for the row, a notice, and at
    // least one picture in it, since thumbnail 0 is used.
    if (auto* cell = qobject_cast<KXAfficheTableViewCell*>(list->tableView()->cellForRow({0, 0}));
        cell && first && !first->images.isEmpty()) {
        // Emitting the thumbnail's own signal takes the path of a tap. The browser is looked for
        // on the stack directly afterwards, so it has to open within the emit.
        emit cell->image()->thumbnail(0)->selected(0);
        if (qobject_cast<KXPhotoBrowserController*>(nav->topScreen())) {
            settle(1500);
            tour.save(QStringLiteral("notices-picture.png"));
            nav->popScreen(false);
        } else {
            tour.fail(QStringLiteral("notices: the picture did not open"));
        }
    } else {
        tour.fail(QStringLiteral("notices: the new announcement shows no picture"));
    }
    nav->popToScreen(tour.home, false);

    // The system messages.
    auto madeSystem = board->instantiateAs<KXSystemNoticeViewController>(kSystemNoticeScene);
    if (!madeSystem) return tour.fail(QStringLiteral("notices: no system messages"));
    KXSystemNoticeViewController* system = madeSystem.release();
    // Counts like the announcement counter, but a timeout does not return: the picture is taken
    // anyway and the alarms follow.
    int systemShown = 0;
    QObject::connect(system, &KXSystemNoticeViewController::messagesShown,
                     [&](int) { ++systemShown; });
    nav->pushScreen(system, false);
    if (!waitFor([&] { return systemShown >= 1; }, 15000))
        tour.fail(QStringLiteral("notices: the system messages did not come"));
    else
        tour.log.line(
            QStringLiteral("system messages: %1 on page 1").arg(system->pager().model().count()));
    settle(1000);
    tour.save(QStringLiteral("notices-system.png"));
    nav->popToScreen(tour.home, false);

    // The alarm history of the last week, and one alarm's picture.
    auto madeAlarms = board->instantiateAs<KXDeviceAlarmViewController>(kDeviceAlarmScene);
    if (!madeAlarms) return tour.fail(QStringLiteral("notices: no alarm history"));
    KXDeviceAlarmViewController* alarms = madeAlarms.release();
    int alarmsShown = 0;
    // The signal's arguments are ignored; what the page holds is read from the pager and the
    // filter afterwards.
    QObject::connect(alarms, &KXDeviceAlarmViewController::alarmsShown,
                     [&](int, bool) { ++alarmsShown; });
    nav->pushScreen(alarms, false);
    if (!waitFor([&] { return alarmsShown >= 1; }, 15000))
        return tour.fail(QStringLiteral("notices: the alarms did not come"));
    tour.log.line(QStringLiteral("alarms: %1 on page 1 (%2)")
                      .arg(alarms->pager().model().count())
                      .arg(alarms->filter().headerText()));
    // An empty alarm list has no first row and ends the step here, as there is no picture to open.
    auto* cell = qobject_cast<KXDeviceAlarmViewCell*>(alarms->tableView()->cellForRow({0, 0}));
    if (!cell) return tour.fail(QStringLiteral("notices: no alarm row"));
    // What the cell shows at this moment, remembered to notice the change. The images are compared
    // by content, and a picture that never changes costs the ten seconds without failing the step.
    const QImage placeholder = cell->alarmImageView()->image();
    waitFor([&] { return cell->alarmImageView()->image() != placeholder; }, 10000);
    settle(800);
    tour.save(QStringLiteral("notices-alarms.png"));
    emit cell->alarmImageView()->selected(0);
    if (!qobject_cast<KXPhotoBrowserController*>(nav->topScreen()))
        tour.fail(QStringLiteral("notices: the alarm picture did not open"));
    settle(1000);
    tour.save(QStringLiteral("notices-alarm-picture.png"));
    // One call removes the browser and the alarm list together, and does the same if the browser
    // never opened.
    nav->popToScreen(tour.home, false);
    settle(100);
}

}  // namespace demo
