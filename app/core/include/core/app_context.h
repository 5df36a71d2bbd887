#pragma once
// What every screen and flow works with: the session, the web-service client, the chat
// service, the device gateway, the image loader and the settings (the user defaults). The shell
// builds one for the app and hands it to every screen factory; a test builds its own (a fake
// web transport, its own defaults and folders). A context refers to its services, it does not
// own them: they outlive every screen.
namespace platform {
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
                 platform::UserDefaults& settings)
        : session_(&session),
          web_(&web),
          chat_(&chat),
          devices_(&devices),
          images_(&images),
          settings_(&settings) {}

    KXAppManager& session() const { return *session_; }
    KXWebServiceClient& web() const { return *web_; }
    ImService& chat() const { return *chat_; }
    ImChatManager& chatManager() const;
    KXDeviceGateway& devices() const { return *devices_; }
    platform::ImageLoader& images() const { return *images_; }
    platform::UserDefaults& settings() const { return *settings_; }

private:
    KXAppManager* session_;
    KXWebServiceClient* web_;
    ImService* chat_;
    KXDeviceGateway* devices_;
    platform::ImageLoader* images_;
    platform::UserDefaults* settings_;
};

}  // namespace kx::app
