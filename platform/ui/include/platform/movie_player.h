#pragma once
// The full-screen movie player: a movie file played at once on black, with a done button that
// dismisses it. It reports where it is (loading, playing, ended, failed) so its presenter and the
// tests can follow it; playing is Qt Multimedia's (GStreamer underneath). A file the player
// cannot read (bytes that are no movie, an empty file, a page sent as a video) is told on the
// screen in words, where the picture would be; the player's own words go to the log.
#include <QString>
#include <QUrl>
#include <memory>

#include "platform/screen.h"

class QLabel;
class QPushButton;

namespace platform {

class MoviePlayerScreen : public Screen {
    Q_OBJECT
public:
    enum class State { loading, playing, ended, failed };
    Q_ENUM(State)

    explicit MoviePlayerScreen(const QUrl& movie, QWidget* parent = nullptr);
    ~MoviePlayerScreen() override;

    QUrl movie() const { return movie_; }
    State state() const { return state_; }
    // Why playing failed; empty otherwise.
    QString errorText() const { return errorText_; }
    // Milliseconds played so far.
    qint64 position() const;
    QPushButton* doneButton() const { return done_; }
    // What the screen says when the movie cannot be played (hidden until then).
    QLabel* failureLabel() const { return failure_; }
    // The words it says then.
    static QString cannotPlayText();

signals:
    void stateChanged(platform::MoviePlayerScreen::State state);

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void moveTo(State state);

    struct Playback;
    std::unique_ptr<Playback> playback_;
    QUrl movie_;
    State state_ = State::loading;
    QString errorText_;
    QPushButton* done_ = nullptr;
    QLabel* failure_ = nullptr;
};

}  // namespace platform
