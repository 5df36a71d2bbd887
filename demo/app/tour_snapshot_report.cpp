// The patrol snapshot report in the tour: a patrol snapshot from the single-camera page opens
// the report with four pictures of the camera; a handler is picked, the remark written and an
// item ticked; the pictures are browsed and one is annotated in the photo browser; the report is
// sent and the simulated web service shows what it stored.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "core/ui/photo_browser_controller.h"
#include "core/ui/zooming_scroll_view.h"
#include "demo_peers.h"
#include "demo_tour.h"
#include "inspection/inspection_events.h"
#include "inspection/snapshot_report.h"
#include "inspection/snapshot_report_sender.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/inspection_snap_view_controller.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/storyboard.h"
#include "platform/user_defaults.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/sing_screen_view_controller.h"
#include "video/ui/video_scenes.h"

using kx::app::kSingleScreenScene;
using kx::app::kSnapCommentKey;
using kx::app::kTemplatesSelectedNotification;
using kx::app::KXAppManager;
using kx::app::KXDeviceInfo;
using kx::app::KXGroupNode;
using kx::app::KXHandlerListViewController;
using kx::app::KXInspectionSnapViewController;
using kx::app::KXLivePlayer;
using kx::app::KXPhoto;
using kx::app::KXPhotoBrowserController;
using kx::app::KXPhotoBrowserDataSource;
using kx::app::KXPhotoBrowserDelegate;
using kx::app::KXSingScreenViewController;
using kx::app::KXZoomingScrollView;

namespace demo {

namespace {

// The report's pictures as the browser's photos, which may be annotated.
class SnapshotTourPhotos : public KXPhotoBrowserDataSource, public KXPhotoBrowserDelegate {
public:
    // The list is the source's own, but its entries are shared pointers: an annotation made in the
    // browser changes the same KXPhoto objects the caller holds.
    explicit SnapshotTourPhotos(QList<std::shared_ptr<KXPhoto>> photos)
        : photos_(std::move(photos)) {}
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController*) override {
        return photos_.size();
    }
    // An index past the end gives null instead of reaching at(), which requires a valid index.
    // With four pictures, 3 is the last good index and 4 gives null. The size is cast to unsigned
    // so that both sides of the comparison have the same type.
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController*, std::uint64_t i) override {
        return i < std::uint64_t(photos_.size()) ? photos_.at(int(i)) : nullptr;
    }
    bool allPhotosIsNeededEdit(KXPhotoBrowserController*) override { return true; }

private:
    QList<std::shared_ptr<KXPhoto>> photos_;
};

// A circle across the middle of the page's picture.
void annotateSnapshotPage(KXZoomingScrollView* page) {
    // The drag runs from one third to two thirds of the surface in both directions. On a surface
    // of 320 by 180 that is from (106, 60) to (213, 120), as integer division drops the fraction.
    QWidget* surface = page->photoEditingView();
    const QPoint from(surface->width() / 3, surface->height() / 3);
    const QPoint to(2 * surface->width() / 3, 2 * surface->height() / 3);
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack.
    // postEvent would need one made with new.
    QCoreApplication::sendEvent(surface, &press);
    // In a move no button changes state, so the button is NoButton, while the held buttons still
    // include the left one. Without that the move would look like hovering, not dragging.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    // The reverse of the press: the left button is the one that changed, and it is no longer among
    // those held.
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &release);
}

// Browses the report's pictures and annotates the second one.
void browseSnapshots(demo_tour_t& tour, platform::NavigationController* nav,
                     const QList<std::shared_ptr<KXPhoto>>& photos) {
    SnapshotTourPhotos source(photos);
    // The one source object serves as both data source and delegate. It is a local passed by
    // pointer, so the browser has to be off the stack before this function returns.
    auto* browser = new KXPhotoBrowserController(tour.shell.context(), &source, &source);
    // Indexes start at 0, so 1 is the second picture, which the log below calls picture 2.
    browser->setCurrentPhotoIndex(1);
    nav->pushScreen(browser, true);
    // The edit button may not exist yet, so it is tested before isEnabled is asked. Its being
    // enabled is taken as the sign that the picture has loaded.
    if (!waitFor([&] { return browser->editItem() && browser->editItem()->isEnabled(); }, 10000)) {
        tour.fail(QStringLiteral("snapshot report: the browser's picture did not load"));
    } else {
        settle(300);
        tour.log.line(QStringLiteral("photo browser: %1").arg(browser->navigationItem()->title()));
        tour.save(QStringLiteral("photo-browser.png"));
        browser->chooseShape(2);
        browser->chooseWidth(1);
        browser->editItemTouch();
        if (KXZoomingScrollView* page = browser->pageDisplayingAtIndex(1)) {
            annotateSnapshotPage(page);
            settle(200);
            tour.save(QStringLiteral("photo-browser-annotate.png"));
            browser->doneBarTouch();
            tour.log.line(QStringLiteral("photo browser: picture 2 annotated, file %1 rewritten")
                              .arg(photos.at(1)->photoURL().fileName()));
        }
    }
    // Reached after a failed load as well, so the report is on top again for the sending that
    // follows.
    nav->popScreen(true);
    settle(200);
}

}  // namespace

void runSnapshotReportTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("snapshot report: no home to start from"));
    KXAppManager& session = tour.shell.context().session();
    const auto root = session.groupNode();
    std::shared_ptr<KXGroupNode> store;
    std::shared_ptr<KXDeviceInfo> camera;
    // The empty list is spelled out because both branches of the conditional need a common type.
    // With no root the loop does not run, and the missing camera is reported below.
    for (const auto& node : root ? root->storesList() : QList<std::shared_ptr<KXGroupNode>>{}) {
        for (const auto& device : node->storeDevicesArray)
            if (device && device->isOnline) {
                store = node;
                camera = device;
                break;
            }
        // The inner break leaves just the device loop. This one ends the store loop too, so store
        // and camera stay a matching pair.
        if (camera) break;
    }
    if (!camera) return tour.fail(QStringLiteral("snapshot report: no online camera"));

    platform::Storyboard* board = tour.home->storyboard();
    auto page =
        board ? board->instantiateAs<KXSingScreenViewController>(kSingleScreenScene) : nullptr;
    if (!page) return tour.fail(QStringLiteral("snapshot report: no single-camera page"));
    // The properties are set by name before the page is pushed. The compiler does not check these
    // names: for an undeclared one setProperty returns false and merely adds a dynamic property.
    page->setProperty("groupInfo", QVariant::fromValue(store));
    page->setProperty("deviceInfo", QVariant::fromValue(camera));
    page->setProperty("devicesUserInfo", QVariant::fromValue(session.userInfo()));
    KXSingScreenViewController* live = page.release();
    nav->pushScreen(live, true);
    KXLivePlayer& player = live->playController()->player();
    if (!waitFor([&] { return player.stats().displayed >= 10; }, 20000))
        return tour.fail(QStringLiteral("snapshot report: no live video to take a snapshot of"));

    // Found by object name and type, so renaming the button in the page makes this null.
    auto* snap = live->findChild<QPushButton*>(QStringLiteral("snapButton"));
    if (!snap) return tour.fail(QStringLiteral("snapshot report: no snapshot button"));
    snap->click();
    KXInspectionSnapViewController* report = nullptr;
    waitFor(
        [&] {
            // Looked up again at each check, because the live page stays on top until the report
            // opens and the cast gives null until then.
            report = qobject_cast<KXInspectionSnapViewController*>(nav->topScreen());
            return report && report->photos().size() >= 4 && report->templateInfo();
        },
        20000);
    // A timeout alone is not a failure: with one to three pictures, or no template yet, the tour
    // goes on with what has come.
    if (!report || report->photos().isEmpty())
        return tour.fail(QStringLiteral("snapshot report: the snapshots did not arrive"));
    tour.log.line(QStringLiteral("snapshot report: %1 pictures of %2, title %3")
                      .arg(report->photos().size())
                      .arg(camera->name, report->titleText()));

    // The handler, from the picker the form presents.
    QPointer<KXHandlerListViewController> picker;
    // presentedScreen is read right after this call, so the segue has to present the picker before
    // it returns. The picker is the top screen of a navigation controller of its own, hence the
    // two casts.
    report->performSegue(QStringLiteral("handlerPresent"));
    if (auto* pickerNav = qobject_cast<platform::NavigationController*>(report->presentedScreen()))
        picker = qobject_cast<KXHandlerListViewController*>(pickerNav->topScreen());
    // The QPointer turns null if the picker is destroyed during the wait. The wait then ends early
    // with true, so the picker is tested once more before it is used.
    if (picker && waitFor([&] { return !picker || picker->model()->rowCount() > 0; }, 10000) &&
        picker) {
        settle(200);
        tour.save(QStringLiteral("snapshot-report-handlers.png"));
        picker->chooseRow(0);
    }
    // Catches each way the choice can go wrong: no picker, no rows in time, or a row that set no
    // handler.
    if (!report->handlerUserInfo())
        return tour.fail(QStringLiteral("snapshot report: no handler could be picked"));

    // The remark and one ticked item.
    tour.shell.context().settings().setString(QLatin1String(kSnapCommentKey),
                                              QStringLiteral("收银台旁货架缺货，请补货"));
    if (report->templateInfo() && !report->templateInfo()->patrolTypes.isEmpty())
        report->templateInfo()->patrolTypes.first()->isSelected = true;
    // Setting isSelected changes the data without telling anyone. The notification announces the
    // change and carries the same template.
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kTemplatesSelectedNotification), QVariant::fromValue(report->templateInfo()));
    settle(300);
    tour.save(QStringLiteral("snapshot-report.png"));

    browseSnapshots(tour, nav, report->photos());

    // Becomes null when the form is destroyed, which the plain report pointer cannot show. The
    // wait after the sending relies on it.
    QPointer<KXInspectionSnapViewController> sending(report);
    QObject::connect(
        report, &KXInspectionSnapViewController::noticeShown, [&tour](const QString& text) {
            tour.log.line(QStringLiteral("snapshot report: the app shows %1").arg(text));
        });
    bool sent = false;
    // Connected before the button is pressed, so a signal emitted during the press is not missed.
    QObject::connect(report, &KXInspectionSnapViewController::reportSent, [&] { sent = true; });
    report->sendBtnPressed();
    if (!waitFor([&] { return sent; }, 30000))
        return tour.fail(QStringLiteral("snapshot report: not sent"));
    tour.save(QStringLiteral("snapshot-report-sent.png"));
    // auto makes this a copy, so the reference to the last report below stays valid even if the
    // service stores more meanwhile. That last entry is taken to be the one just sent.
    const auto model = tour.peers.model();
    if (!model.reports.empty()) {
        const kx::sim::web_report_t& stored = model.reports.back();
        tour.log.line(QStringLiteral("web service: report %1 \"%2\" of store %3, cameras %4, "
                                     "items %5, handler %6, pictures %7")
                          .arg(QString::fromStdString(stored.id),
                               QString::fromStdString(stored.title),
                               QString::fromStdString(stored.shop_id),
                               QString::fromStdString(stored.device_guids),
                               QString::fromStdString(stored.type_ids),
                               QString::fromStdString(stored.handler_id),
                               QString::fromStdString(stored.images)));
    }
    waitFor([&] { return !sending || nav->topScreen() != sending; }, 5000);
    // Popped only when the live page is back on top. If the form is still there after five
    // seconds, the stack is left as it is.
    if (nav->topScreen() == live) live->popself();
    settle(300);
}

}  // namespace demo
