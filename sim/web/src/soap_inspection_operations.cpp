// Patrol reports and tasks: the paged list (reports or tasks in a date range, by status),
// carrying out a task, comments and status changes, and the handlers a store's report may name.
// A new report from the snapshot screen has its own file.
#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <optional>
#include <sstream>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::string status_text(int status) {
    switch (status) {
        case 1:
            return "已完成";
        case 2:
            return "待整改";
        case 3:
            return "整改待审核";
        default:
            return "";
    }
}

web_report_t* find_report(web_model_t& model, const std::string& id) {
    for (auto& r : model.reports)
        if (r.id == id) return &r;
    return nullptr;
}

std::string code(const soap_context_t& c, const std::string& op, bool done) {
    return c.reply.status(op, done ? 1 : 0, done ? "" : "操作失败");
}

// A picture of a report or comment as an address: names (what the upload answered, or the
// model's own pictures) are served by the service under its upload address.
std::string picture_address(const soap_context_t& c, const std::string& picture) {
    return picture.find("://") == std::string::npos ? c.upload_base + picture : picture;
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

struct comment_t {
    std::string author, time, message;
    std::vector<std::string> attach;
};

// A comment object {"author", "time", "message", "attach": [...]}; nothing when the text is not
// a JSON object with a "message".
std::optional<comment_t> read_comment(const std::string& json) {
    namespace pt = boost::property_tree;
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') return std::nullopt;
    try {
        std::istringstream in(json);
        pt::ptree tree;
        pt::read_json(in, tree);
        comment_t comment;
        const auto message = tree.get_optional<std::string>("message");
        if (!message) return std::nullopt;
        comment.message = *message;
        comment.author = tree.get("author", "");
        comment.time = tree.get("time", "");
        if (const auto attach = tree.get_child_optional("attach"))
            for (const auto& [unused, item] : *attach) comment.attach.push_back(item.data());
        return comment;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

std::string write_comment(const soap_context_t& c, const comment_t& comment) {
    std::string attach;
    for (size_t i = 0; i < comment.attach.size(); ++i)
        attach += (i ? "," : "") + json_text(picture_address(c, comment.attach[i]));
    return "{\"author\":" + json_text(comment.author) + ",\"time\":" + json_text(comment.time) +
           ",\"message\":" + json_text(comment.message) + ",\"attach\":[" + attach + "]}";
}

// One report as the list's item: the template's items carry the report's ticks; pictures are
// addresses ("," between them), the comment thread a JSON list.
std::string report_item(const soap_context_t& c, const web_report_t& r) {
    const web_model_t& model = c.model;
    const web_template_t* templ = nullptr;
    for (const auto& t : model.templates)
        if (t.id == r.template_id) templ = &t;
    std::string types;
    int matched = 0;
    int unmatched = 0;
    if (templ) {
        for (const auto& [id, name] : templ->types) {
            const bool met = ("," + r.type_ids + ",").find("," + id + ",") != std::string::npos;
            (met ? matched : unmatched)++;
            types += element(
                "PatrolType",
                soap_reply_t::fields(
                    {{"ID", id}, {"Name", name}, {"Score", "10"}, {"Matched", met ? "1" : "0"}}));
        }
    }
    std::string comments = "[";
    bool first = true;
    for (const auto& text : r.comments) {
        const auto comment = read_comment(text);
        if (!comment) continue;
        comments += (first ? "" : ",") + write_comment(c, *comment);
        first = false;
    }
    comments += "]";
    std::string images;
    for (size_t start = 0; !r.images.empty() && start <= r.images.size();) {
        size_t end = r.images.find(',', start);
        if (end == std::string::npos) end = r.images.size();
        images += (start ? "," : "") + picture_address(c, r.images.substr(start, end - start));
        start = end + 1;
    }
    const web_store_t* store = model.find_store(r.shop_id);
    return element("PatrolReport",
                   soap_reply_t::fields({{"ID", r.id},
                                         {"Title", r.title},
                                         {"Status", std::to_string(r.status)},
                                         {"StatusTxt", status_text(r.status)},
                                         {"UserID", r.user_id},
                                         {"HandlerID", r.handler_id},
                                         {"Comment", r.comment},
                                         {"AmendComment", r.amend_comment},
                                         {"Matched", std::to_string(matched)},
                                         {"Unmateched", std::to_string(unmatched)},
                                         {"Score", std::to_string(matched * 10)},
                                         {"ShopID", store ? "shop-" + store->id : ""},
                                         {"ShopIntId", r.shop_id},
                                         {"FormattedComment", comments},
                                         {"TemplateID", r.template_id},
                                         {"TemplateName", templ ? templ->name : ""},
                                         {"Dtime", r.time},
                                         {"Images", images}}) +
                       element("PatrolTypes", types));
}

// Reports ("reportType" 0) or tasks (1), newest first, within [startDate, endDate] (compared to
// the second), of one status (0: all), one page.
soap_answer_t patrol_reports(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long status = 0, page = 0, type = 0;
    if (!parse_integer(c.param("reportStatus"), status)) return bad_parameter(c, "reportStatus");
    if (!parse_integer(c.param("pageIndex"), page)) return bad_parameter(c, "pageIndex");
    if (!parse_integer(c.param("reportType"), type)) return bad_parameter(c, "reportType");
    const std::string start = c.param("startDate");
    const std::string end = c.param("endDate");
    std::vector<web_report_t> matching;
    for (const auto& r : c.model.reports) {
        const std::string second = r.time.substr(0, 19);
        if (r.task != (type == 1) || (status != 0 && r.status != status)) continue;
        if ((!start.empty() && second < start) || (!end.empty() && second > end)) continue;
        matching.push_back(r);
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const web_report_t& a, const web_report_t& b) { return a.time > b.time; });
    std::string inner;
    for (const auto& r : page_of(matching, page)) inner += report_item(c, r);
    return ok(c.reply.result("GetPatrolReports", inner));
}

// Carrying out a task: the task becomes a report with the given status (1 or 2).
soap_answer_t add_report_by_task(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long status = 0;
    web_report_t* task = find_report(c.model, c.param("runId"));
    if (!task || !task->task || !parse_integer(c.param("reportStatus"), status) ||
        (status != 1 && status != 2))
        return ok(code(c, "AddPatrolReportByTask", false));
    task->task = false;
    task->status = int(status);
    task->handler_id = c.param("handlerId");
    task->comment = c.param("comment");
    task->type_ids = c.param("patrolTypeIds");
    if (!c.param("title").empty()) task->title = c.param("title");
    task->images = c.param("images");
    task->user_id = "guid-" + c.caller->id;
    task->time = server_time_now(c.model);
    return ok(code(c, "AddPatrolReportByTask", true));
}

// A comment is a JSON object {"message", "attach"} (the stored picture names); anything else is
// refused. The thread keeps it with its author (the caller's name) and the service's time.
soap_answer_t add_comment(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    web_report_t* report = find_report(c.model, c.param("reportID"));
    std::optional<comment_t> comment = read_comment(c.param("comment"));
    if (!report || !comment) return ok(code(c, "AddPatrolReportComment", false));
    comment->author = c.caller->real_name;
    comment->time = server_time_now(c.model);
    report->comments.push_back(write_comment(c, *comment));
    return ok(code(c, "AddPatrolReportComment", true));
}

soap_answer_t set_status(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long status = 0;
    web_report_t* report = find_report(c.model, c.param("reportID"));
    if (!report || !parse_integer(c.param("reportStatus"), status) || status < 1 || status > 3)
        return ok(code(c, "SetPatrolReportStatus", false));
    report->status = int(status);
    if (!c.param("handlerId").empty()) report->handler_id = c.param("handlerId");
    if (!c.param("remark").empty()) report->comment = c.param("remark");
    if (!c.param("amendComment").empty()) report->amend_comment = c.param("amendComment");
    if (!c.param("patrolTypeIds").empty()) report->type_ids = c.param("patrolTypeIds");
    if (!c.param("title").empty()) report->title = c.param("title");
    return ok(code(c, "SetPatrolReportStatus", true));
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
    operations["GetPatrolReports"] = patrol_reports;
    operations["AddPatrolReportByTask"] = add_report_by_task;
    operations["AddPatrolReportComment"] = add_comment;
    operations["SetPatrolReportStatus"] = set_status;
    operations["GetHandlers"] = handlers;
}

}  // namespace kx::sim
