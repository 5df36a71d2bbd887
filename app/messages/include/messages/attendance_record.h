#pragma once
// One attendance check-in as the check-in screen posts it to "api/Attendance/Sign": the kind
// (1 sign-in, 2 sign-out), the position, the address, the remark (always empty: the screen has
// none), the uploaded picture's name, the clock's time at the press and the phone's persistent
// identifier, with the upper-case MD5 over all of them written one after the other.
#include <QString>
#include <QVariantMap>

namespace kx::app {

inline constexpr int kSignInKind = 1;
inline constexpr int kSignOutKind = 2;
// The path of the check-in post under the service base address.
inline constexpr const char* kAttendanceSignPath = "api/Attendance/Sign";

struct KXAttendanceRecord {
    int type = kSignInKind;
    double longitude = 0;
    double latitude = 0;
    QString address;
    QString remark;
    QString images;  // the picture name of the upload reply
    QString time;    // "yyyy-MM-dd'T'HH:mm:ss"
    QString agentId;
};

// A coordinate as the record carries it: six decimals, as C's "%f" prints it.
QString attendanceDegrees(double degrees);
// The text the digest is taken over: kind, longitude, latitude, address, remark, picture name,
// time and identifier, nothing between them.
QString attendanceDigestText(const KXAttendanceRecord& record);
// 32 upper-case hexadecimal digits.
QString attendanceHash(const KXAttendanceRecord& record);
// The nine members: "type" a number, every other member a text.
QVariantMap attendanceJson(const KXAttendanceRecord& record);
// "ResultCode" of the reply read as an integer; 0 when the reply is not an object or lacks it.
qint64 attendanceResultCode(const QVariant& reply);
// The address of a geocoded place: province, city, district and street joined without
// separators, a missing part left out and a part that repeats the one before it (a
// municipality's city, which is its province) said once; empty when the place has no part.
QString attendanceAddress(const QString& province, const QString& city, const QString& district,
                          const QString& street);

}  // namespace kx::app
