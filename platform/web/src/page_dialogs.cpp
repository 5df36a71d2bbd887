/*
 * Shows a page's alert, confirm or prompt as one of the app's own alert boxes and holds the page
 * in a nested event loop until it is answered. PageDialogs::ask first goes through the reasons to
 * refuse, and a refused page gets the same answer as a cancelled dialog. Otherwise the button
 * handlers write the outcome into a shared PageDialogState, which ask reads once the loop has
 * ended. The count of dialogs in succession and the silencing last across calls until startAfresh
 * clears them.
 */
#include "page_dialogs.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QWebEnginePage>
#include <memory>

#include "platform/alert_controller.h"
#include "platform/log.h"
#include "platform/modal_loop.h"
#include "platform/page_dialogs.h"

namespace platform {

// Returns the one shared instance by reference; ask reads it on each call, so a change applies
// from the next dialog.
PageDialogTiming& pageDialogTiming() {
    static PageDialogTiming timing;
    return timing;
}

namespace {

const char* pageDialogName(PageDialogs::Kind kind) {
    switch (kind) {
        case PageDialogs::Kind::alert:
            return "alert";
        case PageDialogs::Kind::confirm:
            return "confirm";
        case PageDialogs::Kind::prompt:
            return "prompt";
    }
    return "dialog";
}

bool isLeftOutOfPageText(QChar c) {
    const char16_t u = c.unicode();
    // Line feeds are kept because pageDialogText counts them against its line limit.
    if (u == u'\n') return false;
    // Control characters, and those that turn the direction of what follows (a text that reads
    // otherwise than it is stored).
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069);
}

// The host as a title names it: a long one keeps its end, where the domain that owns it is.
QString shownHost(const QUrl& page) {
    QString host = page.host();
    // A page without a host, such as a "data:" one, is named by its scheme.
    if (host.isEmpty()) host = page.scheme();
    constexpr int most = 40;
    // A host of 50 characters becomes the ellipsis and its last 39, 40 in all.
    if (host.size() > most) host = QStringLiteral("…") + host.right(most - 1);
    return host;
}

// Shared between ask and the box's handlers, which may outlive the call. The loop lives on ask's
// stack, so the pointer must be null again before ask returns.
struct PageDialogState {
    ModalLoop* loop = nullptr;
    bool accepted = false;
    QString text;
};

// Accepts null, for a box that has already gone. One that no screen presents is deleted directly.
void closePageDialog(AlertController* box) {
    if (!box) return;
    if (box->presentingScreen())
        box->dismiss(false);
    else
        box->deleteLater();
}

}  // namespace

QString pageDialogText(const QString& text) {
    QString shown;
    // The extra character is room for the ellipsis, which is added beyond the limit.
    shown.reserve(std::min<int>(text.size(), kPageDialogMostCharacters + 1));
    int lines = 1;
    bool cut = false;
    for (QChar c : text) {
        if (c == QLatin1Char('\t')) c = QLatin1Char(' ');
        if (isLeftOutOfPageText(c)) continue;
        // The line feed that would start one line too many ends the text: with a limit of 3,
        // "a\nb\nc\nd" gives "a\nb\nc" and the ellipsis.
        if (c == QLatin1Char('\n') && ++lines > kPageDialogMostLines) {
            cut = true;
            break;
        }
        if (shown.size() >= kPageDialogMostCharacters) {
            cut = true;
            break;
        }
        shown.append(c);
    }
    // Never half a character.
    if (!shown.isEmpty() && QChar(shown.back()).isHighSurrogate()) shown.chop(1);
    if (cut) shown.append(QStringLiteral("…"));
    return shown;
}

bool PageDialogs::refuse(Kind kind, const QUrl& origin, const char* why) {
    qCInfo(kxPlatformLog) << "page of" << page_.url().host() << ":" << pageDialogName(kind) << "of"
                          << origin.toString(QUrl::RemovePath | QUrl::RemoveQuery)
                          << "refused:" << why;
    return false;
}

PageDialogs::Answer PageDialogs::ask(Kind kind, const QUrl& origin, const QString& message,
                                     const QString& defaultText) {
    const QUrl pageUrl = page_.url();
    // The engine asks through a confirm, in its own words, whether the user leaves a page that
    // asked to be stayed on ("beforeunload") when the view loads another: a page does not hold
    // the app's loads, as on the phone, where no such question is asked.
    if (kind == Kind::confirm &&
        message == QCoreApplication::translate("QWebEnginePage",
                                               "Are you sure you want to leave this page? "
                                               "Changes that you made may not be saved.")) {
        qCInfo(kxPlatformLog) << "page of" << pageUrl.host()
                              << "asked to be stayed on: it is left without asking";
        return Answer{true, QString()};
    }
    // Compares hosts only: a frame on another port of the same host may ask, one on a subdomain
    // may not.
    if (origin.host().compare(pageUrl.host(), Qt::CaseInsensitive) != 0) {
        refuse(kind, origin, "a frame of another host than the page's asked");
        return {};
    }
    QWidget* view = page_.view();
    Screen* screen = view ? screenOf(view) : nullptr;
    if (!screen || !view->isVisible()) {
        refuse(kind, origin, "no screen of the app shows the page");
        return {};
    }
    if (ModalLoop::running() > 0) {
        refuse(kind, origin, "another dialog is open");
        return {};
    }
    // Refuses without logging, so a page that keeps asking cannot fill the log; the warning below
    // was written once.
    if (silenced_) return {};
    const PageDialogTiming& timing = pageDialogTiming();
    const auto now = std::chrono::steady_clock::now();
    // The gap runs from the end of the previous dialog, so the time the user spends reading does
    // not count. If 3 are allowed, a fourth that follows as quickly makes the count 4 and silences
    // the page. A count of 0 restarts at 1, whatever lastEnded_ holds.
    inSuccession_ =
        inSuccession_ > 0 && now - lastEnded_ < timing.quickSuccession ? inSuccession_ + 1 : 1;
    if (inSuccession_ > timing.mostInQuickSuccession) {
        silenced_ = true;
        qCWarning(kxPlatformLog) << "page of" << pageUrl.host() << "asked for" << inSuccession_
                                 << "dialogs in quick succession: it gets no more until it is "
                                    "loaded again";
        return {};
    }

    auto state = std::make_shared<PageDialogState>();
    auto* box = new AlertController(QString::fromUtf8(kPageDialogTitle).arg(shownHost(pageUrl)),
                                    pageDialogText(message));
    box->setObjectName(QStringLiteral("pageDialog"));
    QPointer<QLineEdit> field;
    if (kind == Kind::prompt)
        field = box->addTextField(
            [&defaultText](QLineEdit* f) { f->setText(pageDialogText(defaultText)); });
    // Builds a button's handler. The field is held weakly because it belongs to the box, and for
    // an alert or confirm it is null, leaving the text empty.
    const auto answer = [state](bool accepted, QPointer<QLineEdit> typed) {
        return [state, accepted, typed] {
            state->accepted = accepted;
            if (typed) state->text = typed->text();
            if (state->loop) state->loop->quit();
        };
    };
    if (kind != Kind::alert)
        box->addAction(QString::fromUtf8(kPageDialogCancel), AlertController::ActionStyle::Cancel,
                       answer(false, {}));
    box->addAction(QString::fromUtf8(kPageDialogOk), AlertController::ActionStyle::Default,
                   answer(true, field));
    // A box closed by anything else than its buttons (its screen dismissed what it presents)
    // answers as cancelled.
    QObject::connect(box, &QObject::destroyed, [state] {
        // The box may be destroyed after ask has returned, when the loop is null and there is
        // nothing to end.
        if (state->loop) state->loop->quit();
    });
    QPointer<AlertController> shown(box);
    // When the screen goes, the box goes with it at once; the page hears "cancelled".
    ModalLoop loop(&page_, [shown] { closePageDialog(shown.data()); });
    // Set before the box is shown, so that a button or the box's destruction can already end the
    // loop.
    state->loop = &loop;
    if (!box->show(screen)) {
        state->loop = nullptr;
        refuse(kind, origin, "no window to show it in");
        return {};
    }
    qCInfo(kxPlatformLog) << "page of" << pageUrl.host() << "shows its" << pageDialogName(kind);
    const bool answered = loop.exec();
    state->loop = nullptr;
    // Needed when the loop ended without a button; if the box has gone by itself, the weak pointer
    // is null and nothing happens.
    closePageDialog(shown.data());
    lastEnded_ = std::chrono::steady_clock::now();
    if (!answered) {
        qCInfo(kxPlatformLog) << "page of" << pageUrl.host() << ":" << pageDialogName(kind)
                              << "closed unanswered";
        return {};
    }
    // An accepted prompt may carry an empty text, so only the flag tells it from a cancelled one.
    return Answer{state->accepted, state->accepted ? state->text : QString()};
}

void PageDialogs::startAfresh() {
    // Ends the loop that ask opened with this same page as its owner. That ask may still set
    // lastEnded_ on its way out, which is harmless because the count is back at 0.
    ModalLoop::endWithin(&page_);
    inSuccession_ = 0;
    silenced_ = false;
}

}  // namespace platform
