// The module's tables: registration, the 88 slots of the client, the answers of the operations
// that are not offered, the tree getter, the client's empty state, faults and the raw command.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"
#include "cloud/cloud_codes.h"
#include "cloud/tree/device_manager.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "runtime/object.h"
#include "runtime/registry.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_reply_t;
using kx::sim::cloud_service_sim_t;

// Checks how the module's interface tables are registered, then drives a client's operations
// against the simulated service. The helper looks a registration up by id and follows its chain
// from the head to the object table, so a missing, doubled or half-filled table shows. The client
// tests call through ws_, collect what the callbacks deliver in a results_t, whose copies share
// one store, and read sim_.requests() to see what reached the service. Operations that go over the
// wire must be waited for before their results are read; those answered locally are checked
// without waiting.
template <class Intf>
void expect_one_registration(const char* uid, size_t slots) {
    bio_interface_t* slot = nullptr;
    bio_interface_t* head = bio_lookup_interface(uid, &slot);
    // The assertion leaves only this helper, so a missing id does not keep the caller from
    // checking the next one.
    ASSERT_NE(head, nullptr) << uid;
    EXPECT_EQ(head->owner, head);
    // One object table, chained right after the head and placed right after its last slot.
    auto* object = bio_object_table_of<Intf>(head);
    EXPECT_EQ(head->next, object);
    EXPECT_EQ(object->owner, head);
    EXPECT_EQ(object->next, nullptr);
    EXPECT_STREQ(object->uid, "uid.lanterix.object");
    // The slot count comes from the type's size: with 8-byte pointers, 88 slots take 704 bytes
    // after the header, and 704 / 8 gives 88 again. A slot added to or dropped from the struct
    // fails here.
    EXPECT_EQ((sizeof(Intf) - sizeof(bio_interface_t)) / sizeof(void*), slots);
    // Reads the slots as plain pointers from the end of the header, which holds only while the
    // table has nothing but function pointers there.
    auto** fn = reinterpret_cast<void**>(reinterpret_cast<char*>(head) + sizeof(bio_interface_t));
    for (size_t i = 0; i < slots; ++i) EXPECT_NE(fn[i], nullptr) << uid << " slot " << i + 1;
}

// Registers twice on purpose: another table chained by the second call would show in the helper as
// a wrong head->next or a non-null object->next.
TEST(CloudTables, RegisteringTwiceKeepsOneRegistrationPerId) {
    bio_register_server();
    bio_register_server();
    expect_one_registration<server_intf_t>(k_server_uid, 4);
    expect_one_registration<websvc_intf_t>(k_websvc_uid, 88);
    expect_one_registration<updatesvc_intf_t>(k_updatesvc_uid, 1);
}

class CloudClient : public client_fixture {
protected:
};

// The getters answer before any request was made. The describe text is an empty string while the
// server time and version are null, so a caller has to treat the two kinds of "nothing"
// differently.
TEST_F(CloudClient, ANewClientIsEmpty) {
    ASSERT_NE(ws_.get_describe(), nullptr);
    EXPECT_STREQ(ws_.get_describe(), "");
    EXPECT_EQ(ws_.get(&websvc_intf_t::server_time), nullptr);
    EXPECT_EQ(ws_.get(&websvc_intf_t::server_version), nullptr);
    EXPECT_EQ(ws_.get(&websvc_intf_t::get_alarm_history_count), 0);
    EXPECT_EQ(ws_.get(&websvc_intf_t::get_sys_noti_info_count), 0);
    EXPECT_TRUE(ws_.get(&websvc_intf_t::vas_info_list)->empty());
    EXPECT_TRUE(ws_.get(&websvc_intf_t::transfer_info_list)->empty());
    _WebUserInfo* user = ws_.get(&websvc_intf_t::user_info);
    ASSERT_NE(user, nullptr);
    const int id = user->ID;  // packed record: fields read by value
    const char* name = user->Name;
    EXPECT_EQ(id, 0);
    EXPECT_EQ(name, nullptr);
}

// The count is asserted without wait_for, so a result delivered later from another thread would
// fail the test.
TEST_F(CloudClient, LogoutBeforeSignInAnswersInsideTheCallAndSendsNothing) {
    results_t<int, bool> results;
    ws_.logout(results.callback().get());
    ASSERT_EQ(results.size(), 1u);  // no strand: delivered before logout returned
    EXPECT_EQ(results.items()[0], std::make_tuple(cloud_err_not_signed_in, false));
    EXPECT_TRUE(sim_.requests().empty());
}

// All the calls share one callback, so eight results mean one answer per call; a lost or doubled
// answer changes the count.
TEST_F(CloudClient, UnofferedOperationsAnswerAtOnceAndSendNothing) {
    results_t<int, bool> results;
    auto cb = results.callback();
    ws_.call(&websvc_intf_t::get_dispatch_alarm, "sn", uint64_t{1}, cb.get());
    ws_.call(&websvc_intf_t::get_history_alarm, "sn", 1, 2, 3, "a", "b", cb.get());
    ws_.call(&websvc_intf_t::handle_alarm, 1, 2, "x", cb.get());
    ws_.call(&websvc_intf_t::get_alarm_handled_history, 1, "a", "b", "c", cb.get());
    ws_.call(&websvc_intf_t::get_transfer_service_info, static_cast<cloud::device_r*>(nullptr),
             cb.get());
    ws_.call(&websvc_intf_t::get_disposing_alarm, "a", "b", 1, cb.get());
    ws_.call(&websvc_intf_t::update_handled_alarm, "a", 1, "b", cb.get());
    ws_.call(&websvc_intf_t::get_sms_alarm_detail_bill, "a", "b", 1, "c", 1, 2, 3, cb.get());
    ASSERT_EQ(results.size(), 8u);
    for (auto& r : results.items()) EXPECT_EQ(r, std::make_tuple(cloud_err_unsupported, false));
    EXPECT_TRUE(sim_.requests().empty());
}

TEST_F(CloudClient, GetTreeHandsOutTheClientsTreeWithAReferenceEachTime) {
    void* first = ws_.get(&websvc_intf_t::get_tree);
    void* second = ws_.get(&websvc_intf_t::get_tree);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The handle takes over the reference that get_tree added and adds none itself; the count of
    // zero at the end depends on that.
    cloud::device_manager_r tree(first);
    ws_.reset();  // the caller's references keep the tree beyond the client
    {
        // The lock lives in its own block so that it is let go before the tree is released below.
        cloud::device_tree_lock_t hold(tree);
        EXPECT_TRUE(tree.get_root().valid());
        EXPECT_EQ(tree.get_all_device_count(), 0);
    }
    // reset returns the references left. The one behind second has not been given up, so the tree
    // lives on and the raw pointer may still be wrapped on the next line.
    EXPECT_GT(tree.reset(), 0);  // the second reference is still held
    tree = cloud::device_manager_r(second);
    EXPECT_EQ(tree.reset(), 0);
}

TEST_F(CloudClient, CommonCommandDeliversACopyOfTheReply) {
    results_t<std::string, int> results;
    bas::callback<void(char*, int)> cb([results](char* text, int length) {
        results.add({text ? std::string(text) : "(null)", length});
        // The callback owns the text: it copies it first and then frees it with mem_free. The
        // length it gets leaves out the terminating zero, as the comparison with text.size()
        // shows.
        mem_free(text);
    });
    // Kept in a variable because the body the service received is compared with it below: the raw
    // command sends the caller's envelope unchanged.
    std::string request = soap_request("GetMyIP");
    ws_.call(&websvc_intf_t::common_command, "GetMyIP", request.c_str(), cb.get());
    ASSERT_TRUE(results.wait_for(1));
    auto [text, length] = results.items()[0];
    EXPECT_NE(text.find("<GetMyIPResult>"), std::string::npos);
    EXPECT_EQ(static_cast<size_t>(length), text.size());
    ASSERT_EQ(sim_.requests().size(), 1u);
    EXPECT_EQ(sim_.requests()[0].problem, "");
    EXPECT_EQ(sim_.requests()[0].body, request);
}

// In the first case the describe text starts right after "Exception:" and stops four characters
// before the word that follows "at". Those four are one space and "at ", so two of the three
// spaces after the line break remain. The second fault has no such marks and gives an empty text.
TEST_F(CloudClient, AFaultSetsTheDescribeTextBeforeTheResult) {
    struct case_t {
        cloud_reply_t::kind_t kind;
        const char* fault;
        const char* describe;
    } cases[] = {
        {cloud_reply_t::fault,
         "System.ArgumentException: no such device\n   at Quillmont.Cloud.Bind()",
         " no such device\n  "},  // the text as sent, up to four characters before the word
        {cloud_reply_t::fault, "plain failure", ""},
        {cloud_reply_t::html_404, "", ""},  // not a fault: the describe text stays
    };
    results_t<std::string, int> results;
    results_t<std::string> seen;  // the describe text when each result came
    size_t n = 0;
    for (const auto& c : cases) {
        cloud_reply_t reply;
        reply.kind = c.kind;
        reply.fault_text = c.fault;
        sim_.script("GetMyIP", reply);
        // The client is alive while it delivers (its pending call holds it): the callback may
        // use a copy of the handle, and holds nothing of this test's frame.
        bas::callback<void(char*, int)> cb([results, seen, client = ws_](char* text, int length) {
            // The describe text is read inside the callback, which proves it was set before
            // delivery. It is stored before the result, so once results.wait_for returns, the
            // matching entry in seen is there too.
            seen.add({client.get_describe()});
            results.add({text ? "text" : "(null)", length});
            mem_free(text);
        });
        ws_.call(&websvc_intf_t::common_command, "GetMyIP", soap_request("GetMyIP").c_str(),
                 cb.get());
        ASSERT_TRUE(results.wait_for(++n));
        EXPECT_EQ(results.items()[n - 1], std::make_tuple(std::string("(null)"), 0));
        if (c.kind == cloud_reply_t::fault) {
            EXPECT_EQ(std::get<0>(seen.items().at(n - 1)), c.describe) << c.fault;
        }
    }
    // The second fault left the text empty, and the 404 after it put nothing there.
    EXPECT_STREQ(ws_.get_describe(), "");
}

// The only handle the test holds goes while the reply is still 200 ms away. A non-null text shows
// that the real reply came, not a failure caused by the release.
TEST_F(CloudClient, ReleasingTheClientWithACallPendingStillDeliversOnce) {
    cloud_reply_t slow;
    slow.delay = 200ms;
    sim_.script("GetMyIP", slow);
    results_t<bool, int> results;
    bas::callback<void(char*, int)> cb([results](char* text, int length) {
        results.add({text != nullptr, length});
        mem_free(text);
    });
    ws_.call(&websvc_intf_t::common_command, "GetMyIP", soap_request("GetMyIP").c_str(), cb.get());
    ws_.reset();
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_TRUE(std::get<0>(results.items()[0]));
    // This wait is meant to run out: a second delivery within 300 ms would make it return true.
    EXPECT_FALSE(results.wait_for(2, 300ms));
}

}  // namespace
