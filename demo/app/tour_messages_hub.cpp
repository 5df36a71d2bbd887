// The messages tab and the settings: a second demo account writes to the app's account, the
// messages tab shows the conversation on top with its badge; then the settings screen, the about
// page, a feedback sent to the web service and the alarm-sound list with a preview playing.
// Pictures of each. Signing out is left to the tests: later steps need the session.
#include <QDir>
#include <QTextEdit>
#include <memory>

#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "core/ui/core_scenes.h"
#include "demo_peers.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "messages/ui/messages_scenes.h"
#include "messages/ui/messages_view_controller.h"
#include "messages/ui/settings_controllers.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"
#include "platform/tab_bar_controller.h"

namespace demo {

namespace {

using namespace kx::app;

// Opens the settings screen's row by its segue and returns the screen it pushed.
platform::Screen* openFromSettings(platform::NavigationController& nav,
                                   KXSettingsViewController& settings, const QString& segue) {
    // The result is judged by the stack: if the settings are still on top after the segue, nothing
    // was pushed and null is returned. This needs a push that is done when performSegue returns,
    // and the settings on top beforehand. It does not check which screen came, so callers that
    // need a certain type cast the result.
    settings.performSegue(segue);
    return nav.topScreen() != &settings ? nav.topScreen() : nullptr;
}

}  // namespace

void runMessagesHubTour(demo_tour_t& tour) {
    auto* home = qobject_cast<platform::TabBarController*>(tour.home);
    platform::NavigationController* nav = tour.home ? tour.home->navigationController() : nullptr;
    // Both are needed below: the tab bar to select the messages tab, the navigation stack to push
    // the settings. A home that is no tab bar ends the step here.
    if (!home || !nav) return tour.fail(QStringLiteral("messages hub: no full home"));
    while (nav->topScreen() && nav->topScreen() != tour.home) nav->popScreen(false);
    // The second demo account writes to the app's account.
    second_account_t second =
        signInSecondAccount(tour, QStringLiteral("messages hub"), QStringLiteral("hub-"));
    // Without a service there is nobody to write the message, so the step ends before it touches
    // the tabs.
    if (!second.service) return;
    // These names refer into the second account's record, which therefore has to stay in scope
    // until the sign-off at the end.
    const QString& me = second.me;
    const QString& peerName = second.name;
    ImService& peer = *second.service;

    // value(2) gives null when there are fewer than three tabs, and the cast passes it on, so a
    // short tab list and a wrong screen meet the same check.
    auto* hub = qobject_cast<KXMessagesViewController*>(home->screens().value(2));
    if (!hub) return tour.fail(QStringLiteral("messages hub: the messages tab is not the hub"));
    home->setSelectedIndex(2);
    settle(200);
    auto message = std::make_shared<ImMessage>();
    message->to = me;
    ImMessageBody body;
    body.type = ImMessageBodyType::text;
    body.text = QStringLiteral("今天下午到 2 号店巡店，请准备 [):]");
    message->bodies.push_back(body);
    peer.chatManager().sendMessage(message, nullptr);
    // The rows are fetched anew on each poll, since the arriving message changes them. The first
    // row must belong to the sender and have something unread; an older conversation with the same
    // account that is already read does not pass.
    const bool onTop = waitFor(
        [&] {
            const auto& rows = hub->model().conversationRows();
            return !rows.empty() && rows.front().conversation->chatter == peerName &&
                   rows.front().conversation->unreadMessagesCount > 0;
        },
        15000);
    // A failure here does not end the step: the picture is still taken and the settings do not
    // depend on the message.
    if (!onTop) {
        tour.fail(QStringLiteral("messages hub: %1's message did not lead the tab").arg(peerName));
    } else {
        tour.log.line(QStringLiteral("messages hub: %1 leads the conversations, tab mark \"%2\"")
                          .arg(peerName, hub->tabBarItem()->badgeValue()));
    }
    settle(400);
    tour.save(QStringLiteral("messages_hub.png"));

    // The settings and what they open.
    platform::Storyboard* board = tour.home->storyboard();
    auto made = board ? board->instantiateAs<KXSettingsViewController>(kSettingsScene) : nullptr;
    if (!made) return tour.fail(QStringLiteral("messages hub: no settings screen"));
    // Kept before release() gives the screen away. It is the reference for the later checks that
    // the settings are on top again.
    KXSettingsViewController* settings = made.get();
    nav->pushScreen(made.release(), false);
    settle(300);
    tour.save(QStringLiteral("settings.png"));

    // Any screen above the settings counts here. It is popped afterwards because the next segue is
    // judged against the settings being on top.
    if (openFromSettings(*nav, *settings, QStringLiteral("aboutPush"))) {
        settle(300);
        tour.save(QStringLiteral("settings_about.png"));
        nav->popScreen(false);
    } else {
        tour.fail(QStringLiteral("settings: the about page did not open"));
    }

    auto* feedback = qobject_cast<KXFeedbackController*>(
        openFromSettings(*nav, *settings, QStringLiteral("feedbackPush")));
    // This branch has no pop, unlike the about page and the sounds: the screen leaves by itself,
    // and the wait for the settings to return to the top confirms it.
    if (feedback) {
        feedback->textView()->setPlainText(QStringLiteral("希望报警列表能按门店筛选。"));
        feedback->submitBtnPressed();
        // The overlay is looked up on each poll because it may not exist yet or may be replaced.
        // Just the success text ends the wait; a progress or error text lets it run to its ten
        // seconds.
        const bool sent = waitFor(
            [&] {
                platform::ProgressOverlay* o = platform::ProgressOverlay::current(feedback);
                return o && o->text() == QStringLiteral("意见反馈成功");
            },
            10000);
        if (!sent) tour.fail(QStringLiteral("feedback: no success from the web service"));
        settle(200);
        tour.save(QStringLiteral("settings_feedback.png"));
        // The screen closes itself after its delay.
        if (!waitFor([&] { return nav->topScreen() == settings; }, 5000))
            tour.fail(QStringLiteral("feedback: the screen did not close"));
        else
            tour.log.line(QStringLiteral("feedback: sent and closed"));
    } else {
        tour.fail(QStringLiteral("settings: the feedback screen did not open"));
    }

    auto* sounds = qobject_cast<KXAlarmSoundsListController*>(
        openFromSettings(*nav, *settings, QStringLiteral("alarmSoundsPush")));
    // The null test comes first, so the row count is asked of a screen that did open.
    if (sounds && sounds->alarmSounds().rowCount() > 0) {
        // A sound not marked yet: its mark joins the list's own.
        int row = 0;
        // Stops at the first row not chosen, or at the last row if all are. With three rows and
        // the first two chosen it ends at row 2; with a single row it stays at 0 without looking
        // at the mark. The index is thus valid for any list that is not empty.
        while (row + 1 < sounds->alarmSounds().rowCount() && sounds->alarmSounds().isChosen(row))
            ++row;
        sounds->didSelectRow(row);
        tour.log.line(QStringLiteral("alarm sounds: %1 rows, previewing %2 (%3)")
                          .arg(sounds->alarmSounds().rowCount())
                          .arg(sounds->alarmSounds().nameAt(row))
                          .arg(sounds->audioPlayer() ? QStringLiteral("playing")
                                                     : QStringLiteral("no player")));
        settle(300);
        tour.save(QStringLiteral("settings_alarm_sounds.png"));
        nav->popScreen(false);
    } else {
        tour.fail(QStringLiteral("settings: the alarm-sound list is empty or did not open"));
    }

    // Takes the settings off, so the next step finds the home on top with its first tab selected.
    nav->popScreen(false);
    home->setSelectedIndex(0);
    // The second account signs off before its record goes out of scope. The wait gives the answer
    // up to five seconds, and a missing answer is not reported as a failure.
    bool off = false;
    peer.chatManager().asyncLogoff(false, [&](const ImLoginInfo&, const auto&) { off = true; });
    waitFor([&] { return off; }, 5000);
    settle(100);
}

}  // namespace demo
