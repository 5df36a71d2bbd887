// The chat kit's step: a second demo account signs in (headless, its own chat service) and the
// two exchange a text, a picture and a voice message through their message screens; the app's
// screen shows in the phone window, the peer's is drawn off screen; pictures of both.
#include <QDir>
#include <QFile>
#include <QPainter>
#include <memory>

#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "demo_peers.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "platform/app_folders.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/screen_picture.h"
#include "platform/user_defaults.h"

namespace demo {

namespace {

using namespace kx::app;

VeskMessageModelContext contextFor(const QString& account, const KXAppManager* session) {
    if (session) return VeskMessageModelContext::fromSession(*session, account);
    VeskMessageModelContext context;
    context.loginAccount = account;
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    return context;
}

std::shared_ptr<IMessageModel> rowOf(VeskMessageViewController& s, const QString& id) {
    for (const auto& r : s.rowsModel()->rows())
        if (r.model && r.model->messageId() == id) return r.model;
    return nullptr;
}

QImage shelfPicture() {
    QImage picture(240, 160, QImage::Format_RGB32);
    picture.fill(QColor(0x3a, 0x8f, 0x5c));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("货架 3 号 陈列"));
    return picture;
}

}  // namespace

void runChatkitTour(demo_tour_t& tour) {
    const KXAppContext& context = tour.shell.context();
    second_account_t second = signInSecondAccount(tour, QStringLiteral("chat kit"), QString());
    if (!second.service) return;
    ImChatManager& chat = context.chatManager();
    const QString& me = second.me;
    const QString& peerName = second.name;
    const QString& peerFolder = second.folder;
    ImService& peerService = *second.service;
    tour.log.line(QStringLiteral("chat kit: %1 signed in beside %2").arg(peerName, me));

    platform::UserDefaults peerDefaults(peerFolder + QStringLiteral("/defaults.plist"));
    VKCDDeviceManagerOptions peerVoiceOptions;
    peerVoiceOptions.homeFolder = peerFolder;
    VKCDDeviceManager peerVoice(peerVoiceOptions);
    VeskMessageScreenSettings peerSettings;
    peerSettings.pictureFolder = peerFolder + QStringLiteral("/pictures");
    std::unique_ptr<VeskMessageViewController> peerScreen(VeskMessageViewController::create(
        peerService.chatManager(), peerDefaults, me, ImConversationType::chat,
        contextFor(peerName, nullptr), peerSettings, &peerVoice));
    peerScreen->resize(tour.window.size());
    peerScreen->loadViewIfNeeded();
    peerScreen->setIsViewDidAppear(true);

    VeskMessageScreenSettings mySettings;
    mySettings.pictureFolder =
        platform::appHomeFolder() + QStringLiteral("/Library/appdata/pictures");
    auto* mine = VeskMessageViewController::create(chat, context.settings(), peerName,
                                                   ImConversationType::chat,
                                                   contextFor(me, &context.session()), mySettings);
    auto* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (nav) {
        nav->pushScreen(mine, false);
    } else {
        mine->setParent(tour.home);
        mine->resize(tour.window.size());
        mine->show();
    }
    mine->setShowRefreshHeader(true);
    mine->tableViewDidTriggerHeaderRefresh();
    mine->setIsViewDidAppear(true);
    settle(300);

    // Text, picture, voice from the app's account; a text back.
    const ImMessagePtr text = mine->sendTextMessage(QStringLiteral("3 号货架缺货，请补货 👍"));
    const ImMessagePtr picture = mine->sendImageMessage(shelfPicture());
    const QString voicePath = peerFolder + QStringLiteral("/note.amr");
    {
        QFile f(voicePath);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray("#!AMR\n") + QByteArray(900, '\x3c'));
    }
    const ImMessagePtr voice = mine->sendVoiceMessageWithLocalPath(voicePath, 2);
    if (!text || !picture || !voice)
        return tour.fail(QStringLiteral("chat kit: a send was refused"));
    const bool arrived = waitFor(
        [&] {
            return rowOf(*peerScreen, text->messageId) && rowOf(*peerScreen, picture->messageId) &&
                   rowOf(*peerScreen, voice->messageId);
        },
        20000);
    if (!arrived)
        return tour.fail(QStringLiteral("chat kit: the messages did not reach %1").arg(peerName));
    // The peer opens the picture and plays the voice message: the read marks come back.
    waitFor([&] { return !rowOf(*peerScreen, picture->messageId)->thumbnailImage().isNull(); },
            10000);
    peerScreen->messageCellSelected(rowOf(*peerScreen, picture->messageId));
    waitFor([&] { return !rowOf(*peerScreen, voice->messageId)->fileLocalPath().isEmpty(); },
            10000);
    peerScreen->messageCellSelected(rowOf(*peerScreen, voice->messageId));
    const ImMessagePtr reply = peerScreen->sendTextMessage(QStringLiteral("收到，马上处理"));
    const bool read = waitFor(
        [&] {
            auto t = rowOf(*mine, text->messageId);
            auto v = rowOf(*mine, voice->messageId);
            return t && v && t->isMessageRead() && v->isMessageRead() &&
                   (!reply || rowOf(*mine, reply->messageId));
        },
        20000);
    if (!read)
        tour.fail(QStringLiteral("chat kit: read marks or the reply did not come back"));
    else
        tour.log.line(QStringLiteral("chat kit: text, picture and voice delivered and read"));
    settle(500);
    tour.save(QStringLiteral("chatkit_chat_mine.png"));
    if (!platform::saveScreenPicture(peerScreen.get(),
                                     tour.out + QStringLiteral("/chatkit_chat_peer.png")))
        tour.fail(QStringLiteral("chat kit: no picture of the peer's screen"));

    if (nav)
        nav->popScreen(false);
    else
        delete mine;
    peerScreen.reset();
    bool off = false;
    peerService.chatManager().asyncLogoff(false,
                                          [&](const ImLoginInfo&, const auto&) { off = true; });
    waitFor([&] { return off; }, 5000);
    settle(100);
}

}  // namespace demo
