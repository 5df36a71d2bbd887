// The call page on a scripted call service: its states, the note each ending leaves, the
// talking time, the controls, the video parts, and what it does with other sessions' events.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "chat/ui/call_view_controller.h"
#include "chat/ui/vk_call_sound.h"
#include "chat/vk_call_support.h"
#include "core/app_manager.h"
#include "core/user_info.h"
#include "fake_call_manager.h"
#include "platform/alert_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/screen_checks.h"
#include "platform/scripted_camera.h"
#include "platform/virtual_audio_device.h"
#include "test_app_services.h"
#include "test_support/offline_chat_manager.h"
#include "test_support/phone_stack.h"

namespace kx::test {
namespace {

using app::CallViewController;
using app::ImCallEndReason;
using app::ImCallSessionStatus;
using app::ImCallType;

// Records the notes stored; answers nothing else.
struct NoteStore : OfflineChatManager {
    std::vector<app::ImMessagePtr> stored;
    // Keeps only messages stored with append set, so a call that passes false leaves no trace in
    // the list and the tests' count of stored notes stays at zero for it.
    void insertMessageToStore(const app::ImMessagePtr& m, bool append) override {
        if (append) stored.push_back(m);
    }
};

// Shared set-up for the call tests: one page on a fake call service, with the notes and closes
// counted from the notifications they post. A test plays the service by calling emitStatus, then
// reads what the page showed, asked for or posted.
class CallScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The timing is changed through the reference this call returns, so the old value is saved
        // first; without the restore in TearDown the 20 ms hint would carry over into later tests.
        savedOverlayTiming_ = platform::overlayTiming();
        platform::overlayTiming().hint = std::chrono::milliseconds(20);
        services = std::make_unique<TestAppServices>(dir.path());
        // The contact ties the user name "bob", which open() puts in the session, to the nickname
        // "Bob Li" that the page is expected to show.
        auto bob = std::make_shared<app::KXUserInfo>();
        bob->imUser = QStringLiteral("bob");
        bob->nickName = QStringLiteral("Bob Li");
        services->session.setContactsList({bob});
        auto& centre = platform::NotificationCenter::defaultCenter();
        // Both observers capture this fixture, so their tokens are kept and removed in TearDown;
        // an observer left behind would write into a destroyed test object.
        tokens.push_back(centre.addObserver(
            QStringLiteral("insertCallMessage"),
            [this](const platform::Notification& n) {
                notes.push_back(n.object.value<app::ImMessagePtr>());
            },
            &owner));
        tokens.push_back(centre.addObserver(
            QStringLiteral("callControllerClose"),
            [this](const platform::Notification&) { ++closes; }, &owner));
        root = new platform::Screen;
        window.setRootScreen(root);
        window.show();
    }
    // The observers go before the screens, so a page closed only by this clean-up no longer adds
    // to the notes or closes. The final wait runs the event loop, letting queued work and deferred
    // deletions finish while the fakes still exist.
    void TearDown() override {
        platform::overlayTiming() = savedOverlayTiming_;
        for (auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        kx_test::closeScreens(window);
        QTest::qWait(50);
    }

    platform::OverlayTiming savedOverlayTiming_;
    // Builds a session "s-1" with bob and presents a page for it without animation. The fakes and
    // the session are all handed over before present, so the page has them when it comes up. A
    // second call in one test replaces the session member, so later events go to the newer call.
    CallViewController* open(ImCallType type, bool incoming,
                             std::shared_ptr<platform::CameraSource> camera = nullptr) {
        session = std::make_shared<app::ImCallSession>();
        session->sessionId = QStringLiteral("s-1");
        session->remoteUsername = QStringLiteral("bob");
        session->type = type;
        // An incoming call starts ready to be answered, while an outgoing one starts as
        // disconnected because nothing has been reached yet.
        session->status =
            incoming ? ImCallSessionStatus::incomingReady : ImCallSessionStatus::disconnected;
        auto* screen = new CallViewController(services->context);
        screen->setCallManager(&calls);
        screen->setChatManager(&store);
        screen->setCamera(std::move(camera));
        screen->setAudioDevice(audio);
        // These two are set by name through Qt's property system. A misspelt name would still
        // compile and merely add a dynamic property, so the names must match the page's own
        // exactly.
        screen->setProperty("callSession", QVariant::fromValue(session));
        screen->setProperty("isIncoming", incoming);
        screen->setModalPresentation(platform::Screen::Presentation::OverFullScreen);
        root->present(screen, false);
        // Runs the event loop briefly so that the page is laid out and shown before a test clicks
        // its buttons or asks whether they are visible.
        QTest::qWait(10);
        return screen;
    }
    // Gives an empty string when there is no such note or it is null, so a missing note fails as a
    // text mismatch instead of a crash. A note that does exist must have at least one body.
    QString noteText(size_t i = 0) const {
        return notes.size() > i && notes[i] ? notes[i]->bodies.front().text : QString();
    }
    // Returns as soon as one close has been counted, or false after three seconds. The count is
    // not reset, so once a page has closed, a later call in the same test returns at once.
    bool waitClosed() {
        return QTest::qWaitFor([&] { return closes > 0; }, 3000);
    }

    // Members are destroyed in reverse order: the window goes before the session, store, audio,
    // fake service and app services, and the directory goes last because the services were built
    // on its path.
    QTemporaryDir dir;
    std::unique_ptr<TestAppServices> services;
    FakeCallManager calls;
    std::shared_ptr<platform::VirtualAudioDevice> audio =
        std::make_shared<platform::VirtualAudioDevice>();
    NoteStore store;
    std::shared_ptr<app::ImCallSession> session;
    platform::PhoneWindow window;
    platform::Screen* root = nullptr;
    QObject owner;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::vector<app::ImMessagePtr> notes;
    int closes = 0;
};

TEST_F(CallScreenTest, IncomingCallWaitsThenTalksWithTheRightButtons) {
    CallViewController* screen = open(ImCallType::voice, true);
    EXPECT_TRUE(calls.hasDelegate(screen));
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("等待接听..."));
    EXPECT_EQ(screen->nameLabel()->text(), QStringLiteral("Bob Li"));
    EXPECT_TRUE(screen->answerButton()->isVisible());
    EXPECT_TRUE(screen->rejectButton()->isVisible());
    EXPECT_FALSE(screen->hangupButton()->isVisible());
    EXPECT_FALSE(screen->silenceButton()->isVisible());
    // The click is judged only by the request it sends. The test itself then plays the service and
    // reports the call as accepted.
    QTest::mouseClick(screen->answerButton(), Qt::LeftButton);
    ASSERT_EQ(calls.answered, std::vector<QString>{QStringLiteral("s-1")});
    std::chrono::milliseconds clock{5000};
    // Set before the accepted status, so the start of talking is taken from this clock at 5000 ms.
    // It is captured by reference, so each later step moves the page's time without real waiting.
    screen->setClock([&clock] { return clock; });
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("可以说话了..."));
    EXPECT_FALSE(screen->answerButton()->isVisible());
    EXPECT_TRUE(screen->hangupButton()->isVisible());
    EXPECT_TRUE(screen->silenceButton()->isVisible());
    EXPECT_TRUE(screen->speakerOutButton()->isVisible());
    // The talking time, two seconds in; then a minute on with a single tick of its timer (the
    // others lost while the main thread was busy): the time since the call began talking.
    clock += std::chrono::seconds(1);
    screen->timeTimerAction();
    clock += std::chrono::seconds(1);
    screen->timeTimerAction();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("00:02"));
    // From 2 s the clock jumps 61 s to 63 s, which reads 01:03. A page that merely counted its
    // ticks would show 00:03 here.
    clock += std::chrono::seconds(61);
    screen->timeTimerAction();
    EXPECT_EQ(screen->timeLabel()->text(), QStringLiteral("01:03"));
    // A voice call has no picture, preview or statistics, also with "showCallInfo".
    EXPECT_EQ(screen->remoteVideoView(), nullptr);
    EXPECT_EQ(screen->previewView(), nullptr);
    EXPECT_EQ(screen->propertyView(), nullptr);
    // Two clicks must send two requests, first silence on and then off, so the button toggles and
    // does not repeat the same order.
    QTest::mouseClick(screen->silenceButton(), Qt::LeftButton);
    QTest::mouseClick(screen->silenceButton(), Qt::LeftButton);
    ASSERT_EQ(calls.silences.size(), 2u);
    EXPECT_TRUE(calls.silences[0].second);
    EXPECT_FALSE(calls.silences[1].second);
}

// Every control of the talking page can be seen: the mute and loudspeaker buttons show their
// pictures, plain and chosen, standing out from the page (read off the rendered pixels), and
// the page lies on its background picture.
TEST_F(CallScreenTest, MuteAndSpeakerButtonsShowTheirPicturesOnTheBackground) {
    CallViewController* screen = open(ImCallType::voice, false);
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    for (QPushButton* button : {screen->silenceButton(), screen->speakerOutButton()}) {
        ASSERT_TRUE(button->isVisible());
        for (const bool chosen : {false, true}) {
            // Clicks only when the button is not yet in the wanted state. A button that starts
            // plain is measured as it is and then clicked once to be measured as chosen.
            if (button->isChecked() != chosen) button->click();
            EXPECT_GE(platform::renderedTextContrast(button), 3.0)
                << (button == screen->silenceButton() ? "mute" : "speaker")
                << (chosen ? ", chosen" : "");
        }
    }
    bool background = false;
    // The background counts as found when some label covers exactly the page's rectangle and holds
    // a picture. The result is kept once true, so labels looked at later cannot undo it.
    for (QLabel* label : screen->findChildren<QLabel*>())
        background = background || (label->geometry() == screen->rect() &&
                                    !label->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(background);
}

// How an outgoing call ends before or after talking, and the note it leaves.
struct EndingCase {
    // Becomes part of the generated test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    // Whether the call is accepted before it ends. This can change the note for the same reason,
    // as the two rejected cases show.
    bool talked;
    ImCallEndReason reason;
    const char* note;
};

// Joins the fixture with a parameter, so SetUp and TearDown run for each row and the rows share no
// notes, closes or fake service.
class CallEndingTest : public CallScreenTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CallEndingTest, LeavesItsNoteOnceAndCloses) {
    const EndingCase& c = GetParam();
    CallViewController* screen = open(ImCallType::voice, false);
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("正在连接..."));
    EXPECT_TRUE(screen->hangupButton()->isVisible());
    // The talking time is read from this clock: a call that talked talks a whole second.
    std::chrono::milliseconds clock{5000};
    screen->setClock([&clock] { return clock; });
    if (c.talked) {
        calls.emitStatus(session, ImCallSessionStatus::accepted);
        clock += std::chrono::seconds(1);
        screen->timeTimerAction();
    }
    calls.emitStatus(session, ImCallSessionStatus::disconnected, c.reason);
    // Nothing waits between the end event and this check, so the note must already be posted when
    // emitStatus returns. Only the close is allowed to come later.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(noteText(), QString::fromUtf8(c.note));
    // Stored once by the page itself (chat screens only show it).
    ASSERT_EQ(store.stored.size(), 1u);
    // The notification must carry the very message that was stored, not a second one with the same
    // text.
    EXPECT_EQ(store.stored[0], notes[0]);
    EXPECT_EQ(notes[0]->to, QStringLiteral("bob"));
    EXPECT_TRUE(notes[0]->isRead);
    EXPECT_EQ(notes[0]->deliveryState, app::ImMessageDeliveryState::delivered);
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("通话已挂断"));
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(closes, 1);
    // Later events of the call are no business of the closed screen.
    calls.emitStatus(session, ImCallSessionStatus::disconnected, c.reason);
    EXPECT_EQ(notes.size(), 1u);
}

// A rejection before talking says that the other side refused, but after talking it gives the
// plain ended text, which is also the text for a failed call.
INSTANTIATE_TEST_SUITE_P(
    Outgoing, CallEndingTest,
    ::testing::Values(EndingCase{"Rejected", false, ImCallEndReason::rejected, "对方拒绝接听"},
                      EndingCase{"Cancelled", false, ImCallEndReason::hangup, "已取消"},
                      EndingCase{"Busy", false, ImCallEndReason::busy, "对方正在通话中"},
                      EndingCase{"Unanswered", false, ImCallEndReason::noResponse, "无人接听"},
                      EndingCase{"Failed", false, ImCallEndReason::failed, "通话结束"},
                      EndingCase{"TalkedThenRejected", true, ImCallEndReason::rejected,
                                 "通话结束"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(CallScreenTest, EventsOfAnotherSessionLeaveTheScreenAlone) {
    CallViewController* screen = open(ImCallType::voice, true);
    // Copies the whole session and changes only its id. The user, type and status still match, so
    // the page can tell the two apart by nothing but the id.
    auto other = std::make_shared<app::ImCallSession>(*session);
    other->sessionId = QStringLiteral("s-2");
    calls.emitStatus(other, ImCallSessionStatus::accepted);
    calls.emitStatus(other, ImCallSessionStatus::disconnected, ImCallEndReason::busy);
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("等待接听..."));
    EXPECT_TRUE(notes.empty());
    // A close may come a little after its event, so the loop runs for a moment before the test
    // concludes that there was none.
    QTest::qWait(20);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(screen->isClosed());
}

TEST_F(CallScreenTest, RejectAndHangUpAskTheServiceWithTheirReasons) {
    CallViewController* screen = open(ImCallType::voice, true);
    QTest::mouseClick(screen->rejectButton(), Qt::LeftButton);
    ASSERT_EQ(calls.ended.size(), 1u);
    EXPECT_EQ(calls.ended[0].reason, ImCallEndReason::rejected);
    EXPECT_FALSE(screen->isClosed()) << "it waits for the service's end event";
    calls.emitStatus(session, ImCallSessionStatus::disconnected, ImCallEndReason::rejected);
    EXPECT_EQ(noteText(), QStringLiteral("对方拒绝接听"));
    ASSERT_TRUE(waitClosed());
}

TEST_F(CallScreenTest, ServiceErrorShowsTheAlertWhoseAnswerEndsTheCall) {
    CallViewController* screen = open(ImCallType::voice, false);
    // The status says accepted but an error comes with it. The error wins: the page shows the
    // failed connection, not the talking text, and posts its failure note straight away.
    calls.emitStatus(session, ImCallSessionStatus::accepted, ImCallEndReason::failed,
                     app::ImError{app::ImErrorCode::serverNotReachable,
                                  QStringLiteral("The connection was lost.")});
    EXPECT_EQ(screen->statusLabel()->text(), QStringLiteral("连接失败"));
    EXPECT_EQ(noteText(), QStringLiteral("通话失败"));
    // The alert says it in the app's words; the service's own went to the log.
    auto* alert = qobject_cast<platform::AlertController*>(screen->presentedScreen());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), QStringLiteral("连接已断开"));
    EXPECT_FALSE(screen->isClosed());
    // Calls the handler directly instead of pressing the alert's button. After it the page closes
    // although the test sends no end event, unlike a rejection, which waits for one. The count at
    // the end shows that closing adds no second note.
    screen->failureAlertAnswered();
    ASSERT_EQ(calls.ended.size(), 1u);
    EXPECT_EQ(calls.ended[0].reason, ImCallEndReason::failed);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(CallScreenTest, PhoneCallEndsWithoutNoteAndItsWatcherGoesWithTheScreen) {
    // The page may be deleted once it closes. QPointer then turns null, which lets the test check
    // it before calling it again.
    QPointer<CallViewController> screen = open(ImCallType::voice, false);
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    screen->phoneCallIncoming();
    ASSERT_EQ(calls.ended.size(), 1u);
    EXPECT_EQ(calls.ended[0].reason, ImCallEndReason::hangup);
    ASSERT_TRUE(waitClosed());
    // The service's end event arrives after the page has closed, so it must leave no note,
    // although a hang-up seen by an open page would.
    calls.emitStatus(session, ImCallSessionStatus::disconnected, ImCallEndReason::hangup);
    EXPECT_TRUE(notes.empty());
    // A second phone call after the close (while the screen may still be there): no second end
    // request and no second close.
    if (screen) screen->phoneCallIncoming();
    QTest::qWait(30);
    EXPECT_EQ(calls.ended.size(), 1u);
    EXPECT_EQ(closes, 1);
}

TEST_F(CallScreenTest, StoredBitrateIsAppliedOnlyWhenWholeNumber) {
    struct Row {
        const char* text;
        bool stored;
    };
    // Accepted text is a whole number with nothing around it: "-3" passes because a sign is
    // allowed, while " 5" fails for its leading space and "200k" for its suffix.
    for (const Row& r : {Row{"200", true}, Row{"200k", false}, Row{"", false}, Row{" 5", false},
                         Row{"x", false}, Row{"-3", true}}) {
        platform::UserDefaults& d = services->defaults;
        // Clears the key before each row, so that finding it afterwards can only be the work of
        // this row.
        d.remove(app::kCallBitrateKey);
        EXPECT_EQ(CallViewController::saveBitrate(d, QString::fromUtf8(r.text)), r.stored)
            << r.text;
        EXPECT_EQ(d.contains(app::kCallBitrateKey), r.stored) << r.text;
    }
    // The last row stored "-3", so the key must be cleared again or the first page would find a
    // bitrate to apply.
    services->defaults.remove(app::kCallBitrateKey);
    open(ImCallType::voice, false);
    EXPECT_EQ(calls.bitrateSet, -1) << "nothing stored, nothing set";
    CallViewController::saveBitrate(services->defaults, QStringLiteral("200"));
    // Saving alone does not reach the service: the value is applied when a page opens, so a new
    // one is opened to see 200 arrive.
    open(ImCallType::voice, false);
    EXPECT_EQ(calls.bitrateSet, 200);
}

TEST_F(CallScreenTest, VideoCallSendsUprightFramesOnlyOnceAccepted) {
    // Set before the page opens, because the statistics view is expected to be there as soon as
    // open() returns.
    services->defaults.setBoolean(app::kShowCallInfoKey, true);
    calls.stats.width = 288;
    calls.stats.height = 352;
    calls.stats.framerate = 15;
    auto camera = std::make_shared<platform::ScriptedCamera>();
    CallViewController* screen = open(ImCallType::video, false, camera);
    ASSERT_NE(screen->remoteVideoView(), nullptr);
    ASSERT_NE(screen->previewView(), nullptr);
    ASSERT_NE(screen->propertyView(), nullptr);
    ASSERT_TRUE(camera->isRunning()) << "the front camera is the platform's camera";
    // An upright picture in front of the lens: white above, black below.
    QImage picture(120, 160, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) picture.setPixel(x, y, qRgb(255, 255, 255));
    // Shows the picture again at each poll, so frames keep coming until enough have been sent. It
    // returns false after three seconds, which is the time the check before acceptance takes when
    // it passes.
    auto showing = [&](size_t count) {
        return QTest::qWaitFor(
            [&] {
                camera->show(picture);
                return calls.previewSizes.size() >= count;
            },
            3000);
    };
    EXPECT_FALSE(showing(1)) << "no frame before the call is accepted";
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    ASSERT_TRUE(showing(2));
    // The frame sent is upright again: light at its top, dark at its bottom.
    ASSERT_EQ(calls.lastPreview.size(), 288 * 352 * 3 / 2);
    // Reads the luma in the middle column of row 10, and below of row 340 out of 352. The cast
    // matters because char may be signed, and a bright value would then read as negative.
    EXPECT_GT(uint8_t(calls.lastPreview[10 * 288 + 144]), 200);
    EXPECT_LT(uint8_t(calls.lastPreview[340 * 288 + 144]), 40);
    // The true size of the upright frame: 288 wide, 352 tall.
    EXPECT_EQ(calls.previewSizes.front(), std::make_pair(288, 352));
    const auto labels = screen->propertyView()->findChildren<QLabel*>();
    bool sizeShown = false;
    for (QLabel* l : labels) sizeShown |= l->text().endsWith(QStringLiteral("288/352"));
    EXPECT_TRUE(sizeShown);
    // A remote picture reaches the big view.
    const QByteArray grey(16 * 8 * 3 / 2, char(0x80));
    // Stops the test if the page has set no sink, since the next line calls it. The buffer passed
    // is 16 * 8 * 3 / 2 = 192 bytes, matching the width and height given with it.
    ASSERT_TRUE(calls.remoteSinkForTest());
    calls.remoteSinkForTest()(grey, 16, 8);
    // A tap hides the controls and the statistics move down with them.
    const int before = screen->propertyView()->y();
    screen->viewTapAction();
    EXPECT_GT(screen->propertyView()->y(), before);
    calls.emitStatus(session, ImCallSessionStatus::disconnected, ImCallEndReason::hangup);
    ASSERT_TRUE(waitClosed());
    const size_t sent = calls.previewSizes.size();
    QTest::qWait(200);
    EXPECT_EQ(calls.previewSizes.size(), sent) << "no frame after the end";
}

struct ConnectTypeCase {
    const char* name;
    app::ImCallConnectType type;
    const char* status;
};

class CallConnectTypeTest : public CallScreenTest,
                            public ::testing::WithParamInterface<ConnectTypeCase> {};

TEST_P(CallConnectTypeTest, TalkingStateSaysHowTheCallRuns) {
    CallViewController* screen = open(ImCallType::voice, false);
    // The page was given this same session object, so the connect type written here, before the
    // accepted status, is there to be read when the status text is chosen.
    session->connectType = GetParam().type;
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    EXPECT_EQ(screen->statusLabel()->text(), QString::fromUtf8(GetParam().status));
}

// The way the call runs is added in brackets when it is known. An unknown type falls back to the
// plain talking text.
INSTANTIATE_TEST_SUITE_P(
    ConnectTypes, CallConnectTypeTest,
    ::testing::Values(
        ConnectTypeCase{"Relayed", app::ImCallConnectType::relayed, "可以说话了(中转)..."},
        ConnectTypeCase{"Direct", app::ImCallConnectType::direct, "可以说话了(直连)..."},
        ConnectTypeCase{"Unknown", app::ImCallConnectType::unknown, "可以说话了..."}),
    [](const ::testing::TestParamInfo<ConnectTypeCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(CallScreenTest, TalkingCallTakesTheMicrophoneAndPlaysTheOtherPartyUntilItEnds) {
    audio->setInputTone(440.0, 8000);
    // A value easy to recognise, looked for later in the last sample played to prove that the
    // sound came from the service.
    calls.playbackValue = 1234;
    CallViewController* screen = open(ImCallType::voice, true);
    QTest::qWait(100);
    EXPECT_EQ(screen->sound(), nullptr) << "no sound while the call waits";
    EXPECT_EQ(calls.capturedBytes.load(), 0);
    calls.emitStatus(session, ImCallSessionStatus::accepted);
    ASSERT_NE(screen->sound(), nullptr);
    EXPECT_TRUE(screen->sound()->hasMicrophone());
    EXPECT_TRUE(screen->sound()->hasOutput());
    // Waits for both directions at once, 1600 bytes captured and 1600 played. This also guarantees
    // that the sample read below has bytes to come from.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return calls.capturedBytes.load() >= 1600 && audio->played().size() >= 1600; },
        3000));
    const QByteArray played = audio->played();
    qint16 sample = 0;
    // Takes the last two bytes as one 16-bit sample. Copying avoids reading a qint16 through a
    // byte pointer that may not be aligned for it.
    std::memcpy(&sample, played.constData() + played.size() - 2, 2);
    EXPECT_EQ(sample, 1234) << "the service's sound reaches the output";

    QPointer<CallViewController> guard(screen);
    calls.emitStatus(session, ImCallSessionStatus::disconnected, ImCallEndReason::hangup);
    ASSERT_TRUE(waitClosed());
    if (guard) {
        EXPECT_EQ(guard->sound(), nullptr) << "the streams stop with the close";
    }
    // The count is taken only after the close and must stand still from then on; bytes captured
    // between the end event and the close are allowed.
    const qint64 captured = calls.capturedBytes.load();
    QTest::qWait(100);
    EXPECT_EQ(calls.capturedBytes.load(), captured);
}

// The digits keep their places as the clock runs: minutes and seconds two digits each, the
// hours before them from the first hour on.
TEST(CallTalkingTime, ReadsAsAClockWithItsDigitsInPlace) {
    // The rows sit on both sides of each change: 59 to 60 carries into minutes, and 3599 to 3600
    // brings in the hours. Thus 3661 is one hour, one minute and one second, and the hours are not
    // padded.
    const std::pair<int, const char*> rows[] = {
        {0, "00:00"},      {2, "00:02"},      {5, "00:05"},       {59, "00:59"},
        {60, "01:00"},     {61, "01:01"},     {600, "10:00"},     {3599, "59:59"},
        {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"}};
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(app::callTalkingTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(CallFrameRotation, TurnsAQuarterClockwiseWithTheTrueSize) {
    // 4 wide, 2 tall: luma 0..7 by rows; Cb/Cr interleaved 2x1 at half size.
    const uint8_t nv12[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 20, 11, 21};
    app::VKCallFrameRotator rotator;
    const QByteArray& out = rotator.rotate(nv12, sizeof nv12, 4, 2);
    ASSERT_EQ(out.size(), 12);
    // Upright: 2 wide, 4 tall; row i, column j = input row (2 - 1 - j), column i.
    const uint8_t luma[] = {4, 0, 5, 1, 6, 2, 7, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uint8_t(out[i]), luma[i]) << i;
    // Chroma planes are 2 x 1 before and 1 x 2 after: Cb then Cr.
    EXPECT_EQ(uint8_t(out[8]), 10);
    EXPECT_EQ(uint8_t(out[9]), 11);
    EXPECT_EQ(uint8_t(out[10]), 20);
    EXPECT_EQ(uint8_t(out[11]), 21);
    // Remembers the address of the returned array to compare with the next call's. As the buffer
    // is reused, a caller must finish with one frame, or copy it, before rotating another.
    const QByteArray* buffer = &out;
    EXPECT_EQ(&rotator.rotate(nv12, sizeof nv12, 4, 2), buffer) << "one buffer reused";
    // Bad input gives an empty result: one byte too few, an odd width that cannot be halved for
    // chroma, and a null pointer with no bytes.
    EXPECT_TRUE(rotator.rotate(nv12, sizeof nv12 - 1, 4, 2).isEmpty());
    EXPECT_TRUE(rotator.rotate(nv12, sizeof nv12, 3, 2).isEmpty());
    EXPECT_TRUE(rotator.rotate(nullptr, 0, 4, 2).isEmpty());
}

}  // namespace
}  // namespace kx::test
