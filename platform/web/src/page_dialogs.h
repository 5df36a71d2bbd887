#pragma once
// The dialogs one page asks for (platform/page_dialogs.h says what the page gets).
#include <QString>
#include <QUrl>
#include <chrono>

class QWebEnginePage;

namespace platform {

class PageDialogs {
public:
    enum class Kind { alert, confirm, prompt };
    struct Answer {
        bool accepted = false;
        QString text;  // a prompt's answer
    };

    explicit PageDialogs(QWebEnginePage& page) : page_(page) {}

    // Asks the user, or refuses at once. `origin`: the frame that asked; `message` and
    // `defaultText` as the engine gives them.
    Answer ask(Kind kind, const QUrl& origin, const QString& message, const QString& defaultText);

    // The view loads a page anew: a dialog that is open is answered as cancelled, and the count
    // of dialogs in quick succession starts again.
    void startAfresh();

private:
    bool refuse(Kind kind, const QUrl& origin, const char* why);

    QWebEnginePage& page_;
    int inSuccession_ = 0;
    bool silenced_ = false;
    std::chrono::steady_clock::time_point lastEnded_;
};

// What a dialog shows of a page's text: plain text without control or direction characters,
// within kPageDialogMostCharacters and kPageDialogMostLines.
QString pageDialogText(const QString& text);

}  // namespace platform
