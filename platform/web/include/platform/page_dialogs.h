#pragma once
// A page's alert, confirm and prompt are the app's own alerts (`AlertController`), presented over
// the screen that shows the page: Chinese buttons, the page's host as the title and its message
// as plain text. The engine asks for them through synchronous calls, so the page waits in a
// modal loop (`ModalLoop`) until the user answers; when the screen goes meanwhile (a sign-out,
// a push, a new load of the view), the dialog is answered as cancelled, closed with its screen,
// and nothing is deleted under the loop.
// A page gets no dialog when a frame of another host than the page's asks for it, when no
// screen of the app shows the page, while another page's dialog is open, or once it has asked
// for `mostInQuickSuccession` dialogs each opened within `quickSuccession` of the previous one's
// end (until the view loads a page again). Such a dialog is answered at once as refused: an
// alert returns, a confirm is false, a prompt null; the log says why. A page that asks to be
// stayed on ("beforeunload", which the engine asks through a confirm) is left without asking.
#include <chrono>

namespace platform {

struct PageDialogTiming {
    std::chrono::milliseconds quickSuccession{1000};
    int mostInQuickSuccession = 3;
};
PageDialogTiming& pageDialogTiming();

// The texts of a page's dialogs.
inline constexpr const char* kPageDialogTitle = "来自 %1 的网页";  // %1: the page's host
inline constexpr const char* kPageDialogOk = "确定";
inline constexpr const char* kPageDialogCancel = "取消";
// The most of a page's message (and of a prompt's default answer) that is shown, in characters
// and in lines: an alert fits the phone's screen with its buttons.
inline constexpr int kPageDialogMostCharacters = 300;
inline constexpr int kPageDialogMostLines = 8;

}  // namespace platform
