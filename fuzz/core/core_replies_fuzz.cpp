// The app core's readers of the web service's replies, each on any reply body: the sign-in's
// status ("AuthenticateV2"), the bootstrap chain after it ("GetUserInfo" with the choice of home,
// "GetUserList", "GetPatrolTemplates", "GetUnreadCount"), the start pictures ("GetAppSettings"),
// a list item of the announcements, system messages and alarms, and the plain-text reply of a
// picture upload ("status&name;address"). Each ends with its records or nothing, never a crash,
// and what it gives keeps the shape its callers rely on.
//   input: the reader (u8), the reply's bytes (UTF-8, as the service sends them)
#include <QString>
#include <cstdlib>

#include "broken_promise.h"
#include "core/app_image_settings.h"
#include "core/bootstrap_replies.h"
#include "core/notice_object.h"
#include "core/reply_document.h"
#include "core/upload_reply.h"
#include "fuzz_input.h"
#include "record_print.h"
#include "reply_body.h"
#include "user_info_print.h"

namespace {

using kx::app::KXReplyDocument;
using kx::fuzz::broken;
using kx::fuzz::print;
using kx::fuzz::record_print_t;

void readNotices(const KXReplyDocument& document, const char* operation, kx::app::KXNoticeKind kind,
                 record_print_t& p) {
    const kx::app::KXXmlNode result = kx::app::replyResult(document, QLatin1String(operation));
    for (const kx::app::KXXmlNode& item : result.childElements()) {
        const auto notice = kx::app::noticeFromItem(item, kind);
        if (!notice) broken("a notice item gave no record");
        p << notice->msgId << notice->title << notice->content << notice->dayTime
          << notice->imageUrlStr << notice->sn << notice->deviceName << notice->state
          << qint64(notice->images.size());
    }
}

void readUpload(const QString& text) {
    const kx::app::KXUploadReply reply = kx::app::readUploadReply(text);
    if (!reply.wellFormed) {
        if (reply.stored()) broken("an upload stored without a well-formed reply");
        return;
    }
    // Well formed: the pieces and their marks make the text again (the name's one trailing
    // comma aside).
    const QString again = reply.status + QLatin1Char('&') + reply.name;
    if (again + QLatin1Char(';') + reply.shareUrl != text &&
        again + QLatin1String(",;") + reply.shareUrl != text)
        broken("the upload reply's pieces do not make its text");
    if (reply.status.contains(QLatin1Char('&')) || reply.status.contains(QLatin1Char(';')) ||
        reply.name.contains(QLatin1Char(';')))
        broken("a piece of the upload reply holds a mark that ends it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const std::string_view rest = in.rest();
    const QByteArray bytes(rest.data(), int(rest.size()));
    if (pick % 8 == 7) {
        readUpload(QString::fromUtf8(bytes));
        return 0;
    }
    const KXReplyDocument document = kx::fuzz::reply_document(rest);
    record_print_t p;
    switch (pick % 8) {
        case 0: {
            const QStringList status = kx::app::statusReplyList(
                kx::app::replyResult(document, QStringLiteral("AuthenticateV2")));
            // The sign-in reads the first entry always and the second when the first is no 1.
            if (status.size() > 2) broken("a status of more than two entries");
            if (status.size() == 1 && kx::app::kxIntegerFromText(status[0]) != 1)
                broken("a status of one entry that is not 1");
            if (status.size() == 2 &&
                (kx::app::kxIntegerFromText(status[0]) == 1 || status[1].isNull()))
                broken("a status of two entries that the sign-in misreads");
            p << status;
            break;
        }
        case 1:
            if (const auto user = kx::app::readUserInfo(document)) {
                print(p, *user);
                if (!user->licenseModules) broken("a user record without its module list");
                p << qint64(kx::app::chooseHome(user->licenseModules) == kx::app::KXHome::full);
            }
            break;
        case 2: {
            const auto users = kx::app::readUserList(document);
            p << users.has_value();
            if (!users) break;
            for (const auto& user : *users) {
                if (!user) broken("a contact without a record");
                print(p, *user);
            }
            break;
        }
        case 3: {
            const auto templates = kx::app::readPatrolTemplates(document);
            p << templates.has_value();
            if (!templates) break;
            for (const auto& t : *templates) {
                if (!t) broken("a template without a record");
                p << t->name << t->templateId << t->comment;
                for (const auto& type : t->patrolTypes) p << type->name << type->typeId;
            }
            break;
        }
        case 4: {
            const auto counts = kx::app::readUnreadCounts(document);
            p << counts.has_value();
            if (!counts) break;
            if (counts->size() != 5) broken("unread counters not all five");
            for (const auto& [key, text] : *counts) p << key << text;
            break;
        }
        case 5:
            if (const auto pictures = kx::app::readAppSettingsPictures(document)) {
                if (pictures->size() != 4) broken("start pictures not all four");
                for (const QUrl& url : *pictures) p << url.toString();
            }
            break;
        default:
            readNotices(document, "GetNotices", kx::app::KXNoticeKind::announcement, p);
            readNotices(document, "GetSystemMsg", kx::app::KXNoticeKind::systemMessage, p);
            readNotices(document, "GetAlarmHistory", kx::app::KXNoticeKind::alarm, p);
            break;
    }
    volatile int sink = p.bytes().size();
    (void)sink;
    return 0;
}
