// The handlers a store's report may name ("GetHandlers"). The patrol lists, carrying out a task
// and the review are in soap_patrol_operations.cpp; a new report from the snapshot screen has
// its own file.
#include <string>

#include "soap_operations.h"

namespace kx::sim {

namespace {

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
    operations["GetHandlers"] = handlers;
}

}  // namespace kx::sim
