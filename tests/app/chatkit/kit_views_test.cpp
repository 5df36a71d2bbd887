// The kit's small views: the avatar badge, animated GIF pictures through Qt's reader, the
// conversation row, hints and time rows, and the checks of Chinese text.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QLayout>
#include <QTemporaryDir>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/ui/vesk_chat_bar_more_view.h"
#include "chatkit/ui/vesk_chat_rows_model.h"
#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_conversation_cell.h"
#include "chatkit/ui/vesk_face_view.h"
#include "chatkit/ui/vesk_hud.h"
#include "chatkit/ui/vesk_image_view.h"
#include "chatkit/ui/vesk_record_view.h"
#include "chatkit/vesk_text_checks.h"
#include "chatkit/vk_gif_image.h"
#include "chatkit_ui_support.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "platform/screen_picture.h"
#include "test_support/screen_walk.h"

namespace kx::app {
namespace {

// A GIF of 1 by 1 frames, each with its delay in hundredths of a second; a loop count when given.
QByteArray gifWithDelays(const QList<int>& hundredths, int loops = -1) {
    // The header holds no zero byte, so the plain constructor takes it whole; the pieces below do
    // hold zeros, and each passes its length because a C string would end at the first one.
    QByteArray gif("GIF89a");
    gif.append("\x01\x00\x01\x00\x80\x00\x00", 7);  // 1x1, a global table of 2 colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6);      // black, white
    if (loops >= 0) {
        // The loop block is written for a count of 0 too, since only a negative count means no
        // block at all. Its 16 bytes are 3 of introducer, 11 of name and 2 that open the sub-block
        // holding the count.
        gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        // The count is 16 bits, low byte first, then a zero that closes the block: 3 becomes 03 00
        // 00.
        gif.append(char(loops & 0xff)).append(char(loops >> 8)).append('\0');
    }
    for (const int delay : hundredths) {
        gif.append("\x21\xf9\x04\x00", 4);  // graphic control
        // The delay is also low byte first, so 100 hundredths are 64 00.
        gif.append(char(delay & 0xff)).append(char(delay >> 8));
        gif.append("\x00\x00", 2);
        gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // the image, 1x1
        // With a minimum code size of 2, the clear code is 4 and the end code 5, each 3 bits wide
        // and packed from the low bit: 4 + (0 << 3) + (5 << 6) = 0x144, stored as 44 01.
        gif.append("\x02\x02\x44\x01\x00", 5);                       // one pixel of colour 0
    }
    gif.append(';');
    return gif;
}

TEST(GifImage, DelaysBecomeDisplayTimesBetweenATenthAndThreeTenths) {
    const auto gif = VKGifImage::imageWithData(gifWithDelays({0, 1, 2, 10, 30, 100}));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->images().size(), 6);
    // Delays of 0 and 1 hundredth both show for 0.1 s, 2 keeps its 0.02 s, and 100 is cut to 0.3
    // s. The six add up to the 0.92 s checked below, so the total is taken from the adjusted times
    // and not from the raw delays.
    const double expected[] = {0.1, 0.1, 0.02, 0.1, 0.3, 0.3};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(gif->frameDurationWithIndex(i), expected[i], 1e-9);
    EXPECT_NEAR(gif->duration(), 0.92, 1e-9);
    EXPECT_EQ(gif->size(), QSize(1, 1));
}

// A file with one frame still reports that frame in the list and its time as the total. The second
// file writes its count of 0 explicitly, the usual GIF way to ask for endless looping, and 0 has
// to come back as 0.
TEST(GifImage, OneFrameGivesItsDisplayTimeAsTotalAndTheLoopCountIsRead) {
    const auto single = VKGifImage::imageWithData(gifWithDelays({30}, 3));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->images().size(), 1);
    EXPECT_NEAR(single->duration(), 0.3, 1e-9);
    EXPECT_EQ(single->loopCount(), 3u);
    const auto endless = VKGifImage::imageWithData(gifWithDelays({10, 10}, 0));
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->loopCount(), 0u);
}

TEST(GifImage, StillPicturesHaveNoFramesAndOtherDataNothing) {
    QImage still(7, 5, QImage::Format_RGB32);
    still.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded into the byte array through the buffer; without those bytes the checks
    // that follow would have nothing to read, so a failure stops the test here.
    ASSERT_TRUE(still.save(&buffer, "PNG"));
    const auto picture = VKGifImage::imageWithData(png);
    ASSERT_TRUE(picture);
    // A still picture gives an object with a size but an empty frame list, so callers tell it from
    // an animation by the list and from unreadable data by the null result.
    EXPECT_TRUE(picture->images().isEmpty());
    EXPECT_EQ(picture->size(), QSize(7, 5));
    EXPECT_FALSE(VKGifImage::imageWithData(QByteArray("not a picture")));
    EXPECT_FALSE(VKGifImage::imageNamed(QStringLiteral("no_such_emotion.gif")));
    // A name that climbs out of its folder must give no picture, just like a name that is not
    // there.
    EXPECT_FALSE(VKGifImage::imageNamed(QStringLiteral("../etc/passwd")));
}

TEST(AvatarBadge, CountsShowDigitsOrNPlusAndHideAtZeroOrBelow) {
    VeskImageView avatar;
    avatar.resize(40, 40);
    avatar.show();
    struct Case {
        // The text is null where the badge stays hidden, so what a hidden badge holds is left
        // open. The switch from digits to the fixed text lies between 99 and 100.
        qint64 count;
        bool shown;
        const char* text;
    };
    for (const Case& c : {Case{0, false, nullptr}, Case{-3, false, nullptr}, Case{1, true, "1"},
                          Case{99, true, "99"}, Case{100, true, "N+"}, Case{5000, true, "N+"}}) {
        avatar.setBadge(c.count);
        // isHidden tells whether the badge itself was hidden, whatever the state of its parents,
        // which makes it steadier here than isVisible.
        EXPECT_EQ(!avatar.badgeView()->isHidden(), c.shown) << c.count;
        if (c.text) {
            EXPECT_EQ(avatar.badgeView()->text(), QString::fromLatin1(c.text));
        }
    }
}

TEST(AvatarBadge, SetBadgeShowsEvenWhenShowBadgeIsOffAndAChangedFlagHidesIt) {
    VeskImageView avatar;
    avatar.resize(40, 40);
    avatar.show();
    avatar.setBadge(5);
    EXPECT_FALSE(avatar.badgeView()->isHidden());
    avatar.setShowBadge(false);  // unchanged: nothing happens
    EXPECT_FALSE(avatar.badgeView()->isHidden());
    // The flag is still false from the call above, so it has to be turned on first; only then does
    // the next call change it and hide the badge.
    avatar.setShowBadge(true);
    avatar.setShowBadge(false);
    EXPECT_TRUE(avatar.badgeView()->isHidden());
}

TEST(AvatarBadge, BadgeSticksOutThreePointsAndTheSameSizeTwiceReplacesOnce) {
    VeskImageView avatar;
    avatar.resize(40, 40);
    avatar.show();
    // For an avatar 40 wide and a badge of 20 the left edge is 40 + 3 - 20 = 23, so the badge ends
    // at 43, 3 past the right edge, and starts 3 above the top.
    EXPECT_EQ(avatar.badgeView()->geometry(), QRect(40 + 3 - 20, -3, 20, 20));
    // The revision is compared with its earlier value, so the test does not depend on how often
    // the width was set while the view was being made.
    const int before = avatar.badgeWidthRevision();
    avatar.setBadgeSize(16);
    avatar.setBadgeSize(16);
    EXPECT_EQ(avatar.badgeWidthRevision(), before + 1);
    EXPECT_EQ(avatar.badgeView()->width(), 16);
}

// The fields are public so that a test can change the conversation after a model has been made
// from it; the shared pointer keeps both looking at the same object.
class FakeConversation : public VeskConversation {
public:
    QString chatter() const override { return name; }
    ImConversationType conversationType() const override { return type; }
    qint64 unreadMessagesCount() const override { return unread; }
    QString name = QStringLiteral("store-group-12");
    ImConversationType type = ImConversationType::groupChat;
    qint64 unread = 0;
};

TEST(ConversationRow, EmptyTitleShowsTheChatterAndUnreadCountsShowTheBadge) {
    auto conversation = std::make_shared<FakeConversation>();
    auto model = std::make_shared<VeskConversationModel>(conversation);
    EXPECT_EQ(model->title(), conversation->name);
    EXPECT_FALSE(model->avatarImage().isNull());
    // Clearing the title must not leave the row blank: the cell falls back to the chatter's name.
    model->setTitle(QString(QLatin1String("")));
    VeskConversationCell cell;
    cell.resize(320, 60);
    cell.show();
    cell.setModel(model);
    EXPECT_EQ(cell.titleLabel()->text(), conversation->name);
    EXPECT_TRUE(cell.avatarView()->badgeView()->isHidden());
    // The new count is set on the conversation, and the cell is then given the same model again,
    // after which the badge shows 12.
    conversation->unread = 12;
    model->setTitle(QStringLiteral("华东区店长群"));
    cell.setModel(model);
    EXPECT_EQ(cell.avatarView()->badgeView()->text(), QStringLiteral("12"));
    EXPECT_FALSE(cell.avatarView()->badgeView()->isHidden());
    EXPECT_EQ(cell.avatarView()->geometry(), QRect(10, 10, 40, 40));
    // These two texts are filled in by hand for the saved picture; no check reads them.
    cell.detailLabel()->setText(QStringLiteral("[图片]"));
    cell.timeLabel()->setText(QStringLiteral("下午 3:20"));
    cell.show();
    EXPECT_TRUE(platform::saveScreenPicture(&cell, test::picturePath("conversation_row")));
}

TEST(ConversationRow, HidingTheAvatarMovesTheTextsToTheLeftEdge) {
    VeskConversationCell cell;
    cell.resize(320, 60);
    cell.show();
    cell.setModel(std::make_shared<VeskConversationModel>(std::make_shared<FakeConversation>()));
    // The avatar covers x 10 to 50, and the texts start 10 further on, at 60. Without it they move
    // to 10, where the avatar began.
    EXPECT_EQ(cell.titleLabel()->x(), 60);
    cell.setShowAvatar(false);
    EXPECT_EQ(cell.titleLabel()->x(), 10);
    EXPECT_EQ(cell.detailLabel()->x(), 10);
    cell.setShowAvatar(true);
    EXPECT_EQ(cell.titleLabel()->x(), 60);
}

TEST(HeadImage, AddressesThatAreNoWebAddressOrHaveNoLoaderKeepThePlaceholder) {
    QLabel view;
    QImage placeholder(4, 4, QImage::Format_RGB32);
    placeholder.fill(Qt::blue);
    // A web address too, when the owner gave no loader: nothing is fetched.
    for (const QString& address :
         {QString(), QStringLiteral("zhangsan"), QStringLiteral("file:///etc/passwd"),
          QStringLiteral("https://img.example/zhangsan.png")}) {
        // The label is emptied in each round, so a placeholder found afterwards was set by this
        // call and not left by the one before.
        view.clear();
        veskSetHeadImage(&view, address, placeholder);
        EXPECT_EQ(view.pixmap(Qt::ReturnByValue).toImage().pixel(0, 0), placeholder.pixel(0, 0));
    }
}

TEST(ProgressHud, HidingWithoutAnOverlayDoesNothingAndTheShownOneGoes) {
    QWidget screen;
    screen.resize(320, 568);
    screen.show();
    VeskHud hud;
    // Hiding before anything was shown must be harmless and must not create an overlay.
    hud.hideHud();
    EXPECT_EQ(hud.hud(), nullptr);
    hud.showHudInView(&screen, QStringLiteral("正在加载..."));
    ASSERT_NE(hud.hud(), nullptr);
    EXPECT_EQ(platform::ProgressOverlay::current(&screen), hud.hud());
    EXPECT_EQ(hud.hud()->text(), QStringLiteral("正在加载..."));
    hud.hideHud();
    // The overlay need not be gone when hideHud returns, so the test lets events run until the
    // screen has none.
    EXPECT_TRUE(
        test::waitFor([&] { return platform::ProgressOverlay::current(&screen) == nullptr; }));
}

// A hint stands on its screen's window, 180 points below the window's centre plus the caller's
// offset, inside the window.
TEST(ProgressHud, HintsStandBelowTheCentreByTheirOffset) {
    platform::PhoneWindow window;
    auto* screen = new platform::Screen;
    window.setRootScreen(screen);
    window.resize(320, 568);
    window.show();
    ASSERT_TRUE(test::waitFor([] { return platform::PhoneWindow::keyWindow() != nullptr; }));
    struct Case {
        double yOffset;
        int expected;
    };
    // The expected offset is 180 plus the caller's: -30 gives 150 and -400 gives -220. The last
    // two cases push the hint far up and far beyond the bottom.
    for (const Case c : {Case{0, 180}, Case{-30, 150}, Case{-400, -220}, Case{1000, 1180}}) {
        SCOPED_TRACE(c.yOffset);
        platform::ProgressOverlay* hint = veskShowHint(screen, QStringLiteral("提示"), c.yOffset);
        ASSERT_TRUE(hint);
        EXPECT_EQ(hint->parentWidget(), &window);
        EXPECT_EQ(hint->verticalOffset(), c.expected);
        const QRect box = hint->boxRect();
        EXPECT_TRUE(hint->rect().contains(box));
        const int wanted = hint->rect().center().y() + c.expected;
        // The exact place is checked only where the box would fit. If the overlay fills the 568
        // high window its centre is at y 283, so an offset of 0 asks for 463, while 1180 asks for
        // 1463 and only the containment check above applies. The tolerance of 1 covers the halving
        // of odd heights.
        if (hint->rect().contains(
                QRect(box.left(), wanted - box.height() / 2, box.width(), box.height()))) {
            EXPECT_NEAR(box.center().y(), wanted, 1);
        }
        // deleteLater waits for the event loop, so the hint is hidden at once to keep it from
        // showing beside the next one.
        hint->hide();
        hint->deleteLater();
    }
}

// A time row: its text centred 5 points in from each edge, gray, the system font at 12 points,
// unless the class says otherwise.
TEST(TimeRow, FontColourAndInsets) {
    {
        // The plain cell lives in its own block and is gone before the class colour is set, so it
        // shows the defaults alone.
        VeskMessageTimeCell cell;
        cell.resize(320, 30);
        cell.setTitle(QStringLiteral("10:05"));
        EXPECT_EQ(cell.title(), QStringLiteral("10:05"));
        EXPECT_EQ(cell.titleLabelColor(), QColor(Qt::gray));
        EXPECT_EQ(cell.titleLabelFont().pointSizeF(), 12.0);
        EXPECT_EQ(cell.titleLabel()->alignment(), Qt::AlignCenter);
        ASSERT_TRUE(cell.titleLabel()->parentWidget()->layout());
        EXPECT_EQ(cell.titleLabel()->parentWidget()->layout()->contentsMargins(),
                  QMargins(5, 5, 5, 5));
    }
    VeskAppearanceScope colour(VeskMessageTimeCell::staticMetaObject, "titleLabelColor",
                               QColor(Qt::red));
    // The cell is made while the scope is alive; the class value has to be in force before the
    // cell that should take it.
    VeskMessageTimeCell red;
    EXPECT_EQ(red.titleLabelColor(), QColor(Qt::red));
}

// Latin letters after Chinese ones fail the whole text, and an empty text fails although it has no
// wrong character. U+3400 begins an extension block below the common one, and U+9FA6 is one past
// U+9FA5, so both edges are tried from outside.
TEST(TextChecks, ChineseIsOnlyTheCommonRangeAndNeverEmpty) {
    EXPECT_TRUE(veskIsChinese(QStringLiteral("巡店")));
    EXPECT_FALSE(veskIsChinese(QString()));
    EXPECT_FALSE(veskIsChinese(QStringLiteral("巡店abc")));
    EXPECT_FALSE(veskIsChinese(QStringLiteral("\u3400")));
    EXPECT_FALSE(veskIsChinese(QStringLiteral("\u9FA6")));
}

// The kit's views made for a size (the input bar and its panels for the screen's width at the
// time, the record overlay for its frame) place their children again when they are resized: a
// view made while its screen was not yet sized shows whole once it is.
TEST(KitViewsResized, ViewsMadeForASizePlaceTheirChildrenAgainWhenResized) {
    const VeskEmotionManager emoji(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji());
    // Each entry is a name, a maker and the size to change to. The makers use a width of 640 and
    // the target is 320, so children left at their first places would lie outside; the overlay
    // shrinks from 140 to 100. The keyboard's maker holds a reference to the emoji set above,
    // which must outlive the call at the end.
    const std::vector<kx_test::resized_view_t> made = {
        {"inputBar", [] { return new VeskChatToolbar(QRect(0, 0, 640, 46), 0); }, {320, 46}},
        {"chatMorePanel",
         [] { return new VeskChatBarMoreView(QRect(0, 0, 640, 80), 0); },
         {320, VeskChatBarMoreView::chatHeight}},
        {"groupMorePanel",
         [] { return new VeskChatBarMoreView(QRect(0, 0, 640, 80), 1); },
         {320, VeskChatBarMoreView::groupHeight}},
        {"emotionKeyboard",
         [&emoji] {
             // The keyboard gets its set and loads it before it is handed over, so the resize
             // meets a filled view and not an empty one.
             auto* face = new VeskFaceView(QRect(0, 0, 640, 180));
             face->setEmotionManagers({emoji});
             face->reloadEmotionData();
             return face;
         },
         {320, 180}},
        {"recordOverlay", [] { return new VeskRecordView(QRect(0, 0, 140, 140)); }, {100, 100}},
    };
    kx_test::expect_views_fit_when_resized(made);
}

}  // namespace
}  // namespace kx::app
