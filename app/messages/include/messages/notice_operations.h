#pragma once
// The web-service operations of the message lists and the announcement compose screen, and the
// readers of their replies. Every operation carries the credentials header with the account's
// password, so it goes only to the service's own (pinned) certificates.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/notice_object.h"
#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

// The last-fetch marks the lists raise (read by the unread counters at sign-in).
inline constexpr const char* kLastAfficheTimeKey = "kLastAfficheTime";
inline constexpr const char* kLastSysMsgTimeKey = "kLastSysMsgTime";
inline constexpr const char* kLastAlarmTimeKey = "kLastAlarmTime";

// Posted by the compose screen each time it is about to disappear; the announcement list then
// reloads from page 1.
inline constexpr const char* kAfficheViewWillAppearNotification =
    "kAfficheViewWillAppearNotification";

// Announcements ("GetNotices") and system messages ("GetSystemMsg"): one page, "pageIndex".
KXWebOperation getNoticesOperation(const KXSoapCredentials& credentials, qint64 page);
KXWebOperation getSystemMsgOperation(const KXSoapCredentials& credentials, qint64 page);
// Publishing an announcement: the texts as typed (the envelope writes them as character data)
// and the stored picture names joined by ",".
KXWebOperation addNoticeOperation(const KXSoapCredentials& credentials, const QString& title,
                                  const QString& content, const QString& images);
// The alarm history: the range texts, the page, the type "全部" and the serial numbers ("": all).
KXWebOperation getAlarmHistoryOperation(const KXSoapCredentials& credentials,
                                        const QString& startTime, const QString& endTime,
                                        qint64 page, const QString& sn);

// The items of "<operation>Result" found by the reply walk; nullopt when the reply holds no
// result (no XML, a fault, an empty body): that is no empty page.
std::optional<QList<std::shared_ptr<KXNoticeObject>>> noticesFromReply(const KXReplyDocument& reply,
                                                                       const QString& operation,
                                                                       KXNoticeKind kind);
// The first "Code" of "AddNoticeResult" read as an integer (0 when absent).
qint64 addNoticeCode(const KXReplyDocument& reply);

// Raises the mark `key` to `newest` (the first row's time) unless the stored mark is later; an
// unset time changes nothing. Returns whether it stored.
bool raiseLastFetchMark(platform::UserDefaults& defaults, const char* key, const QDateTime& newest);

}  // namespace kx::app
