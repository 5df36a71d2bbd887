/*
 * Builds the ranking pages of the patrol reports as complete HTML. ranking_page picks the page by
 * its path, refuses a request without a user, then goes through the model's reports once and fills
 * a map from display name to count. ranking_table sorts and prints that map, and ranking_html
 * wraps the result in the document. Nothing is kept between calls: the one static is a constant
 * table of paths and titles.
 */
#include "ranking_pages.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "page_time.h"
#include "sim/web_service.h"

namespace kx::sim {

namespace {

// Escapes the title only; `body` goes in as markup, so the caller must escape the texts it puts
// there.
std::string ranking_html(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width\"><title>" +
           xml_escape(title) +
           "</title></head><body style=\"font-family:sans-serif\"><h1 id=\"title\">" +
           xml_escape(title) + "</h1>" + body + "</body></html>";
}

// The rows of a ranking, most first (ties by name), as a table with its place, name and count.
std::string ranking_table(const std::string& what, const std::string& unit,
                          std::map<std::string, size_t> counts) {
    // The map hands over its rows in name order, and the stable sort keeps that order among equal
    // counts: A 2, B 5, C 2 becomes B, A, C. Ties still get places of their own, here 2 and 3.
    std::vector<std::pair<std::string, size_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string html =
        "<table id=\"ranking\" border=\"1\" cellpadding=\"4\"><tr><th>名次</th><th>" +
        xml_escape(what) + "</th><th>" + xml_escape(unit) + "</th></tr>";
    size_t place = 0;
    for (const auto& [name, count] : rows)
        html += "<tr><td>" + std::to_string(++place) + "</td><td>" + xml_escape(name) +
                "</td><td>" + std::to_string(count) + "</td></tr>";
    if (rows.empty()) html += "<tr><td colspan=\"3\">暂无数据</td></tr>";
    return html + "</table>";
}

std::string store_name(const web_model_t& model, const std::string& id) {
    const web_store_t* store = model.find_store(id);
    return store ? store->name : id;
}

// Matches a user by the bare id or by the id after "guid-", so both forms count towards one row;
// an unknown one is shown as it stands.
std::string inspector_name(const web_model_t& model, const std::string& guid) {
    for (const auto& u : model.users)
        if ("guid-" + u.id == guid || u.id == guid) return u.real_name;
    return guid;
}

std::string type_name(const web_model_t& model, const std::string& id) {
    for (const auto& t : model.templates)
        for (const auto& [type_id, name] : t.types)
            if (type_id == id) return name;
    return id;
}

}  // namespace

bool ranking_page(const std::string& path, const std::string& start_date,
                  const std::string& end_date, const web_user_t* user, const web_model_t& model,
                  int& status, std::string& html) {
    static const std::array<std::pair<const char*, const char*>, 3> pages = {{
        {"/ShopPatrol/ProblemReportsEx", "门店问题排行"},
        {"/ShopPatrol/PatrolTypeReports", "检查项排行"},
        {"/ShopPatrol/InspectReportsEx", "巡查次数排行"},
    }};
    const std::pair<const char*, const char*>* page = nullptr;
    for (const auto& p : pages)
        if (path == p.first) page = &p;
    if (!page) return false;
    if (!user) {
        status = 401;
        html = ranking_html("请先登录", "<p id=\"user\">未登录</p>");
        return true;
    }
    size_t reports = 0;
    std::map<std::string, size_t> counts;
    for (const auto& r : model.reports) {
        // Cut to whole seconds (19 characters), so a report at 10:00:05.900 still falls within an
        // end of 10:00:05. An empty bound leaves its side of the range open.
        const std::string second = r.time.substr(0, 19);
        if (r.task || (!start_date.empty() && second < start_date) ||
            (!end_date.empty() && second > end_date))
            continue;
        // Counted before the status is looked at, so the total under the table includes reports
        // that add nothing to the problem ranking.
        ++reports;
        if (path == "/ShopPatrol/ProblemReportsEx") {
            if (r.status != 1) ++counts[store_name(model, r.shop_id)];
        } else if (path == "/ShopPatrol/PatrolTypeReports") {
            // Walks the comma-separated ids and skips empty ones: "3,,7" counts 3, finds nothing
            // between the commas, then counts 7. Without the min, a last id with no comma after it
            // would give npos as its end.
            for (size_t at = 0; at < r.type_ids.size();) {
                const size_t comma = std::min(r.type_ids.find(',', at), r.type_ids.size());
                if (comma > at) ++counts[type_name(model, r.type_ids.substr(at, comma - at))];
                at = comma + 1;
            }
        } else {
            ++counts[inspector_name(model, r.user_id)];
        }
    }
    const bool problems = path == "/ShopPatrol/ProblemReportsEx";
    const bool types = path == "/ShopPatrol/PatrolTypeReports";
    status = 200;
    html = ranking_html(
        page->second,
        "<p id=\"user\">" + xml_escape(user->real_name) + "</p><p id=\"range\">" +
            xml_escape(page_time(start_date)) + " 至 " + xml_escape(page_time(end_date)) + "</p>" +
            ranking_table(problems ? "门店"
                          : types  ? "检查项"
                                   : "巡查人",
                          problems ? "问题数"
                          : types  ? "不合格次数"
                                   : "巡查次数",
                          counts) +
            "<p>共 <span id=\"count\">" + std::to_string(reports) + "</span> 份报告</p>");
    return true;
}

}  // namespace kx::sim
