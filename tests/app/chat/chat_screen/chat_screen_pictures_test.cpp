// The app's chat screen, opened again and again on a conversation of a dozen picture messages
// that a bare QXmpp client sent, each naming a thumbnail and a picture on a web server whose few
// bytes declare 8,192 x 8,192 pixels: every row holds its thumbnail no larger than the row shows
// it, what the screen and the image loader keep stays within the loader's budget, and an opening
// after the first decodes nothing again (the thumbnails come from the loader's memory).
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <memory>

#include "bare_xmpp_peer.h"
#include "chat/ui/chat_view_controller.h"
#include "chat_fixture.h"
#include "chatkit/vk_cd_device_manager.h"
#include "platform/image_loader.h"
#include "platform/phone_window.h"
#include "platform/picture_uses.h"
#include "sim/web_service.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"

namespace kx::test {
namespace {

using namespace kx::app;

constexpr int kPictures = 12;

class ChatScreenPictures : public ChatTest {
protected:
    // The picture rows of the screen, once each holds its thumbnail.
    static std::vector<std::shared_ptr<IMessageModel>> pictureRows(const KXChatViewController& s) {
        std::vector<std::shared_ptr<IMessageModel>> rows;
        for (const auto& row : s.rowsModel()->rows())
            if (!row.isTimeRow() && row.model->bodyType() == VeskMessageBodyType::image)
                rows.push_back(row.model);
        return rows;
    }
    static bool everyThumbnailShown(const KXChatViewController& s, std::size_t least) {
        const auto rows = pictureRows(s);
        if (rows.size() < least) return false;
        for (const auto& row : rows)
            if (row->thumbnailImage().isNull()) return false;
        return true;
    }
};

TEST_F(ChatScreenPictures, ADozenPicturesDeclaring8192KeepTheBudgetAcrossOpenings) {
    kx::sim::web_service_t pictures{kx::sim::web_config_t{}};
    const QString base = QString::fromStdString(pictures.base_address());
    auto bob = makePeer("bob");
    ASSERT_TRUE(bob->signIn());
    BareXmppPeer alice(server->port(), kChatDomain, account("alice"));
    ASSERT_TRUE(alice.waitConnected());
    for (int i = 0; i < kPictures; ++i) {
        const QString picture =
            base + QStringLiteral("/images/declared-8192-picture-%1.jpg").arg(i);
        const QString thumbnail =
            base + QStringLiteral("/images/declared-8192-thumb-%1.jpg").arg(i);
        ASSERT_TRUE(alice.sendText(
            account("bob"), QStringLiteral("picture-%1").arg(i), picture,
            {QStringLiteral("<attachment xmlns='urn:kx:im:0' type='2' name='p%1.jpg' length='630'"
                            " width='8192' height='8192' thumb='%2' thumb-width='8192'"
                            " thumb-height='8192'/>")
                 .arg(i)
                 .arg(thumbnail)},
            picture));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return int(stored(*bob, account("alice")).size()) == kPictures; }, 15000));

    TestAppServices services(data.filePath(QStringLiteral("bob-app")));
    const std::shared_ptr<platform::PictureCache> memory = services.images.memory();
    VKCDDeviceManagerOptions voiceOptions;
    voiceOptions.homeFolder = data.filePath(QStringLiteral("bob-voice"));
    VKCDDeviceManager voice(voiceOptions);
    const platform::PictureLimits row =
        platform::pictureLimits(platform::PictureUse::chatThumbnail);
    const qint64 thumbnailBytes = qint64(row.shownSize.width()) * row.shownSize.height() * 4;

    platform::PhoneWindow window;
    platform::PictureCache::Stats afterFirst;
    for (int opening = 0; opening < 4; ++opening) {
        SCOPED_TRACE(opening);
        platform::NavigationController* nav = kx_test::showNavigationStack(window);
        auto* screen = new KXChatViewController(services.context, account("alice"),
                                                ImConversationType::chat, &bob->chat(), &voice);
        nav->pushScreen(screen, false);
        // A thumbnail is fetched (a request of the chat service, within its limit) and read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return everyThumbnailShown(*screen, 10); }, 30000))
            << pictureRows(*screen).size() << " picture rows";
        qint64 held = 0;
        for (const auto& model : pictureRows(*screen)) {
            const QImage thumbnail = model->thumbnailImage();
            EXPECT_EQ(thumbnail.size(), platform::pictureReadSize({8192, 8192}, row));
            held += thumbnail.sizeInBytes();
        }
        EXPECT_LE(held, kPictures * thumbnailBytes);
        EXPECT_LE(memory->bytes(), memory->budget());
        if (opening == 0) {
            afterFirst = memory->stats();
        } else {
            // Nothing decoded again: every thumbnail came from memory. (A read the first
            // opening began may still be putting its picture in: the rows' worker outlives the
            // screen; so what is kept is held to what was missed, not to its count then.)
            EXPECT_EQ(memory->stats().misses, afterFirst.misses);
            EXPECT_LE(memory->stats().kept, memory->stats().misses);
            EXPECT_GT(memory->stats().hits, afterFirst.hits);
        }
        kx_test::closeScreens(window);
    }
    EXPECT_LE(memory->bytes(), memory->budget());
}

}  // namespace
}  // namespace kx::test
