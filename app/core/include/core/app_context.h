#pragma once
// What every screen and flow works with: the session, the web-service client, the chat
// service, the device gateway, the image loader, the settings (the user defaults) and the HTTP
// client that picture uploads and JSON posts go through. The shell builds one for the app and
// hands it to every screen factory; a test builds its own (a fake web transport, its own
// defaults, folders and HTTP client). A context refers to its services, it does not own them:
// they outlive every screen.
//
// How the app half is put together.
//
// The app half (`app/`) stands on the platform libraries' Qt form of the phone's frameworks and
// reaches the device side only through `kx_api`. Its screens are `platform::Screen` widgets inside
// one `PhoneWindow` (320x568 logical pixels): the sign-in screen at the root of a navigation
// stack, the home tab bar pushed on it, and each tab a navigation stack of its own. The storyboard
// "Main" is a `Storyboard` filled in code by the app core: scene ids to factories, segue ids to
// push or present. Most pictures are drawn in code, each folder's behind its picture helper
// (`veskPicture`, `chatPicture`, `storePicture`, `contactPicture`, `patrolStatusPixmap`) under the
// names the screens give them; a helper asked for a name it does not draw reports it under the log
// category "kx.pictures" (`core/app_pictures.h`), and every Qt test program fails the test that
// met such a report. The few pictures a screen names as Qt resources (a name under the resource
// root) are compiled into its folder's screen library and registered with the folder's scenes. A
// test (`app_resources_test.cpp`) reads every such name in `app/` and `platform/` and finds it in
// the program the whole storyboard makes, and every literal name handed to a picture helper and
// finds it drawn. Models and services (the session manager, request builders, reply readers) are
// plain classes apart from the widgets that show them; screens own their widgets through Qt's
// parent tree, containers own the screens they show, and popped or dismissed screens are deleted
// once the event loop runs. Screens learn of results through signals and `std::function` callbacks;
// nothing on the GUI thread blocks: alerts and sheets answer through callbacks, and device calls
// run off the GUI thread and come back through queued calls. The one nested event loop is a web
// page's alert, confirm or prompt, which the engine asks for synchronously; it is the platform's
// `ModalLoop`, and no screen is deleted inside it: the containers end it (the page hears
// "cancelled") and delete the screen once it has returned.
//
// Each app folder (`app/core`, then video, inspection, messages and chat above it) has two
// libraries: one of models and services that links no widgets, and one of its screens; the shell
// (`kx_app_shell`) sits above all of them. Folders never link each other's screens: a screen of
// another folder is reached by its scene id, and what two folders share lives in `kx_app_core`.
// The shell builds the services once and hands every screen factory the app context
// (`KXAppContext`: the session, the web-service client, the chat service, the device gateway, the
// image loader, the user defaults, the HTTP client); tests build a context of their own on a fake
// web transport, so a screen test needs no server. The shell owns the app's one HTTP client (its
// pinned cookie store holds the sign-in's session cookie; the web-service client's transport names
// the service's host the client's service host, so that every request there, whatever the Part's
// policy, is pinned) and the image loader on it; the context hands both to whoever loads pictures
// (photos get the context's loader from the screen that shows them, the kit's cells from their
// screen) and the web screens give their web views that client, so there is no process-wide client
// or loader. The shell also owns the chat service (`ImService`), which the context hands to the
// screens: it ends with the shell, while the application and Qt's SQL drivers its store uses still
// exist. The name the app's screens use for the session (`KXAppManager::sharedManager()`) answers
// what the shell installed. App code lives in the namespace `kx::app`; services have no public
// mutable members; one asynchronous idiom carries every answer: a request belongs to a `QObject`
// owner and ends with it, and what a flow reports goes out as signals.
//
// A screen is built (`viewDidLoad`) before its container gives it its size, and is resized later
// (the tab bar hidden under a pushed screen, a keyboard, another phone): every view that places
// its children from its own or its parent's size places them again when it is resized, and a view
// made for a size (a frame, a screen width) does the same, so nothing stays where a first size put
// it. The walks of every screen class (each app folder's `screens_fit` test, the platform's) open
// each screen as the app does, in a phone window and again at a smaller phone's size, and fail on
// a view outside the window, a control out of reach or a cut text; the main job's tour fails on
// the same.
namespace platform {
class HttpClient;
class ImageLoader;
class UserDefaults;
}  // namespace platform

namespace kx::app {

class ImChatManager;
class ImService;
class KXAppManager;
class KXDeviceGateway;
class KXWebServiceClient;

class KXAppContext {
public:
    KXAppContext(KXAppManager& session, KXWebServiceClient& web, ImService& chat,
                 KXDeviceGateway& devices, platform::ImageLoader& images,
                 platform::UserDefaults& settings, platform::HttpClient& http)
        : session_(&session),
          web_(&web),
          chat_(&chat),
          devices_(&devices),
          images_(&images),
          settings_(&settings),
          http_(&http) {}

    KXAppManager& session() const { return *session_; }
    KXWebServiceClient& web() const { return *web_; }
    ImService& chat() const { return *chat_; }
    ImChatManager& chatManager() const;
    KXDeviceGateway& devices() const { return *devices_; }
    platform::ImageLoader& images() const { return *images_; }
    platform::UserDefaults& settings() const { return *settings_; }
    // The client of uploads and JSON posts: the one the web-service transport sends on in the
    // app, so that they carry the session cookie of the sign-in.
    platform::HttpClient& http() const { return *http_; }

private:
    KXAppManager* session_;
    KXWebServiceClient* web_;
    ImService* chat_;
    KXDeviceGateway* devices_;
    platform::ImageLoader* images_;
    platform::UserDefaults* settings_;
    platform::HttpClient* http_;
};

}  // namespace kx::app
