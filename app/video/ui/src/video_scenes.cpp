/*
 * Fills a storyboard with the video screens: a scene is an identifier with a factory that returns
 * a new controller, and a segue is a named way from one scene to another. Registering runs
 * straight through, pictures first and then scenes and segues in groups. The main path goes from
 * the store list to the four-view page, the single view and the snapshot, and the recordings form
 * a separate chain. The segues push, except the region picker's, which supplies its own handler.
 */
#include "video/ui/video_scenes.h"

#include "platform/navigation_controller.h"
#include "platform/screen.h"
#include "platform/storyboard.h"
#include "video/ui/add_device_audio_controllers.h"
#include "video/ui/add_device_controllers.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/contacts_view_controller.h"
#include "video/ui/detailed_device_info_controller.h"
#include "video/ui/detailed_store_view_controller.h"
#include "video/ui/four_screen_view_controller.h"
#include "video/ui/recent_browse_store_controller.h"
#include "video/ui/record_list_controller.h"
#include "video/ui/record_pickers.h"
#include "video/ui/record_play_controller.h"
#include "video/ui/sing_screen_view_controller.h"
#include "video/ui/store_group_list_controller.h"
#include "video/ui/stores_list_view_controller.h"

// The folder's pictures are compiled into its static library: registering them with its scenes
// keeps them in every program that shows its screens.
static void registerVideoPictures() {
    // The macro declares a function at the place where it is used, so it must stand outside any
    // namespace; that is why this helper sits above kx::app and not inside it. Its argument has to
    // match the base name of the resource collection, or the link fails.
    Q_INIT_RESOURCE(video_pictures);
}

namespace kx::app {

// The factories are stored in the board and can run after this call has returned. They therefore
// capture the context by value: capturing the reference parameter could leave them pointing at an
// object that is gone.
void registerVideoScenes(platform::Storyboard& board, const KXAppContext& context) {
    using Kind = platform::Storyboard::SegueKind;
    // Done before the first scene is added, so that no controller can be built while its pictures
    // are still unregistered.
    registerVideoPictures();
    // The store screens.
    board.addScene(kStoresListScene,
                   [context] { return std::make_unique<KXStoresListViewController>(context); });
    // This controller is constructed without the context, so its factory captures nothing.
    board.addScene(kStoreGroupListScene,
                   [] { return std::make_unique<KXStoreGroupListController>(); });
    board.addScene(kDetailedStoreScene,
                   [context] { return std::make_unique<KXDetailedStoreViewController>(context); });
    board.addScene(kRecentBrowseStoreScene,
                   [context] { return std::make_unique<KXRecentBrowseStoreController>(context); });
    board.addScene(kContactsScene,
                   [context] { return std::make_unique<KXContactsViewController>(context); });
    board.addScene(kAddStoreScene,
                   [context] { return std::make_unique<KXAddStoreController>(context); });
    board.addScene(kSingleScreenScene,
                   [context] { return std::make_unique<KXSingScreenViewController>(context); });

    // The four-view page, camera details and adding a camera.
    board.addScene(kFourScreenScene,
                   [context] { return std::make_unique<KXFourScreenViewController>(context); });
    board.addScene(kDetailedDeviceInfoScene,
                   [context] { return std::make_unique<KXDetailedDeviceInfoController>(context); });
    board.addScene(kAddDeviceScene,
                   [context] { return std::make_unique<KXAddDeviceViewController>(context); });
    board.addScene(kAddDeviceByCodeScene, [context] {
        return std::make_unique<KXAddDeviceByCodeViewController>(context);
    });
    board.addScene(kAddDeviceBySnScene,
                   [context] { return std::make_unique<KXAddDeviceBySnViewController>(context); });
    board.addScene(kAddDeviceByAudioScene, [context] {
        return std::make_unique<KXAddDeviceByAudioViewController>(context);
    });
    board.addScene(kAddDeviceMatchDeviceScene, [context] {
        return std::make_unique<KXAddDeviceMatchDeviceController>(context);
    });
    board.addScene(kAddDevicePlayAudioScene,
                   [] { return std::make_unique<KXAddDevicePlayAudioController>(); });
    // The segue names in this group are plain strings, so the compiler cannot notice a
    // misspelling: a rename has to be made here and wherever the segue is performed.
    // kInspectionSnapScene is only a destination in this function, which adds no factory for it.
    board.addSegue(kFourScreenScene, QStringLiteral("fourScreenSnapPush"), Kind::Push,
                   kInspectionSnapScene);
    board.addSegue(kFourScreenScene, QStringLiteral("addDevicePush"), Kind::Push, kAddDeviceScene);
    board.addSegue(kFourScreenScene, QStringLiteral("detailedDeviceInfoPush"), Kind::Push,
                   kDetailedDeviceInfoScene);
    // Adding a camera branches three ways from here: by audio, by code and by serial number. Only
    // the audio branch has a further segue, to the matching scene.
    board.addSegue(kAddDeviceScene, QStringLiteral("addDeviceWifiPush"), Kind::Push,
                   kAddDeviceByAudioScene);
    board.addSegue(kAddDeviceScene, QStringLiteral("addDeviceCodePush"), Kind::Push,
                   kAddDeviceByCodeScene);
    board.addSegue(kAddDeviceScene, QStringLiteral("addDeviceSNPush"), Kind::Push,
                   kAddDeviceBySnScene);
    board.addSegue(kAddDeviceByAudioScene, QStringLiteral("addDeviceMatchDevicePush"), Kind::Push,
                   kAddDeviceMatchDeviceScene);

    board.addSegue(kStoresListScene, QStringLiteral("addStorePush"), Kind::Push, kAddStoreScene);
    board.addSegue(kStoresListScene, QStringLiteral("detailedStorePush"), Kind::Push,
                   kDetailedStoreScene);
    board.addSegue(kStoresListScene, QStringLiteral("fourScreenPlayPush"), Kind::Push,
                   kFourScreenScene);
    // The same scene is the target of "addDevicePush" from the four-view page. The two names are
    // separate entries, so a change to one leaves the other way in as it was.
    board.addSegue(kStoresListScene, QStringLiteral("storeAddDevicePush"), Kind::Push,
                   kAddDeviceScene);
    board.addSegue(kFourScreenScene, QStringLiteral("singleScreenPush"), Kind::Push,
                   kSingleScreenScene);
    board.addSegue(kSingleScreenScene, QStringLiteral("singleScreenSnapPush"), Kind::Push,
                   kInspectionSnapScene);
    // Contacts lead into the ordinary store list, so from there a user can follow the same segues
    // to the cameras as from the list itself.
    board.addSegue(kContactsScene, QStringLiteral("contactStorePush"), Kind::Push,
                   kStoresListScene);
    board.addSegue(kContactsScene, QStringLiteral("contactPersonInfoPush"), Kind::Push,
                   kPersonInfoScene);
    // A recently browsed entry goes straight to the four-view page without the store list between
    // them, so going back from that page does not pass through the list.
    board.addSegue(kRecentBrowseStoreScene, QStringLiteral("recentDevicePush"), Kind::Push,
                   kFourScreenScene);
    // The recordings: store, camera and sources, the list, the playback.
    board.addScene(kRecordStoresScene,
                   [context] { return std::make_unique<KXRecordStoresController>(context); });
    board.addScene(kRecordDeviceListScene,
                   [context] { return std::make_unique<KXRecordDeviceListController>(context); });
    board.addScene(kRecordListScene,
                   [context] { return std::make_unique<KXRecordListController>(context); });
    board.addScene(kRecordPlayScene,
                   [context] { return std::make_unique<KXRecordPlayController>(context); });
    // These three segues make one line: store, camera, list of recordings, playback. Their names
    // are shared constants, unlike the literals above, so a misspelt one does not compile.
    board.addSegue(kRecordStoresScene, kRecordDevicePush, Kind::Push, kRecordDeviceListScene);
    board.addSegue(kRecordDeviceListScene, kAllRecordListPush, Kind::Push, kRecordListScene);
    board.addSegue(kRecordListScene, kRecordPlayPush, Kind::Push, kRecordPlayScene);
    // The region picker opens modally inside a navigation stack of its own.
    board.addSegue(kAddStoreScene, QStringLiteral("storesGroupModal"), Kind::Custom,
                   kStoreGroupListScene, [](platform::StoryboardSegue& segue) {
                       // The test comes before release(): when it fails, the segue still owns the
                       // destination and nothing is left without an owner. A source is needed
                       // because it is the screen that presents the picker.
                       if (!segue.destination_ || !segue.source) return;
                       // release() takes the picker out of the segue and hands the bare pointer to
                       // the new stack as its first screen. From here on the segue's destination
                       // is empty and must not be used.
                       auto* nav = new platform::NavigationController(segue.destination_.release());
                       segue.source->present(nav, true);
                   });
}

}  // namespace kx::app
