/*
 * Holds the rules behind the live view's controls: which way a touch moves the camera, which
 * buffer sizes an audio type needs, and how recordings are named, reserved and recognised.
 * pointIndexInArea yields the index that touchDirection turns into movement codes.
 * localRecordingPath and isRecordingOfCamera write and read the same name pattern, so they must
 * change together.
 */
#include "video/live_operations.h"

#include <QFile>

#include "core/date_formatter_manager.h"
#include "core/file_name_part.h"

namespace kx::app {

// Numbers a three-by-three grid around the central rectangle as column plus row, 0 to 8: right of
// it and below it is 2 + 6 = 8. Points on the central edges count as centre, and points outside
// the area give -1.
int pointIndexInArea(QPointF point, QSizeF size, QRectF central) {
    const double x = point.x(), y = point.y();
    if (x < 0 || y < 0 || x > size.width() || y > size.height()) return -1;
    const int column = x < central.left() ? 0 : (x > central.left() + central.width() ? 2 : 1);
    const int row = y < central.top() ? 0 : (y > central.top() + central.height() ? 6 : 3);
    return column + row;
}

// Corners give two codes, one per axis. The centre, 4, and the outside, -1, give an empty list,
// meaning no movement.
QList<int> touchDirection(int index) {
    switch (index) {
        case 0:
            return {kPtzLeft, kPtzUp};
        case 1:
            return {kPtzUp};
        case 2:
            return {kPtzRight, kPtzUp};
        case 3:
            return {kPtzLeft};
        case 5:
            return {kPtzRight};
        case 6:
            return {kPtzLeft, kPtzDown};
        case 7:
            return {kPtzDown};
        case 8:
            return {kPtzDown, kPtzRight};
        default:
            return {};
    }
}

// Fields that a case does not set keep the defaults of KXAudioPlayback; type 2, for one, sets only
// decodeBytes.
KXAudioPlayback audioPlaybackFor(int audioType) {
    KXAudioPlayback p;
    switch (audioType) {
        case 0:
            p.silenceBytes = 320;
            p.decodeBytes = 320;
            p.logLength = true;
            break;
        case 2:
            p.decodeBytes = 320;
            break;
        case 4:
            p.playbackChannels = 2;
            p.silenceBytes = 320;
            p.decodeBytes = 4096;
            p.logLength = true;
            break;
        case 5:
        case 6:
            p.silenceBytes = 160;
            p.decodeBytes = 640;
            break;
        default:
            break;  // 1, 3 and unknown types are not decoded
    }
    return p;
}

// "_" and "#" are the marks that localRecordingPath puts around the camera's part of the name.
QString recordingNamePart(const QString& name) {
    return safeFileNamePart(name, u"_#");
}

QString localRecordingPath(const QString& folder, const QDateTime& time, const QString& cameraName,
                           int copy) {
    const QString stamp = KXDateFormatterManager::videoFormatter().string(time);
    // The first copy has no number: "stamp_cam.kxv", then "stamp_cam#2.kxv".
    const QString number = copy > 1 ? QStringLiteral("#%1").arg(copy) : QString();
    return QStringLiteral("%1/%2_%3%4.kxv")
        .arg(folder, stamp, recordingNamePart(cameraName), number);
}

// Finds a free name and takes it by creating an empty file, so the caller has to remove that file
// if no recording follows. An empty result means that all the names are taken.
QString reserveLocalRecordingPath(const QString& folder, const QDateTime& time,
                                  const QString& cameraName) {
    // More recordings of one camera within one second than this are not made by hand.
    constexpr int kMostCopies = 1000;
    for (int copy = 1; copy <= kMostCopies; ++copy) {
        const QString path = localRecordingPath(folder, time, cameraName, copy);
        QFile file(path);
        // NewOnly makes the open fail on an existing file, so checking and taking the name are one
        // step.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
        // Not taken, yet it cannot be made: the writer fails on it and says why.
        if (!file.exists()) return path;
    }
    return QString();
}

// Expects the part after the time stamp: "cam#2.kxv" loses its extension, then "#2", and "cam" is
// compared with the cleaned camera name.
bool isRecordingOfCamera(const QString& filePart, const QString& cameraName) {
    static const QString kExtension = QStringLiteral(".kxv");
    if (!filePart.endsWith(kExtension)) return false;
    QStringView name = QStringView(filePart).chopped(kExtension.size());
    const qsizetype mark = name.lastIndexOf(QLatin1Char('#'));
    if (mark >= 0) {
        const QStringView number = name.mid(mark + 1);
        // Four digits are enough for the highest copy number, 1000. Anything else after "#" stays
        // part of the name.
        bool numbered = !number.isEmpty() && number.size() <= 4;
        // isDigit also accepts digits of other scripts; the bound of 128 keeps 0 to 9 only.
        for (const QChar c : number) numbered = numbered && c.isDigit() && c.unicode() < 128;
        if (numbered) name = name.left(mark);
    }
    return name == recordingNamePart(cameraName);
}

}  // namespace kx::app
