// The kit's message builders, the read-ack rule, the read manager's voice toggling and the
// remembered chat rooms.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_joined_chatrooms.h"
#include "chatkit/vesk_message_model.h"
#include "chatkit/vesk_message_read_manager.h"
#include "chatkit/vesk_read_acks.h"
#include "chatkit/vesk_sdk_helper.h"
#include "fake_chat_manager.h"
#include "platform/user_defaults.h"

namespace kx::app {
namespace {

// Exercises chat kit logic in isolation and checks the state it leaves behind. The sending tests
// call the helper, which hands messages to a fake chat manager that records them along with their
// progress delegates. The read-ack tests run a table of cases through one free function, and the
// playback tests watch the read manager through three callbacks that write into fixture fields.
// The joined-room test uses a defaults file in a temporary directory. NoProgress ignores its
// updates because the tests compare only its address.
struct NoProgress : ImProgressDelegate {
    void setProgress(float, const ImMessagePtr&, const ImMessageBody&) override {}
};

class Builders : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir and chat must stay above helper, whose
    // constructor uses both. Destruction runs in reverse, so the helper goes before the directory
    // and the fake it was given.
    QTemporaryDir dir;
    test::FakeChatManager chat;
    VeskSDKHelper helper{chat, dir.filePath(QStringLiteral("pictures"))};
    NoProgress progress;
};

TEST_F(Builders, TextGoesWithEmoticonCodesAndTheCallersSettings) {
    const QVariantMap ext{{QStringLiteral("vk_emotion"), QStringLiteral("x")}};
    const auto m = helper.sendTextMessage(QStringLiteral("hi 😊"), QStringLiteral("bob"),
                                          ImMessageType::groupChat, true, ext);
    ASSERT_TRUE(m);
    // Being fatal, this stops the test before progresses is indexed below when nothing was sent.
    ASSERT_EQ(chat.sent.size(), 1u);
    EXPECT_EQ(m->to, QStringLiteral("bob"));
    EXPECT_EQ(m->messageType, ImMessageType::groupChat);
    EXPECT_TRUE(m->isEncrypted);
    EXPECT_EQ(m->ext, ext);
    ASSERT_EQ(m->bodies.size(), 1u);
    EXPECT_EQ(m->bodies[0].type, ImMessageBodyType::text);
    // The emoji must not travel as a raw character. It is replaced by a bracketed code, so "hi 😊"
    // leaves as text that begins with "hi [".
    EXPECT_FALSE(m->bodies[0].text.contains(QStringLiteral("😊")));
    EXPECT_TRUE(m->bodies[0].text.startsWith(QStringLiteral("hi [")));
    // Text takes no delegate argument, and the fake records a null entry for it.
    EXPECT_EQ(chat.progresses[0], nullptr);
}

TEST_F(Builders, AttachmentsCarryTheirDisplayNamesAndProgress) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const auto image = helper.sendImageMessage(picture, QStringLiteral("bob"), ImMessageType::chat,
                                               false, {}, &progress);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bodies[0].displayName, QStringLiteral("image.jpg"));
    EXPECT_DOUBLE_EQ(image->bodies[0].imageQuality, 0.6);
    EXPECT_EQ(image->bodies[0].size, QSize(40, 30));
    // Loading from the path proves that a readable picture was written: a missing or broken file
    // would give a null QImage, whose size is 0x0. At 40x30 the thumbnail keeps the full size too.
    EXPECT_EQ(QImage(image->bodies[0].localPath).size(), QSize(40, 30));
    EXPECT_EQ(QImage(image->bodies[0].thumbnailLocalPath).size(), QSize(40, 30));

    const auto voice = helper.sendVoiceMessage(QStringLiteral("/v.amr"), 4, QStringLiteral("bob"),
                                               ImMessageType::chat, false, {}, &progress);
    EXPECT_EQ(voice->bodies[0].displayName, QStringLiteral("audio"));
    EXPECT_EQ(voice->bodies[0].duration, 4);
    const auto video = helper.sendVideoMessage(QStringLiteral("/m.mp4"), QStringLiteral("bob"),
                                               ImMessageType::chatRoom, false, {}, &progress);
    EXPECT_EQ(video->bodies[0].displayName, QStringLiteral("video.mp4"));
    EXPECT_EQ(video->messageType, ImMessageType::chatRoom);
    const auto place = helper.sendLocationMessage(
        31.2, 121.5, QStringLiteral("Quay"), QStringLiteral("bob"), ImMessageType::chat, false, {});
    EXPECT_EQ(place->bodies[0].address, QStringLiteral("Quay"));
    EXPECT_DOUBLE_EQ(place->bodies[0].latitude, 31.2);
    // One entry per send, in call order: image, voice and video pass the delegate through
    // unchanged, while location has none and records null. The extra parentheses are needed
    // because the preprocessor would otherwise split the macro's arguments at the commas inside
    // the braces.
    EXPECT_EQ(chat.progresses,
              (std::vector<ImProgressDelegate*>{&progress, &progress, &progress, nullptr}));
}

TEST_F(Builders, AnEmptyPictureSendsNothing) {
    // A default-constructed QImage is null. The helper must return an empty pointer and also leave
    // the chat manager uncalled, which the next check confirms.
    EXPECT_FALSE(helper.sendImageMessage(QImage(), QStringLiteral("bob"), ImMessageType::chat,
                                         false, {}, nullptr));
    EXPECT_TRUE(chat.sent.empty());
}

TEST(MessageType, ConversationTypesMapOneToOneElseChat) {
    EXPECT_EQ(VeskSDKHelper::messageTypeFromConversationType(0), ImMessageType::chat);
    EXPECT_EQ(VeskSDKHelper::messageTypeFromConversationType(1), ImMessageType::groupChat);
    EXPECT_EQ(VeskSDKHelper::messageTypeFromConversationType(2), ImMessageType::chatRoom);
    // A value outside 0 to 2 falls back to a one-to-one chat rather than failing.
    EXPECT_EQ(VeskSDKHelper::messageTypeFromConversationType(7), ImMessageType::chat);
}

// One row of the read-ack table. Rows are filled by position and six bools stand side by side, so
// reordering the fields would still compile while silently changing what each row means.
struct AckCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    ImMessageType type;
    ImMessageBodyType body;
    bool fromMe;
    bool acked;
    bool background;
    bool visible;
    bool opened;
    bool expected;
};

class ReadAcks : public ::testing::TestWithParam<AckCase> {};

TEST_P(ReadAcks, OnlyPeersOneToOneMessagesOnAVisibleScreen) {
    const AckCase& c = GetParam();
    ImMessage m;
    m.messageType = c.type;
    // Sender and direction are set together so that they agree: an own message comes from "alice",
    // the login account used below, and is also marked outgoing.
    m.from = c.fromMe ? QStringLiteral("alice") : QStringLiteral("bob");
    m.isOutgoing = c.fromMe;
    m.isReadAcked = c.acked;
    ImMessageBody body;
    body.type = c.body;
    m.bodies.push_back(body);
    VeskReadAckState state;
    state.loginAccount = QStringLiteral("alice");
    state.appInBackground = c.background;
    state.viewVisible = c.visible;
    // Whether the content was opened is passed separately, since it is not part of the message or
    // the app state.
    EXPECT_EQ(veskShouldSendReadAck(m, c.opened, state), c.expected);
}

constexpr auto chat = ImMessageType::chat;
constexpr auto text = ImMessageBodyType::text;
constexpr auto voice = ImMessageBodyType::voice;

// peerText is the baseline that gets an ack. The next six rows each change one input from it, and
// that alone must suppress the ack. The remaining rows vary the body type: voice, picture and
// video rows depend on having been opened, while location is acknowledged unopened, as text is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAcks,
    ::testing::Values(
        AckCase{"peerText", chat, text, false, false, false, true, false, true},
        AckCase{"groupText", ImMessageType::groupChat, text, false, false, false, true, false,
                false},
        AckCase{"roomText", ImMessageType::chatRoom, text, false, false, false, true, false, false},
        AckCase{"ownText", chat, text, true, false, false, true, false, false},
        AckCase{"alreadyAcked", chat, text, false, true, false, true, false, false},
        AckCase{"background", chat, text, false, false, true, true, false, false},
        AckCase{"hidden", chat, text, false, false, false, false, false, false},
        AckCase{"voiceNotOpened", chat, voice, false, false, false, true, false, false},
        AckCase{"voiceOpened", chat, voice, false, false, false, true, true, true},
        AckCase{"pictureNotOpened", chat, ImMessageBodyType::image, false, false, false, true,
                false, false},
        AckCase{"videoOpened", chat, ImMessageBodyType::video, false, false, false, true, true,
                true},
        AckCase{"location", chat, ImMessageBodyType::location, false, false, false, true, false,
                true}),
    [](const ::testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

class ReadManager : public ::testing::Test {
protected:
    // Builds a model around a fresh message from bob with a single body. The counter gives each
    // message its own id, v1 then v2, so two models in one test can't be mistaken for the same
    // message.
    std::shared_ptr<IMessageModel> model(ImMessageBodyType type, QVariantMap ext = {}) {
        auto m = std::make_shared<ImMessage>();
        m->messageId = QStringLiteral("v%1").arg(++count);
        m->from = QStringLiteral("bob");
        m->ext = ext;
        ImMessageBody body;
        body.type = type;
        m->bodies.push_back(body);
        return std::make_shared<VeskMessageModel>(VeskImMessage::wrap(m),
                                                  VeskMessageModelContext{});
    }
    int count = 0;
    int stops = 0;
    std::vector<ImMessagePtr> stored;
    QVariantList shown;
    // The callbacks are positional: stop playback, store a message, show pictures. Each writes
    // into a field above, which lets the tests count stops and inspect what was stored or shown.
    VeskMessageReadManager manager{{[this] { ++stops; },
                                    [this](const ImMessagePtr& m) { stored.push_back(m); },
                                    [this](const QVariantList& p) { shown = p; }}};
};

TEST_F(ReadManager, TappingTheSameVoiceTwicePlaysThenStops) {
    const auto m = model(ImMessageBodyType::voice);
    std::vector<std::pair<std::shared_ptr<IMessageModel>, std::shared_ptr<IMessageModel>>> views;
    auto update = [&](auto p, auto n) { views.emplace_back(p, n); };

    EXPECT_TRUE(manager.prepareMessageAudioModel(m, update));
    EXPECT_TRUE(m->isMediaPlaying());
    EXPECT_TRUE(m->isMediaPlayed());
    // The first play marks the message as played and stores it once, with the flag in its ext so
    // that it can be read back later.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->ext.value(QStringLiteral("isPlayed")).toBool());
    ASSERT_EQ(views.size(), 1u);
    // The update callback receives the previous model and then the next one. Nothing was playing
    // before, so the previous is null.
    EXPECT_EQ(views[0].first, nullptr);
    EXPECT_EQ(views[0].second, m);

    // A second tap on the playing model returns false, meaning there is nothing to start. It stops
    // playback once, clears the current model and reports null as the next one. Nothing more is
    // stored, because the message was already marked as played.
    EXPECT_FALSE(manager.prepareMessageAudioModel(m, update));
    EXPECT_FALSE(m->isMediaPlaying());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(manager.audioMessageModel(), nullptr);
    EXPECT_EQ(views.back().second, nullptr);
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(ReadManager, AnotherVoiceTakesThePlayingFlagAndPlayedOnesAreNotStoredAgain) {
    const auto first = model(ImMessageBodyType::voice);
    // The ext flag alone makes a new model count as played, before the manager has touched it.
    const auto second = model(ImMessageBodyType::voice, {{QStringLiteral("isPlayed"), true}});
    EXPECT_TRUE(second->isMediaPlayed());
    EXPECT_TRUE(manager.prepareMessageAudioModel(first, {}));
    EXPECT_TRUE(manager.prepareMessageAudioModel(second, {}));
    EXPECT_FALSE(first->isMediaPlaying());
    EXPECT_TRUE(second->isMediaPlaying());
    // The single stored message comes from first; second was already played, so starting it stores
    // nothing.
    EXPECT_EQ(stored.size(), 1u);
    // Stopping returns the model that was playing and forgets it, so a repeated call returns null.
    EXPECT_EQ(manager.stopMessageAudioModel(), second);
    EXPECT_FALSE(second->isMediaPlaying());
    EXPECT_EQ(manager.stopMessageAudioModel(), nullptr);
}

TEST_F(ReadManager, NonVoiceModelsChangeNothing) {
    bool called = false;
    // A text model is refused before any state changes: no update callback runs and no current
    // model is set.
    EXPECT_FALSE(manager.prepareMessageAudioModel(model(ImMessageBodyType::text),
                                                  [&](auto, auto) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(manager.audioMessageModel(), nullptr);
}

TEST_F(ReadManager, BrowserKeepsPicturesAndAddressesAndAnEmptyListShowsThePrevious) {
    QImage picture(2, 2, QImage::Format_RGB32);
    // Pictures and URLs are kept and the number is dropped, so three entries become two.
    manager.showBrowserWithImages({picture, QUrl(QStringLiteral("http://x/p.jpg")), 42});
    EXPECT_EQ(shown.size(), 2);
    manager.showBrowserWithImages({});
    EXPECT_EQ(shown.size(), 2);
    // An empty list left the earlier two entries in place, but a list that has entries and none
    // usable replaces them with nothing.
    manager.showBrowserWithImages({42});
    EXPECT_TRUE(shown.isEmpty());
}

TEST(JoinedChatrooms, FirstJoinIsRememberedWithItsSubjectPerAccount) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
    EXPECT_TRUE(veskRememberJoinedChatroom(defaults, QStringLiteral("alice"), QStringLiteral("r1"),
                                           QStringLiteral("Shop floor")));
    // A repeated join returns false and does not overwrite, so r1 keeps "Shop floor" rather than
    // "Renamed".
    EXPECT_FALSE(veskRememberJoinedChatroom(defaults, QStringLiteral("alice"), QStringLiteral("r1"),
                                            QStringLiteral("Renamed")));
    EXPECT_TRUE(veskRememberJoinedChatroom(defaults, QStringLiteral("alice"), QStringLiteral("r2"),
                                           QString()));
    // The account name is part of the key, which keeps each account's rooms apart; bob therefore
    // has none at the end.
    const QVariantMap rooms = defaults.dictionary(QStringLiteral("OnceJoinedChatrooms_alice"));
    EXPECT_EQ(rooms.value(QStringLiteral("r1")).toString(), QStringLiteral("Shop floor"));
    // A room joined without a subject must still be remembered. Presence is checked separately
    // because value() also returns a default for a missing key.
    EXPECT_TRUE(rooms.contains(QStringLiteral("r2")));
    EXPECT_EQ(rooms.value(QStringLiteral("r2")).toString(), QString(""));
    EXPECT_TRUE(veskJoinedChatrooms(defaults, QStringLiteral("bob")).isEmpty());
}

}  // namespace
}  // namespace kx::app
