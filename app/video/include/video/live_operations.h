#pragma once
// The rules behind the live player's operations that need no device: which ninth of the view a
// tap falls in and the camera movements it sends, how the camera's audio is played per audio
// type, and the name of a local recording file.
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace kx::app {

// Direction codes of a camera movement.
enum KXPtzDirection { kPtzUp = 1, kPtzLeft = 2, kPtzDown = 3, kPtzRight = 4 };
inline constexpr int kPtzSpeed = 5;

// The ninth of a view of `size` that `point` falls in (column + row, rows counted 0, 3, 6),
// split at the middle rectangle `central`; -1 outside the view. A tap on the very edge belongs
// to the cell it touches.
int pointIndexInArea(QPointF point, QSizeF size, QRectF central);
// The direction codes a ninth sends, in order (none for the centre or an unknown index).
QList<int> touchDirection(int index);

// How the camera's audio of one type is played.
struct KXAudioPlayback {
    int playbackChannels = 1;
    int silenceBytes = 200;  // silence primed per output buffer
    int decodeBytes = 0;     // the decoder's output buffer (0: the type is not played)
    bool logLength = false;  // the decoded length goes to the log
};
KXAudioPlayback audioPlaybackFor(int audioType);

// A camera name made safe as a part of a file name: path separators and the "_" that separates
// the name from the time become "-", control characters are dropped, and nothing is left empty.
QString recordingNamePart(const QString& name);
// "<folder>/<yyyy-MM-dd_HH:mm:ss>_<name>.kxv".
QString localRecordingPath(const QString& folder, const QDateTime& time, const QString& cameraName);

}  // namespace kx::app
