#include "ranking_pages.h"

#include <array>
#include <utility>

#include "sim/web_service.h"

namespace kx::sim {

namespace {

std::string ranking_html(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + xml_escape(title) +
           "</title></head><body style=\"font-family:sans-serif\"><h1 id=\"title\">" +
           xml_escape(title) + "</h1>" + body +
           // What the page's own script sees of the session, as the product's pages show it.
           "<p id=\"cookie\"></p><script>document.getElementById('cookie').textContent="
           "document.cookie;</script></body></html>";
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
    for (const auto& r : model.reports) {
        const std::string second = r.time.substr(0, 19);
        if (!r.task && (start_date.empty() || second >= start_date) &&
            (end_date.empty() || second <= end_date))
            ++reports;
    }
    status = 200;
    html = ranking_html(page->second, "<p id=\"user\">" + xml_escape(user->real_name) +
                                          "</p><p id=\"range\">" + xml_escape(start_date) + " " +
                                          xml_escape(end_date) + "</p><p id=\"count\">" +
                                          std::to_string(reports) + "</p>");
    return true;
}

}  // namespace kx::sim
