/*
 * Supplies the form checks, texts and request of a snapshot report, without sending anything
 * itself. checkSnapshotSend and checkSnapshotShare judge the form, and
 * loadDevicesGuidsAndImagesIds turns the uploaded pictures and the cameras into the strings the
 * request carries. addPatrolReportOperation builds the call and patrolReplyCode reads its answer.
 * After a success, deleteStoredSnapshotFiles clears the local copies.
 */
#include "inspection/snapshot_report.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "platform/date_formatter.h"

namespace kx::app {

QString trimmedFormText(const QString& text) {
    return text.trimmed();
}

// The first failing check decides the message, so their order is the order in which the user is
// led through the form. A default-made result means the form passes. Title and remark made only of
// spaces count as empty.
KXSnapshotCheck checkSnapshotSend(const QString& title, const QString& remark,
                                  const std::shared_ptr<KXTemplateInfo>& templateInfo,
                                  const std::shared_ptr<KXUserInfo>& handler,
                                  qsizetype photoCount) {
    using Overlay = KXSnapshotCheck::Overlay;
    if (trimmedFormText(title).isEmpty()) return {Overlay::error, QStringLiteral("请输入标题")};
    if (trimmedFormText(remark).isEmpty()) return {Overlay::error, QStringLiteral("请输入备注")};
    if (!templateInfo) return {Overlay::error, QStringLiteral("请选择模版")};
    if (!handler) return {Overlay::error, QStringLiteral("请选择处理人")};
    if (photoCount <= 0) return {Overlay::error, QStringLiteral("没有图片")};
    // Null entries are passed over, and a template without patrol types fails like one with
    // nothing ticked.
    bool ticked = false;
    for (const auto& item : templateInfo->patrolTypes)
        ticked = ticked || (item && item->isSelected);
    if (!ticked) return {Overlay::info, QStringLiteral("至少选择一个巡查项")};
    return {};
}

// Sharing needs only a title and a picture. A missing title shows as info here but as an error in
// checkSnapshotSend.
KXSnapshotCheck checkSnapshotShare(const QString& title, qsizetype photoCount) {
    using Overlay = KXSnapshotCheck::Overlay;
    if (trimmedFormText(title).isEmpty()) return {Overlay::info, QStringLiteral("请输入标题")};
    if (photoCount <= 0) return {Overlay::error, QStringLiteral("没有图片")};
    return {};
}

// For the store "East" on 8 March 2024 at 09:05 this gives "East_202403080905".
QString snapshotDefaultTitle(const QString& storeName, const QDateTime& now) {
    const platform::DateFormatter format(QStringLiteral("yyyyMMddHHmm"), "zh_CN");
    return QStringLiteral("%1_%2").arg(storeName, format.string(now));
}

KXSnapshotRequestLists loadDevicesGuidsAndImagesIds(const QList<KXImageInfo>& stored,
                                                    const QStringList& cameraGuids) {
    KXSnapshotRequestLists lists;
    // Without stored pictures both strings stay empty, the device guids included, even if cameras
    // were given.
    if (stored.isEmpty()) return lists;
    QStringList names;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const KXImageInfo& before = stored.at(i == 0 ? stored.size() - 1 : i - 1);
        const bool sameCamera = stored.at(i).guid == before.guid;
        lists.imagesInfoString += stored.at(i).imageName;
        lists.imagesInfoString += sameCamera ? QLatin1Char(',') : QLatin1Char(';');
    }
    // The last picture's mark goes.
    lists.imagesInfoString.chop(1);
    // Whole guids are compared: one camera's guid inside another's names no camera twice.
    QSet<QString> seen;
    // Keeps the order of first appearance: the cameras A, B, A give "A,B".
    QStringList guids;
    for (const QString& guid : cameraGuids) {
        if (seen.contains(guid)) continue;
        seen.insert(guid);
        guids.append(guid);
    }
    lists.deviceGuids = guids.join(QLatin1Char(','));
    return lists;
}

KXWebOperation addPatrolReportOperation(const KXPatrolReportRequest& request) {
    KXWebOperation op;
    op.name = QStringLiteral("AddPatrolReport");
    op.parameters = {{QStringLiteral("shopID"), QString::number(request.shopId)},
                     {QStringLiteral("title"), request.title},
                     {QStringLiteral("comment"), request.comment},
                     {QStringLiteral("deviceGuids"), request.deviceGuids},
                     {QStringLiteral("patrolTypeIDs"), request.patrolTypeIds},
                     {QStringLiteral("images"), request.images},
                     {QStringLiteral("handlerID"), request.handlerId},
                     {QStringLiteral("templateID"), request.templateId}};
    // No credentials travel with this call, which uses the system policy. Adding them would mean
    // switching to the pinned policy, as the operations that carry a password do.
    op.credentials.reset();
    op.policy = platform::TrustPolicy::system;
    return op;
}

// Accepts the result element of either call. Without one of them the code is a null string, which
// the sender's comparison with "1" treats as a refusal.
QString patrolReplyCode(const KXReplyDocument& reply) {
    const KXXmlNode result = replyResult(
        reply.root(),
        {QStringLiteral("AddPatrolReportResult"), QStringLiteral("SetPatrolReportStatusResult")});
    if (result.isNull()) return QString();
    return result.field(QStringLiteral("Code"));
}

// The first stored picture supplies the address. With none stored, it is the service's base
// address with its scheme set to https.
QString snapshotShareAddress(const QList<KXImageInfo>& stored,
                             const KXWebServiceSettings& settings) {
    if (!stored.isEmpty()) return stored.first().shareUrl;
    QUrl base(settings.baseAddress);
    base.setScheme(QStringLiteral("https"));
    return base.toString();
}

// Returns the paths that could not be removed. A picture without a local name, or whose file is
// already gone, is not reported, since nothing is left to delete.
QStringList deleteStoredSnapshotFiles(const QList<KXImageInfo>& stored) {
    QStringList kept;
    for (const KXImageInfo& picture : stored) {
        if (picture.localName.isEmpty() || !QFileInfo::exists(picture.localName)) continue;
        if (!QFile::remove(picture.localName)) kept.append(picture.localName);
    }
    return kept;
}

QString snapshotFileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths) names.append(QFileInfo(path).fileName());
    return names.join(QStringLiteral(", "));
}

}  // namespace kx::app
