// The input bar with its emotion keyboard, more panel and hold-to-talk overlay, and the kit's base
// screens. Pictures of the bar in each mode go to the screens folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "chatkit/ui/vesk_chat_toolbar.h"
#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "chatkit_ui_support.h"
#include "platform/screen_picture.h"
#include "test_support/value_scope.h"

namespace kx::app {
namespace {

// Expected positions are computed from this window size, for example the right-hand buttons from
// the width and the bar's foot from the height.
constexpr int kScreenW = 320;
constexpr int kScreenH = 568;

// A chat screen's foot: the bar at the bottom of a phone-sized window.
struct BarHost {
    // The window is declared first and becomes the bar's parent, so it exists before the bar and
    // deletes it at the end. The bar pointer must not be deleted separately.
    QWidget window;
    VeskChatToolbar* bar;
    explicit BarHost(int type = 0) {
        window.resize(kScreenW, kScreenH);
        bar = new VeskChatToolbar(QRect(0, kScreenH - 46, kScreenW, 46), type, &window);
        // The app's one emotion set.
        bar->faceView()->setEmotionManagers(
            {VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji())});
        window.show();
    }
    // QRect::bottom() is top + height - 1, hence the + 1: a bar at 522 with height 46 reports 567,
    // and this returns 568, the window's height.
    int bottom() const { return bar->geometry().bottom() + 1; }
};

TEST(InputBar, LowFrameIsRaisedTo46AndItemsSitWhereTheDefaultsPutThem) {
    QWidget window;
    VeskChatToolbar bar(QRect(0, 500, kScreenW, 20), 0, &window);
    // The 46 is made up of a 36 high item with a margin of 5 above and below.
    EXPECT_EQ(bar.height(), 46);
    EXPECT_EQ(bar.styleButton()->geometry(), QRect(8, 5, 36, 36));
    EXPECT_EQ(bar.faceButton()->geometry(), QRect(kScreenW - 88, 5, 36, 36));
    EXPECT_EQ(bar.moreButton()->geometry(), QRect(kScreenW - 44, 5, 36, 36));
    // The field fills what the buttons leave. It starts at 52, which is 8 after the style button
    // ends at 44, and is 172 wide, so it ends at 224, 8 before the face button at 232.
    EXPECT_EQ(bar.inputTextView()->geometry(), QRect(52, 5, kScreenW - 96 - 52, 36));
    // Both share one rectangle because voice mode swaps one for the other in the same place.
    EXPECT_EQ(bar.recordButton()->geometry(), bar.inputTextView()->geometry());
}

// Adds lines until the field hits its upper limit, then adds one more, then clears it. The bar's
// foot must stay at the window's bottom throughout, so a change of height has to move the top
// edge.
TEST(InputBar, FieldHeightStaysWithin36And150AsTextGrowsAndShrinks) {
    BarHost host;
    QSignalSpy heights(host.bar, &VeskChatToolbar::chatToolbarDidChangeFrameToHeight);
    VeskTextView* field = host.bar->inputTextView();
    field->setFocus();
    double highest = 0;
    for (int line = 0; line < 20; ++line) {
        field->moveCursor(QTextCursor::End);
        field->insertPlainText(line ? QStringLiteral("\n巡店第%1行").arg(line)
                                    : QStringLiteral("巡店"));
        // Despite its name, this value already includes the text just inserted: it holds the
        // height last applied.
        const double h = host.bar->previousTextViewContentHeight();
        EXPECT_GE(h, 36);
        EXPECT_LE(h, 150);
        highest = std::max(highest, h);
        EXPECT_EQ(host.bottom(), kScreenH) << "the bar grows upwards";
    }
    // The range check in the loop would also pass if the field stopped growing early; this shows
    // that the limit was really reached.
    EXPECT_EQ(highest, 150);
    EXPECT_EQ(host.bar->inputTextView()->height(), 150);
    // The field is already at 150, so a further line leaves the height alone and must not emit the
    // signal again, or listeners would lay out for nothing.
    const int told = heights.count();
    field->insertPlainText(QStringLiteral("\n还有一行"));
    EXPECT_EQ(heights.count(), told) << "an unchanged height tells nothing";
    field->clear();
    EXPECT_EQ(host.bar->previousTextViewContentHeight(), 36);
    EXPECT_EQ(host.bar->height(), 46);
    EXPECT_EQ(host.bottom(), kScreenH);
}

TEST(InputBar, SendKeySendsTheTextUnchangedAndNeverAnEmptyOneOrALineBreak) {
    BarHost host;
    QSignalSpy sent(host.bar, &VeskChatToolbar::didSendText);
    VeskTextView* field = host.bar->inputTextView();
    field->setFocus();
    // With an empty field the key is swallowed: nothing is sent, and no line break is left behind
    // as text.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    field->insertPlainText(QStringLiteral("今天几点到店？"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("今天几点到店？"));
    EXPECT_TRUE(field->toPlainText().isEmpty());
}

// An emoji above U+FFFF takes two UTF-16 units, so removing one QChar would leave half a character
// behind. The keyboard's delete key arrives as an empty text with the flag set to true.
TEST(InputBar, DeleteRemovesAWholeEmojiAndNothingAtTheStart) {
    BarHost host;
    VeskTextView* field = host.bar->inputTextView();
    const QString smile = VeskEmoji::allEmoji().first();
    host.bar->selectedFacialView(QStringLiteral("好"), false);
    host.bar->selectedFacialView(smile, false);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("好") + smile);
    host.bar->selectedFacialView(QString(), true);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("好"));
    // textCursor() returns a copy, so moving it has no effect on the field until setTextCursor
    // puts it back.
    QTextCursor start = field->textCursor();
    start.setPosition(0);
    field->setTextCursor(start);
    host.bar->selectedFacialView(QString(), true);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("好"));
}

// An animated emotion travels as a fixed text with its name in the extension map, over a signal of
// its own. It bypasses the field, which is why the typed draft is still there afterwards.
TEST(InputBar, AnimatedEmotionSendsItsTextWithTheEmotionNameAndKeepsTheTypedText) {
    BarHost host;
    QSignalSpy sent(host.bar, &VeskChatToolbar::didSendTextWithExt);
    host.bar->inputTextView()->insertPlainText(QStringLiteral("草稿"));
    host.bar->sendFaceWithEmotion(QString());
    EXPECT_EQ(sent.count(), 0) << "an emotion without a name is ignored";
    host.bar->sendFaceWithEmotion(QStringLiteral("dance.gif"));
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("[动画表情]"));
    EXPECT_EQ(sent.at(0).at(1).toMap(),
              (QVariantMap{{QStringLiteral("vk_emotion"), QStringLiteral("dance.gif")}}));
    EXPECT_EQ(host.bar->inputTextView()->toPlainText(), QStringLiteral("草稿"));
}

TEST(InputBar, EmotionKeyboardSendKeySendsOnlyATypedText) {
    BarHost host;
    QSignalSpy sent(host.bar, &VeskChatToolbar::didSendText);
    host.bar->faceView()->sendButton()->click();
    EXPECT_EQ(sent.count(), 0);
    // Picking an emoji only puts it into the field; the send button then sends the field's content
    // just as the Return key does.
    host.bar->selectedFacialView(VeskEmoji::allEmoji().at(3), false);
    host.bar->faceView()->sendButton()->click();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), VeskEmoji::allEmoji().at(3));
}

// The bar holds one panel at a time and grows by that panel's height. Pressing the other button
// swaps the panel, so the height goes from 46 + 180 to 46 + 150 rather than to the sum of all
// three, and pressing the same button again closes it.
TEST(InputBar, FaceButtonShowsTheKeyboardPanelAndASecondPressTakesItAway) {
    BarHost host;
    host.bar->faceButton()->click();
    EXPECT_EQ(host.bar->height(), 46 + 180);
    EXPECT_EQ(host.bar->activityButtomView(), host.bar->faceView());
    EXPECT_TRUE(host.bar->isShowButtomView());
    EXPECT_EQ(host.bottom(), kScreenH);
    EXPECT_TRUE(platform::saveScreenPicture(&host.window, test::picturePath("input_bar_emotion")));
    host.bar->moreButton()->click();
    EXPECT_EQ(host.bar->activityButtomView(), host.bar->moreView());
    EXPECT_EQ(host.bar->height(), 46 + 150);
    EXPECT_TRUE(platform::saveScreenPicture(&host.window, test::picturePath("input_bar_more")));
    host.bar->moreButton()->click();
    EXPECT_EQ(host.bar->activityButtomView(), nullptr);
    EXPECT_EQ(host.bar->height(), 46);
}

TEST(InputBar, AReplacedEmotionKeyboardIsTheOneTheFaceButtonOpensAndListensTo) {
    BarHost host;
    auto* own = new VeskFaceView(QRect(0, 0, kScreenW, 120));
    host.bar->setFaceView(own);
    host.bar->faceButton()->click();
    EXPECT_EQ(host.bar->activityButtomView(), own);
    // The height comes from the panel that was set, here 120, and not from the 180 of the built-in
    // one.
    EXPECT_EQ(host.bar->height(), 46 + 120);
    QSignalSpy sent(host.bar, &VeskChatToolbar::didSendText);
    host.bar->inputTextView()->insertPlainText(QStringLiteral("新面板"));
    // Replacing the panel also has to connect the new one's signals, otherwise its send button
    // would do nothing.
    own->sendButton()->click();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("新面板"));
}

TEST(InputBar, RisingKeyboardMakesRoomAndRemovesThePanel) {
    BarHost host;
    host.bar->moreButton()->click();
    // The arguments are the keyboard's start frame, its end frame and the screen height. The room
    // needed is the screen height less the end frame's top: 568 - 352 = 216. It replaces the 150
    // of the open panel instead of adding to it.
    host.bar->chatKeyboardWillChangeFrame(QRect(0, kScreenH, kScreenW, 216),
                                          QRect(0, kScreenH - 216, kScreenW, 216), kScreenH);
    EXPECT_EQ(host.bar->height(), 46 + 216);
    EXPECT_EQ(host.bar->activityButtomView(), nullptr);
    // The end frame's top now equals the screen height, so the room needed is 0 and the bar drops
    // back to 46.
    host.bar->chatKeyboardWillChangeFrame(QRect(0, kScreenH - 216, kScreenW, 216),
                                          QRect(0, kScreenH, kScreenW, 216), kScreenH);
    EXPECT_EQ(host.bar->height(), 46);
    EXPECT_EQ(host.bottom(), kScreenH);
}

TEST(InputBar, VoiceModeClearsTheTextAndShowsTheHoldToTalkButton) {
    BarHost host;
    host.bar->inputTextView()->insertPlainText(QStringLiteral("第一行\n第二行\n第三行"));
    EXPECT_GT(host.bar->height(), 46);
    // Switching to voice has to drop the text as well as hide the field, since three lines had
    // raised the bar and the talk button needs only the basic height.
    host.bar->styleButton()->click();
    EXPECT_TRUE(host.bar->inputTextView()->toPlainText().isEmpty());
    EXPECT_EQ(host.bar->height(), 46);
    // isHidden reports the widget's own state, so the check does not depend on whether the parents
    // are shown.
    EXPECT_FALSE(host.bar->recordButton()->isHidden());
    EXPECT_TRUE(host.bar->inputTextView()->isHidden());
    EXPECT_TRUE(platform::saveScreenPicture(&host.window, test::picturePath("input_bar_voice")));
    host.bar->styleButton()->click();
    EXPECT_TRUE(host.bar->recordButton()->isHidden());
    host.bar->inputTextView()->insertPlainText(QStringLiteral("你好 ") +
                                               VeskEmoji::allEmoji().at(0));
    EXPECT_TRUE(platform::saveScreenPicture(&host.window, test::picturePath("input_bar_text")));
}

TEST(InputBar, HoldToTalkGesturesReachTheSignalsAndTheButtonIsOffDuringTheFinish) {
    BarHost host;
    host.bar->styleButton()->click();
    VeskRecordButton* talk = host.bar->recordButton();
    QSignalSpy start(host.bar, &VeskChatToolbar::didStartRecordingVoiceAction);
    QSignalSpy out(host.bar, &VeskChatToolbar::didDragOutsideAction);
    QSignalSpy in(host.bar, &VeskChatToolbar::didDragInsideAction);
    QSignalSpy cancel(host.bar, &VeskChatToolbar::didCancelRecordingVoiceAction);
    // Starts as true so that the check below fails if the finish signal never arrives.
    bool enabledDuringFinish = true;
    // The handler runs directly inside the mouse release, so it sees the button's state in the
    // middle of the finish. The button is switched on again by the time the release returns.
    QObject::connect(host.bar, &VeskChatToolbar::didFinishRecoingVoiceAction, host.bar,
                     [&] { enabledDuringFinish = talk->isEnabled(); });
    QTest::mousePress(talk, Qt::LeftButton, {}, QPoint(10, 10));
    // The move is built by hand because it has to report the left button as still held, which
    // QTest::mouseMove offers no argument for. A y of -80 lies well above the button and counts as
    // outside.
    QMouseEvent away(QEvent::MouseMove, QPointF(10, -80), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(talk, &away);
    QMouseEvent back(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(talk, &back);
    QTest::mouseRelease(talk, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(in.count(), 1);
    EXPECT_FALSE(enabledDuringFinish);
    EXPECT_TRUE(talk->isEnabled());
    QTest::mousePress(talk, Qt::LeftButton, {}, QPoint(10, 10));
    // The place of the release alone decides: let go outside, the recording is cancelled, even
    // with no drag event before it.
    QTest::mouseRelease(talk, Qt::LeftButton, {}, QPoint(10, -80));
    EXPECT_EQ(cancel.count(), 1);
}

// A page has 3 x 7 = 21 cells, of which the last is the delete key, leaving 20 for emoji. 35 emoji
// therefore need two pages, with 20 on the first and 15 on the second, and two delete keys.
TEST(EmotionKeyboard, AppSetHasTwoPagesEachEndingInTheDeleteKey) {
    VeskFaceView face(QRect(0, 0, kScreenW, 180));
    face.setEmotionManagers(
        {VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji())});
    face.reloadEmotionData();
    VeskFacialView* grid = face.facialView();
    EXPECT_EQ(grid->pageControl()->numberOfPages(), 2);
    int deletes = 0;
    QStringList shown;
    for (QPushButton* b : grid->buttons()) {
        if (b->property("tag").toInt() == VeskFacialView::deleteTag)
            ++deletes;
        else
            shown.append(b->text());
    }
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(shown.size(), 35);
    for (const QString& e : VeskEmoji::allEmoji()) EXPECT_TRUE(shown.contains(e));
    // The delete cell is kept in the list as an empty string, so the 20 emoji of page one sit at
    // indexes 0 to 19 and the next emoji follows at 21.
    EXPECT_EQ(grid->faces().at(20), QString()) << "the first page's delete cell";
    // With a single set there is nothing to choose between, so the strip at the bottom holds no
    // buttons.
    EXPECT_EQ(face.bottomScrollView()->widget()->findChildren<QPushButton*>().size(), 0);
    EXPECT_NE(face.sendButton(), nullptr);
}

// Covers both sides of the page limit for emoji: 20 fit one page beside the delete key, and 21
// open a second. An animated set has no delete key, so it can use all 21 cells.
TEST(EmotionKeyboard, SetSizesAroundAPageAndAnimatedSetsWithoutDelete) {
    QWidget host;
    VeskFacialView grid(QRect(0, 0, kScreenW, 150), &host);
    const QStringList twenty = VeskEmoji::allEmoji().mid(0, 20);
    grid.loadFacialView(VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, twenty));
    EXPECT_EQ(grid.pageControl()->numberOfPages(), 1);
    grid.loadFacialView(
        VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji().mid(0, 21)));
    EXPECT_EQ(grid.pageControl()->numberOfPages(), 2);
    QStringList gifs;
    for (int i = 0; i < 22; ++i) gifs.append(QStringLiteral("g%1.gif").arg(i));
    grid.loadFacialView(VeskEmotionManager(VeskEmotionManager::animatedPicture, 3, 7, gifs));
    EXPECT_EQ(grid.pageControl()->numberOfPages(), 2);
    // The list equals the input, which shows that no empty delete cells were put between the
    // pictures.
    EXPECT_EQ(grid.faces(), gifs);
    QSignalSpy sendNamed(&grid, &VeskFacialView::sendFaceNamed);
    for (QPushButton* b : grid.buttons()) {
        EXPECT_NE(b->property("tag").toInt(), VeskFacialView::deleteTag);
        // A cell's tag is its index in the set, so the button with tag 3 has to send g3.gif.
        if (b->property("tag").toInt() == 3) b->click();
    }
    ASSERT_EQ(sendNamed.count(), 1);
    EXPECT_EQ(sendNamed.at(0).at(0).toString(), QStringLiteral("g3.gif"));
}

TEST(EmotionKeyboard, DeleteKeyOnTheSecondPageDeletesAndShowingAgainStartsOnPageOne) {
    BarHost host;
    host.bar->faceView()->setEmotionManagers(
        {VeskEmotionManager(VeskEmotionManager::emoji, 3, 7, VeskEmoji::allEmoji())});
    host.bar->faceButton()->click();
    VeskFacialView* grid = host.bar->faceView()->facialView();
    QSignalSpy deleted(host.bar->faceView(), &VeskFaceView::selectedFacialViewIsDelete);
    grid->scrollToPage(1);
    EXPECT_EQ(grid->pageControl()->currentPage(), 1);
    // Pages lie side by side, each as wide as the screen, so an x of 320 or more picks the delete
    // key of the second page.
    for (QPushButton* b : grid->buttons())
        if (b->property("tag").toInt() == VeskFacialView::deleteTag && b->x() >= kScreenW)
            b->click();
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_TRUE(deleted.at(0).at(1).toBool());
    // The first click closes the panel and the second opens it again, and it is the opening that
    // returns to page one.
    host.bar->faceButton()->click();
    host.bar->faceButton()->click();
    EXPECT_EQ(grid->pageControl()->currentPage(), 0);
}

// The type argument picks the set of items, and the items decide the height, whatever the given
// frame says: one row gives 80, and a second row for the calls gives 150.
TEST(MorePanel, GroupPanelIs80HighWithThreeItemsAndChatPanel150WithCalls) {
    VeskChatBarMoreView group(QRect(0, 0, 320, 80), 1);
    EXPECT_EQ(group.height(), 80);
    EXPECT_EQ(group.audioCallButton(), nullptr);
    // Four columns of 50 leave 120 of the 320 pixels, shared out as five gaps of 24. The third
    // column therefore starts at 3 * 24 + 2 * 50 = 172.
    EXPECT_EQ(group.photoButton()->geometry(), QRect(24, 10, 50, 50));
    EXPECT_EQ(group.takePicButton()->geometry(), QRect(3 * 24 + 100, 10, 50, 50));
    EXPECT_TRUE(group.pageControl()->isHidden());
    VeskChatBarMoreView chat(QRect(0, 0, 320, 80), 0);
    EXPECT_EQ(chat.height(), 150);
    // The second row starts at 80: a margin of 10, a row of 50 and a gap of 20. The video call is
    // the fifth item and so opens that row.
    EXPECT_EQ(chat.videoCallButton()->geometry(), QRect(24, 80, 50, 50));
    QSignalSpy call(&chat, &VeskChatBarMoreView::moreViewAudioCallAction);
    chat.audioCallButton()->click();
    EXPECT_EQ(call.count(), 1);
}

TEST(MorePanel, AddedItemsFillTheSecondRowThenAPageAndRemovalMovesItemsBack) {
    VeskChatBarMoreView chat(QRect(0, 0, 320, 80), 0);
    for (int i = 0; i < 4; ++i) chat.insertItemWithImage({}, {});
    // Five items are there from the start, so four more give nine, with indexes 0 to 8. A page
    // holds eight, which sends index 8 to the first cell of the second page, one screen width to
    // the right.
    EXPECT_EQ(chat.maxIndex(), 8);
    EXPECT_EQ(chat.itemAt(8)->geometry(), QRect(320 + 24, 10, 50, 50));
    EXPECT_EQ(chat.pageControl()->numberOfPages(), 2);
    EXPECT_FALSE(chat.pageControl()->isHidden());
    QSignalSpy item(&chat, &VeskChatBarMoreView::didItemInMoreViewAtIndex);
    chat.itemAt(6)->click();
    ASSERT_EQ(item.count(), 1);
    // The signal's second argument is the index of the pressed item.
    EXPECT_EQ(item.at(0).at(1).toLongLong(), 6);

    VeskChatBarMoreView group(QRect(0, 0, 320, 80), 1);
    QToolButton* location = group.locationButton();
    group.removeItematIndex(0);
    // Removing the first item shifts the rest forward, so the location button takes over the first
    // cell.
    EXPECT_EQ(location->geometry(), QRect(24, 10, 50, 50));
    // maxIndex is the last valid index, not a count: 1 means that two items remain.
    EXPECT_EQ(group.maxIndex(), 1);
    EXPECT_EQ(group.height(), 80);
}

// Checks two things that work apart: the picture follows the meter whenever setVoiceImage is
// called, and the hint follows the last gesture reported.
TEST(RecordOverlay, LevelFollowsTheMeterAndHintsFollowTheFinger) {
    VeskRecordView overlay(QRect(90, 128, 140, 140));
    EXPECT_EQ(overlay.recordAnimationView()->geometry(), QRect(10, 0, 120, 110));
    EXPECT_EQ(overlay.textLabel()->geometry(), QRect(5, 110, 130, 25));
    double level = 1.0;
    // The lambda reads level by reference, so changing the variable later changes what the overlay
    // measures next.
    overlay.setMeter([&] { return level; });
    overlay.setVoiceImage();
    EXPECT_EQ(overlay.shownLevelName(),
              QStringLiteral("VeskUIResource.bundle/VoiceSearchFeedback020"));
    level = 0;
    overlay.setVoiceImage();
    EXPECT_EQ(overlay.shownLevelName(),
              QStringLiteral("VeskUIResource.bundle/VoiceSearchFeedback001"));
    overlay.recordButtonTouchDown();
    // Touching down starts the timer and lifting the finger outside stops it again.
    EXPECT_TRUE(overlay.isTimerRunning());
    overlay.recordButtonDragOutside();
    EXPECT_EQ(overlay.textLabel()->text(), overlay.loosenCancelText());
    EXPECT_EQ(overlay.textLabel()->property("hintBackground").value<QColor>(), QColor(Qt::red));
    overlay.recordButtonDragInside();
    EXPECT_EQ(overlay.textLabel()->text(), overlay.upCancelText());
    overlay.recordButtonTouchUpOutside();
    EXPECT_FALSE(overlay.isTimerRunning());
    overlay.setUpCancelText(QStringLiteral("上滑取消"));
    // The label currently shows the "slide up" hint, so a new text for it appears at once.
    // Changing the other hint below must leave the label alone until that hint is due.
    EXPECT_EQ(overlay.textLabel()->text(), QStringLiteral("上滑取消"));
    overlay.setLoosenCancelText(QStringLiteral("松开取消"));
    EXPECT_EQ(overlay.textLabel()->text(), QStringLiteral("上滑取消"));
}

// Replaces the refresh hook with a counter, so a test can tell how often a refresh was triggered
// without loading any data.
class CountingScreen : public VeskRefreshTableViewController {
public:
    int headerRuns = 0;

protected:
    void tableViewDidTriggerHeaderRefresh() override { ++headerRuns; }
};

TEST(RefreshScreen, HeaderIsMadeOnceTakenOffAndAutoTriggerNeedsIt) {
    CountingScreen screen;
    screen.resize(kScreenW, kScreenH);
    screen.loadViewIfNeeded();
    EXPECT_EQ(screen.tableView()->rowHeight(), 50);
    // Without a header there is nothing to trigger, so the call has to pass without running the
    // hook.
    screen.autoTriggerHeaderRefresh();
    EXPECT_EQ(screen.headerRuns, 0);
    screen.setShowRefreshHeader(true);
    platform::RefreshControl* header = screen.refreshHeader();
    // Switching on what is already on must keep the existing header; the pointer fetched above
    // would otherwise be stale in the checks that follow.
    screen.setShowRefreshHeader(true);
    EXPECT_EQ(screen.refreshHeader(), header);
    screen.autoTriggerHeaderRefresh();
    EXPECT_EQ(screen.headerRuns, 1);
    // Starting the header directly runs the same hook as the automatic trigger, which brings the
    // count to 2.
    header->beginRefreshing();
    EXPECT_EQ(screen.headerRuns, 2);
    screen.tableViewDidFinishTriggerHeader(true, true);
    // The end of the refresh is not immediate, so the test waits for it instead of checking
    // straight after the call.
    EXPECT_TRUE(test::waitFor([&] { return !header->isRefreshing(); }));
    screen.setShowRefreshHeader(false);
    EXPECT_EQ(screen.refreshHeader(), nullptr);
}

TEST(RefreshScreen, FinishingFromAnotherThreadOrAfterTheScreenWentIsSafe) {
    // Made with new because the test has to delete the screen at a chosen moment, while a finish
    // is still pending.
    auto* screen = new CountingScreen;
    screen->loadViewIfNeeded();
    screen->setShowRefreshHeader(true);
    screen->refreshHeader()->beginRefreshing();
    QThread* worker =
        QThread::create([screen] { screen->tableViewDidFinishTriggerHeader(true, false); });
    worker->start();
    // The main thread is blocked here until the worker ends. The finish must therefore be queued
    // for the main thread without waiting for it, or both would wait for each other.
    worker->wait();
    delete worker;
    EXPECT_TRUE(test::waitFor([&] { return !screen->refreshHeader()->isRefreshing(); }));
    screen->tableViewDidFinishTriggerHeader(false, true);
    // The screen goes before the event loop has run again. The call queued above then comes up in
    // processEvents and must not reach the deleted object.
    delete screen;
    QCoreApplication::processEvents();
}

TEST(TapScreen, TapEndsEditingOnlyWhileSwitchedOn) {
    VeskViewController screen;
    screen.resize(kScreenW, kScreenH);
    screen.loadViewIfNeeded();
    auto* field = new QLineEdit(&screen);
    field->setGeometry(10, 10, 200, 30);
    screen.show();
    // A widget gets keyboard focus only while its window is active, so the window is activated
    // before setFocus.
    QApplication::setActiveWindow(&screen);
    field->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return field->hasFocus(); }));
    // Two taps in a row would make a double tap: no interval between them counts as one here.
    kx_test::value_scope gestures(platform::gestureTiming());
    gestures->doubleTapInterval = std::chrono::milliseconds(0);
    screen.setEndEditingWhenTap(false);
    // The point lies well below the field, which ends at y 40, so the click reaches the screen
    // itself and not the line edit.
    QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(100, 300));
    // Events still pending are handled before the check, so that a delayed loss of focus would not
    // go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(field->hasFocus());
    screen.setEndEditingWhenTap(true);
    QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_TRUE(test::waitFor([&] { return !field->hasFocus(); }, 2000));
}

}  // namespace
}  // namespace kx::app
