// The inspection screens' readers, each on any reply: the task and report lists
// ("GetPatrolReports", with their templates, pictures, scores and the report's comment thread in
// JSON), the handlers ("GetHandlers"), and the codes of the report, task, comment and review
// operations. Each ends with its records or nothing, never a crash. The session the lists are
// read against knows a user, two contacts and a few stores, so that the reports' people and
// stores are looked up.
//   input: the reader (u8), the reply's bytes
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "broken_promise.h"
#include "core/app_manager.h"
#include "core/group_node.h"
#include "fuzz_input.h"
#include "inspection/handler_list.h"
#include "inspection/patrol_reports.h"
#include "inspection/snapshot_report.h"
#include "record_print.h"
#include "reply_body.h"

namespace {

using kx::fuzz::broken;
using kx::fuzz::record_print_t;

std::shared_ptr<kx::app::KXUserInfo> person(const char* guid) {
    auto user = std::make_shared<kx::app::KXUserInfo>();
    user->guid = QLatin1String(guid);
    user->nickName = QLatin1String(guid);
    return user;
}

const kx::app::KXAppManager& session() {
    static const QTemporaryDir folder;
    static kx::app::KXAppManager* const s = [] {
        auto* made = new kx::app::KXAppManager(folder.path());
        made->setUserInfo(person("g0"));
        made->setContactsList({person("g1"), person("g2")});
        auto root = std::make_shared<kx::app::KXGroupNode>();
        for (qint64 id : {1, 2, 3}) {
            auto store = std::make_shared<kx::app::KXGroupNode>();
            store->groupId = id;
            store->groupType = 1;
            store->groupName = QStringLiteral("门店%1").arg(id);
            root->groupArray.append(store);
        }
        made->setGroupNode(root);
        return made;
    }();
    return *s;
}

void readReports(const kx::app::KXReplyDocument& document, kx::app::KXPatrolKind kind,
                 record_print_t& p) {
    const auto reports = kx::app::parsePatrolReports(document, kind, session());
    p << reports.has_value();
    if (!reports) return;
    for (const auto& r : *reports) {
        if (!r || !r->templateInfo) broken("a report without its record or template");
        p << r->guid << r->title << r->status << r->statusTxt << r->dayTime << r->userId
          << r->handlerId << bool(r->handler) << r->isLoginUserIsHandler << bool(r->inspectioner)
          << r->isLoginUserIsInspectioner << r->matched << r->unmatched << r->comment
          << r->amendComment << qint64(r->imagesArray.size()) << r->shopId << r->shopIntId
          << r->shopName << qint64(r->formattedComment.size())
          << qint64(r->templateInfo->patrolTypes.size());
        for (const auto& photo : r->imagesArray)
            if (!photo) broken("a report's picture without a record");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const kx::app::KXReplyDocument document = kx::fuzz::reply_document(in.rest());
    record_print_t p;
    switch (pick % 4) {
        case 0:
            readReports(document, kx::app::KXPatrolKind::report, p);
            break;
        case 1:
            readReports(document, kx::app::KXPatrolKind::task, p);
            break;
        case 2: {
            const auto handlers = kx::app::parseHandlers(document);
            p << handlers.has_value();
            for (const auto& user :
                 handlers.value_or(QList<std::shared_ptr<kx::app::KXUserInfo>>())) {
                if (!user) broken("a handler without a record");
                p << user->guid << user->name << user->nickName << user->actor;
            }
            break;
        }
        default: {
            for (const char* operation :
                 {"AddPatrolReportByTask", "AddPatrolReportComment", "SetPatrolReportStatus"}) {
                const QString code = kx::app::patrolResultCode(document, QLatin1String(operation));
                p << code << kx::app::patrolCodeIsSuccess(code);
            }
            p << kx::app::patrolReplyCode(document);
            break;
        }
    }
    volatile int sink = p.bytes().size();
    (void)sink;
    return 0;
}
