/*
 * Plays one local movie file on a black screen, with a button that dismisses it and a label that
 * takes the picture's place on failure. The player and the widgets are made in viewDidLoad, so
 * code that may run earlier tests their pointers first. The player's signals are turned into
 * states by moveTo, which logs a failure, swaps the picture for the label and emits stateChanged.
 */
#include "platform/movie_player.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVideoWidget>

#include "platform/log.h"
#include "surface_palette.h"

namespace platform {

// Both pointers are null until viewDidLoad. The screen's object tree deletes what they point to,
// so this struct must not.
struct MoviePlayerScreen::Playback {
    QMediaPlayer* player = nullptr;  // children of the screen
    QVideoWidget* video = nullptr;
};

MoviePlayerScreen::MoviePlayerScreen(const QUrl& movie, QWidget* parent)
    : Screen(parent), playback_(std::make_unique<Playback>()), movie_(movie) {
    setSurfaceColours(this, Qt::black, Qt::white);
    setAutoFillBackground(true);
}

// The player is a child, deleted by the base destructor after playback_ is gone; it is stopped
// here while the members its signal handlers read still exist.
MoviePlayerScreen::~MoviePlayerScreen() {
    if (playback_->player) playback_->player->stop();
}

void MoviePlayerScreen::viewDidLoad() {
    playback_->video = new QVideoWidget(this);
    playback_->player = new QMediaPlayer(this);
    playback_->player->setVideoOutput(playback_->video);
    done_ = new QPushButton(QStringLiteral("完成"), this);
    done_->setFlat(true);
    done_->setStyleSheet(QStringLiteral("QPushButton { color: white; padding: 6px 12px; }"));
    connect(done_, &QPushButton::clicked, this, [this] { dismiss(true); });
    failure_ = new QLabel(cannotPlayText(), this);
    failure_->setObjectName(QStringLiteral("MoviePlayerFailure"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failure_->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    failure_->hide();

    QMediaPlayer* player = playback_->player;
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia) moveTo(State::ended);
        // The error signal may have reported the same failure already; its text is then kept.
        if (s == QMediaPlayer::InvalidMedia && state_ != State::failed) {
            errorText_ = playback_->player->errorString();
            if (errorText_.isEmpty()) errorText_ = QStringLiteral("the movie cannot be played");
            moveTo(State::failed);
        }
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 at) {
        // A position above zero shows that playback has begun. Later positions change nothing, as
        // the state is no longer loading.
        if (at > 0 && state_ == State::loading) moveTo(State::playing);
    });
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this](QMediaPlayer::Error) {
                errorText_ = playback_->player->errorString();
                moveTo(State::failed);
            });
    // Lays out the children just made; the null event skips the base handler.
    resizeEvent(nullptr);
    // Other URLs fail before they reach the player. The text is set first because moveTo logs it.
    if (!movie_.isLocalFile()) {
        errorText_ = QStringLiteral("only movie files are played");
        moveTo(State::failed);
        return;
    }
    player->setMedia(movie_);
    player->play();
}

void MoviePlayerScreen::viewWillDisappear(bool animated) {
    Screen::viewWillDisappear(animated);
    if (playback_->player) playback_->player->pause();
}

void MoviePlayerScreen::resizeEvent(QResizeEvent* event) {
    if (event) Screen::resizeEvent(event);
    // The 52 pixels kept below the picture hold the button: 36 high with 8 above and 8 below.
    if (playback_->video) playback_->video->setGeometry(rect().adjusted(0, 0, 0, -52));
    if (done_) done_->setGeometry(8, height() - 44, 72, 36);
    if (failure_) failure_->setGeometry(rect().adjusted(16, 0, -16, -52));
}

qint64 MoviePlayerScreen::position() const {
    return playback_->player ? playback_->player->position() : 0;
}

QString MoviePlayerScreen::cannotPlayText() {
    return QStringLiteral("无法播放该视频");
}

void MoviePlayerScreen::moveTo(State state) {
    if (state == state_) return;
    if (state == State::failed) {
        qCWarning(kxPlatformLog) << "movie not played:" << movie_ << errorText_;
        // The user is told in words where the picture would have been; the player's own
        // words (a decoder's, in English) are for the log.
        if (playback_->video) playback_->video->hide();
        if (failure_) {
            failure_->show();
            failure_->raise();
        }
    }
    // Stored before the signal, so that a slot asking for the state sees the new one.
    state_ = state;
    emit stateChanged(state);
}

}  // namespace platform
