#pragma once
// What every step of the app's tour works with: the phone window, the tour's log, the app's
// shell (its context and delegate), the peers, and the picture saver. Each folder's screens have
// their own step file (tour_<folder>.cpp), run by main in the order a person would meet them;
// a step that fails counts a failure and lets the next one go on where it can.
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <functional>

namespace platform {
class PhoneWindow;
class Screen;
}  // namespace platform
namespace kx::app {
class KXAppShell;
}

namespace demo {

class demo_peers_t;

// The tour's log: stamped lines on standard output and in the output folder's "demo.log".
class demo_log_t {
public:
    explicit demo_log_t(const QString& path);
    void line(const QString& text);

private:
    QFile file_;
    QElapsedTimer clock_;
};

// Runs the event loop until `done` or `ms` pass; false when the time ran out.
bool waitFor(const std::function<bool()>& done, int ms);
// Runs the event loop for `ms` (lets a screen finish drawing before its picture).
void settle(int ms);

struct demo_tour_t {
    platform::PhoneWindow& window;
    demo_log_t& log;
    kx::app::KXAppShell& shell;
    demo_peers_t& peers;
    QString out;                       // the output folder
    platform::Screen* home = nullptr;  // the home the sign-in opened
    int failures = 0;

    // Saves a picture of the window as `name` in the output folder; a failure is counted.
    void save(const QString& name);
    // Logs "FAILED: <what>" and counts it.
    void fail(const QString& what);
};

// The home: the feature menu, the "我" tab and the date-range picker of the full home, or the
// video-only menu (tour_home.cpp).
void runHomeTour(demo_tour_t& tour);

// The store screens: the store list with its index, a filtered list, store details, the
// add-store form (tour_stores.cpp).
void runStoresTour(demo_tour_t& tour);

// A snapshot of the inspection images folder goes up in one picture batch (progress and the
// stored names in the log), its share address is loaded back into a photo, and the
// single-picture screen shows it; the snapshot is then annotated on the single-photo screen
// (tour_inspection.cpp).
void runInspectionTour(demo_tour_t& tour);

// The recordings: the store and camera pickers, a camera's recordings from the phone and the
// camera, and one played until a picture is drawn (tour_records.cpp).
void runRecordingsTour(demo_tour_t& tour);

// The chat kit: a second demo account and the app's account exchange a text, a picture and a
// voice message through their message screens (tour_chatkit.cpp).
void runChatkitTour(demo_tour_t& tour);

// A voice call between the app's account and the second demo account, placed through the home,
// answered on the peer's call page and hung up; pictures of both pages (tour_call.cpp).
void runCallTour(demo_tour_t& tour);

// A camera of a demo store in the single-camera page with live video drawn, then listening and
// a camera movement (tour_single.cpp).
void runSingleCameraTour(demo_tour_t& tour);

// A demo store's four-view page with four live panes, its camera list, the add-camera screens
// and the sound-wave set-up (tour_four_view.cpp).
void runFourViewTour(demo_tour_t& tour);

// Attendance check-in with a camera photo at a replayed position, the attendance history page
// and the user's own profile page (tour_account.cpp).
void runAccountTour(demo_tour_t& tour);
// A patrol snapshot from the single-camera page opens the snapshot report; a handler is picked,
// the remark written and an item ticked, a picture annotated in the photo browser, and the
// report sent; the web service's stored report goes to the log (tour_snapshot_report.cpp).
void runSnapshotReportTour(demo_tour_t& tour);

// The chat groups: the group list, a group created through the form and the member picker, and
// its details (tour_chat.cpp).
void runChatTour(demo_tour_t& tour);
// The chat contacts: contact list, applications, public groups, remembered and all rooms
// (tour_chat_contacts.cpp).
void runChatContactsTour(demo_tour_t& tour);
// The app's chat screen: a one-to-one chat with the second demo account, a text sent and its
// long-press menu (tour_chat_screen.cpp).
void runChatScreenTour(demo_tour_t& tour);

// The messages: the announcement list, an announcement composed with a picture and published,
// its picture in the photo browser, the system messages and the alarm history with an alarm's
// picture (tour_notices.cpp).
void runNoticesTour(demo_tour_t& tour);

// The messages tab with a conversation from a second demo account on top, then the settings,
// the about page, a feedback sent and the alarm-sound list with a preview
// (tour_messages_hub.cpp).
void runMessagesHubTour(demo_tour_t& tour);
// The patrol reports and tasks: the report list with its rankings, a report's detail in review,
// and a task carried out with its annotated photo (tour_reports.cpp).
void runReportsTour(demo_tour_t& tour);

}  // namespace demo
