/*
 * Builds the requests for announcements, system messages and alarm history, and turns their
 * replies into notice objects. The builders share one helper that sets credentials and the pinned
 * trust policy. On the way back, noticesFromReply accepts or refuses a page as a whole before
 * converting its items. The newest time fetched can then be recorded in the user defaults through
 * raiseLastFetchMark, under a key the caller picks.
 */
#include "messages/notice_operations.h"

#include "core/date_formatter_manager.h"
#include "core/list_items.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// Credentials are a required argument here, so none of these requests can be built without them.
KXWebOperation noticeOperation(const QString& name, const KXSoapCredentials& credentials,
                               KXSoapParameters parameters) {
    KXWebOperation op;
    op.name = name;
    op.parameters = std::move(parameters);
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

}  // namespace

KXWebOperation getNoticesOperation(const KXSoapCredentials& credentials, qint64 page) {
    return noticeOperation(QStringLiteral("GetNotices"), credentials,
                           {{QStringLiteral("pageIndex"), QString::number(page)}});
}

KXWebOperation getSystemMsgOperation(const KXSoapCredentials& credentials, qint64 page) {
    return noticeOperation(QStringLiteral("GetSystemMsg"), credentials,
                           {{QStringLiteral("pageIndex"), QString::number(page)}});
}

KXWebOperation addNoticeOperation(const KXSoapCredentials& credentials, const QString& title,
                                  const QString& content, const QString& images) {
    return noticeOperation(QStringLiteral("AddNotice"), credentials,
                           {{QStringLiteral("title"), title},
                            {QStringLiteral("content"), content},
                            {QStringLiteral("images"), images}});
}

// Start and end are passed on as given, so they must already be in the form the service expects.
// The alarm type is fixed to "全部", meaning all, which leaves time, page and serial number as the
// filters.
KXWebOperation getAlarmHistoryOperation(const KXSoapCredentials& credentials,
                                        const QString& startTime, const QString& endTime,
                                        qint64 page, const QString& sn) {
    return noticeOperation(QStringLiteral("GetAlarmHistory"), credentials,
                           {{QStringLiteral("startTime"), startTime},
                            {QStringLiteral("endTime"), endTime},
                            {QStringLiteral("pageIndex"), QString::number(page)},
                            {QStringLiteral("alarmType"), QStringLiteral("全部")},
                            {QStringLiteral("SN"), sn}});
}

// nullopt means the page could not be read and must not be taken for a page without notices. The
// operation name has to match the request that was sent, as it is used to find the result node.
std::optional<QList<std::shared_ptr<KXNoticeObject>>> noticesFromReply(const KXReplyDocument& reply,
                                                                       const QString& operation,
                                                                       KXNoticeKind kind) {
    QList<std::shared_ptr<KXNoticeObject>> items;
    const KXXmlNode result = replyResult(reply, operation);
    if (!result) return std::nullopt;
    // Every child is one message, whatever its name; one holding none of the fields its kind is
    // read from is none (another list's record, an unknown element), and the page cannot be read.
    const bool readable =
        kind == KXNoticeKind::alarm
            ? kxListItemsReadable(result, {"ID", "Title", "Content", "Dtime", "ImageUrl", "SN",
                                           "DeviceName", "State", "Images"})
            : kxListItemsReadable(result, {"MsgID", "Title", "MsgContent", "Dtime", "ImageUrl",
                                           "SN", "DeviceName", "State", "Images"});
    // One unreadable child refuses the whole page, so no notice is dropped unnoticed from a
    // partial list.
    if (!readable) return std::nullopt;
    for (const KXXmlNode& item : result.childElements()) items.append(noticeFromItem(item, kind));
    return items;
}

qint64 addNoticeCode(const KXReplyDocument& reply) {
    return kxIntegerFromText(
        replyResult(reply, QStringLiteral("AddNotice")).field(QStringLiteral("Code")));
}

// Moves the stored time forward and never back, returning true when it was written. With 10:00
// stored, 09:00 is refused and 11:00 replaces it; an equal time is written again and also returns
// true.
bool raiseLastFetchMark(platform::UserDefaults& defaults, const char* key,
                        const QDateTime& newest) {
    if (!newest.isValid()) return false;
    const QString name = QLatin1String(key);
    platform::DateFormatter formatter = KXDateFormatterManager::standardFormatter();
    const std::optional<QDateTime> stored = formatter.date(defaults.string(name));
    // A missing or unparsable stored time does not block the write, so the first fetch sets the
    // mark.
    if (stored && stored->isValid() && *stored > newest) return false;
    // The same formatter writes and reads the mark; changing it would make marks stored earlier
    // unreadable, and the next call would overwrite them.
    defaults.setString(name, formatter.string(newest));
    return true;
}

}  // namespace kx::app
