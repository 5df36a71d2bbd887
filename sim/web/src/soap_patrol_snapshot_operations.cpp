// A new patrol report from the snapshot screen ("AddPatrolReport"): sent without the
// credentials header, so the session cookie names the inspector. The eight parameters are
// checked against the model (a known store, handler and template, the template's own items,
// picture names), and the report is stored so that the report list shows it. The pictures come
// joined by "," (one camera) or ";" (several); the report keeps them joined by ",", as the list
// hands them out.
#include <set>
#include <vector>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::vector<std::string> split_snapshot_list(const std::string& text, const std::string& marks) {
    std::vector<std::string> parts;
    std::string part;
    for (const char ch : text) {
        if (marks.find(ch) != std::string::npos) {
            parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    parts.push_back(part);
    return parts;
}

// A stored picture's name: what the upload answered, never a path or an address.
bool snapshot_picture_name_ok(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

soap_answer_t snapshot_refused(const soap_context_t& c) {
    return ok(c.reply.status("AddPatrolReport", 0, "操作失败"));
}

soap_answer_t add_patrol_snapshot_report(soap_context_t& c) {
    // No credentials header comes with this operation: the caller is the session cookie's.
    if (!c.caller) return not_signed_in(c);
    long long shop = 0;
    if (!parse_integer(c.param("shopID"), shop)) return bad_parameter(c, "shopID");
    if (!c.model.find_store(std::to_string(shop))) return snapshot_refused(c);
    if (c.param("title").empty()) return snapshot_refused(c);

    const web_template_t* templ = nullptr;
    for (const auto& t : c.model.templates)
        if (t.id == c.param("templateID")) templ = &t;
    if (!templ) return snapshot_refused(c);
    std::set<std::string> items;
    for (const auto& [id, name] : templ->types) items.insert(id);
    for (const auto& id : split_snapshot_list(c.param("patrolTypeIDs"), ","))
        if (!items.count(id)) return snapshot_refused(c);

    // A handler, when named, is one of the company's people.
    bool handler_known = c.param("handlerID").empty();
    for (const auto& u : c.model.users) handler_known |= "guid-" + u.id == c.param("handlerID");
    if (!handler_known) return snapshot_refused(c);

    std::string images;
    for (const auto& name : split_snapshot_list(c.param("images"), ",;")) {
        if (!snapshot_picture_name_ok(name)) return snapshot_refused(c);
        images += (images.empty() ? "" : ",") + name;
    }
    if (images.empty()) return snapshot_refused(c);

    web_report_t r;
    r.id = "r" + std::to_string(c.model.reports.size() + 1);
    r.title = c.param("title");
    r.comment = c.param("comment");
    r.shop_id = std::to_string(shop);
    r.device_guids = c.param("deviceGuids");
    r.type_ids = c.param("patrolTypeIDs");
    r.images = images;
    r.handler_id = c.param("handlerID");
    r.template_id = templ->id;
    r.user_id = "guid-" + c.caller->id;
    r.status = r.handler_id.empty() ? 1 : 2;  // a handler's report awaits rectification
    r.time = server_time_now(c.model);
    c.model.reports.push_back(r);
    return ok(c.reply.status("AddPatrolReport", 1, ""));
}

}  // namespace

void add_patrol_snapshot_operations(soap_operations_t& operations) {
    operations["AddPatrolReport"] = add_patrol_snapshot_report;
}

}  // namespace kx::sim
