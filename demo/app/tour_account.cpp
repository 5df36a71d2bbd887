/*
 * Walks the check-in, attendance history and profile screens on the home's navigation stack, with
 * a replayed position and a scripted camera photo in place of the phone's. Each action is followed
 * by a wait that runs the event loop until the screen's state or a signal shows the result. A
 * failure that leaves nothing to go on with ends the step, while a history page or profile that
 * does not load is counted and the step continues. The stack returns to the home before the
 * profile opens and again at the end.
 */
#include <QFile>
#include <QImage>
#include <QPainter>
#include <memory>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "core/ui/core_scenes.h"
#include "demo_tour.h"
#include "messages/ui/person_check_controller.h"
#include "messages/ui/person_info_view_controller.h"
#include "messages/ui/statistics_pages.h"
#include "platform/image_picker.h"
#include "platform/location.h"
#include "platform/navigation_controller.h"
#include "platform/scripted_geocoder.h"
#include "platform/storyboard.h"
#include "platform/web_view.h"

namespace demo {

namespace {

// The replayed track of the phone: a few fixes on Nanjing East Road, Shanghai.
QString writeTrack(const QString& folder) {
    const QString path = folder + QStringLiteral("/checkin-track.nmea");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    // Positions are in NMEA's degrees-and-minutes form: 3113.8240 is 31 degrees and 13.8240
    // minutes, 31 + 13.8240 / 60 = 31.2304, and 12128.4220 is 121.4737. The file is flushed and
    // closed when it goes out of scope, so the track is complete before the caller replays it.
    f.write(platform::nmeaRmcSentence("090000.00", "3113.8240", "12128.4220"));
    f.write(platform::nmeaRmcSentence("090001.00", "3113.8250", "12128.4230"));
    return path;
}

QImage cameraPicture() {
    QImage picture(480, 360, QImage::Format_RGB32);
    // A QImage of a given size starts with undefined pixels, so the background has to be filled
    // before the text is drawn.
    picture.fill(QColor(0x4f, 0x7f, 0x4f));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(36);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("考勤自拍"));
    return picture;
}

}  // namespace

void runAccountTour(demo_tour_t& tour) {
    using namespace kx::app;
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    platform::Storyboard* board = tour.home ? tour.home->storyboard() : nullptr;
    if (!nav || !board) return tour.fail(QStringLiteral("account: no home to start from"));

    // The phone's position comes from a replayed track, its address from the scripted geocoder.
    const QString track = writeTrack(tour.out);
    if (track.isEmpty()) return tour.fail(QStringLiteral("account: no track written"));
    platform::replayPosition(track);

    // Check-in with a photo.
    auto made = board->instantiateAs<KXPersonCheckController>(kPersonCheckScene);
    if (!made) return tour.fail(QStringLiteral("account: no check-in screen"));
    KXPersonCheckController* check = made.release();
    QStringList shown;
    // Connected before the push, so messages shown while the screen opens are collected too.
    QObject::connect(check, &KXPersonCheckController::messageShown,
                     [&](const QString& text) { shown << text; });
    nav->pushScreen(check, false);
    // A non-empty address shows that the screen has both received a position and had it turned
    // into an address.
    if (!waitFor([&] { return !check->address().isEmpty(); }, 15000))
        return tour.fail(QStringLiteral("account: no address for the replayed position"));
    tour.log.line(QStringLiteral("check-in at %1, %2: %3")
                      .arg(check->location().latitude(), 0, 'f', 6)
                      .arg(check->location().longitude(), 0, 'f', 6)
                      .arg(check->address()));
    // The picture has to be in place before the touch below asks the picker for one.
    platform::PickerScript photo;
    photo.image = cameraPicture();
    platform::scriptImagePicker(photo);
    check->imageViewTouch();
    if (!waitFor([&] { return check->hasPhoto(); }, 5000))
        return tour.fail(QStringLiteral("account: the camera gave no photo"));
    check->signinBtnPressed();
    // The list is searched for an entry equal to this text, so a longer message that merely
    // includes it does not count. The failure line joins whatever the screen showed instead.
    if (!waitFor([&] { return shown.contains(QStringLiteral("签到成功")); }, 20000))
        return tour.fail(QStringLiteral("account: check-in not recorded: ") + shown.join('|'));
    tour.log.line(QStringLiteral("checked in: %1").arg(shown.join(QStringLiteral(", "))));
    settle(300);
    tour.save(QStringLiteral("account-checkin.png"));

    // The attendance history page, with the session's cookie.
    check->checkListBtnPressed();
    // Read without a wait, so this relies on the button handler pushing the page before it
    // returns.
    auto* history = qobject_cast<KXCheckListController*>(nav->topScreen());
    if (!history) return tour.fail(QStringLiteral("account: the history page did not open"));
    bool loaded = false, failed = false;
    QString why;
    QObject::connect(history, &KXWebPageScreen::pageLoaded, [&] { loaded = true; });
    QObject::connect(history, &KXWebPageScreen::pageFailed, [&](const QUrl&, const QString& d) {
        failed = true;
        why = d;
    });
    // The page answers within its own limit, which counts once more from when the engine starts
    // the request; the tour waits for that answer rather than a time of its own.
    const int answerWithin = int(2 * platform::webViewTiming().loadTimeout.count()) + 10000;
    // Either signal ends the wait, and the second test tells a failure from a load. When neither
    // comes, the failed flag is still false and the log says "no answer". There is no return here,
    // so the picture is taken in both cases.
    if (!waitFor([&] { return loaded || failed; }, answerWithin) || failed)
        tour.fail(QStringLiteral("account: the history page did not load (%1)")
                      .arg(failed ? why : QStringLiteral("no answer")));
    else
        tour.log.line(QStringLiteral("attendance history loaded"));
    settle(800);
    tour.save(QStringLiteral("account-history.png"));
    // Takes the history and check-in screens off together; neither pointer is used after this.
    nav->popToScreen(tour.home, false);

    // The user's own profile, reloaded from the service.
    auto profile = board->instantiateAs<KXPersonInfoViewController>(kPersonInfoScene);
    if (!profile) return tour.fail(QStringLiteral("account: no profile page"));
    KXPersonInfoViewController* page = profile.release();
    page->setUserInfo(tour.shell.context().session().userInfo());
    page->setPushType(0);
    bool reloaded = false;
    // Connected before the push, so a reload that opening the page sets off cannot be missed.
    QObject::connect(page, &KXPersonInfoViewController::userInfoReloaded, [&] { reloaded = true; });
    nav->pushScreen(page, false);
    if (!waitFor([&] { return reloaded; }, 15000))
        tour.fail(QStringLiteral("account: the profile was not reloaded"));
    else
        tour.log.line(QStringLiteral("profile: %1, %2").arg(page->rowValue(1), page->rowValue(3)));
    settle(500);
    tour.save(QStringLiteral("account-profile.png"));
    nav->popToScreen(tour.home, false);
    // The picker script, geocoder and location settings are shared by the whole process, so they
    // are reset here to keep later steps from running on this step's photo and position.
    platform::clearImagePickerScript();
    platform::setDefaultGeocoder(nullptr);
    platform::locationSettings() = {};
    settle(100);
}

}  // namespace demo
