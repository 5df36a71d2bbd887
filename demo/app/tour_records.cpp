// The recordings in the tour: the store picker opened by its scene id on the home's navigation
// stack, a store with a camera chosen, the camera's recordings listed from the phone and the
// camera for the last week, and the newest camera recording played until a picture is drawn: in
// landscape, its bars and picture turned a quarter, the picture with its own aspect.
#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "video/landscape_fit.h"
#include "video/record_player.h"
#include "video/ui/gl_view.h"
#include "video/ui/record_list_controller.h"
#include "video/ui/record_pickers.h"
#include "video/ui/record_play_controller.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;

namespace demo {

// Goes down four screens on the home's stack: stores, cameras, recordings, playback. Once the
// first is pushed, each early exit pops back to the home before it fails, so the next step does
// not start on a screen left behind.
void runRecordingsTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("recordings: no home to start from"));
    platform::Storyboard* board = tour.home->storyboard();
    auto made =
        board ? board->instantiateAs<KXRecordStoresController>(kRecordStoresScene) : nullptr;
    if (!made) return tour.fail(QStringLiteral("recordings: no store picker scene"));
    const auto root = tour.shell.context().session().groupNode();
    // The tree is set before the push, so the picker has its stores when it appears. It may be
    // null, which the search below allows for.
    made->setGroupNode(root);
    auto* stores = made.release();
    nav->pushScreen(stores, true);
    settle(300);
    tour.save(QStringLiteral("recordings-stores.png"));

    // The first store (in the tree's order) with an online camera.
    std::shared_ptr<KXGroupNode> store;
    // The loops run to the end, but the test for an empty store lets just the first match through.
    // If the second and fourth stores have online cameras, the second is kept. A null tree leaves
    // the store empty.
    if (root)
        for (const auto& section : root->sectionArray())
            for (const auto& node : section)
                for (const auto& device : node->storeDevicesArray)
                    if (!store && device && device->isOnline) store = node;
    if (!store) {
        nav->popToScreen(tour.home, false);
        return tour.fail(QStringLiteral("recordings: no store with an online camera"));
    }
    stores->didSelectStore(store);
    auto* picker = qobject_cast<KXRecordDeviceListController*>(nav->topScreen());
    if (!picker) {
        nav->popToScreen(tour.home, false);
        return tour.fail(QStringLiteral("recordings: the camera picker did not open"));
    }
    picker->cameraBtn()->click();  // the phone's files and the camera's
    settle(300);
    tour.save(QStringLiteral("recordings-sources.png"));
    // The picker takes a row, so the online camera is looked up again by index. The store was
    // chosen for having one; row 0 is merely the start value.
    int row = 0;
    for (int i = 0; i < store->storeDevicesArray.size(); ++i)
        if (store->storeDevicesArray[i]->isOnline) {
            row = i;
            break;
        }
    picker->didSelectDevice(row);
    auto* list = qobject_cast<KXRecordListController*>(nav->topScreen());
    if (!list) {
        nav->popToScreen(tour.home, false);
        return tour.fail(QStringLiteral("recordings: the list did not open"));
    }
    // Minus one stands for no camera entry yet. The phone's own files may be listed earlier, so
    // the wait looks for an entry of type 1 and not for a list that has grown. The result of the
    // wait is not used; the row is tested further down.
    int cameraRow = -1;
    waitFor(
        [&] {
            const auto& records = list->allRecordList();
            for (int i = 0; i < records.size(); ++i)
                if (records[i].recordType == 1) cameraRow = i;
            return cameraRow >= 0;
        },
        30000);
    tour.log.line(QStringLiteral("recordings: %1").arg(list->headerLabel()->text()));
    settle(300);
    tour.save(QStringLiteral("recordings-list.png"));
    if (cameraRow < 0) {
        nav->popToScreen(tour.home, false);
        return tour.fail(QStringLiteral("recordings: the camera listed no recording"));
    }
    // The newest camera entry: the first of them in the list.
    const auto& records = list->allRecordList();
    // The wait kept the last matching row, while the first is wanted. For the types 0, 1, 1 it
    // left 2, and this loop sets 1. The list is read afresh because more entries may have come
    // while the picture was taken.
    for (int i = 0; i < records.size(); ++i)
        if (records[i].recordType == 1) {
            cameraRow = i;
            break;
        }
    list->didSelectRow(cameraRow);
    auto* play = qobject_cast<KXRecordPlayController*>(nav->topScreen());
    // The screen can be on top without a player, and everything after this reads the player, so
    // both are required.
    if (!play || !play->player()) {
        nav->popToScreen(tour.home, false);
        return tour.fail(QStringLiteral("recordings: the playback screen did not open"));
    }
    // Ten pictures shown prove that decoding goes on beyond a first frame. A timeout is reported
    // without leaving, so the log line and the picture still show how far the playback got.
    if (!waitFor([&] { return play->player()->displayed() >= 10; }, 30000))
        tour.fail(QStringLiteral("recordings: the playback drew no picture"));
    tour.log.line(QStringLiteral("recordings: playing %1, %2 pictures, position %3 of %4 s")
                      .arg(play->object().fileShowName)
                      .arg(play->player()->displayed())
                      .arg(play->player()->currentPlayTime())
                      .arg(play->player()->totalPlayTime()));
    const QSize picture = play->showView()->videoSize();
    // Works out where the turned picture stands from the view's own width and height and the size
    // of the video, so it has to follow the wait, when the video size can be known.
    const QRect area =
        quarterTurnedPictureArea(play->showView()->width(), play->showView()->height(), picture);
    tour.log.line(QStringLiteral("recordings: in landscape, the %1 x %2 picture stands %3 x %4 "
                                 "in the %5 x %6 screen, its bars along the long edges")
                      .arg(picture.width())
                      .arg(picture.height())
                      .arg(area.width())
                      .arg(area.height())
                      .arg(play->width())
                      .arg(play->height()));
    tour.save(QStringLiteral("recordings-playback.png"));
    // The stack is asked before the playback screen is used, so a screen that has already left is
    // not told to go back.
    if (nav->topScreen() == play) play->backBtnPressed();
    settle(200);
    // Removes whatever is left above the home in one call: the list, the camera picker and the
    // store picker.
    nav->popToScreen(tour.home, false);
}

}  // namespace demo
