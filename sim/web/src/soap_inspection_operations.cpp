// A new patrol report from the snapshot screen and the handlers a store's report may name (the
// lists, carrying out a task and the review are in soap_patrol_operations.cpp).
#include <string>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::string next_report_id(const web_model_t& model) {
    return "r" + std::to_string(model.reports.size() + 1);
}

std::string code(const soap_context_t& c, const std::string& op, bool done) {
    return c.reply.status(op, done ? 1 : 0, done ? "" : "操作失败");
}

// A new report of the snapshot screen (sent without the credentials header: the session
// cookie names the inspector); it awaits rectification when it names a handler.
soap_answer_t add_report(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    const bool store_known = c.model.find_store(c.param("shopID")) != nullptr;
    if (!store_known || c.param("title").empty()) return ok(code(c, "AddPatrolReport", false));
    web_report_t r;
    r.id = next_report_id(c.model);
    r.title = c.param("title");
    r.comment = c.param("comment");
    r.shop_id = c.param("shopID");
    r.device_guids = c.param("deviceGuids");
    r.type_ids = c.param("patrolTypeIDs");
    r.images = c.param("images");
    r.handler_id = c.param("handlerID");
    r.template_id = c.param("templateID");
    r.user_id = "guid-" + c.caller->id;
    r.status = r.handler_id.empty() ? 1 : 2;
    r.time = server_time_now(c.model);
    c.model.reports.push_back(r);
    return ok(code(c, "AddPatrolReport", true));
}

// Everyone of the company may handle a known store's report; an unknown store has none.
soap_answer_t handlers(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long shop = 0;
    if (!parse_integer(c.param("shopId"), shop)) return bad_parameter(c, "shopId");
    std::string inner;
    if (c.model.find_store(std::to_string(shop)))
        for (const auto& u : c.model.users)
            inner += element("UserInfo", soap_reply_t::fields({{"ID", u.id},
                                                               {"Guid", "guid-" + u.id},
                                                               {"Name", u.name},
                                                               {"NickName", u.real_name},
                                                               {"Avatar", u.avatar},
                                                               {"Mobile", u.mobile},
                                                               {"IMUser", u.im_user}}));
    return ok(c.reply.result("GetHandlers", inner));
}

}  // namespace

void add_inspection_operations(soap_operations_t& operations) {
    operations["AddPatrolReport"] = add_report;
    operations["GetHandlers"] = handlers;
}

}  // namespace kx::sim
