// The readers of the messages and account screens, each on any reply: the profile's user record
// ("GetUserInfo", the same record the sign-in reads), the codes of the account operations, the
// password change's result, the announcement, system-message and alarm lists, the code of a new
// announcement, the feedback's answer, and the check-in's JSON answer ("ResultCode"). Each ends
// with its records or nothing, never a crash.
//   input: the reader (u8), the reply's bytes
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdlib>

#include "broken_promise.h"
#include "core/bootstrap_replies.h"
#include "fuzz_input.h"
#include "messages/account_operations.h"
#include "messages/attendance_record.h"
#include "messages/feedback.h"
#include "messages/notice_operations.h"
#include "platform/json_text.h"
#include "record_print.h"
#include "reply_body.h"
#include "user_info_print.h"

namespace {

using kx::fuzz::broken;
using kx::fuzz::print;
using kx::fuzz::record_print_t;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const std::string_view rest = in.rest();
    record_print_t p;
    if (pick % 6 == 5) {
        // As the HTTP client hands a JSON answer on: a document, then its value.
        QJsonParseError error{};
        const QJsonDocument json =
            platform::readJson(QByteArray(rest.data(), int(rest.size())), &error);
        if (error.error == QJsonParseError::NoError)
            p << kx::app::attendanceResultCode(json.toVariant());
        volatile int sink = p.bytes().size();
        (void)sink;
        return 0;
    }
    const kx::app::KXReplyDocument document = kx::fuzz::reply_document(rest);
    switch (pick % 6) {
        case 0: {
            // The profile and the sign-in read the record with one reader; a record it gives
            // always says whose it is.
            if (const auto user = kx::app::readUserInfo(document)) {
                if (user->guid.trimmed().isEmpty() && user->userId.trimmed().isEmpty() &&
                    user->name.trimmed().isEmpty())
                    broken("a user record that names no account");
                print(p, *user);
            }
            break;
        }
        case 1:
            for (const char* operation : {"UpdateProfile", "RequestMobileCaptcha",
                                          "RegisterUserWithMobile", "ResetPasswordByMobile"})
                p << kx::app::replyCode(document, QLatin1String(operation));
            p << kx::app::modifyPasswordResult(document);
            break;
        case 2:
            for (const auto& [operation, kind] :
                 {std::pair{"GetNotices", kx::app::KXNoticeKind::announcement},
                  std::pair{"GetSystemMsg", kx::app::KXNoticeKind::systemMessage},
                  std::pair{"GetAlarmHistory", kx::app::KXNoticeKind::alarm}}) {
                const auto notices =
                    kx::app::noticesFromReply(document, QLatin1String(operation), kind);
                p << notices.has_value();
                if (!notices) continue;
                for (const auto& notice : *notices) {
                    if (!notice) broken("a list item without a record");
                    p << notice->msgId << notice->title << notice->content << notice->dayTime
                      << qint64(notice->images.size());
                }
            }
            break;
        case 3:
            p << kx::app::addNoticeCode(document);
            break;
        default:
            p << kx::app::feedbackAccepted(document);
            break;
    }
    volatile int sink = p.bytes().size();
    (void)sink;
    return 0;
}
