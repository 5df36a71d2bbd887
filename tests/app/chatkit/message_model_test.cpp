// The message row model: the side a message stands on, the sender's name and avatar, and what
// each kind of body fills; file-size texts at the edges.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "chatkit/vesk_message_model.h"
#include "core/app_manager.h"
#include "platform/picture_reader.h"
#include "test_support/bounded_pictures.h"

namespace kx::app {
namespace {

// Checks the row model built from one message and a context. The fixture's session signs in
// "zhangsan" and lists "lisi" as a contact; context() draws a model context from that session, and
// message() makes a fake message whose sender and body the test picks. A test joins the two in a
// VeskMessageModel and reads its getters, which show whose side the row stands on, what name it
// carries and what its body fills. Since the model shares the fake message, some tests change the
// message afterwards and read again. File-size texts run as a parameterised suite on the same
// fixture.
class FakeMessage : public VeskMessage {
public:
    QString messageId() const override { return id; }
    VeskMessageDeliveryState deliveryState() const override { return state; }
    ImMessageType messageType() const override { return type; }
    bool isReadAcked() const override { return readAcked; }
    QString from() const override { return sender; }
    QString groupSenderName() const override { return groupSender; }
    QList<VeskMessageBody> bodies() const override { return bodyList; }
    QVariantMap ext() const override { return extension; }

    // The fields are public and the overrides return their current values, so a test can change a
    // message that a model already holds.
    QString id = QStringLiteral("m1");
    VeskMessageDeliveryState state = VeskMessageDeliveryState::pending;
    ImMessageType type = ImMessageType::chat;
    bool readAcked = false;
    QString sender;
    QString groupSender;
    QList<VeskMessageBody> bodyList;
    QVariantMap extension;
};

// Only the nickname is read as UTF-8, because the tests use Chinese names; the account and avatar
// address must stay within Latin-1.
std::shared_ptr<KXUserInfo> user(const char* im, const char* nick, const char* avatar) {
    auto u = std::make_shared<KXUserInfo>();
    u->imUser = QString::fromLatin1(im);
    u->nickName = QString::fromUtf8(nick);
    u->avatar = QString::fromLatin1(avatar);
    return u;
}

class MessageModel : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<KXAppManager>(documents.path());
        session->setUserInfo(user("zhangsan", "张三", "http://a/zhangsan.png"));
        session->setContactsList({user("lisi", "李四", "http://a/lisi.png")});
    }
    // The account is passed apart from the session's user, so a test can pass "" for nobody signed
    // in while the address book stays filled.
    VeskMessageModelContext context(const char* account = "zhangsan") {
        auto c = VeskMessageModelContext::fromSession(*session, QString::fromLatin1(account));
        // Picture lookups answer with an empty string and no mapping file is named, so an emotion
        // code ends as its replacement words and not as a picture.
        c.emotions.picture = [](const QString&) { return QString(); };
        c.emotions.mappingFile.clear();
        return c;
    }
    std::shared_ptr<FakeMessage> message(const char* from, VeskMessageBody body = {}) {
        auto m = std::make_shared<FakeMessage>();
        m->sender = QString::fromLatin1(from);
        // A body of type none is left out, so the default argument gives an empty list and not a
        // list holding one blank body.
        if (body.type != VeskMessageBodyType::none) m->bodyList = {body};
        return m;
    }
    // Declared before the session so that it is built first and destroyed last: the session is
    // given this folder's path.
    QTemporaryDir documents;
    std::unique_ptr<KXAppManager> session;
};

TEST_F(MessageModel, OwnMessageStandsOnTheSendersSideWithTheOwnName) {
    const VeskMessageModel mine(message("zhangsan"), context());
    EXPECT_TRUE(mine.isSender());
    EXPECT_EQ(mine.nickname(), QStringLiteral("张三"));
    const VeskMessageModel theirs(message("lisi"), context());
    EXPECT_FALSE(theirs.isSender());
    EXPECT_EQ(theirs.nickname(), QStringLiteral("李四"));
    EXPECT_EQ(theirs.avatarURLPath(), QStringLiteral("http://a/lisi.png"));
}

TEST_F(MessageModel, OwnMessagesAreSentWhileTheAddressBookIsEmpty) {
    // With the list emptied even the signed-in user's own name is not found, yet the side is still
    // right: it must come from comparing accounts, not from finding a person.
    session->setContactsList({});
    const VeskMessageModel mine(message("zhangsan"), context());
    EXPECT_TRUE(mine.isSender());
    // The book knows nobody then: no name, no avatar.
    EXPECT_TRUE(mine.nickname().isNull());
    EXPECT_TRUE(mine.avatarURLPath().isNull());
    EXPECT_FALSE(VeskMessageModel(message("lisi"), context()).isSender());
}

TEST_F(MessageModel, NobodyIsTheSenderWithoutASignedInAccount) {
    // Here the sender and the account are both empty and so equal; a bare comparison would call
    // the message the user's own.
    EXPECT_FALSE(VeskMessageModel(message(""), context("")).isSender());
    EXPECT_FALSE(VeskMessageModel(message("zhangsan"), context("")).isSender());
}

TEST_F(MessageModel, UnknownSenderHasNoNameAndStandsOnTheReceivedSide) {
    // "wangwu" is neither the signed-in user nor a contact. The name stays null; the account is
    // not shown in its place.
    const VeskMessageModel model(message("wangwu"), context());
    EXPECT_FALSE(model.isSender());
    EXPECT_TRUE(model.nickname().isNull());
    EXPECT_TRUE(model.avatarURLPath().isNull());
}

TEST_F(MessageModel, InAGroupTheGroupSenderWrote) {
    // In a group, from() holds the group's id, so the name has to be looked up by
    // groupSenderName().
    auto m = message("group-1");
    m->type = ImMessageType::groupChat;
    m->groupSender = QStringLiteral("lisi");
    const VeskMessageModel model(m, context());
    EXPECT_EQ(model.nickname(), QStringLiteral("李四"));
    EXPECT_EQ(model.messageType(), ImMessageType::groupChat);
    m->type = ImMessageType::chatRoom;
    m->groupSender = QStringLiteral("zhangsan");
    EXPECT_TRUE(VeskMessageModel(m, context()).isSender());
}

TEST_F(MessageModel, ASenderTheRoomNamesOnlyByNicknameIsShownAsThatNicknameNeverAsAContact) {
    // "lisi" is a contact's account: a room occupant of that nickname whose account the room
    // does not show is not the contact.
    auto m = message("lobby@chatrooms.store.kxinspect/lisi");
    m->type = ImMessageType::chatRoom;
    // Both sender fields carry the full room address. The part after the slash is a nickname, so
    // matching it against accounts would give this row the contact's name and avatar.
    m->groupSender = m->sender;
    const VeskMessageModel inRoom(m, context());
    // U+2068 and U+2069 isolate the nickname's text direction, so a right-to-left nickname cannot
    // reorder the label after it.
    EXPECT_EQ(inRoom.nickname(), QStringLiteral("\u2068lisi\u2069（聊天室昵称）"));
    EXPECT_TRUE(inRoom.avatarURLPath().isEmpty());
    EXPECT_FALSE(inRoom.isSender());
    m->type = ImMessageType::groupChat;
    // The assignment fills both fields. The nickname equals the signed-in account here, which must
    // not turn the row into an own message.
    m->groupSender = m->sender = QStringLiteral("g1@conference.store.kxinspect/zhangsan");
    const VeskMessageModel inGroup(m, context());
    EXPECT_EQ(inGroup.nickname(), QStringLiteral("\u2068zhangsan\u2069（群昵称）"));
    EXPECT_FALSE(inGroup.isSender());  // not the signed-in account, whatever the nickname
}

TEST_F(MessageModel, ANewModelAndTheGettersThatFollowTheMessage) {
    auto m = message("lisi");
    VeskMessageModel model(m, context());
    EXPECT_EQ(model.cellHeight(), -1);
    EXPECT_EQ(model.progress(), 0.f);
    EXPECT_FALSE(model.isMediaPlaying());
    EXPECT_EQ(model.bodyType(), VeskMessageBodyType::none);
    EXPECT_FALSE(model.firstMessageBody().has_value());
    EXPECT_EQ(model.messageStatus(), VeskMessageDeliveryState::pending);
    // The message changes after the model was made, and the model's getters must give the new
    // state, ack and id.
    m->state = VeskMessageDeliveryState::delivered;
    m->readAcked = true;
    m->id = QStringLiteral("m2");
    EXPECT_EQ(model.messageStatus(), VeskMessageDeliveryState::delivered);
    EXPECT_TRUE(model.isMessageRead());
    EXPECT_EQ(model.messageId(), QStringLiteral("m2"));
    // The message's own ack wins: while it is set, writing false leaves the row read.
    model.setIsMessageRead(false);
    EXPECT_TRUE(model.isMessageRead());
    model.setCellHeight(88);
    EXPECT_EQ(model.cellHeight(), 88);
}

TEST_F(MessageModel, TextShowsEmojiAndEmotionPictures) {
    VeskMessageBody body;
    body.type = VeskMessageBodyType::text;
    // The text holds two kinds of code. "[(D)]" becomes the thumbs-up emoji in both results, while
    // the one starting with a backslash stays as typed in text() and becomes "[表情]" in attrBody().
    body.text = QStringLiteral("ok [(D)] \\::b3]");
    const VeskMessageModel model(message("lisi", body), context());
    // This character lies above U+FFFF and takes two UTF-16 units in a QString, hence the
    // conversion from UCS-4.
    const char32_t thumbs = 0x1F44D;
    EXPECT_EQ(model.text(),
              QStringLiteral("ok ") + QString::fromUcs4(&thumbs, 1) + QStringLiteral(" \\::b3]"));
    EXPECT_EQ(model.attrBody().text,
              QStringLiteral("ok ") + QString::fromUcs4(&thumbs, 1) + QStringLiteral(" [表情]"));
    EXPECT_EQ(model.attrBody().lineSpacing, 0.0);
}

TEST_F(MessageModel, VoicePlayedFlagFromTheExtension) {
    VeskMessageBody body;
    body.type = VeskMessageBodyType::voice;
    body.duration = 7;
    body.localPath = QStringLiteral("/buffer/1.amr");
    body.remotePath = QStringLiteral("http://files/1.amr");
    auto m = message("lisi", body);
    const VeskMessageModel unplayed(m, context());
    EXPECT_FALSE(unplayed.isMediaPlayed());
    EXPECT_EQ(unplayed.mediaDuration(), 7);
    EXPECT_EQ(unplayed.fileLocalPath(), body.localPath);
    EXPECT_EQ(unplayed.fileURLPath(), body.remotePath);
    // Another key set to true does not count as played; only "isPlayed" does.
    m->extension = {{QStringLiteral("other"), true}};
    EXPECT_FALSE(VeskMessageModel(m, context()).isMediaPlayed());
    m->extension = {{QStringLiteral("isPlayed"), true}};
    EXPECT_TRUE(VeskMessageModel(m, context()).isMediaPlayed());
}

TEST_F(MessageModel, PicturesOfSentAndReceivedImages) {
    const QString thumb = documents.filePath(QStringLiteral("thumb.png"));
    // The file is 4 x 3 while the body declares 400 x 300 and 40 x 30, so each check shows whether
    // a size came from the decoded file or from the message.
    QImage(4, 3, QImage::Format_RGB32).save(thumb);
    VeskMessageBody body;
    body.type = VeskMessageBodyType::image;
    body.size = QSizeF(400, 300);
    body.thumbnailSize = QSizeF(40, 30);
    body.thumbnailLocalPath = thumb;
    body.localPath = QStringLiteral("/local/big.jpg");
    body.remotePath = QStringLiteral("http://files/big.jpg");
    // The same body gives different results by side: an own message has image() filled from the
    // thumbnail file and no URL, a received one has a null image(), a thumbnail and the remote
    // address.
    const VeskMessageModel sent(message("zhangsan", body), context());
    EXPECT_EQ(sent.image().size(), QSize(4, 3));
    EXPECT_TRUE(sent.fileURLPath().isNull());
    EXPECT_EQ(sent.imageSize(), QSizeF(400, 300));
    EXPECT_EQ(sent.thumbnailImageSize(), QSizeF(40, 30));
    const VeskMessageModel received(message("lisi", body), context());
    EXPECT_TRUE(received.image().isNull());
    EXPECT_FALSE(received.thumbnailImage().isNull());
    EXPECT_EQ(received.fileURLPath(), body.remotePath);
    EXPECT_EQ(received.fileLocalPath(), body.localPath);
    // A thumbnail file that is not there leaves both pictures null.
    body.thumbnailLocalPath = documents.filePath(QStringLiteral("missing.png"));
    const VeskMessageModel missing(message("zhangsan", body), context());
    EXPECT_TRUE(missing.image().isNull());
    EXPECT_TRUE(missing.thumbnailImage().isNull());
}

// Pictures from peers are read with their declared size checked first: nothing past the bounds
// is decoded, and a row keeps its placeholder for such a thumbnail; a thumbnail declaring
// 8,192 x 8,192 pixels is kept no larger than the row shows it. With the screen's cache, a row
// made again takes the thumbnail read before.
TEST_F(MessageModel, PicturesPastTheBoundsAreNotDecoded) {
    const platform::PictureLimits shown = context().pictureLimits;
    EXPECT_EQ(shown.shownSize, QSize(120, 120));
    // One cache serves all cases, so its miss count keeps growing and is compared with the value
    // taken just before the second model.
    auto cache = std::make_shared<platform::PictureCache>(platform::kPictureCacheBudget);
    for (const test::picture_case_t& c : test::boundedPictureCases()) {
        SCOPED_TRACE(c.name);
        const QString path = test::expectPictureFileRead(documents.path(), c, shown);
        VeskMessageBody body;
        body.type = VeskMessageBodyType::image;
        body.thumbnailLocalPath = path;
        const VeskMessageModel row(message("lisi", body), context());
        EXPECT_EQ(!row.thumbnailImage().isNull(), c.read);
        EXPECT_LE(row.thumbnailImage().width(), shown.shownSize.width());
        EXPECT_LE(row.thumbnailImage().height(), shown.shownSize.height());
        VeskMessageModelContext cached = context();
        cached.pictures = cache;
        const VeskMessageModel first(message("lisi", body), cached);
        const auto misses = cache->stats().misses;
        const VeskMessageModel again(message("lisi", body), cached);
        // Two separate decodes would give images with different keys, so equal keys on a picture
        // that was read mean the second row took the cached one.
        EXPECT_EQ(again.thumbnailImage().cacheKey(), first.thumbnailImage().cacheKey());
        // A refused picture is not kept, so asking again costs one more miss; a picture that was
        // read costs none.
        EXPECT_EQ(cache->stats().misses, misses + (c.read ? 0 : 1));
        EXPECT_LE(cache->bytes(), cache->budget());
    }
    // The bounds are the caller's: a smaller one refuses the plain picture too.
    const QString plain = documents.filePath(QStringLiteral("plain.png"));
    // Each of these calls makes one of the three bounds small and leaves the others wide, so each
    // bound is shown to refuse on its own.
    EXPECT_TRUE(platform::readPicture(plain, {1199, 16384, 1 << 20}).isNull());
    EXPECT_TRUE(platform::readPicture(plain, {1 << 20, 39, 1 << 20}).isNull());
    EXPECT_TRUE(platform::readPicture(plain, {1 << 20, 16384, 10}).isNull());
}

TEST_F(MessageModel, VideoAndLocation) {
    VeskMessageBody video;
    video.type = VeskMessageBodyType::video;
    video.size = QSizeF(640, 480);
    video.remotePath = QStringLiteral("http://files/v.mp4");
    const VeskMessageModel v(message("lisi", video), context());
    // A video's thumbnail size comes from the body's size, whereas the image test gets it from
    // thumbnailSize.
    EXPECT_EQ(v.thumbnailImageSize(), QSizeF(640, 480));
    EXPECT_EQ(v.fileURLPath(), video.remotePath);
    VeskMessageBody place;
    place.type = VeskMessageBodyType::location;
    place.address = QStringLiteral("上海");
    place.latitude = 31.2;
    place.longitude = 121.5;
    const VeskMessageModel l(message("lisi", place), context());
    EXPECT_EQ(l.address(), QStringLiteral("上海"));
    EXPECT_EQ(l.latitude(), 31.2);
    EXPECT_EQ(l.longitude(), 121.5);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits
// only.
struct SizeCase {
    const char* name;
    double bytes;
    const char* text;
};

// MessageModel already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FileSizeTexts : public MessageModel, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizeTexts, OfAFileMessage) {
    VeskMessageBody body;
    body.type = VeskMessageBodyType::file;
    body.displayName = QStringLiteral("报告.pdf");
    // The byte counts are whole numbers that a double holds exactly, so the cast loses nothing and
    // fileSize() can be compared for equality.
    body.fileLength = static_cast<qint64>(GetParam().bytes);
    const VeskMessageModel model(message("lisi", body), context());
    EXPECT_EQ(model.fileSizeDes(), QString::fromLatin1(GetParam().text));
    EXPECT_EQ(model.fileSize(), GetParam().bytes);
    EXPECT_EQ(model.fileIconName(), QStringLiteral("chat_item_file"));
    EXPECT_EQ(model.fileName(), body.displayName);
}

// Units step by 1024; plain bytes have no decimals, larger units have two. The unit is chosen
// before rounding: 1073741823 is one byte short of a GB, so it is divided by 1048576 and the
// 1023.999999 rounds to "1024.00MB", while one byte more gives "1.00GB". A negative length gives
// an empty text.
INSTANTIATE_TEST_SUITE_P(Edges, FileSizeTexts,
                         ::testing::Values(SizeCase{"Zero", 0, "0B"},
                                           SizeCase{"Bytes", 512, "512B"},
                                           SizeCase{"LastByteSize", 1023, "1023B"},
                                           SizeCase{"OneK", 1024, "1.00kB"},
                                           SizeCase{"OneAndAHalfK", 1536, "1.50kB"},
                                           SizeCase{"OneMiB", 1048576, "1.00MB"},
                                           SizeCase{"ThreeMiB", 3 * 1048576.0, "3.00MB"},
                                           SizeCase{"BelowOneGiB", 1073741823, "1024.00MB"},
                                           SizeCase{"OneGiB", 1073741824, "1.00GB"},
                                           SizeCase{"OldLastBound", 2111832064, "1.97GB"},
                                           SizeCase{"FiveGiB", 5 * 1073741824.0, "5.00GB"},
                                           SizeCase{"TwoTiB", 2 * 1099511627776.0, "2.00TB"},
                                           SizeCase{"Negative", -1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::app
