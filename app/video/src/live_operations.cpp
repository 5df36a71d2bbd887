#include "video/live_operations.h"

#include "core/date_formatter_manager.h"

namespace kx::app {

int pointIndexInArea(QPointF point, QSizeF size, QRectF central) {
    const double x = point.x(), y = point.y();
    if (x < 0 || y < 0 || x > size.width() || y > size.height()) return -1;
    const int column = x < central.left() ? 0 : (x > central.left() + central.width() ? 2 : 1);
    const int row = y < central.top() ? 0 : (y > central.top() + central.height() ? 6 : 3);
    return column + row;
}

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

QString recordingNamePart(const QString& name) {
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_'))
            safe += QLatin1Char('-');
        else if (c.category() != QChar::Other_Control)
            safe += c;
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("camera");
    return safe;
}

QString localRecordingPath(const QString& folder, const QDateTime& time,
                           const QString& cameraName) {
    const QString stamp = KXDateFormatterManager::videoFormatter().string(time);
    return QStringLiteral("%1/%2_%3.kxv").arg(folder, stamp, recordingNamePart(cameraName));
}

}  // namespace kx::app
