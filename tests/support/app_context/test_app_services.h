#pragma once
// The app's services for one test, in a folder of its own, on the fake web transport: its own
// user defaults, session, web-service client, chat service (no app key registered, so a chat
// sign-in fails at once unless the test registers one), device gateway (not started), HTTP
// client and image loader; and the app context over them. Canned replies for a whole sign-in.
#include <QString>
#include <QStringList>

#include "core/app_context.h"
#include "core/app_manager.h"
#include "core/device_gateway.h"
#include "core/im_service.h"
#include "core/web_service_client.h"
#include "fake_web_transport.h"
#include "platform/http_client.h"
#include "platform/image_loader.h"
#include "platform/user_defaults.h"

namespace kx::test {

class TestAppServices {
public:
    explicit TestAppServices(const QString& folder);

    FakeWebTransport transport;
    platform::UserDefaults defaults;
    kx::app::KXAppManager session;
    kx::app::KXWebServiceClient web;
    kx::app::ImService chat;
    kx::app::KXDeviceGateway devices;
    platform::HttpClient http;
    platform::ImageLoader images;
    kx::app::KXAppContext context;
};

// Standing answers for a whole sign-in of "lisi@kxdemo": the account accepted, its record (nick
// name "李四", chat account "kx_lisi", the modules given), two areas and two stores, three device
// records (one a two-channel recorder) with a relay service, two contacts, one template, the
// counters ("3" unread tasks), and "GetAppSettings" without pictures.
void answerWholeSignIn(FakeWebTransport& transport,
                       const QStringList& modules = {QStringLiteral("Video")});

}  // namespace kx::test
