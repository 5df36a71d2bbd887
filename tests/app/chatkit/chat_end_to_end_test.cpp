// Two accounts chat through their message screens on prosody (loopback): a text with emoji, a
// picture and a voice message go from alice to bob; each side's rows show the delivery states,
// bob's screen fetches the voice file on arrival and acknowledges what he opens, and alice's rows
// show the read marks. Pictures of both screens go to the screens folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "chat_fixture.h"
#include "chatkit/ui/vesk_message_view_controller.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vk_cd_device_manager.h"
#include "platform/screen_picture.h"
#include "platform/user_defaults.h"

namespace kx::test {
namespace {

using namespace kx::app;

struct ScreenSide {
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<VKCDDeviceManager> voice;
    std::unique_ptr<VeskMessageViewController> screen;
};

class ChatScreens : public ChatTest {
protected:
    ScreenSide open(ChatPeer& peer, const QString& chatter) {
        ScreenSide side;
        const QString folder = data.filePath(peer.user + QStringLiteral("-app"));
        QDir().mkpath(folder);
        side.defaults =
            std::make_unique<platform::UserDefaults>(folder + QStringLiteral("/d.plist"));
        VKCDDeviceManagerOptions options;
        options.homeFolder = folder;
        side.voice = std::make_unique<VKCDDeviceManager>(options);
        VeskMessageModelContext context;
        context.loginAccount = peer.user;
        context.userByIMUser = [](const QString&) { return std::make_shared<KXUserInfo>(); };
        VeskMessageScreenSettings settings;
        settings.pictureFolder = folder + QStringLiteral("/pictures");
        side.screen.reset(VeskMessageViewController::create(peer.chat(), *side.defaults, chatter,
                                                            ImConversationType::chat, context,
                                                            settings, side.voice.get()));
        side.screen->resize(320, 568);
        side.screen->loadViewIfNeeded();
        side.screen->setIsViewDidAppear(true);
        return side;
    }

    static std::shared_ptr<IMessageModel> rowOf(VeskMessageViewController& s, const QString& id) {
        for (const auto& r : s.rowsModel()->rows())
            if (r.model && r.model->messageId() == id) return r.model;
        return nullptr;
    }
    static bool waitRow(VeskMessageViewController& s, const QString& id) {
        return QTest::qWaitFor([&] { return rowOf(s, id) != nullptr; }, 15000);
    }
};

TEST_F(ChatScreens, TextPictureAndVoiceTravelWithStatesAndReadMarks) {
    auto alice = makePeer("alice");
    auto bob = makePeer("bob");
    ASSERT_TRUE(alice->signIn());
    ASSERT_TRUE(bob->signIn());
    ScreenSide a = open(*alice, account("bob"));
    ScreenSide b = open(*bob, account("alice"));

    // Text: delivered on alice's side, shown with emoji on bob's, read mark back.
    const ImMessagePtr text = a.screen->sendTextMessage(QStringLiteral("hello 😊"));
    ASSERT_TRUE(text);
    ASSERT_TRUE(waitRow(*a.screen, text->messageId));
    const auto aliceText = rowOf(*a.screen, text->messageId);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return aliceText->messageStatus() == VeskMessageDeliveryState::delivered; }, 15000));
    ASSERT_TRUE(waitRow(*b.screen, text->messageId));
    EXPECT_EQ(rowOf(*b.screen, text->messageId)->text(), QStringLiteral("hello 😊"));
    EXPECT_FALSE(rowOf(*b.screen, text->messageId)->isSender());
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceText->isMessageRead(); }, 15000));

    // Picture: no read mark until bob opens it.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const ImMessagePtr image = a.screen->sendImageMessage(picture);
    ASSERT_TRUE(image);
    ASSERT_TRUE(waitRow(*b.screen, image->messageId));
    const auto aliceImage = rowOf(*a.screen, image->messageId);
    ASSERT_TRUE(aliceImage);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return aliceImage->messageStatus() == VeskMessageDeliveryState::delivered; }, 15000));
    EXPECT_FALSE(aliceImage->thumbnailImage().isNull());
    // Bob's screen fetches the thumbnail on arrival and renews the row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !rowOf(*b.screen, image->messageId)->thumbnailImage().isNull(); }, 15000));
    EXPECT_FALSE(aliceImage->isMessageRead());
    b.screen->messageCellSelected(rowOf(*b.screen, image->messageId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceImage->isMessageRead(); }, 15000));
    // The picture is decoded off the GUI thread, then shown.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return b.screen->readManager().photos().size() == 1; }, 15000));

    // Voice: fetched on arrival, acknowledged when played.
    const QString voicePath = data.filePath(QStringLiteral("note.amr"));
    {
        QFile f(voicePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!AMR\n") + QByteArray(600, '\x3c'));
    }
    const ImMessagePtr voice = a.screen->sendVoiceMessageWithLocalPath(voicePath, 3);
    ASSERT_TRUE(voice);
    ASSERT_TRUE(waitRow(*b.screen, voice->messageId));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto row = rowOf(*b.screen, voice->messageId);
            const ImMessagePtr record = row ? VeskImMessage::recordOf(*row) : nullptr;
            return record &&
                   record->firstBody()->downloadStatus == ImAttachmentDownloadStatus::succeeded &&
                   !row->fileLocalPath().isEmpty();
        },
        15000));
    const auto aliceVoice = rowOf(*a.screen, voice->messageId);
    b.screen->messageCellSelected(rowOf(*b.screen, voice->messageId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceVoice->isMessageRead(); }, 15000));

    const QString dir = QStringLiteral(KX_SCREENS_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(platform::saveScreenPicture(a.screen.get(), dir + "/chatkit_chat_alice.png"));
    EXPECT_TRUE(platform::saveScreenPicture(b.screen.get(), dir + "/chatkit_chat_bob.png"));
}

// A screen closed while its picture is still going up (or still queued for the next sign-in) is
// not reached by the upload's progress afterwards; the picture still arrives. Under ASan a call
// into the closed screen fails the test.
TEST_F(ChatScreens, ScreenClosedDuringAnUploadIsNotReachedAndThePictureStillArrives) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "sent offline, screen closed, signed in again" : "sent online");
        auto alice = makePeer("alice");
        auto bob = makePeer("bob");
        ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(bob->signIn());
        if (offline) {
            bool off = false;
            alice->chat().asyncLogoff(false, [&](const ImLoginInfo&, const auto&) { off = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return off; }, 5000));
        }
        ScreenSide a = open(*alice, account("bob"));
        // Noise keeps the picture large, so its upload reports progress more than once.
        QImage picture(1200, 900, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                picture.setPixel(x, y, seed >> 8);
            }
        const ImMessagePtr sent = a.screen->sendImageMessage(picture);
        ASSERT_TRUE(sent);
        const QString id = sent->messageId;
        a.screen.reset();
        if (offline) ASSERT_TRUE(alice->signIn());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const ImMessagePtr& m : bob->events.received)
                    if (m->messageId == id) return true;
                return false;
            },
            20000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return sent->deliveryState == ImMessageDeliveryState::delivered; }, 15000));
    }
}

}  // namespace
}  // namespace kx::test
