// The patrol lists and what changes a task or a report: "GetPatrolReports" (reports or tasks of
// a date range, by status, newest first, a fixed page size, every field the app maps),
// "AddPatrolReportByTask" (carrying out a task: seven children from the task form, eight with
// "deviceGuids" from the list's one-tap close; an empty picture slot keeps the task's picture),
// "AddPatrolReportComment" (a JSON comment) and "SetPatrolReportStatus" (the handler moves 2 to
// 3, the inspector 3 to 1 or 2; anything else is refused with Code 0).
#include <algorithm>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <optional>
#include <sstream>

#include "soap_operations.h"

namespace kx::sim {

namespace {

// What the lists say of a status; a task's 0 is one not carried out yet (a report has no 0).
std::string patrol_status_text(int status, bool task) {
    switch (status) {
        case 0:
            return task ? "待巡查" : "";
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

web_report_t* patrol_find(web_model_t& model, const std::string& id) {
    for (auto& r : model.reports)
        if (r.id == id) return &r;
    return nullptr;
}

std::string patrol_code(const soap_context_t& c, const std::string& op, bool done) {
    return c.reply.status(op, done ? 1 : 0, done ? "" : "操作失败");
}

std::string patrol_caller_guid(const soap_context_t& c) {
    return c.caller ? "guid-" + c.caller->id : std::string();
}

// A picture of a report or comment as an address: names (what the upload answered, or the
// model's own pictures) are served by the service under its upload address.
std::string patrol_picture_address(const soap_context_t& c, const std::string& picture) {
    return picture.find("://") == std::string::npos ? c.upload_base + picture : picture;
}

std::vector<std::string> patrol_split(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(',', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string patrol_json_text(const std::string& text) {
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

struct patrol_comment_t {
    std::string author, time, message;
    std::vector<std::string> attach;
};

// A comment object {"author", "time", "message", "attach": [...]}; nothing when the text is not
// a JSON object with a "message".
std::optional<patrol_comment_t> patrol_read_comment(const std::string& json) {
    namespace pt = boost::property_tree;
    size_t first = json.find_first_not_of(" \t\r\n");
    size_t last = json.find_last_not_of(" \t\r\n");
    if (first == std::string::npos || json[first] != '{' || json[last] != '}') return std::nullopt;
    try {
        std::istringstream in(json);
        pt::ptree tree;
        pt::read_json(in, tree);
        patrol_comment_t comment;
        const auto message = tree.get_optional<std::string>("message");
        if (!message) return std::nullopt;
        comment.message = *message;
        comment.author = tree.get("author", "");
        comment.time = tree.get("time", "");
        if (const auto attach = tree.get_child_optional("attach"))
            for (const auto& entry : *attach) comment.attach.push_back(entry.second.data());
        return comment;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

std::string patrol_write_comment(const soap_context_t& c, const patrol_comment_t& comment) {
    std::string attach;
    for (size_t i = 0; i < comment.attach.size(); ++i)
        attach += (i ? "," : "") + patrol_json_text(patrol_picture_address(c, comment.attach[i]));
    return "{\"author\":" + patrol_json_text(comment.author) +
           ",\"time\":" + patrol_json_text(comment.time) +
           ",\"message\":" + patrol_json_text(comment.message) + ",\"attach\":[" + attach + "]}";
}

// One report as the list's item: the template's items carry the report's ticks; pictures are
// addresses ("," between them), the comment thread a JSON list, the time with milliseconds.
std::string patrol_item(const soap_context_t& c, const web_report_t& r) {
    const web_model_t& model = c.model;
    const web_template_t* templ = nullptr;
    for (const auto& t : model.templates)
        if (t.id == r.template_id) templ = &t;
    std::string types;
    int matched = 0;
    int unmatched = 0;
    if (templ) {
        for (const auto& type : templ->types) {
            const bool met =
                ("," + r.type_ids + ",").find("," + type.first + ",") != std::string::npos;
            (met ? matched : unmatched)++;
            types += element("PatrolType", soap_reply_t::fields({{"ID", type.first},
                                                                 {"Name", type.second},
                                                                 {"Score", "10"},
                                                                 {"Matched", met ? "1" : "0"}}));
        }
    }
    std::string comments = "[";
    bool first = true;
    for (const auto& text : r.comments) {
        const auto comment = patrol_read_comment(text);
        if (!comment) continue;
        comments += (first ? "" : ",") + patrol_write_comment(c, *comment);
        first = false;
    }
    comments += "]";
    std::string images;
    if (!r.images.empty()) {
        bool first_piece = true;
        for (const auto& piece : patrol_split(r.images)) {
            if (piece.empty()) continue;
            images += (first_piece ? "" : ",") + patrol_picture_address(c, piece);
            first_piece = false;
        }
    }
    const web_store_t* store = model.find_store(r.shop_id);
    return element("PatrolReport",
                   soap_reply_t::fields({{"ID", r.id},
                                         {"Title", r.title},
                                         {"Status", std::to_string(r.status)},
                                         {"StatusTxt", patrol_status_text(r.status, r.task)},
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
soap_answer_t patrol_list(soap_context_t& c) {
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
    for (const auto& r : page_of(matching, page)) inner += patrol_item(c, r);
    return ok(c.reply.result("GetPatrolReports", inner));
}

// The task's pictures after a send: each slot of the sent text that names a picture replaces
// the task's picture in that place; an empty slot keeps it.
std::string patrol_merge_images(const std::string& original, const std::string& sent) {
    if (sent.empty()) return original;
    std::vector<std::string> kept =
        original.empty() ? std::vector<std::string>{} : patrol_split(original);
    const std::vector<std::string> slots = patrol_split(sent);
    if (kept.size() < slots.size()) kept.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
        if (!slots[i].empty()) kept[i] = slots[i];
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) out += (i ? "," : "") + kept[i];
    return out;
}

// Carrying out a task: the task becomes a report with the given status (1 or 2). The form sends
// seven children, the list's one-tap close eight (with "deviceGuids"); anything else is refused.
soap_answer_t patrol_by_task(soap_context_t& c) {
    const std::string op = "AddPatrolReportByTask";
    if (!c.caller) return not_signed_in(c);
    const auto& params = c.request.params;
    const bool with_devices = params.count("deviceGuids") != 0;
    if (params.size() != (with_devices ? 8u : 7u)) return ok(patrol_code(c, op, false));
    long long status = 0;
    web_report_t* task = patrol_find(c.model, c.param("runId"));
    if (!task || !task->task || !parse_integer(c.param("reportStatus"), status) ||
        (status != 1 && status != 2))
        return ok(patrol_code(c, op, false));
    task->task = false;
    task->status = int(status);
    task->handler_id = c.param("handlerId");
    task->comment = c.param("comment");
    task->type_ids = c.param("patrolTypeIds");
    if (!c.param("title").empty()) task->title = c.param("title");
    task->images = patrol_merge_images(task->images, c.param("images"));
    if (with_devices) task->device_guids = c.param("deviceGuids");
    task->user_id = patrol_caller_guid(c);
    task->time = server_time_now(c.model);
    return ok(patrol_code(c, op, true));
}

// A comment is a JSON object {"message", "attach"} (the stored picture names); anything else is
// refused. The thread keeps it with its author (the caller's name) and the service's time.
soap_answer_t patrol_comment(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    web_report_t* report = patrol_find(c.model, c.param("reportID"));
    std::optional<patrol_comment_t> comment = patrol_read_comment(c.param("comment"));
    if (!report || report->task || !comment)
        return ok(patrol_code(c, "AddPatrolReportComment", false));
    comment->author = c.caller->real_name;
    comment->time = server_time_now(c.model);
    report->comments.push_back(patrol_write_comment(c, *comment));
    return ok(patrol_code(c, "AddPatrolReportComment", true));
}

// The review cycle: the report's handler answers a report awaiting rectification (2 to 3), its
// inspector passes or rejects one awaiting review (3 to 1 or 2).
soap_answer_t patrol_status(soap_context_t& c) {
    const std::string op = "SetPatrolReportStatus";
    if (!c.caller) return not_signed_in(c);
    long long status = 0;
    web_report_t* report = patrol_find(c.model, c.param("reportID"));
    if (!report || report->task || !parse_integer(c.param("reportStatus"), status))
        return ok(patrol_code(c, op, false));
    const std::string me = patrol_caller_guid(c);
    const bool by_handler = report->status == 2 && status == 3 && me == report->handler_id;
    const bool by_inspector =
        report->status == 3 && (status == 1 || status == 2) && me == report->user_id;
    if (!by_handler && !by_inspector) return ok(patrol_code(c, op, false));
    report->status = int(status);
    if (!c.param("remark").empty() && by_handler) report->amend_comment = c.param("remark");
    if (!c.param("amendComment").empty()) report->amend_comment = c.param("amendComment");
    if (!c.param("title").empty()) report->title = c.param("title");
    return ok(patrol_code(c, op, true));
}

}  // namespace

void add_patrol_operations(soap_operations_t& operations) {
    operations["GetPatrolReports"] = patrol_list;
    operations["AddPatrolReportByTask"] = patrol_by_task;
    operations["AddPatrolReportComment"] = patrol_comment;
    operations["SetPatrolReportStatus"] = patrol_status;
}

}  // namespace kx::sim
