// The simulated cloud service keeps the whole reply of each list it answers from its model (a
// 100,000-device list is tens of MiB): what it sends must always be the model's present state,
// byte for byte what building it afresh gives, whatever changed the model in between.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/cloud_company.h"
#include "sim/cloud_service_sim.h"

using namespace kx::sim;

namespace {

// Shared by the request, its SOAPAction header and the expected reply, which have to agree on it.
constexpr const char k_ns[] = "http://www.lanterix.com/service";

// Wraps the parameters in a SOAP 1.2 envelope. They go in as they are, so callers must pass
// well-formed XML with special characters already escaped.
std::string soap(const std::string& op, const std::string& params) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
               "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soap:Body><") +
           op + " xmlns=\"" + k_ns + "\">" + params + "</" + op + "></soap:Body></soap:Envelope>";
}

// The body of op's reply; empty when the exchange failed.
std::string ask(cloud_service_sim_t& sim, const std::string& op, const std::string& params = "") {
    // Each call opens its own client, so no connection state carries over from one request to the
    // next.
    httplib::Client client(sim.host(), sim.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    httplib::Headers headers = {{"SOAPAction", "\"" + std::string(k_ns) + "/" + op + "\""}};
    auto res =
        client.Post("/Service/Clientex.asmx", headers, soap(op, params), "text/xml; charset=utf-8");
    if (!res || res->status != 200) return "";
    // These checks are EXPECT because a fatal ASSERT can only be used in a function returning
    // void. The length is compared with the body actually received, so a stale or miscounted
    // header shows up here.
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/soap+xml; charset=utf-8");
    return res->body;
}

// The reply the service gives for a list of the model m, built afresh.
std::string expected(cloud_model_t m, const std::string& op,
                     const cloud_model_t::params_t& params = {}) {
    // The comparison is byte for byte, so this text must match the service's envelope exactly;
    // unlike the request's, it declares no soapenc namespace. The model comes by value, so answer
    // works on a copy and callers can pass a const one.
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
               "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><") +
           op + "Response xmlns=\"" + k_ns + "\"><" + op + "Result>" + m.answer(op, params) + "</" +
           op + "Result></" + op + "Response></soap:Body></soap:Envelope>";
}

// The same size and seed give the same company again, so a test's starting state is repeatable.
cloud_model_t company(int devices, uint32_t seed) {
    cloud_company_spec_t spec;
    spec.seed = seed;
    spec.devices = devices;
    return make_company(spec);
}

// One list request in two forms, as XML for the service and as parameters for the model. Both must
// mean the same, or the expected reply would answer another question.
struct list_t {
    const char* op;
    const char* params;  // as the request carries them
    cloud_model_t::params_t model_params;
};
const std::vector<list_t>& lists() {
    static const std::vector<list_t> all = {
        {"GetGroupList", "", {}},
        {"GetDeviceList", "", {}},
        {"GetTransferServiceInfoEx", "", {}},
        {"GetDeviceTransferConfig", "<deviceID>-1</deviceID>", {{"deviceID", "-1"}}},
    };
    return all;
}

// Compares every list with one snapshot of the model, so nothing may change the model during the
// call. A failed exchange gives an empty string, which never equals an expected envelope and so
// fails here too.
void expect_lists_of(cloud_service_sim_t& sim, const std::string& when) {
    const cloud_model_t m = sim.model();
    for (const list_t& l : lists())
        EXPECT_EQ(ask(sim, l.op, l.params), expected(m, l.op, l.model_params))
            << l.op << " " << when;
}

}  // namespace

// The changes run in order on one service and build on each other. Each is followed by a read of
// all the lists, so every change meets replies that have already been served once.
TEST(CloudListReplies, AreTheModelsPresentStateAfterEveryKindOfChange) {
    cloud_service_sim_t sim;
    sim.set_model(company(300, 5));
    expect_lists_of(sim, "first");
    // Nothing changed since the first round, so this one checks the replies when they are asked
    // for a second time.
    expect_lists_of(sim, "again");

    // The ids are picked before any change and must stay valid until used. That is why the device
    // to be unbound is not the one being regrouped, and why the new model, which replaces
    // everything, comes last.
    const cloud_model_t m = sim.model();
    const int device = m.devices.front().id;
    const int other = m.devices.back().id;
    const int region = m.groups.front().id;  // devices sit in stores, never in a region
    const int group = m.groups.back().id;
    // The actions capture the test's locals by reference, which holds because they run only inside
    // this test.
    struct change_t {
        std::string what;
        std::function<void()> make;
    };
    const std::vector<change_t> changes = {
        {"rename",
         [&] {
             // The ampersand is written escaped because soap inserts parameters unchanged.
             ask(sim, "RenameDevice",
                 "<deviceID>" + std::to_string(device) + "</deviceID><newName>a &amp; b</newName>");
         }},
        {"regroup",
         [&] {
             ask(sim, "ChangeDeviceGroup",
                 "<deviceID>" + std::to_string(other) + "</deviceID><groupID>" +
                     std::to_string(region) + "</groupID>");
         }},
        {"new group",
         [&] { ask(sim, "AddGroup", "<name>n</name><comment>c</comment><parentID>0</parentID>"); }},
        {"bind", [&] { ask(sim, "BindDevice", "<sn>NEWSN1</sn><pass>p</pass>"); }},
        {"unbind",
         [&] { ask(sim, "UnbindDevice", "<deviceID>" + std::to_string(device) + "</deviceID>"); }},
        {"delete group",
         [&] { ask(sim, "DeleteGroup", "<groupID>" + std::to_string(group) + "</groupID>"); }},
        {"new model", [&] { sim.set_model(company(200, 9)); }},
    };
    for (const change_t& c : changes) {
        const cloud_model_t before = sim.model();
        c.make();
        SCOPED_TRACE(c.what);
        // The actions ignore the service's answer, so a refused request would leave the later
        // comparison with nothing to prove. Counts come first and settle cases such as bind, where
        // 300 devices become 301; a rename leaves them equal, so the list texts decide.
        ASSERT_FALSE(before.devices.size() == sim.model().devices.size() &&
                     before.groups.size() == sim.model().groups.size() &&
                     expected(before, "GetDeviceList") == expected(sim.model(), "GetDeviceList") &&
                     expected(before, "GetGroupList") == expected(sim.model(), "GetGroupList"))
            << "the change changed nothing";
        expect_lists_of(sim, "after " + c.what);
    }
}

TEST(CloudListReplies, ScriptsAndSingleDeviceAnswersGoAroundTheKeptLists) {
    cloud_service_sim_t sim;
    sim.set_model(company(120, 7));
    const cloud_model_t m = sim.model();
    // Asks for the list before scripting, so that the scripted reply has to take precedence over a
    // list already served.
    ASSERT_EQ(ask(sim, "GetDeviceList"), expected(m, "GetDeviceList"));

    // A scripted reply comes first; the kept list again after it.
    cloud_reply_t scripted;
    scripted.result_xml = "<DeviceInfo><ID>1</ID></DeviceInfo>";
    // The script serves a single request; the next one must get the model's list again, unaffected
    // by it.
    sim.script("GetDeviceList", scripted);
    // The scripted XML sits inside the envelope, so it is searched for rather than compared whole.
    EXPECT_NE(ask(sim, "GetDeviceList").find(scripted.result_xml), std::string::npos);
    EXPECT_EQ(ask(sim, "GetDeviceList"), expected(m, "GetDeviceList"));

    // One device's transfer configuration is its own answer, not the whole list's.
    const int device = m.configs.front().device;
    const cloud_model_t::params_t one = {{"deviceID", std::to_string(device)}};
    // The whole list is requested first on purpose. Both requests use the same operation, so a
    // reply kept by operation name alone would come back for the single device below.
    EXPECT_EQ(ask(sim, "GetDeviceTransferConfig", "<deviceID>-1</deviceID>"),
              expected(m, "GetDeviceTransferConfig", {{"deviceID", "-1"}}));
    EXPECT_EQ(
        ask(sim, "GetDeviceTransferConfig", "<deviceID>" + std::to_string(device) + "</deviceID>"),
        expected(m, "GetDeviceTransferConfig", one));
}
