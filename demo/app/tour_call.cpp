// The call step: the second demo account signs in (headless, its own chat service) and the app's
// account calls it by voice through the home, as the chat screen's call item does. The peer's
// call page is drawn off screen; it answers, the two talk a moment, and the app's account hangs
// up. Pictures of both call pages, ringing and talking.
#include <QDir>
#include <QPushButton>
#include <memory>

#include "chat/ui/call_view_controller.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "demo_peers.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/screen_picture.h"

namespace demo {

namespace {

using namespace kx::app;

// Opens the peer's call page when its call service reports the incoming call.
struct PeerCallPages : ImCallManagerDelegate {
    const KXAppContext* context = nullptr;
    ImCallManager* calls = nullptr;
    QSize size;
    std::unique_ptr<CallViewController> page;
    void statusChanged(const std::shared_ptr<ImCallSession>& session, ImCallEndReason,
                       const std::optional<ImError>&) override {
        if (page || !session || session->status != ImCallSessionStatus::incomingReady) return;
        page = std::make_unique<CallViewController>(*context);
        page->setCallManager(calls);
        page->setCallSession(session);
        page->setIsIncoming(true);
        page->resize(size);
        page->loadViewIfNeeded();
    }
};

CallViewController* appCallPage(platform::PhoneWindow& window) {
    for (CallViewController* page : window.findChildren<CallViewController*>())
        if (!page->isClosed()) return page;
    return nullptr;
}

}  // namespace

void runCallTour(demo_tour_t& tour) {
    const KXAppContext& context = tour.shell.context();
    second_account_t second =
        signInSecondAccount(tour, QStringLiteral("call"), QStringLiteral("call-"));
    if (!second.service) return;
    const QString& me = second.me;
    const QString& peerName = second.name;
    ImService& peerService = *second.service;

    PeerCallPages peer;
    peer.context = &context;
    peer.calls = &peerService.callManager();
    peer.size = tour.window.size();
    peerService.callManager().addDelegate(&peer);
    auto finish = [&] {
        peerService.callManager().removeDelegate(&peer);
        peer.page.reset();
        bool off = false;
        peerService.chatManager().asyncLogoff(false,
                                              [&](const ImLoginInfo&, const auto&) { off = true; });
        waitFor([&] { return off; }, 5000);
        settle(100);
    };

    // The chat screen's call item: the home places the call and shows the call page.
    QVariantMap request;
    request.insert(QStringLiteral("chatter"), peerName);
    request.insert(QStringLiteral("type"), 0);
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("callOutWithChatter"),
                                                       request);
    if (!waitFor([&] { return appCallPage(tour.window) && peer.page; }, 15000)) {
        tour.fail(QStringLiteral("call: the call pages did not open on both sides"));
        return finish();
    }
    tour.log.line(QStringLiteral("call: %1 calls %2 by voice; ringing").arg(me, peerName));
    settle(300);
    tour.save(QStringLiteral("call_outgoing.png"));
    if (!platform::saveScreenPicture(peer.page.get(),
                                     tour.out + QStringLiteral("/call_incoming_peer.png")))
        tour.fail(QStringLiteral("call: no picture of the peer's ringing page"));

    peer.page->answerAction();
    const bool talking = waitFor(
        [&] {
            CallViewController* mine = appCallPage(tour.window);
            return mine && mine->hangupButton()->isHidden() == false &&
                   !mine->silenceButton()->isHidden() && !peer.page->silenceButton()->isHidden();
        },
        15000);
    if (!talking) {
        tour.fail(QStringLiteral("call: the call was not answered"));
        return finish();
    }
    tour.log.line(QStringLiteral("call: answered; both pages talking"));
    waitFor([&] { return appCallPage(tour.window)->timeLength() >= 2; }, 5000);
    tour.save(QStringLiteral("call_talking.png"));
    if (!platform::saveScreenPicture(peer.page.get(),
                                     tour.out + QStringLiteral("/call_talking_peer.png")))
        tour.fail(QStringLiteral("call: no picture of the peer's talking page"));

    appCallPage(tour.window)->hangupAction();
    if (!waitFor([&] { return !appCallPage(tour.window) && peer.page->isClosed(); }, 10000))
        tour.fail(QStringLiteral("call: hanging up did not close both pages"));
    else
        tour.log.line(
            QStringLiteral("call: hung up; both pages closed (signalling only: the "
                           "sound is a test tone, no sound device here)"));
    finish();
}

}  // namespace demo
