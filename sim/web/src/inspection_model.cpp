/*
 * Adds sample inspection data to a model: users, check templates, and reports and tasks with their
 * comment threads. The helpers each build one record from short arguments, and the main function
 * links the records by id and then attaches threads to reports by position. Users are appended,
 * while templates, reports and the model's current time are replaced.
 */
#include "sim/inspection_model.h"

namespace kx::sim {

namespace {

web_user_t user(const web_model_t& model, const std::string& id, const std::string& name,
                const std::string& real_name, const std::string& position) {
    // Starts from a copy of the model's first user, so fields not set below carry over from it.
    // With no users yet, they keep their defaults.
    web_user_t u = model.users.empty() ? web_user_t{} : model.users.front();
    u.id = id;
    u.name = name;
    u.password = name + "1234";
    u.real_name = real_name;
    // Appends the last four characters of the id, or the whole id when it is shorter: "103" gives
    // "1380000103".
    u.mobile = "1380000" + id.substr(id.size() > 4 ? id.size() - 4 : 0);
    u.position = position;
    u.im_user = "kx_" + name;
    u.im_pass = "im-" + name;
    u.roles = {position};
    u.power_value = 0x30000 | 0x2;  // tasks, reports and a store's live video
    u.license_modules = std::vector<std::string>{"Video", "Patrol"};
    return u;
}

// A comment of a thread as the report list sends it: author, time, message, picture addresses.
std::string comment(const std::string& author, const std::string& time, const std::string& text,
                    const std::vector<std::string>& attach) {
    std::string list;
    // Puts a comma before each name but the first; with no pictures the list stays empty and the
    // result holds [].
    for (size_t i = 0; i < attach.size(); ++i) list += (i ? ",\"" : "\"") + attach[i] + "\"";
    // The JSON is joined by hand without escaping, so the arguments must hold no quotes,
    // backslashes or line breaks.
    return "{\"author\":\"" + author + "\",\"time\":\"" + time + "\",\"message\":\"" + text +
           "\",\"attach\":[" + list + "]}";
}

web_report_t report(const std::string& id, bool task, int status, const std::string& title,
                    const std::string& shop, const std::string& inspector,
                    const std::string& handler, const std::string& templ, const std::string& ticks,
                    const std::string& images, const std::string& time) {
    web_report_t r;
    r.id = id;
    r.task = task;
    r.status = status;
    r.title = title;
    r.shop_id = shop;
    // Callers pass bare user ids and the prefix is added here. An empty handler stays empty, as
    // for task t11, instead of becoming a prefix with no id.
    r.user_id = "guid-" + inspector;
    r.handler_id = handler.empty() ? "" : "guid-" + handler;
    r.template_id = templ;
    r.type_ids = ticks;
    r.images = images;
    r.time = time;
    r.comment = title + "：请按标准整改";
    return r;
}

}  // namespace

// Users 101 and 102 and shops 11 and 12 are referred to but not created here, so the model passed
// in must already hold them for the links to resolve. A second call on the same model would append
// the three users again.
void add_inspection_model(web_model_t& model) {
    // Inspectors 101 (张三) and 103, handlers 102 (李四) and 104, and 105 who is both.
    model.users.push_back(user(model, "103", "wangwu", "王五", "督导"));
    model.users.push_back(user(model, "104", "zhaoliu", "赵六", "店长"));
    web_user_t both = user(model, "105", "sunqi", "孙七", "区域经理");
    // The helper gives a user one role, equal to the position. This user needs both roles, so the
    // list is replaced while the position stays.
    both.roles = {"督导", "店长"};
    model.users.push_back(both);

    // Each check's id begins with its template's id, and the reports below name ticked checks by
    // these ids. Template 30 has no checks, so r14 and t13, which use it, tick none.
    model.templates = {{"30", "空白模板", "没有检查项", {}},
                       {"31",
                        "日常巡店",
                        "每日开店前检查",
                        {{"311", "陈列"}, {"312", "卫生"}, {"313", "价签"}, {"314", "着装"}}},
                       {"32",
                        "全面检查",
                        "每月一次",
                        {{"321", "陈列"},
                         {"322", "卫生"},
                         {"323", "价签"},
                         {"324", "着装"},
                         {"325", "消防"},
                         {"326", "库存"},
                         {"327", "收银"}}}};

    const std::string day = "2026-03-01T";
    // The order matters: the lines after this list reach r12, r13 and r15 as elements 1, 2 and 4.
    // Append new entries at the end, or adjust those indexes.
    model.reports = {
        report("r11", false, 1, "南京路店日常巡店", "11", "101", "102", "31", "311,312,313,314",
               "r11a.jpg,r11b.jpg", day + "08:00:00.000"),
        report("r12", false, 2, "南京路店卫生整改", "11", "103", "104", "31", "311,313", "r12a.jpg",
               day + "09:00:00.000"),
        report("r13", false, 3, "淮海路店全面检查", "12", "105", "102", "32", "321,322,323",
               "r13a.jpg,r13b.jpg,r13c.jpg,r13d.jpg", day + "10:00:00.000"),
        report("r14", false, 2, "淮海路店自查", "12", "105", "105", "30", "", "",
               day + "11:00:00.000"),
        report("r15", false, 3, "南京路店价签复查", "11", "101", "105", "31", "313", "r15a.jpg",
               day + "12:00:00.000"),
        report("t11", true, 1, "南京路店例行巡查", "11", "101", "", "31", "", "t11a.jpg",
               day + "13:00:00.000"),
        report("t12", true, 2, "淮海路店整改跟进", "12", "105", "104", "32", "",
               "t12a.jpg,t12b.jpg", day + "14:00:00.000"),
        report("t13", true, 3, "南京路店复核", "11", "103", "105", "30", "", "",
               day + "15:00:00.000"),
    };
    model.reports[1].comments = {comment("王五", day + "09:05:00.000", "地面有水渍", {}),
                                 comment("赵六", day + "09:40:00.000", "已清理", {"r12c.jpg"})};
    model.reports[2].comments = {
        comment("孙七", day + "10:05:00.000", "消防通道堵塞", {"r13e.jpg", "r13f.jpg"}),
        comment("李四", day + "10:30:00.000", "已整改，请复核", {"r13g.jpg"}),
        comment("孙七", day + "10:45:00.000", "价签仍缺", {})};
    model.reports[4].amend_comment = "价签已补齐";
    model.reports[4].comments = {comment("孙七", day + "12:30:00.000", "价签已补齐", {"r15b.jpg"})};
    // The records carry fixed dates, so the model's current time is set to a constant along with
    // them.
    model.now = kInspectionModelNow;
}

web_model_t inspection_web_model() {
    web_model_t model = default_web_model();
    add_inspection_model(model);
    return model;
}

}  // namespace kx::sim
