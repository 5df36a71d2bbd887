// Message cells: row heights and picture caps, the delivery state of sent rows, taps, the class
// look reaching live cells, reuse, and a long conversation in the platform's table with a
// screenful of cells. Pictures of every body type's cell go to the screens folder.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <algorithm>

#include "chatkit/ui/custom_message_cell.h"
#include "chatkit/ui/vesk_bubble_view.h"
#include "chatkit/ui/vesk_message_list.h"
#include "chatkit/vesk_emoji.h"
#include "chatkit/vesk_pictures.h"
#include "chatkit_ui_support.h"
#include "platform/screen_picture.h"
#include "platform/table_view.h"

namespace kx::app {
namespace {

using test::row;

// Builds a cell much as a table would: identifier, creation, model, then the height for that
// model. The static calls go through Cell, so a subclass brings its own identifier and height
// rules. The height is cut to whole points, and the caller owns the result, which has no parent.
// Anything the cell should read while being made, such as class looks or the message's state, has
// to be set before this call.
template <class Cell = VeskBaseMessageCell>
std::unique_ptr<Cell> cellFor(const VeskMessageModelPtr& model, int width = 320) {
    std::unique_ptr<Cell> cell(
        VeskMessageCell::make<Cell>(Cell::cellIdentifierWithModel(*model), model));
    cell->setModel(model);
    cell->resize(width, int(Cell::cellHeightWithModel(*model)));
    cell->show();
    return cell;
}

TEST(MessageCellHeight, VoiceRowIs64HighWith30AvatarAndShortRowsAre60With40) {
    auto voice = row(test::voiceBody(3), false);
    // This call also fills the model's own height, which the next check reads; the row adds 5 to
    // it, 59 + 5 = 64.
    EXPECT_EQ(VeskBaseMessageCell::cellHeightWithModel(*voice), 64);
    EXPECT_EQ(voice->cellHeight(), 59) << "the model keeps the inner height";
    // The larger avatar is set on the subclass, so the heights below are asked of the subclass as
    // well.
    const VeskAppearanceScope avatar(CustomMessageCell::staticMetaObject, "avatarSize", 40.0);
    // The avatar decides while the inner height is at most 55; the voice row's 59 still wins.
    for (const double inner : {30.0, 55.0}) {
        // At an inner height of 30 the avatar decides and gives 40 + 20 = 60. At 55 the content
        // gives 55 + 5 = 60 as well, which is the point where both agree; anything higher makes
        // the content win.
        auto shortRow = row(test::voiceBody(3), true);
        shortRow->setCellHeight(inner);
        EXPECT_EQ(CustomMessageCell::cellHeightWithModel(*shortRow), 60) << inner;
    }
    // A fresh row without a preset height is measured anew, and its 64 beats the avatar's 60.
    auto again = row(test::voiceBody(3), true);
    EXPECT_EQ(CustomMessageCell::cellHeightWithModel(*again), 64);
}

TEST(MessageCellHeight, StoredInnerHeightIsReturnedWithoutMeasuringAgain) {
    auto text = row(test::textBody(QStringLiteral("第一次测量")), true);
    const double first = VeskMessageCell::cellHeightWithModel(*text);
    // 400 letters would need more lines than the first text, so an equal height shows that the
    // stored one was used. Code that changes a model's content after it was measured must
    // therefore not expect the height to follow.
    text->setText(QString(400, QLatin1Char('x')));
    EXPECT_EQ(VeskMessageCell::cellHeightWithModel(*text), first);
}

TEST(MessageCellHeight, LongTextGrowsAndOtherKindsHaveTheirFixedHeights) {
    auto shortText = row(test::textBody(QStringLiteral("好")), false);
    auto longText = row(test::textBody(QString(300, QChar(0x597D))), false);
    // The fixed parts around the content are 8 + 10 + 8 above and 10 below; one line of text adds
    // 30, which makes 66.
    EXPECT_EQ(VeskMessageCell::cellHeightWithModel(*shortText), 8 + 10 + 8 + 30 + 10);
    EXPECT_GT(VeskMessageCell::cellHeightWithModel(*longText), 200);
    auto location = row(test::kindBody(VeskMessageBodyType::location), false);
    // The same 26 above and 10 below surround a content of 95, so the row is 131 high.
    EXPECT_EQ(VeskMessageCell::cellHeightWithModel(*location), 26 + 95 + 10);
    // A command body has no cell of its own: it gets no identifier, and its height is just the
    // fixed parts, 36, with nothing for content.
    VeskMessageBody command;
    command.type = VeskMessageBodyType::command;
    auto other = row(command, false);
    EXPECT_EQ(VeskMessageCell::cellIdentifierWithModel(*other), QString());
    EXPECT_EQ(VeskMessageCell::cellHeightWithModel(*other), 8 + 10 + 8 + 10);
}

// One thumbnail with the picture height and the bubble width limit that must follow from it; the
// name becomes part of the test's name.
struct PictureCase {
    const char* name;
    QSizeF thumbnail;
    double height;
    double cap;
};

// The fixture holds no state and exists only to carry the parameter.
class PictureCaps : public ::testing::TestWithParam<PictureCase> {};

// The numbers fit a longest side of 120 with the limit 20 wider than the picture. 300 by 100
// becomes 120 by 40, with a limit of 140; 100 by 300 becomes 40 by 120, with a limit of 60. A size
// of 0 by 0 has no ratio to follow and gets the full 120 and 140.
TEST_P(PictureCaps, PictureHeightAndBubbleCapFollowTheThumbnail) {
    const PictureCase& c = GetParam();
    EXPECT_EQ(veskPictureHeight(c.thumbnail), c.height);
    EXPECT_EQ(veskPictureBubbleCap(c.thumbnail), c.cap);
    auto model = row(test::imageBody(c.thumbnail), false);
    auto cell = cellFor(model);
    EXPECT_EQ(cell->pictureCap(), c.cap);
    // The limit is an upper bound, so the bubble may be narrower but not wider.
    EXPECT_LE(cell->bubbleView()->width(), c.cap);
}

// The last argument names each case after its parameter. GoogleTest needs these names to be unique
// and made of letters, digits or underscores, which holds for new cases too.
INSTANTIATE_TEST_SUITE_P(Thumbnails, PictureCaps,
                         ::testing::Values(PictureCase{"landscape", {300, 100}, 40, 140},
                                           PictureCase{"portrait", {100, 300}, 120, 60},
                                           PictureCase{"unknown", {0, 0}, 120, 140}),
                         [](const auto& info) { return std::string(info.param.name); });

// The narrow picture comes first on purpose: a limit of 60 left over from it would squeeze the
// wide one, which the last check would catch.
TEST(MessageCellReuse, ReusedImageCellTakesTheCapOfItsNewPicture) {
    auto portrait = row(test::imageBody({100, 300}), true);
    auto landscape = row(test::imageBody({300, 100}), true);
    auto cell = cellFor(portrait);
    EXPECT_EQ(cell->pictureCap(), 60);
    cell->setModel(landscape);
    // The row height depends on the model, so a reused cell is resized after it takes the new one,
    // as a new cell is in cellFor.
    cell->resize(320, int(VeskBaseMessageCell::cellHeightWithModel(*landscape)));
    EXPECT_EQ(cell->pictureCap(), 140);
    EXPECT_GT(cell->bubbleView()->width(), 60);
}

// A delivery state and read flag, followed by which of the three controls beside the bubble must
// show.
struct StateCase {
    const char* name;
    VeskMessageDeliveryState state;
    bool read;
    bool button, spinner, readLabel;
};

class DeliveryStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(DeliveryStates, SentRowShowsButtonSpinnerOrReadLabel) {
    const StateCase& c = GetParam();
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("到店了吗")), true, &message);
    // The fake message is handed out by row, so its state can still be set here; it has to happen
    // before the cell is made, because the cell takes its look from the model it is given then.
    message->state = c.state;
    message->readAcked = c.read;
    // The read flag is kept in two places, the message and the model, and the test sets both so
    // that they agree.
    model->setIsMessageRead(c.read);
    auto cell = cellFor(model);
    EXPECT_EQ(!cell->statusButton()->isHidden(), c.button);
    EXPECT_EQ(!cell->activity()->isHidden(), c.spinner);
    // The spinner must also stop turning when it is hidden, not merely go out of sight.
    EXPECT_EQ(cell->activity()->isAnimating(), c.spinner);
    EXPECT_EQ(!cell->hasRead()->isHidden(), c.readLabel);
}

// Pending shows the button just as failed does, and only delivering shows the spinner. Delivered
// shows nothing until the message is read, so at most one control shows in each of these cases.
INSTANTIATE_TEST_SUITE_P(
    States, DeliveryStates,
    ::testing::Values(
        StateCase{"pending", VeskMessageDeliveryState::pending, false, true, false, false},
        StateCase{"delivering", VeskMessageDeliveryState::delivering, false, false, true, false},
        StateCase{"deliveredUnread", VeskMessageDeliveryState::delivered, false, false, false,
                  false},
        StateCase{"deliveredRead", VeskMessageDeliveryState::delivered, true, false, false, true},
        StateCase{"failed", VeskMessageDeliveryState::failed, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageCellState, VoiceRowShowsItsLengthUnplayedDotAndAnimatesWhilePlaying) {
    QImage frame(8, 8, QImage::Format_RGB32);
    frame.fill(Qt::darkGray);
    // The animation needs frames to run through, so two are set on the class before the cell is
    // made; their being alike does not matter, since only the running state is checked.
    const VeskAppearanceScope frames(
        VeskBaseMessageCell::staticMetaObject, "recvMessageVoiceAnimationImages",
        QVariantList{QVariant::fromValue(frame), QVariant::fromValue(frame)});
    auto model = row(test::voiceBody(7), false);
    // The length is cut and not rounded: 7.9 seconds read as 7.
    model->setMediaDuration(7.9);
    auto cell = cellFor(model);
    EXPECT_EQ(cell->bubbleView()->voiceDurationLabel()->text(), QStringLiteral("7''"));
    EXPECT_FALSE(cell->bubbleView()->isReadView()->isHidden());
    EXPECT_FALSE(cell->bubbleView()->voiceImageView()->isAnimating());
    model->setIsMediaPlayed(true);
    model->setIsMediaPlaying(true);
    // Changing the flags on the model is not relied on to reach the cell; giving it the model
    // again brings the dot and the animation up to date.
    cell->setModel(model);
    EXPECT_TRUE(cell->bubbleView()->isReadView()->isHidden());
    EXPECT_TRUE(cell->bubbleView()->voiceImageView()->isAnimating());
}

TEST(MessageCellState, ReceivedRowsNeverShowTheSendersControls) {
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("收到")), false, &message);
    // Failed is the state that brings out the button on a sent row, so a received row that stays
    // bare shows that its side decides and not its state.
    message->state = VeskMessageDeliveryState::failed;
    auto cell = cellFor(model);
    EXPECT_TRUE(cell->statusButton()->isHidden());
    EXPECT_TRUE(cell->activity()->isHidden());
    EXPECT_TRUE(cell->hasRead()->isHidden());
}

TEST(MessageCellTaps, TextBubbleTapIsSilentMediaAndEmotionTapsSelect) {
    auto text = cellFor(row(test::textBody(QStringLiteral("文字")), false));
    // The spy has to be connected before the click, because it records only what is emitted
    // afterwards. The same tap that selects a voice or emotion row emits nothing for plain text.
    QSignalSpy textSpy(text.get(), &VeskMessageCell::messageCellSelected);
    QTest::mouseClick(text->bubbleView(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(textSpy.count(), 0);

    auto voice = cellFor(row(test::voiceBody(2), false));
    QSignalSpy voiceSpy(voice.get(), &VeskMessageCell::messageCellSelected);
    QTest::mouseClick(voice->bubbleView(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(voiceSpy.count(), 1);

    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("[动画表情]")), true, &message);
    // This entry is what makes the custom cell treat a text body as an emotion. It is set before
    // the cell is made, and the named file need not exist for the tap to count.
    message->extension.insert(QStringLiteral("vk_emotion"), QStringLiteral("no_such.gif"));
    auto emotion = cellFor<CustomMessageCell>(model);
    QSignalSpy emotionSpy(emotion.get(), &VeskMessageCell::messageCellSelected);
    QTest::mouseClick(emotion->bubbleView(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(emotionSpy.count(), 1);

    // The voice cell serves again here: a tap on the avatar goes out through a signal of its own,
    // apart from the one for the bubble.
    QSignalSpy avatarSpy(voice.get(), &VeskMessageCell::avatarViewSelcted);
    QTest::mouseClick(voice->avatarView(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(avatarSpy.count(), 1);
}

TEST(MessageCellTaps, ResendButtonReportsTheModelAndTheCell) {
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("失败了")), true, &message);
    message->state = VeskMessageDeliveryState::failed;
    auto cell = cellFor(model);
    QSignalSpy spy(cell.get(), &VeskMessageCell::statusButtonSelcted);
    // click runs the button's handler directly, so the signal has been recorded by the time it
    // returns.
    cell->statusButton()->click();
    ASSERT_EQ(spy.count(), 1);
    // The cell is the second argument of the signal, at index 1. Asserting the count first keeps
    // this access within the list.
    EXPECT_EQ(spy.at(0).at(1).value<VeskMessageCell*>(), cell.get());
}

// The body has 500 letters, which as plain text would make a tall row; with the emotion entry the
// text no longer counts and the row is 100 high. The separate identifier keeps emotion rows apart
// from text rows, whose bubbles are laid out differently.
TEST(EmotionCell, EmotionRowIs100HighWhateverItsTextAndHasItsOwnIdentifier) {
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QString(500, QLatin1Char('x'))), false, &message);
    message->extension.insert(QStringLiteral("vk_emotion"), QStringLiteral("dance.gif"));
    EXPECT_EQ(CustomMessageCell::cellHeightWithModel(*model), 100);
    EXPECT_EQ(CustomMessageCell::cellIdentifierWithModel(*model),
              QStringLiteral("VeskMessageCellRecvGif"));
    auto cell = cellFor<CustomMessageCell>(model);
    EXPECT_EQ(cell->bubbleView()->layout(), VeskBubbleView::Layout::gif);
    EXPECT_LE(cell->bubbleView()->width(), 100);
    // An emotion stands without a bubble behind it, so the background view must be hidden, not
    // just left without a picture.
    EXPECT_TRUE(cell->bubbleView()->backgroundImageView()->isHidden());
    EXPECT_FALSE(cell->bubbleView()->imageView()->image().isNull()) << "the fallback picture";
}

TEST(MessageCellLook, StatusAndSpinnerSizesEachReplaceOnlyTheirOwnWidth) {
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("尺寸")), true, &message);
    message->state = VeskMessageDeliveryState::failed;
    auto cell = cellFor(model);
    // Only the button grows to 30 while the spinner keeps its 20. Then the spinner goes to 12 and
    // the button keeps its 30, so neither setter touches the other's width.
    cell->setStatusSize(30);
    EXPECT_EQ(cell->statusButton()->width(), 30);
    EXPECT_EQ(cell->activity()->width(), 20);
    cell->setActivitySize(12);
    EXPECT_EQ(cell->activity()->width(), 12);
    EXPECT_EQ(cell->statusButton()->width(), 30);
}

TEST(MessageCellLook, ClassValuesReachNewCellsAndSubclassValuesWin) {
    // Both values are in force at once. The base cell takes 36 and the subclass takes 44, because
    // the value set on the nearer class wins whatever was set on its base.
    const VeskAppearanceScope base(VeskBaseMessageCell::staticMetaObject, "avatarSize", 36.0);
    const VeskAppearanceScope sub(CustomMessageCell::staticMetaObject, "avatarSize", 44.0);
    auto model = row(test::voiceBody(1), false);
    auto plain = cellFor(model);
    auto custom = cellFor<CustomMessageCell>(model);
    EXPECT_EQ(plain->avatarView()->width(), 36);
    EXPECT_EQ(custom->avatarView()->width(), 44);
    // Asking the base class directly shows that the subclass's value did not overwrite the one
    // stored there.
    EXPECT_EQ(VeskAppearance::valueSetOn(VeskBaseMessageCell::staticMetaObject, "avatarSize"),
              QVariant(36.0));
}

// The round avatar: its mask is made for the size the avatar has, also when the size comes after
// the radius (the chat screen sets the class's radius and size, and a cell takes them in turn),
// and again at every later size.
TEST(MessageCellLook, TheRoundAvatarFollowsTheAvatarsSize) {
    // Tells whether the mask is a circle filling the avatar: it spans the full rectangle, holds
    // the centre and leaves out two opposite corners. An avatar without a mask fails at the first
    // step, because an empty region has an empty bounding box.
    const auto centredCircle = [](const QLabel* avatar) {
        const QRegion mask = avatar->mask();
        const QRect box = mask.boundingRect();
        return box == avatar->rect() &&
               mask.contains(QPoint(avatar->width() / 2, avatar->height() / 2)) &&
               !mask.contains(QPoint(0, 0)) &&
               !mask.contains(QPoint(avatar->width() - 1, avatar->height() - 1));
    };
    {
        const VeskAppearanceScope radius(VeskBaseMessageCell::staticMetaObject,
                                         "avatarCornerRadius", 20.0);
        const VeskAppearanceScope size(VeskBaseMessageCell::staticMetaObject, "avatarSize", 40.0);
        for (const bool sent : {true, false}) {
            auto cell = cellFor(row(test::textBody(QStringLiteral("圆头像")), sent));
            // A circle check means little at the wrong size, so the size is asserted first; a
            // radius of 20 is exactly half of 40.
            ASSERT_EQ(cell->avatarView()->size(), QSize(40, 40));
            EXPECT_TRUE(centredCircle(cell->avatarView()))
                << cell->avatarView()->mask().boundingRect().width();
        }
    }
    auto cell = cellFor(row(test::textBody(QStringLiteral("圆头像")), false));
    // This cell is made after the scopes above have ended, so its avatar has the default side of
    // 30, and 15 is half of it.
    cell->setAvatarCornerRadius(15);
    EXPECT_TRUE(centredCircle(cell->avatarView())) << "made at the kit's 30";
    cell->setAvatarSize(40);
    cell->setAvatarCornerRadius(20);
    // The radius stays 20 while the side grows to 50, where half would be 25. The corners are
    // still rounded, but straight edges remain between them, so the circle check does not fit and
    // the bounding box is compared instead.
    cell->setAvatarSize(50);
    ASSERT_EQ(cell->avatarView()->size(), QSize(50, 50));
    EXPECT_EQ(cell->avatarView()->mask().boundingRect(), QRect(0, 0, 50, 50))
        << "a radius short of half the side rounds the corners of the whole avatar";
    EXPECT_FALSE(cell->avatarView()->mask().contains(QPoint(0, 0)));
    // Back at 40 the kept radius of 20 is half the side again, and the circle returns without the
    // radius being set anew.
    cell->setAvatarSize(40);
    EXPECT_TRUE(centredCircle(cell->avatarView()));
    cell->setAvatarCornerRadius(0);
    // A radius of 0 removes the mask; Qt reports a widget without one as an empty region.
    EXPECT_TRUE(cell->avatarView()->mask().isEmpty());
}

TEST(MessageCellLook, EachSideKeepsItsOwnBubbleMargin) {
    auto sent = cellFor(row(test::textBody(QStringLiteral("发出")), true));
    auto received = cellFor(row(test::textBody(QStringLiteral("收到")), false));
    // The order is left, top, right, bottom. The wider 15 is on the right for sent rows and on the
    // left for received ones, so the two sides mirror each other, and the text of a sent row
    // starts at its left margin of 10.
    EXPECT_EQ(sent->bubbleView()->margin(), QMarginsF(10, 8, 15, 8));
    EXPECT_EQ(received->bubbleView()->margin(), QMarginsF(15, 8, 10, 8));
    EXPECT_EQ(sent->bubbleView()->textLabel()->x(), 10);
}

TEST(BubbleView, MarginUpdateWithTheSameMarginChangesNothing) {
    VeskBubbleView bubble(QMarginsF(15, 8, 10, 8), false);
    // The label belongs to the text setup, which has to come before the margin changes and the
    // geometry check.
    bubble.setupTextBubbleView();
    bubble.resize(120, 40);
    bubble.show();
    const int before = bubble.marginPlacementRevision();
    bubble.updateTextMargin(QMarginsF(15, 8, 10, 8));
    // An unchanged revision means that the equal margin was recognised and nothing was placed
    // again. The differing margin that follows must raise it by exactly one.
    EXPECT_EQ(bubble.marginPlacementRevision(), before);
    bubble.updateTextMargin(QMarginsF(4, 4, 4, 4));
    EXPECT_EQ(bubble.marginPlacementRevision(), before + 1);
    // Margins of 4 on each side leave 120 - 8 = 112 by 40 - 8 = 32, starting at 4, 4.
    EXPECT_EQ(bubble.textLabel()->geometry(), QRect(4, 4, 112, 32));
}

// A text cut short ends with the app's "…": a direction override, an embedding or an isolate left
// open in the peer's text moves it to neither end of the text, laid out as the bubble's label does.
TEST(BubbleView, ATextCutShortEndsWithAnEllipsisNoMarkInItMoves) {
    // 5000 letters are long enough to force the cut. None of the three texts closes its opening
    // mark, so the mark's effect would run on into whatever is appended after the cut.
    const QString filler = QString(5000, QLatin1Char('a'));
    const QString texts[] = {
        QStringLiteral("\u202E") + filler,
        QStringLiteral("\u202B\u05D0") + filler,
        QStringLiteral("\u2067") + filler,
    };
    for (const QString& text : texts) {
        const VeskBubbleText bubble = veskBubbleText(text, QFont(), 200);
        // The positions below only mean something if the text was really cut and ends with the
        // ellipsis, so both are asserted first.
        ASSERT_TRUE(bubble.cut);
        ASSERT_TRUE(bubble.shown.endsWith(QStringLiteral("…")));
        QTextLayout layout(bubble.shown, QFont());
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // The huge width keeps the whole text on one line, so that positions at its end can be
        // compared with the line's full width.
        line.setLineWidth(1e7);
        layout.endLayout();
        // The ellipsis is a single UTF-16 unit, so end - 1 and end are the cursor positions just
        // before and just after it.
        const int end = int(bubble.shown.size());
        // The position before the ellipsis must lie left of the one after it; the reverse would
        // mean that the open mark still governs it.
        EXPECT_LT(line.cursorToX(end - 1), line.cursorToX(end)) << "the ellipsis reads backwards";
        // The position after the ellipsis must also be the right end of the line, with half a
        // point allowed for rounding. An ellipsis carried to the left would end far short of it.
        EXPECT_GE(line.cursorToX(end), line.naturalTextWidth() - 0.5) << "the ellipsis moved";
    }
}

TEST(BubbleView, ReceivedVoiceDotStraddlesTheRightEdgeAndSentVoiceHasNone) {
    QWidget parent;
    // The parent widget owns both bubbles and deletes them when the test ends.
    auto* received = new VeskBubbleView(QMarginsF(15, 8, 10, 8), false, &parent);
    received->setupVoiceBubbleView();
    parent.show();
    received->setGeometry(20, 30, 100, 40);
    const QRect dot = received->isReadView()->geometry();
    // The dot's place is in the parent's coordinates and not the bubble's: Qt clips a child at its
    // parent's edge, so a dot inside the bubble could not stick out. The bubble ends at 20 + 100 =
    // 120 and the dot covers 115 to 125, half inside and half outside.
    EXPECT_EQ(dot, QRect(20 + 100 - 5, 30, 10, 10));
    auto* sent = new VeskBubbleView(QMarginsF(10, 8, 15, 8), true, &parent);
    sent->setupVoiceBubbleView();
    EXPECT_TRUE(sent->isReadView()->isHidden());
}

TEST(BubbleView, LocationLabelAndVideoPlayMarkTakeTheirShares) {
    VeskBubbleView location(QMarginsF(0, 0, 0, 0), false);
    location.setupLocationBubbleView();
    location.resize(160, 100);
    location.show();
    // The label covers the full width and the lowest 30 of the 100 points of height.
    EXPECT_EQ(location.locationLabel()->geometry(), QRect(0, 70, 160, 30));
    VeskBubbleView video(QMarginsF(0, 0, 0, 0), true);
    video.setupVideoBubbleView();
    video.resize(120, 80);
    video.show();
    // The mark is a square of 60 in the middle: (120 - 60) / 2 = 30 from the left and (80 - 60) /
    // 2 = 10 from the top.
    EXPECT_EQ(video.videoTagView()->geometry(), QRect(30, 10, 60, 60));
}

TEST(MessageList, TenThousandRowsMakeOnlyAScreenfulOfCells) {
    VeskMessageListModel model;
    QList<VeskMessageModelPtr> rows;
    for (int i = 0; i < 10000; ++i) {
        // Four kinds of row take turns, so scrolling keeps asking for cells of different
        // identifiers and heights.
        switch (i % 4) {
            case 0:
                // Only multiples of 4 arrive here, so the test for 8 makes every second text row a
                // sent one: 0 is sent, 4 received, 8 sent.
                rows.append(row(test::textBody(QStringLiteral("消息 %1").arg(i)), i % 8 == 0));
                break;
            case 1:
                // The rows that arrive here leave 1 when divided by 4, and 60 is a multiple of 4,
                // so the lengths run from 1 to 57 and are never 0.
                rows.append(row(test::voiceBody(i % 60), false));
                break;
            case 2:
                rows.append(row(test::imageBody({300, 200}), true));
                break;
            default:
                rows.append(row(test::kindBody(VeskMessageBodyType::file), false));
        }
    }
    model.setRows(rows);
    platform::TableView table;
    table.resize(320, 568);
    table.setModel(&model);
    table.setCellFactory(veskMessageCellFactory<CustomMessageCell>(model));
    table.show();
    // Each step of 2000 is more than three screens of 568, so no row stays in view from one step
    // to the next. Cells that were made anew instead of reused would pile up here.
    for (int y = 0; y < table.contentHeight(); y += 2000) table.setContentOffset(y);
    // The offset of the full content height lies past the last useful one, which is a screen less;
    // the table must still have rows to show there.
    table.setContentOffset(table.contentHeight());
    // With text and voice rows more than 60 high, about ten of them fill a screen. The bound of 60
    // leaves room for cells kept for reuse under several identifiers, yet stays far below the
    // 10000 rows.
    EXPECT_LT(table.cellWidgetCount(), 60);
    EXPECT_FALSE(table.visibleCells().isEmpty());
}

// A stand-in photo of a shop front.
QImage storePhoto() {
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(QColor(120, 170, 220));
    QPainter p(&photo);
    // The order matters: the door is drawn onto the wall, and the red sign comes last because it
    // overlaps the wall's top edge, reaching from y 60 to 85 while the wall starts at 80.
    p.fillRect(40, 80, 220, 120, QColor(240, 230, 210));
    p.fillRect(120, 130, 60, 70, QColor(90, 60, 40));
    p.fillRect(40, 60, 220, 25, QColor(200, 40, 40));
    return photo;
}

// The characters of `text` that the label's font and the fonts Qt falls back to draw with no
// glyph (glyph 0, the empty box), each laid out alone.
QStringList charactersWithoutGlyph(const QLabel& label, const QString& text) {
    QStringList missing;
    // The text is walked by code point, because most emoji take two UTF-16 units and walking by
    // QChar would lay out halves that no font can draw.
    for (const uint c : text.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        QTextLayout layout(character, label.font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Having no glyph run at all counts as missing, as does a run without glyphs or with a
        // glyph 0 in it; checking every run covers characters that a fallback font draws.
        const bool boxed =
            runs.isEmpty() || std::any_of(runs.begin(), runs.end(), [](const QGlyphRun& run) {
                const QVector<quint32> glyphs = run.glyphIndexes();
                return glyphs.isEmpty() ||
                       std::any_of(glyphs.begin(), glyphs.end(), [](quint32 g) { return g == 0; });
            });
        // Spaces are left out, because having nothing to draw is normal for them.
        if (boxed && c != ' ') missing << character;
    }
    return missing;
}

// Every emoji of the kit's keyboard draws in a message cell: the fonts its label falls back to
// hold each of them (an emoji font is installed with the other packages), so none comes out as
// the empty box of a missing glyph.
TEST(MessageCellText, EveryKitEmojiDrawsInATextCell) {
    const QStringList emoji = VeskEmojiEmoticons::allEmoticons();
    // The count pins the list, so an emptied or shortened one cannot make the checks below pass
    // with little to look at.
    ASSERT_EQ(emoji.size(), 35);
    const QString text = QStringLiteral("请补货 ") + emoji.constLast();
    auto cell = cellFor<CustomMessageCell>(row(test::textBody(text), false));
    QLabel* label = cell->bubbleView()->textLabel();
    ASSERT_TRUE(label);
    // The label must hold the message unchanged; otherwise the glyph check would be made on a text
    // that the cell does not show.
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(charactersWithoutGlyph(*label, text), QStringList());
    // The remaining emoji are checked with the label's font alone, without a cell for each.
    // Comparing with an empty list makes a failure print the characters that have no glyph.
    EXPECT_EQ(charactersWithoutGlyph(*label, emoji.join(QString())), QStringList());
}

// The chat screen's bubble pictures, stretched at the caps it names.
QImage bubbleWithCaps(const char* name, int leftCap, int topCap) {
    QImage picture = veskPicture(QString::fromLatin1(name));
    // The caps travel inside the image as text entries, so the picture and its stretch limits stay
    // together when the class look hands it to a cell. Setting a text detaches this copy from any
    // image that shares its data.
    picture.setText(QStringLiteral("leftCapWidth"), QString::number(leftCap));
    picture.setText(QStringLiteral("topCapHeight"), QString::number(topCap));
    return picture;
}

// The bubble picture lies over exactly the bubble's frame and stretches inside its caps: a tall
// bubble shows its fill down to its one bottom border, no band of border grey below the text.
TEST(MessageCellLook, BubblePictureCoversTheBubbleWithOneBorderAndOneFill) {
    const VeskAppearanceScope send(VeskBaseMessageCell::staticMetaObject,
                                   "sendBubbleBackgroundImage",
                                   QVariant::fromValue(bubbleWithCaps("chat_sender_bg", 5, 35)));
    const VeskAppearanceScope recv(VeskBaseMessageCell::staticMetaObject,
                                   "recvBubbleBackgroundImage",
                                   QVariant::fromValue(bubbleWithCaps("chat_receiver_bg", 35, 35)));
    for (const bool sent : {true, false}) {
        SCOPED_TRACE(sent ? "sent" : "received");
        const QColor fill = sent ? QColor(160, 230, 100) : QColor(Qt::white);
        // The short text gives a bubble of one line and the long one a bubble of several, so the
        // picture is seen both near its own height and stretched.
        for (const QString& text :
             {QStringLiteral("好"), QStringLiteral("请补货，货架第三层的饮料已经卖完了，"
                                                   "明天上午十点前补齐并拍照上传")}) {
            auto cell = cellFor<CustomMessageCell>(row(test::textBody(text), sent));
            VeskBubbleView* bubble = cell->bubbleView();
            EXPECT_EQ(bubble->backgroundImageView()->geometry(), bubble->rect());
            const QImage shot = cell->grab().toImage();
            // The bubble's corner is mapped into the cell, because the grabbed picture is in the
            // cell's coordinates.
            const QRect frame(bubble->mapTo(cell.get(), QPoint()), bubble->size());
            // The samples lie 3 and 6 above the bottom row, so a bubble lower than this would put
            // them among the text or the corners.
            ASSERT_GT(frame.height(), 30);
            // In the bottom margin, under the text, clear of the corners and the tail.
            for (const QPoint at : {QPoint(frame.center().x(), frame.bottom() - 3),
                                    QPoint(frame.center().x(), frame.bottom() - 6)}) {
                const QColor seen = shot.pixelColor(at);
                // The differences of the three channels are added up, and a total of 12 is
                // allowed, enough for small changes from scaling and smoothing but far less than
                // the step from either fill to the border grey.
                EXPECT_LE(std::abs(seen.red() - fill.red()) +
                              std::abs(seen.green() - fill.green()) +
                              std::abs(seen.blue() - fill.blue()),
                          12)
                    << "at " << at.x() << "," << at.y() << " of " << frame.height()
                    << " high: " << seen.name().toStdString();
            }
            // The bubble's last row is its border, and nothing of it shows below the frame.
            const QColor below = shot.pixelColor(frame.center().x(), frame.bottom() + 2);
            // bottom() is the last row inside the frame, so bottom() + 2 is the second row beneath
            // it, where the border's grey must not appear.
            EXPECT_NE(below, QColor(200, 200, 200));
        }
    }
}

// A received video without a thumbnail of its own shows the neutral video placeholder with the
// play mark, not the failed-picture mark; one with a thumbnail shows it over the inner frame.
TEST(MessageCellPictures, VideoWithoutThumbnailShowsTheVideoPlaceholder) {
    auto bare = row(test::kindBody(VeskMessageBodyType::video), false);
    bare->setFileURLPath(QStringLiteral("https://share.example/v/clip.mp4"));
    // The model names the failed picture and has a file address but no thumbnail, so both pictures
    // are within the cell's reach and the check shows which one it picks.
    bare->setFailImageName(QStringLiteral("imageDownloadFail"));
    auto cell = cellFor<CustomMessageCell>(bare);
    VeskPictureView* picture = cell->bubbleView()->videoImageView();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->image(),
              veskPicture(QStringLiteral("VeskUIResource.bundle/videoPlaceholder")));
    // This also guards the check above: if the two pictures were the same, matching the
    // placeholder would prove nothing.
    EXPECT_NE(picture->image(),
              veskPicture(QStringLiteral("VeskUIResource.bundle/imageDownloadFail")));

    auto withThumbnail = row(test::kindBody(VeskMessageBodyType::video), false);
    QImage frame(160, 120, QImage::Format_RGB32);
    frame.fill(QColor(20, 90, 160));
    withThumbnail->setThumbnailImage(frame);
    auto shown = cellFor<CustomMessageCell>(withThumbnail);
    // The view must hold the thumbnail itself, pixel for pixel and at its own size; fitting it to
    // the bubble is left to drawing.
    EXPECT_EQ(shown->bubbleView()->videoImageView()->image(), frame);
}

// Apart from saving successfully, nothing about the look is checked here: the saved pictures are
// for looking at. The class looks stay in force to the end, so the emotion cell after the loop has
// them too.
TEST(MessageCellPictures, EveryBodyTypeOnBothSides) {
    const VeskAppearanceScope send(
        VeskBaseMessageCell::staticMetaObject, "sendBubbleBackgroundImage",
        QVariant::fromValue(veskPicture(QStringLiteral("chat_sender_bg"))));
    const VeskAppearanceScope recv(
        VeskBaseMessageCell::staticMetaObject, "recvBubbleBackgroundImage",
        QVariant::fromValue(veskPicture(QStringLiteral("chat_receiver_bg"))));
    const VeskAppearanceScope avatar(VeskBaseMessageCell::staticMetaObject, "avatarSize", 40.0);
    struct Kind {
        const char* name;
        VeskMessageBodyType type;
    };
    for (const Kind& k :
         {Kind{"text", VeskMessageBodyType::text}, Kind{"image", VeskMessageBodyType::image},
          Kind{"video", VeskMessageBodyType::video},
          Kind{"location", VeskMessageBodyType::location},
          Kind{"voice", VeskMessageBodyType::voice}, Kind{"file", VeskMessageBodyType::file}}) {
        for (const bool sent : {true, false}) {
            std::shared_ptr<test::FakeMessage> message;
            auto model = row(test::kindBody(k.type), sent, &message);
            model->setAvatarImage(veskPicture(QStringLiteral("VeskUIResource.bundle/user")));
            // The photo goes to the sent image and the received video only, so each of the two
            // kinds is pictured once with a picture of its own and once without.
            if (k.type == VeskMessageBodyType::image && sent) model->setImage(storePhoto());
            if (k.type == VeskMessageBodyType::video && !sent)
                model->setThumbnailImage(storePhoto());
            // Sent rows are failed so that their picture includes the button beside the bubble;
            // received rows are simply delivered.
            message->state =
                sent ? VeskMessageDeliveryState::failed : VeskMessageDeliveryState::delivered;
            auto cell = cellFor<CustomMessageCell>(model);
            cell->show();
            // The names pair kind and side, such as cell_text_sent, so each of the twelve pictures
            // has its own file.
            const QString name = QStringLiteral("cell_%1_%2")
                                     .arg(QLatin1String(k.name), sent ? QStringLiteral("sent")
                                                                      : QStringLiteral("received"));
            EXPECT_TRUE(platform::saveScreenPicture(cell.get(), test::picturePath(name)));
        }
    }
    std::shared_ptr<test::FakeMessage> message;
    auto model = row(test::textBody(QStringLiteral("[动画表情]")), true, &message);
    // The emotion names a file that is not among the kit's, so this picture shows the row with its
    // fallback.
    message->extension.insert(QStringLiteral("vk_emotion"), QStringLiteral("none.gif"));
    auto emotion = cellFor<CustomMessageCell>(model);
    emotion->show();
    EXPECT_TRUE(platform::saveScreenPicture(emotion.get(), test::picturePath("cell_emotion_sent")));
}

}  // namespace
}  // namespace kx::app
