/*
 * Turns an attendance record into the JSON that is submitted, with a digest of its fields, and
 * reads the result code of the answer. It also joins the parts of a place into one address line.
 */
#include "messages/attendance_record.h"

#include "core/reply_document.h"
#include "core/string_manager.h"

namespace kx::app {

// Six decimals, with a point in any locale: 121.5 gives "121.500000". Digest and JSON both use
// this text, so the hashed coordinates match the submitted ones.
QString attendanceDegrees(double degrees) {
    return QString::asprintf("%f", degrees);
}

// The fields are joined without separators, so their order is part of the hash: type 1 at 121.5,
// 31.25 starts "1121.50000031.250000".
QString attendanceDigestText(const KXAttendanceRecord& r) {
    return QString::number(r.type) + attendanceDegrees(r.longitude) +
           attendanceDegrees(r.latitude) + r.address + r.remark + r.images + r.time + r.agentId;
}

QString attendanceHash(const KXAttendanceRecord& record) {
    return strMD5(attendanceDigestText(record));
}

QVariantMap attendanceJson(const KXAttendanceRecord& r) {
    QVariantMap json;
    json.insert(QStringLiteral("type"), r.type);
    json.insert(QStringLiteral("lng"), attendanceDegrees(r.longitude));
    json.insert(QStringLiteral("lat"), attendanceDegrees(r.latitude));
    json.insert(QStringLiteral("addr"), r.address);
    json.insert(QStringLiteral("remark"), r.remark.isNull() ? QStringLiteral("") : r.remark);
    json.insert(QStringLiteral("images"), r.images);
    json.insert(QStringLiteral("time"), r.time);
    json.insert(QStringLiteral("hash"), attendanceHash(r));
    json.insert(QStringLiteral("agentId"), r.agentId);
    return json;
}

// Yields 0 when the reply is not a map or has no ResultCode; the code may arrive as text or as a
// number.
qint64 attendanceResultCode(const QVariant& reply) {
    if (reply.type() != QVariant::Map) return 0;
    const QVariant code = reply.toMap().value(QStringLiteral("ResultCode"));
    if (!code.isValid()) return 0;
    if (code.type() == QVariant::String) return kxIntegerFromText(code.toString());
    return code.toLongLong();
}

QString attendanceAddress(const QString& province, const QString& city, const QString& district,
                          const QString& street) {
    // A municipality is its own province ("上海市", "上海市"): a part that repeats the one
    // before it is said once.
    QString address;
    QString previous;
    for (const QString& part : {province, city, district, street}) {
        // An empty part does not touch previous, so a repeat is still caught across a gap: "A",
        // "", "A" gives "A".
        if (part.isEmpty() || part == previous) continue;
        address += part;
        previous = part;
    }
    return address;
}

}  // namespace kx::app
