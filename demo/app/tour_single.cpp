// The single-camera page in the tour: a camera of a demo store opened by its scene id on the
// home's navigation stack, with live video drawn, then listening switched on and a tap that moves
// the camera, then the video zoomed in twice over (as a pinch would) and back. The store is the
// first whose camera is online (the demo's store order is not assumed).
#include <QPushButton>

#include "core/app_manager.h"
#include "core/shell/app_shell.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"
#include "video/ui/play_video_view_controller.h"
#include "video/ui/sing_screen_view_controller.h"
#include "video/ui/single_screen_cells.h"
#include "video/ui/video_scenes.h"

using namespace kx::app;

namespace demo {

void runSingleCameraTour(demo_tour_t& tour) {
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav) return tour.fail(QStringLiteral("single camera: no home to start from"));
    KXAppManager& session = tour.shell.context().session();
    const auto root = session.groupNode();
    std::shared_ptr<KXGroupNode> store;
    std::shared_ptr<KXDeviceInfo> camera;
    for (const auto& node : root ? root->storesList() : QList<std::shared_ptr<KXGroupNode>>{}) {
        for (const auto& device : node->storeDevicesArray)
            if (device && device->isOnline) {
                store = node;
                camera = device;
                break;
            }
        if (camera) break;
    }
    if (!camera) return tour.fail(QStringLiteral("single camera: no online camera in the stores"));

    platform::Storyboard* board = tour.home->storyboard();
    auto page =
        board ? board->instantiateAs<KXSingScreenViewController>(kSingleScreenScene) : nullptr;
    if (!page) return tour.fail(QStringLiteral("single camera: no page scene"));
    page->setProperty("groupInfo", QVariant::fromValue(store));
    page->setProperty("deviceInfo", QVariant::fromValue(camera));
    page->setProperty("devicesUserInfo", QVariant::fromValue(session.userInfo()));
    KXSingScreenViewController* screen = page.release();
    nav->pushScreen(screen, true);
    tour.log.line(QStringLiteral("single camera: %1 of %2").arg(camera->name, store->groupName));
    KXLivePlayer& player = screen->playController()->player();
    if (!waitFor([&] { return player.stats().displayed >= 25; }, 20000))
        return tour.fail(QStringLiteral("single camera: no live video drawn"));
    settle(500);
    tour.save(QStringLiteral("single-camera.png"));

    QPushButton* listen = screen->operationCell()->listenButton();
    if (listen->isEnabled()) {
        listen->click();
        if (waitFor([&] { return player.isListening(); }, 10000))
            tour.log.line(QStringLiteral("single camera: listening"));
        else
            tour.log.line(
                QStringLiteral("single camera: listening not started (rights or camera)"));
    }
    player.moveCamera(0);
    settle(500);
    tour.save(QStringLiteral("single-camera-listening.png"));
    screen->scrollView()->setZoomScale(2.0);
    settle(500);
    tour.log.line(
        QStringLiteral("single camera: zoomed to %1").arg(screen->scrollView()->zoomScale()));
    tour.save(QStringLiteral("single-camera-zoomed.png"));
    screen->scrollView()->setZoomScale(1.0);
    screen->popself();
    settle(300);
}

}  // namespace demo
