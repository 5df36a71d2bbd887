// The four-view page in the tour: a demo store opened by its scene id on the home's navigation
// stack with four live panes (the two channels of each of the demo's online cameras, so that
// every pane plays), drawn; then its camera list, the add-camera choice, the serial-number
// entry and the sound-wave set-up with its match screen. The store is the first with an online
// camera (the demo's store order is not assumed).
#include <QPushButton>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "video/ui/add_device_audio_controllers.h"
#include "video/ui/add_device_controllers.h"
#include "video/ui/four_screen_view_controller.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;

namespace demo {

namespace {

// The first store with an online camera, its cameras replaced by the two channels of every
// online camera of the tree (at most four records).
std::shared_ptr<KXGroupNode> fourViewTourStore(const KXGroupNode& root) {
    // Stays null until an online camera is met, then holds a copy of that camera's store. Working
    // on a copy leaves the session's own tree as it was.
    std::shared_ptr<KXGroupNode> shown;
    QList<std::shared_ptr<KXDeviceInfo>> channels;
    for (const auto& node : root.storesList())
        for (const auto& device : node->storeDevicesArray) {
            // Missing and offline cameras are passed over before the store is chosen, so a store
            // with only such cameras is never the one shown.
            if (!device || !device->isOnline) continue;
            if (!shown) shown = std::make_shared<KXGroupNode>(*node);
            // Each camera gives two records until there are four. Online cameras A and B become A
            // 1, A 2, B 3 and B 4 with the channels 0, 1, 0, 1, and a third camera adds nothing. B
            // may belong to another store than the one shown.
            for (const char* channel : {"0", "1"}) {
                if (channels.size() == 4) break;
                // The record is copied because its channel and name are changed next, and both
                // channels start from the same device.
                auto record = std::make_shared<KXDeviceInfo>(*device);
                record->channelIndex = QString::fromLatin1(channel);
                record->name = QStringLiteral("%1 %2").arg(device->name).arg(channels.size() + 1);
                channels << record;
            }
        }
    // The store keeps its own name but gets the collected channels in place of its cameras. With
    // no online camera the result is null, which the caller reports.
    if (shown) shown->storeDevicesArray = channels;
    return shown;
}

}  // namespace

// Needs a home screen, a store with an online camera and the page's scene, and stops if one is
// missing. From then on a failure is recorded and the tour moves on to the next screen it can
// still reach, so one bad screen does not cost the other pictures.
void runFourViewTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("four view: no home to start from"));
    KXAppManager& session = tour.shell.context().session();
    const auto root = session.groupNode();
    const auto store = root ? fourViewTourStore(*root) : nullptr;
    if (!store) return tour.fail(QStringLiteral("four view: no online camera in the stores"));
    platform::Storyboard* board = tour.home->storyboard();
    auto screen =
        board ? board->instantiateAs<KXFourScreenViewController>(kFourScreenScene) : nullptr;
    if (!screen) return tour.fail(QStringLiteral("four view: no page scene"));
    // The store and the user are handed over as properties before the push, so the page has them
    // by the time it is shown.
    screen->setProperty("group", QVariant::fromValue(store));
    screen->setProperty("devicesUserInfo", QVariant::fromValue(session.userInfo()));
    KXFourScreenViewController* page = screen.release();
    const int depth = int(nav->screens().size());
    nav->pushScreen(page, true);
    tour.log.line(QStringLiteral("four view: %1 with %2 cameras")
                      .arg(store->groupName)
                      .arg(store->storeDevicesArray.size()));
    // One online camera gives two records and so two panes to wait for. Waiting for four would
    // then time out on panes with nothing to play.
    const int panes = int(std::min<qsizetype>(4, store->storeDevicesArray.size()));
    const auto allDrawn = [&] {
        // Panes are numbered from 1. Each must have displayed at least ten frames, so one still
        // frame does not pass for live video, and the first pane that falls short ends the check.
        for (int pane = 1; pane <= panes; ++pane)
            if (page->playVideoController(pane)->player().stats().displayed < 10) return false;
        return true;
    };
    if (!waitFor(allDrawn, 30000)) {
        tour.fail(QStringLiteral("four view: not every pane drew live video"));
    } else {
        tour.log.line(QStringLiteral("four view: %1 live panes").arg(panes));
    }
    settle(500);
    tour.save(QStringLiteral("four-view.png"));

    page->segRightBtn()->click();
    settle(300);
    tour.save(QStringLiteral("four-view-list.png"));
    page->segLeftBtn()->click();
    settle(300);

    // A user without the right to add cameras is a valid outcome, so it is logged and not counted
    // as a failure.
    if (!page->hasAddButton()) {
        tour.log.line(QStringLiteral("four view: the user may not add cameras"));
    } else {
        page->addBarPressed();
        auto* choice = qobject_cast<KXAddDeviceViewController*>(nav->topScreen());
        if (!choice) {
            tour.fail(QStringLiteral("four view: the add-camera screen did not open"));
        } else {
            settle(300);
            tour.save(QStringLiteral("add-device.png"));
            choice->addDeviceBySn();
            // The fields are filled for the picture only and nothing is submitted. The pop brings
            // the choice screen back to the top, from where the sound-wave entry is opened next.
            if (auto* bySn = qobject_cast<KXAddDeviceBySnViewController*>(nav->topScreen())) {
                bySn->snTextField()->setText(QStringLiteral("KXDEMO0000001"));
                bySn->keyTextField()->setText(QStringLiteral("demo-key"));
                bySn->nameTextField()->setText(QStringLiteral("仓库"));
                settle(300);
                tour.save(QStringLiteral("add-device-sn.png"));
                nav->popScreen(false);
            }
            choice->addDeviceByAudio();
            auto* wifi = qobject_cast<KXAddDeviceByAudioViewController*>(nav->topScreen());
            if (!wifi) {
                tour.fail(QStringLiteral("four view: the sound-wave screen did not open"));
            } else {
                // A network name that the screen has already filled in is kept; the sample name is
                // used only for an empty field.
                if (wifi->wifiNameTextField()->text().isEmpty())
                    wifi->wifiNameTextField()->setText(QStringLiteral("shop-wifi"));
                wifi->wifiPassTextField()->setText(QStringLiteral("12345678"));
                settle(300);
                tour.save(QStringLiteral("sound-wave.png"));
                wifi->nextBtnPressed();
                if (auto* match =
                        qobject_cast<KXAddDeviceMatchDeviceController*>(nav->topScreen())) {
                    match->addDeviceButton()->click();
                    // At least one piece played shows that the sound has started. If none plays
                    // within five seconds, the log line is missing but the step does not fail.
                    if (waitFor([&] { return match->setup().piecesPlayed() > 0; }, 5000))
                        tour.log.line(QStringLiteral("four view: the Wi-Fi sound is playing"));
                    settle(300);
                    tour.save(QStringLiteral("sound-wave-match.png"));
                } else {
                    tour.fail(QStringLiteral("four view: the match screen did not open"));
                }
            }
        }
        // Removes whatever was opened above the page in one go, be it the choice screen alone or
        // the sound-wave and match screens too.
        nav->popToScreen(page, false);
        settle(300);
    }
    page->popself();
    settle(300);
    // A fallback for when the page has not left the stack by itself. With depth 1 the push makes
    // two screens; if popself() brought that back to one, nothing is done, otherwise the stack is
    // cut back to index 0.
    if (int(nav->screens().size()) > depth) nav->popToIndex(depth - 1, false);
}

}  // namespace demo
