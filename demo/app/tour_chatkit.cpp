// The chat kit's step: a second demo account signs in (headless, its own chat service) and the
// two exchange a text, a picture and a voice message through their message screens; the app's
// screen shows in the phone window, the peer's is drawn off screen; pictures of both. Then the
// peer sends a picture and a video: the app's screen opens the picture in the photo browser and
// plays the video in the movie player.
#include <gst/gst.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <future>
#include <memory>

#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/vk_cd_device_manager.h"
#include "chatkit/vk_movie_converter.h"
#include "chatkit/vk_video_frame.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "demo_peers.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "platform/app_folders.h"
#include "platform/movie_player.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/photo_browser.h"
#include "platform/screen_picture.h"
#include "platform/user_defaults.h"

namespace demo {

namespace {

using namespace kx::app;

// Runs both ends of a chat in one process: the app's account and a second account each get a
// message screen, and messages sent on one are awaited on the other. Messages are matched by id
// through the rows of the receiving screen, so a row that exists means the message has arrived.
// The exchange comes first, then the received picture and video are opened while both screens are
// still alive. The peer's screen must be destroyed before its service logs off, and the end of the
// step keeps that order.
VeskMessageModelContext contextFor(const QString& account, const KXAppManager* session) {
    if (session) return VeskMessageModelContext::fromSession(*session, account);
    VeskMessageModelContext context;
    context.loginAccount = account;
    // Without a session there is no address book to ask, so every lookup yields a blank user
    // rather than null.
    context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
    return context;
}

// Searches the rows from the start and skips those without a model. Null means the message has no
// row yet, which lets the waits below use the result as their arrival test.
std::shared_ptr<IMessageModel> rowOf(VeskMessageViewController& s, const QString& id) {
    for (const auto& r : s.rowsModel()->rows())
        if (r.model && r.model->messageId() == id) return r.model;
    return nullptr;
}

// Drawn in code, so the step needs no picture file. The app's account sends it as it is, and the
// peer sends it with a second label on top.
QImage shelfPicture() {
    QImage picture(240, 160, QImage::Format_RGB32);
    picture.fill(QColor(0x3a, 0x8f, 0x5c));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("货架 3 号 陈列"));
    return picture;
}

// A three-second QuickTime movie of the test pattern, as the peer's camera would record one.
bool makeShelfMovie(const QString& path) {
    // gst_init_check reports failure by its result, where gst_init would end the whole program. It
    // may be called again once GStreamer is initialised.
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    // 45 frames at 15 per second give the three seconds, and the limit on buffers is what makes
    // the source end the stream by itself. The quotes around the location keep a path with spaces
    // in one piece.
    const QString description =
        QStringLiteral(
            "videotestsrc num-buffers=45 pattern=ball ! video/x-raw,width=320,height=240,"
            "framerate=15/1 ! x264enc speed-preset=ultrafast ! qtmux ! filesink "
            "location=\"%1\"")
            .arg(path);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline) return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks for up to 30 seconds, until the stream ends or fails. A timeout gives null, so only a
    // real end of stream counts as made: qtmux completes the file's index at that point, and a
    // movie cut off earlier could not be played.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool made = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer requires a pipeline to be in the NULL state before its last reference is dropped.
    // This also closes the output file before the caller converts it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return made;
}

// The peer sends a picture and a video; the app's screen opens both.
void openReceivedMedia(demo_tour_t& tour, VeskMessageViewController& mine,
                       VeskMessageViewController& peer, const QString& peerFolder) {
    QImage shelf = shelfPicture();
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is sent.
        QPainter painter(&shelf);
        painter.setPen(Qt::yellow);
        painter.drawText(shelf.rect().adjusted(0, 0, 0, -20), Qt::AlignBottom | Qt::AlignHCenter,
                         QStringLiteral("补货完成"));
    }
    const ImMessagePtr picture = peer.sendImageMessage(shelf);
    if (!picture) return tour.fail(QStringLiteral("chat kit: the peer's picture was refused"));
    // Waits for the thumbnail and not just for the row, so the picture's data is there when the
    // cell is selected.
    if (!waitFor(
            [&] {
                auto row = rowOf(mine, picture->messageId);
                return row && !row->thumbnailImage().isNull();
            },
            20000))
        return tour.fail(QStringLiteral("chat kit: the peer's picture did not arrive"));
    mine.messageCellSelected(rowOf(mine, picture->messageId));
    platform::PhotoBrowser* browser = nullptr;
    // The condition assigns as it tests: each poll casts the presented screen, so after success
    // browser is known to be non-null. Any other presented screen leaves it null and the wait goes
    // on.
    if (!waitFor(
            [&] {
                return (browser = qobject_cast<platform::PhotoBrowser*>(mine.presentedScreen()));
            },
            20000))
        return tour.fail(QStringLiteral("chat kit: the received picture did not open"));
    settle(300);
    tour.log.line(QStringLiteral("chat kit: the received picture shows in the photo browser"));
    tour.save(QStringLiteral("chatkit_received_picture.png"));
    // The browser is closed before the video is opened, since the player is looked for in the same
    // place, as the screen that mine presents.
    browser->dismiss(false);
    settle(100);

    const QString movie = peerFolder + QStringLiteral("/shelf.mov");
    const QString mp4 = vkMp4PathOf(movie);
    // The two calls report in opposite ways: makeShelfMovie returns true when the movie was made,
    // while a result that tests true from the conversion counts as a failure. The conversion is
    // not tried when there is no movie.
    if (!makeShelfMovie(movie) || vkConvertMovieToMp4(movie, mp4))
        return tour.fail(QStringLiteral("chat kit: no movie for the peer to send"));
    // The peer's thumbnail is taken as the message screen takes one: off the GUI thread.
    auto firstFrame = std::async(std::launch::async, [mp4] { return vkVideoFirstFrame(mp4); });
    // Waiting zero seconds only asks whether the worker has finished, so each poll returns at
    // once. If the time runs out, leaving the function still waits for the worker, because a
    // future from std::async blocks in its destructor.
    if (!waitFor(
            [&] {
                return firstFrame.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            30000))
        return tour.fail(QStringLiteral("chat kit: no first frame of the peer's movie"));
    const ImMessagePtr video = peer.sendVideoMessageWithPath(mp4, firstFrame.get());
    if (!video) return tour.fail(QStringLiteral("chat kit: the peer's video was refused"));
    if (!waitFor([&] { return rowOf(mine, video->messageId) != nullptr; }, 20000))
        return tour.fail(QStringLiteral("chat kit: the peer's video did not arrive"));
    mine.messageCellSelected(rowOf(mine, video->messageId));
    // Declared outside the wait so that the failure message can quote the player's error text. It
    // stays null when no player opened, and the message then carries no detail.
    platform::MoviePlayerScreen* player = nullptr;
    const bool playing = waitFor(
        [&] {
            player = qobject_cast<platform::MoviePlayerScreen*>(mine.presentedScreen());
            // Being in the playing state is not enough: the position must also have passed 500 ms,
            // which shows that the clip is moving. At 480 ms the wait goes on, and the
            // three-second movie leaves ample time to catch it.
            return player && player->state() == platform::MoviePlayerScreen::State::playing &&
                   player->position() > 500;
        },
        30000);
    if (!playing)
        return tour.fail(
            QStringLiteral("chat kit: the received video did not play%1")
                .arg(player ? QStringLiteral(" (%1)").arg(player->errorText()) : QString()));
    tour.log.line(
        QStringLiteral("chat kit: the received video plays (%1 ms in)").arg(player->position()));
    tour.save(QStringLiteral("chatkit_received_video.png"));
    player->dismiss(false);
    settle(100);
}

}  // namespace

// Sets up the two screens, runs the exchange, then the received media, then the clean-up. The
// checks up to the arrival of the first three messages end the step on failure, as the rest cannot
// work without them. Later failures are recorded and the step goes on.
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

    // The peer's defaults, voice files and pictures all go under its own folder, so the two
    // accounts, though in one process, do not mix their files. The defaults and the voice manager
    // are locals handed to the peer's screen, and so have to outlive it.
    platform::UserDefaults peerDefaults(peerFolder + QStringLiteral("/defaults.plist"));
    VKCDDeviceManagerOptions peerVoiceOptions;
    peerVoiceOptions.homeFolder = peerFolder;
    VKCDDeviceManager peerVoice(peerVoiceOptions);
    VeskMessageScreenSettings peerSettings;
    peerSettings.pictureFolder = peerFolder + QStringLiteral("/pictures");
    // The peer's phone: its chat on a navigation stack of its own, as the app shows a chat.
    platform::PhoneWindow peerWindow;
    peerWindow.setPhoneSize(tour.window.size());
    auto* peerNav = new platform::NavigationController(new platform::Screen);
    peerWindow.setRootScreen(peerNav);
    VeskMessageViewController* peerScreen = VeskMessageViewController::create(
        peerService.chatManager(), peerDefaults, me, ImConversationType::chat,
        contextFor(peerName, nullptr), peerSettings, &peerVoice);
    peerNav->pushScreen(peerScreen, false);
    peerWindow.show();
    peerScreen->loadViewIfNeeded();
    // The appeared state is set by hand on both screens before the first message is sent.
    peerScreen->setIsViewDidAppear(true);

    VeskMessageScreenSettings mySettings;
    mySettings.pictureFolder =
        platform::appHomeFolder() + QStringLiteral("/Library/appdata/pictures");
    auto* mine = VeskMessageViewController::create(chat, context.settings(), peerName,
                                                   ImConversationType::chat,
                                                   contextFor(me, &context.session()), mySettings);
    // Titled as its openers title a chat: the person's name, else the account.
    const QString peerNick = context.session().getUserInfoByIMUser(peerName)->nickName;
    mine->setTitle(peerNick.isEmpty() ? peerName : peerNick);
    auto* nav = tour.home ? tour.home->navigationController() : nullptr;
    // With a navigation stack the chat is pushed as in normal use. Without one it is placed on the
    // home screen at the window's size, and the end of the step has to delete it itself.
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
        // The file object sits in its own block so that the note is flushed and closed before it
        // is sent. It holds the six-byte AMR header and 900 filler bytes, 906 in all.
        QFile f(voicePath);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray("#!AMR\n") + QByteArray(900, '\x3c'));
    }
    const ImMessagePtr voice = mine->sendVoiceMessageWithLocalPath(voicePath, 2);
    // A null message means that the send was refused. Everything below reads the three ids, so the
    // step stops here.
    if (!text || !picture || !voice)
        return tour.fail(QStringLiteral("chat kit: a send was refused"));
    // All three rows must be present. The lines after this check use the peer's picture and voice
    // rows without testing them for null.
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
    // The peer looks at the picture and closes the browser again, back to the chat.
    platform::Screen* peerBrowser = nullptr;
    if (waitFor([&] { return (peerBrowser = peerScreen->presentedScreen()) != nullptr; }, 10000)) {
        settle(200);
        peerBrowser->dismiss(false);
        waitFor([&] { return peerScreen->presentedScreen() == nullptr; }, 5000);
    } else {
        tour.fail(QStringLiteral("chat kit: the peer's photo browser did not open"));
    }
    // The voice message can be played only from a local file, so the wait is for its path. The
    // result is not checked, and a missing file shows up later as a read mark that never comes.
    waitFor([&] { return !rowOf(*peerScreen, voice->messageId)->fileLocalPath().isEmpty(); },
            10000);
    peerScreen->messageCellSelected(rowOf(*peerScreen, voice->messageId));
    const ImMessagePtr reply = peerScreen->sendTextMessage(QStringLiteral("收到，马上处理"));
    // Success needs the read marks of the text and the voice message together with the peer's
    // reply as a row. The picture's mark is not looked at, and a refused reply is left out of the
    // condition.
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
    if (!platform::saveScreenPicture(&peerWindow,
                                     tour.out + QStringLiteral("/chatkit_chat_peer.png")))
        tour.fail(QStringLiteral("chat kit: no picture of the peer's screen"));
    // Called while both screens still exist. Its early returns leave only that function, so the
    // clean-up below runs even when the media fail.
    openReceivedMedia(tour, *mine, *peerScreen, peerFolder);

    // Mirrors how the screen was shown: popped if it was pushed, deleted if it was placed on the
    // home screen.
    if (nav)
        nav->popScreen(false);
    else
        delete mine;
    // The peer's chat goes before its service signs off.
    peerWindow.setRootScreen(nullptr);
    // Objects released with deleteLater normally wait for the event loop. Delivering those events
    // here destroys them now, while the service and the local objects the peer's screen uses are
    // still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bool off = false;
    peerService.chatManager().asyncLogoff(false,
                                          [&](const ImLoginInfo&, const auto&) { off = true; });
    // The service is a part of second and goes with it at the end of the function, so the log-off
    // is given up to five seconds to finish first.
    waitFor([&] { return off; }, 5000);
    settle(100);
}

}  // namespace demo
