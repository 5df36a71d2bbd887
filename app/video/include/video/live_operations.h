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

// A camera name made safe as a part of a file name: path separators, the "_" that separates
// the name from the time and the "#" that numbers a further recording of the same second become
// "-", control characters are dropped, and nothing is left empty. The recorder names its files
// with it and the recording list finds a camera's files with it.
QString recordingNamePart(const QString& name);
// "<folder>/<yyyy-MM-dd_HH:mm:ss>_<name>.kxv"; for `copy` n above 1 (the n-th recording started
// within the same second), "<folder>/<yyyy-MM-dd_HH:mm:ss>_<name>#<n>.kxv".
QString localRecordingPath(const QString& folder, const QDateTime& time, const QString& cameraName,
                           int copy = 1);
// Makes the first of those names that no file has yet, as an empty file, so that no other
// recording takes it, and answers it; a recording never overwrites another. When no file can be
// made there (no folder, no room) a name no file has, for the writer to fail on; empty when
// every number is taken.
QString reserveLocalRecordingPath(const QString& folder, const QDateTime& time,
                                  const QString& cameraName);
// Whether the camera part of a recording's file name (the third "_"-separated part, with its
// ".kxv") names the camera `cameraName`, numbered or not.
bool isRecordingOfCamera(const QString& filePart, const QString& cameraName);

}  // namespace kx::app
