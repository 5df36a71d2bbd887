// Every built operation of the client against the simulated service, as one table: the service
// checks path, SOAPAction, namespace, element names and order; each operation is answered with
// its usual result, with a reply missing its Result level, and with an HTTP error.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/tree/device_manager.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_reply_t;
using kx::sim::cloud_service_sim_t;

// Results of any signature, written as text: "code,value".
class any_results_t {
public:
    // Needs at least one type: with none, the text built below would be empty and dropping its
    // last character would be undefined. Each call makes a new callback of the requested
    // signature, but all of them write to the same log, so results of different shapes line up in
    // order of arrival.
    template <class... T>
    callback_m* make() {
        // The lambda takes its own copy of the log handle, and next() reads through log_ what that
        // copy adds, so copies have to share one list.
        bas::callback<void(T...)> cb([log = log_](T... v) {
            std::ostringstream out;
            ((out << v << ','), ...);
            // Each value was written with a comma after it, so the last one is dropped: code 0 and
            // true give "0,1," and then "0,1". A bool prints as 0 or 1 because boolalpha is not
            // set.
            std::string s = out.str();
            s.pop_back();
            log.add({s});
        });
        callback_m* raw = cb.get();
        // The wrapper is never called. Its only use is its capture: a void() callback can hold a
        // callback of any signature, so one vector can keep them all.
        keep_.push_back(bas::callback<void()>([cb] {}));  // keeps the record as long as the log
        return raw;
    }
    // Here n is the running count from the start of the log, beginning at 1, not an offset from
    // the last read. If the n-th result does not arrive, the expectation fails without stopping
    // the test, and "(none)" is returned instead of reading past the end.
    std::string next(size_t n) {
        EXPECT_TRUE(log_.wait_for(n));
        auto items = log_.items();
        return items.size() >= n ? std::get<0>(items[n - 1]) : "(none)";
    }

private:
    results_t<std::string> log_;
    // Entries are only added, so a callback stays alive until this object is destroyed, even if
    // its reply comes late.
    std::vector<bas::callback<void()>> keep_;
};

// The text is decimal, the same form the logged codes take, so the expected and received results
// can be compared as strings.
std::string hex(int code) {
    std::ostringstream out;
    out << code;
    return out.str();
}

// One row drives three calls of the same operation, and the three result texts are the expected
// outcomes in that order. A row that leaves out the path gets the default one; only the token row
// gives its own.
struct op_case_t {
    const char* op;
    // This is the order on the wire, which can differ from the order of the method's arguments.
    // Arguments that are not sent do not appear here.
    std::vector<std::string> params;  // the values sent, in order
    // Runs three times per row, so it must ask for a new callback each time and send the same
    // values on each run.
    std::function<void(websvc_r&, any_results_t&)> call;
    std::string ok;         // with the usual result
    std::string malformed;  // with no Result level
    std::string failed;     // with an HTTP 404
    const char* path = "/Service/Clientex.asmx";
};

// M and S hold only the code. A row whose callback has a second value appends what the operation
// reports when it has none, such as ",0" for false.
const std::string M = hex(cloud_err_malformed);
const std::string S = hex(cloud_err_http_status);

TEST(CloudOperations, EveryBuiltOperationOnTheWire) {
    // Timing and settings are shared by the whole process, so both go back to their defaults
    // before the client exists; values left by an earlier test would otherwise carry over.
    kx::timing() = kx::timing_t{};
    kx::cloud_settings() = kx::cloud_settings_t{};
    cloud_service_sim_t sim;
    websvc_r ws(bio_new);
    ws.set_addr("http://127.0.0.1", sim.port());
    using W = websvc_intf_t;
    // Row order matters from AddGroup on, because those rows work on one account: AddGroup creates
    // 1000, BindDevice 1001, the rows after them use both ids, and the last two remove them. A new
    // row that creates something earlier would shift these ids.
    const op_case_t cases[] = {
        {"RegisterUser",
         {"u", "p"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::register_user, "u", "p", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"RegisterAndBindUser",
         {"u", "p", "SN1", "bp"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::register_and_bind_user, "u", "p", "SN1", "bp", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"ModifyPassword",
         {"old", "new"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::modify_password, "old", "new", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"SetPrivacy",
         {"SN1,SN2", "1"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::set_privacy, "SN1,SN2", 1, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"UserExists",
         {"ann"},
         [](websvc_r& w, any_results_t& r) { w.call(&W::user_exist, "ann", r.make<int>()); },
         "1",
         M,
         S},
        {"RegisterUserWithMobile",
         {"u", "p", "139", ""},
         [](websvc_r& w, any_results_t& r) {
             // A null text is still sent, as an empty fourth value, so the parameter count stays
             // at four.
             w.call(&W::register_user_with_mobile, "u", "p", "139", nullptr, r.make<int>());
         },
         "1",
         M,
         S},
        {"RegisterUserWithEmail",
         {"u", "p", "u@x"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::register_user_with_email, "u", "p", "u@x", r.make<int>());
         },
         "1",
         M,
         S},
        {"RequestMobileCaptcha",
         {"u", "139"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::request_mobile_captcha, "u", "139", r.make<int>());
         },
         "1",
         M,
         S},
        {"RequestMobileAuthCode",
         {"u", "139"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::request_mobile_auth_code, "u", "139", r.make<int>());
         },
         "1",
         M,
         S},
        {"ResetPasswordByEMail",
         {"u", "u@x"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::reset_password_by_email, "u", "u@x", r.make<int>());
         },
         "1",
         M,
         S},
        {"ResetPasswordByMobile",
         {"u", "np", "139", "0000"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::reset_password_by_mobile, "u", "np", "139", "0000", r.make<int>());
         },
         "1",
         M,
         S},
        {"GetPrivacy",
         {"SN1"},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_privacy, "SN1", r.make<int, int>()); },
         "0,1",
         M + ",0",
         S + ",0"},
        {"UpdateUserName",
         {"newname", "1234"},
         [](websvc_r& w, any_results_t& r) {
             // The value without a result is -99 here, because 0 is what a normal reply gives.
             w.call(&W::upgrade_user_name, "newname", "1234", r.make<int, int>());
         },
         "0,0",
         M + ",-99",
         S + ",-99"},
        {"RegisterUserByMobile",
         {"139", "nick", "p", "1234"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::register_user_by_mobile, "139", "nick", "p", "1234", r.make<int, int>());
         },
         "0,0",
         M + ",-99",
         S + ",-99"},
        {"NickNameExists",
         {"nick"},
         [](websvc_r& w, any_results_t& r) {
             // False is both the normal answer and the value on failure, so only the code tells
             // them apart.
             w.call(&W::nick_name_exists, "nick", r.make<int, bool>());
         },
         "0,0",
         M + ",0",
         S + ",0"},
        {"GetTime",
         {},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_server_time, r.make<int, bool>()); },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetMyIP",
         {},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_my_ip, r.make<int, bool>()); },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetSessionLeftTime",
         {},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::get_session_left_time, r.make<int, int>());
         },
         "0,1800",
         M + ",0",
         S + ",0"},
        {"Version",
         {},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_server_version, r.make<int, bool>()); },
         "0,1",
         M + ",0",
         S + ",0"},
        {"Feedback",
         {"slow video", "", "12345"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::feedback, "slow video", nullptr, "12345", r.make<int>());
         },
         "1",
         M,
         S},
        {"SetVASDetailRecord",
         {"SN1", "10", "20", "400", "30", "1.2.3.4", "relay", "cam"},
         [](websvc_r& w, any_results_t& r) {
             // The first argument stays off the wire, and two pairs change places: 30 and 400 go
             // out as 400, 30, and "relay" and the address go out address first. Distinct values
             // make a mix-up show.
             w.call(&W::set_vas_detail_record, "never sent", "SN1", 10, 20, 30, 400, "relay",
                    "1.2.3.4", "cam", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetVASDetailRecord",
         {"SN1", "10", "20", "1.2.3.4", "relay", "2"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::get_vas_detail_record, "SN1", "1.2.3.4", "relay", 10, 20, 2,
                    r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetVASUserinfo",
         {},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_vas_user_info, r.make<int, bool>()); },
         "0,0",
         M + ",0",
         S + ",0"},
        {"SaveDeviceToken",
         {"ann", "2", "tok", "1", "0", "t0", "08:00", "20:00", "SN1", "k", "ding"},
         [&sim](websvc_r& w, any_results_t& r) {
             // Address and port come with the call and are not among the parameters; the port is
             // the simulator's token port, not the one given to set_addr. The value also differs
             // by failure: -1 for a malformed reply, 1 for an HTTP error.
             w.call(&W::save_token, "http://127.0.0.1", sim.token_port(), "ann", 2, "tok", 1, 0,
                    "t0", "08:00", "20:00", "SN1", "k", "ding", r.make<int, int>());
         },
         "0,1",
         M + ",-1",
         S + ",1",
         "/TokenService.asmx"},
        // Groups and devices (the service's account model answers; 1000 is its first new id).
        {"AddGroup",
         {"Shop", "", "0"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::add_group, "Shop", nullptr, 0, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"BindDevice",
         {"SN7", "pw"},
         [](websvc_r& w, any_results_t& r) {
             // The second value is the new device's id. A reply without its Result is reported
             // differently here: the code stays 0 and the error takes the place of the id.
             w.call(&W::bind_device, "SN7", "pw", r.make<int, int>());
         },
         "0,1001",
         "0," + hex(cloud_err_bind_no_result),
         S + ",-1"},
        {"ChangeDeviceGroup",
         {"1001", "1000"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::change_device_group, 1001, 1000, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"RenameDevice",
         {"1001", "door"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::rename_device, 1001, "door", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"UpdateDeviceConfigForLinkManInfo",
         {"1001", "Li", "139", "1 Rd"},
         [](websvc_r& w, any_results_t& r) {
             // The first two arguments are not sent; the wire starts with the device id.
             w.call(&W::update_device_config_for_linkman_info, "not", "sent", 1001, "Li", "139",
                    "1 Rd", r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"MoveGroup",
         {"1000", "0"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::move_group, 1000, 0, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"ModifyGroup",
         {"<ID>1000</ID><Name>Shop 2</Name><Comment>c</Comment><ParentID>0</ParentID>"
          "<Devices><int32>1001</int32></Devices>"},
         [](websvc_r& w, any_results_t& r) {
             // The record points at this array, and both are gone when the lambda returns, before
             // the reply is awaited. The whole group is expected as one parameter holding nested
             // elements.
             int32_t devices[] = {1001};
             _KXGroupInfo g{1000, "Shop 2", "c", 0, devices, 1};
             w.call(&W::modify_group, g, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetDeviceList",
         {},
         [](websvc_r& w, any_results_t& r) { w.call(&W::get_device_list, r.make<int, bool>()); },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetDeviceInfoByIDNew",
         {"1001"},
         [](websvc_r& w, any_results_t& r) {
             cloud::device_manager_r tree(w.get(&W::get_tree));
             cloud::device_r node;
             {
                 // The lock covers the lookup only and is released before the request is made.
                 cloud::device_tree_lock_t hold(tree);
                 node = tree.find_device_by_id(1001);  // listed by the GetDeviceList above
             }
             w.call(&W::get_device_info, "1001", &node, r.make<int, bool>());
             tree.reset();
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"GetDeviceTransferConfig",
         {"1001"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::get_device_transfer_config, 1001, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"UnbindDevice",
         {"1001"},
         [](websvc_r& w, any_results_t& r) {
             w.call(&W::unbind_device, 1001, r.make<int, bool>());
         },
         "0,1",
         M + ",0",
         S + ",0"},
        {"DeleteGroup",
         {"1000"},
         [](websvc_r& w, any_results_t& r) { w.call(&W::delete_group, 1000, r.make<int, bool>()); },
         "0,1",
         M + ",0",
         S + ",0"},
    };
    // One log serves the whole table and n keeps counting across rows, three results each: the
    // second row reads results 4, 5 and 6.
    any_results_t results;
    size_t n = 0;
    for (const op_case_t& c : cases) {
        size_t before = sim.requests().size();
        c.call(ws, results);
        // Waiting here before scripting the next reply keeps the calls strictly one after another,
        // so a scripted reply cannot reach an earlier request.
        EXPECT_EQ(results.next(++n), c.ok) << c.op;
        cloud_reply_t missing;
        missing.kind = cloud_reply_t::missing_level;
        // Scripts are keyed by the operation's name on the wire, which may differ from the
        // method's: upgrade_user_name is scripted as "UpdateUserName".
        sim.script(c.op, missing);
        c.call(ws, results);
        EXPECT_EQ(results.next(++n), c.malformed) << c.op;
        cloud_reply_t gone;
        gone.kind = cloud_reply_t::html_404;
        sim.script(c.op, gone);
        c.call(ws, results);
        EXPECT_EQ(results.next(++n), c.failed) << c.op;

        auto requests = sim.requests();
        // Exactly three requests per row also shows that no call was repeated or sent something
        // extra. It is an ASSERT because the next line indexes the list.
        ASSERT_EQ(requests.size(), before + 3) << c.op;
        // The request that got the normal reply; the other two came from the same lambda and are
        // only counted.
        const auto& r = requests[before];
        EXPECT_EQ(r.operation, c.op);
        EXPECT_EQ(r.path, c.path) << c.op;
        EXPECT_EQ(r.problem, "") << c.op;
        // Stops on a different count, since the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ(r.params.size(), c.params.size()) << c.op;
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(r.params[i].second, c.params[i]) << c.op;
    }
    // Both texts were stored by the normal replies of the GetTime and Version rows, and the
    // malformed and failed replies that followed in those rows left them in place.
    EXPECT_STREQ(ws.get(&W::server_time), "2016-05-04T10:20:30");
    EXPECT_STREQ(ws.get(&W::server_version), "3.1.0");
    EXPECT_EQ(sim.token_connections(), 3u);  // a token request never reuses a connection
    // The account's model followed the operations that were answered normally.
    kx::sim::cloud_model_t model = sim.model();
    // AddGroup and BindDevice were each sent three times but removed by one normal reply, so a
    // scripted call that had also changed the account would leave an entry here.
    EXPECT_TRUE(model.groups.empty());
    EXPECT_TRUE(model.devices.empty());
    ws.reset();
}

}  // namespace
