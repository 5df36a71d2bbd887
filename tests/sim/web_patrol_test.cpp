// The simulated web service's patrol operations as the task and report screens use them: a task
// carried out with seven children (the form) or eight (the list's one-tap close) and no other
// count, each picture slot of the sent text replacing the task's picture in its place and an
// empty slot keeping it; the review's status changes by role (the handler 2 to 3, the inspector
// 3 to 1 or 2, nothing else); and the ranking pages, refused without the session cookie and
// echoing their range to the signed-in user.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/inspection_model.h"
#include "sim/web_service.h"

using namespace kx::sim;

namespace {

using patrol_params_t = std::vector<std::pair<std::string, std::string>>;

// A client of one service on the inspection model that can sign in as anybody.
class patrol_client_t {
public:
    explicit patrol_client_t(web_config_t c = config()) : web_(c), cli_("127.0.0.1", web_.port()) {
        cli_.set_read_timeout(5);
    }

    static web_config_t config() {
        web_config_t c;
        c.model = inspection_web_model();
        return c;
    }

    void sign_in(const std::string& user, const std::string& pass) {
        cookie_.clear();
        const auto res = post("AuthenticateV2", {{"name", user}, {"pass", pass}});
        const std::string set_cookie = res.get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }

    httplib::Response post(const std::string& op, const patrol_params_t& params) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Body>\n<" +
            op + " xmlns=\"http://kx-inspect.test/service\">\n";
        for (const auto& p : params)
            body += "<" + p.first + ">" + xml_escape(p.second) + "</" + p.first + ">\n";
        body += "</" + op + ">\n</soap:Body>\n</soap:Envelope>\n";
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        auto res = cli_.Post("/service/clientex.asmx", headers, body, "text/xml; charset=utf-8");
        return res ? *res : httplib::Response{};
    }

    std::string code(const std::string& op, const patrol_params_t& params) {
        const std::string body = post(op, params).body;
        const auto at = body.find("<Code>");
        return at == std::string::npos ? "(none)" : body.substr(at + 6, 1);
    }

    httplib::Response page(const std::string& path) {
        httplib::Headers headers;
        if (!cookie_.empty()) headers.emplace("Cookie", cookie_);
        auto res = cli_.Get(path.c_str(), headers);
        return res ? *res : httplib::Response{};
    }

    const web_report_t report(const std::string& id) {
        for (const auto& r : web_.model().reports)
            if (r.id == id) return r;
        return {};
    }

private:
    web_service_t web_;
    httplib::Client cli_;
    std::string cookie_;
};

patrol_params_t task_fields(const std::string& run_id, const std::string& images) {
    return {{"runId", run_id},   {"reportStatus", "1"}, {"handlerId", "guid-104"},
            {"comment", "正常"}, {"patrolTypeIds", ""}, {"title", ""},
            {"images", images}};
}

}  // namespace

TEST(WebPatrol, ATaskIsCarriedOutWithSevenOrEightChildrenAndKeepsItsUnsentPictures) {
    patrol_client_t s;
    s.sign_in("sunqi@kxdemo", "sunqi1234");
    patrol_params_t six = task_fields("t12", "");
    six.pop_back();
    EXPECT_EQ(s.code("AddPatrolReportByTask", six), "0");
    // t12 has two pictures: the second slot names a new one, the first is kept.
    EXPECT_EQ(s.code("AddPatrolReportByTask", task_fields("t12", ",new_b.jpg")), "1");
    EXPECT_FALSE(s.report("t12").task);
    EXPECT_EQ(s.report("t12").images, "t12a.jpg,new_b.jpg");
    s.sign_in("wangwu@kxdemo", "wangwu1234");
    patrol_params_t eight = task_fields("t13", "");
    eight.insert(eight.end() - 1, {"deviceGuids", ""});
    EXPECT_EQ(s.code("AddPatrolReportByTask", eight), "1");
    EXPECT_EQ(s.report("t13").status, 1);
}

// A task not carried out yet (status 0, which is also what a task of a model file named without
// a status has) says so in the lists, and is listed under every status only.
TEST(WebPatrol, ATaskNotCarriedOutYetSaysSo) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("kx-patrol-model-" + std::to_string(getpid()) + ".json"))
                                 .string();
    {
        std::ofstream out(file);
        out << R"({"reports": [{"id": "t9", "task": true, "title": "例行巡查", "shopId": "11"},
                              {"id": "r9", "title": "巡店报告", "shopId": "11"}]})";
    }
    const web_model_t loaded = load_web_model(file);
    std::filesystem::remove(file);
    ASSERT_EQ(loaded.reports.size(), 2u);
    EXPECT_EQ(loaded.reports[0].status, 0) << "a task named without a status is still to do";
    EXPECT_EQ(loaded.reports[1].status, 1) << "a report named without a status is finished";

    web_config_t config = patrol_client_t::config();
    web_report_t task = loaded.reports[0];
    task.user_id = "guid-101";
    task.time = "2026-03-01T16:00:00.000";
    config.model->reports.push_back(task);
    patrol_client_t s(config);
    s.sign_in("zhangsan@kxdemo", "pass1234");
    const auto list = [&](const std::string& status) {
        return s
            .post("GetPatrolReports", {{"startDate", ""},
                                       {"endDate", ""},
                                       {"reportStatus", status},
                                       {"pageIndex", "1"},
                                       {"reportType", "1"}})
            .body;
    };
    const std::string all = list("0");
    const size_t at = all.find("<ID>t9</ID>");
    ASSERT_NE(at, std::string::npos) << all;
    const std::string item = all.substr(at, all.find("</PatrolReport>", at) - at);
    EXPECT_NE(item.find("<Status>0</Status><StatusTxt>待巡查</StatusTxt>"), std::string::npos)
        << item;
    for (const char* status : {"1", "2", "3"})
        EXPECT_EQ(list(status).find("<ID>t9</ID>"), std::string::npos) << status;
}

TEST(WebPatrol, StatusChangesFollowTheReviewRoles) {
    patrol_client_t s;
    const auto status = [&](const std::string& id, const std::string& to) {
        return s.code("SetPatrolReportStatus", {{"reportID", id},
                                                {"reportStatus", to},
                                                {"handlerId", ""},
                                                {"remark", "r"},
                                                {"amendComment", ""},
                                                {"patrolTypeIds", ""},
                                                {"title", ""}});
    };
    s.sign_in("zhaoliu@kxdemo", "zhaoliu1234");  // handler of r12 (status 2)
    EXPECT_EQ(status("r12", "1"), "0");
    EXPECT_EQ(status("r12", "3"), "1");
    EXPECT_EQ(status("r12", "1"), "0");        // the handler does not review
    s.sign_in("wangwu@kxdemo", "wangwu1234");  // inspector of r12
    EXPECT_EQ(status("r12", "2"), "1");        // rejected: back to rectification
    EXPECT_EQ(status("r12", "3"), "0");        // only the handler answers
    EXPECT_EQ(status("r11", "2"), "0");        // finished, and not his
    EXPECT_EQ(status("t11", "1"), "0");        // a task has no review
    EXPECT_EQ(s.report("r12").status, 2);
}

TEST(WebPatrol, RankingPagesNeedTheCookieAndRankTheirRange) {
    patrol_client_t s;
    const std::string path =
        "/ShopPatrol/ProblemReportsEx?startDate=2026-02-25T08:00:00&endDate=2026-03-02T18:30:00";
    EXPECT_EQ(s.page(path).status, 401);
    s.sign_in("zhangsan@kxdemo", "pass1234");
    const auto res = s.page(path);
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("<p id=\"user\">张三</p>"), std::string::npos) << res.body;
    // The range as a person reads a time.
    EXPECT_NE(res.body.find("2026-02-25 08:00:00 至 2026-03-02 18:30:00"), std::string::npos);
    EXPECT_NE(res.body.find("<span id=\"count\">5</span>"), std::string::npos) << res.body;
    // A ranking: places, names and counts in a table, the stores with open problems first.
    EXPECT_NE(res.body.find("<table id=\"ranking\""), std::string::npos) << res.body;
    EXPECT_NE(res.body.find("<th>名次</th><th>门店</th><th>问题数</th>"), std::string::npos);
    EXPECT_NE(res.body.find("<tr><td>1</td>"), std::string::npos) << res.body;
    EXPECT_EQ(s.page("/ShopPatrol/InspectReportsEx").status, 200);
    EXPECT_NE(s.page("/ShopPatrol/InspectReportsEx").body.find("<th>巡查人</th>"),
              std::string::npos);
    const std::string types = s.page("/ShopPatrol/PatrolTypeReports").body;
    EXPECT_NE(types.find("检查项排行"), std::string::npos);
    EXPECT_NE(types.find("<th>检查项</th>"), std::string::npos) << types;
}
