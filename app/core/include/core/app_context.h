#pragma once
// What every screen and flow works with: the session, the web-service client, the chat
// service, the device gateway, the image loader, the settings (the user defaults) and the HTTP
// client that picture uploads and JSON posts go through. The shell builds one for the app and
// hands it to every screen factory; a test builds its own (a fake web transport, its own
// defaults, folders and HTTP client). A context refers to its services, it does not own them:
// they outlive every screen.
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
