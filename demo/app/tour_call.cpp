// The call step: the second demo account signs in (headless, its own chat service) and the app's
// account calls it by voice through the home, as the chat screen's call item does. The peer's
// call page is drawn off screen; it answers, the two talk a moment, and the app's account hangs
// up. Pictures of both call pages, ringing and talking. Each side talks into a virtual audio
// device of its own (a tone for a voice); the step checks that the app's side plays the peer's.
// Both accounts keep their calls to relays (on one machine they would talk direct): the step
// checks that both pages talk relayed, through the TURN server beside the chat server.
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
#include "platform/audio_device.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/screen_picture.h"
#include "platform/virtual_audio_device.h"

namespace demo {

namespace {

using namespace kx::app;

// Opens the peer's call page when its call service reports the incoming call.
struct PeerCallPages : ImCallManagerDelegate {
    const KXAppContext* context = nullptr;
    ImCallManager* calls = nullptr;
    QSize size;
    std::shared_ptr<platform::AudioDevice> audio;
    std::unique_ptr<CallViewController> page;
    void statusChanged(const std::shared_ptr<ImCallSession>& session, ImCallEndReason,
                       const std::optional<ImError>&) override {
        if (page || !session || session->status != ImCallSessionStatus::incomingReady) return;
        page = std::make_unique<CallViewController>(*context);
        page->setCallManager(calls);
        page->setAudioDevice(audio);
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

    // The two voices: the app's page takes the platform's default device, the peer's its own.
    auto appAudio = std::make_shared<platform::VirtualAudioDevice>();
    appAudio->setInputTone(600.0, 6000);
    auto peerAudio = std::make_shared<platform::VirtualAudioDevice>();
    peerAudio->setInputTone(300.0, 6000);
    const std::shared_ptr<platform::AudioDevice> savedAudio = platform::defaultAudioDevice();
    platform::setDefaultAudioDevice(appAudio);

    PeerCallPages peer;
    peer.audio = peerAudio;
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
        platform::setDefaultAudioDevice(savedAudio);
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
    // "Talking" shows only once the call's sound found its way (its ICE connection up).
    tour.log.line(QStringLiteral("call: answered; both pages talking (%1)")
                      .arg(appCallPage(tour.window)->statusLabel()->text()));
    if (tour.peers.turn_allocations() > 0)
        tour.log.line(QStringLiteral("call: the TURN server relays for the call (%1 allocations)")
                          .arg(tour.peers.turn_allocations()));
    else
        tour.fail(QStringLiteral("call: the call took no relay from the TURN server"));
    // The sound's path as each side's ICE chose it: through a relay, never direct.
    auto relayed = [](CallViewController* page) {
        return page && page->callSession() &&
               page->callSession()->connectType == ImCallConnectType::relayed;
    };
    if (relayed(appCallPage(tour.window)) && relayed(peer.page.get()))
        tour.log.line(QStringLiteral("call: the call is relayed through the TURN server at port "
                                     "%1 on both sides (\"%2\" / \"%3\")")
                          .arg(tour.peers.turn_port())
                          .arg(appCallPage(tour.window)->statusLabel()->text(),
                               peer.page->statusLabel()->text()));
    else
        tour.fail(QStringLiteral("call: the call does not talk relayed on both sides (%1 / %2)")
                      .arg(appCallPage(tour.window)->statusLabel()->text(),
                           peer.page->statusLabel()->text()));
    waitFor([&] { return appCallPage(tour.window)->timeLength() >= 2; }, 5000);
    // The peer's voice reaches the app's output: loud samples among what it played.
    const bool heard = waitFor(
        [&] {
            const QByteArray played = appAudio->played();
            const auto* samples = reinterpret_cast<const qint16*>(played.constData());
            for (int i = 0; i < played.size() / 2; ++i)
                if (samples[i] > 2000 || samples[i] < -2000) return true;
            return false;
        },
        10000);
    if (heard)
        tour.log.line(QStringLiteral("call: the app's side plays the peer's microphone"));
    else
        tour.fail(QStringLiteral("call: the peer's sound did not reach the app's output"));
    tour.save(QStringLiteral("call_talking.png"));
    if (!platform::saveScreenPicture(peer.page.get(),
                                     tour.out + QStringLiteral("/call_talking_peer.png")))
        tour.fail(QStringLiteral("call: no picture of the peer's talking page"));

    appCallPage(tour.window)->hangupAction();
    if (!waitFor([&] { return !appCallPage(tour.window) && peer.page->isClosed(); }, 10000))
        tour.fail(QStringLiteral("call: hanging up did not close both pages"));
    else
        tour.log.line(QStringLiteral("call: hung up; both pages closed"));
    finish();
}

}  // namespace demo
