// The group list refresh (GetTime, GetGroupList, GetDeviceList) against the simulated service's
// account model, the device tree it builds and keeps, the relay configuration, and the group and
// device operations whose replies touch the tree.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "cloud/tree/device_manager.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_company.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_device_t;
using kx::sim::cloud_group_t;
using kx::sim::cloud_model_t;
using kx::sim::cloud_reply_t;
using W = websvc_intf_t;

std::string text(const char* t) {
    return t ? t : "(null)";
}

cloud_device_t device(int id, const std::string& name, const std::string& last_update,
                      const std::string& channel = "1:main") {
    cloud_device_t d;
    d.id = id;
    d.guid = "guid-" + std::to_string(id);
    d.sn = "SN" + std::to_string(id);
    d.name = name;
    d.uri = "203.0.113.7:" + std::to_string(8000 + id);
    d.ethernet_uri = "192.168.1." + std::to_string(id % 200) + ":8000";
    d.last_update = last_update;
    d.channel = channel;
    return d;
}

// Three groups (North with Shop A inside, South), five devices: 101..103 in Shop A (103 a
// recorder with two channels), 104 in South, 105 in no group. The service's clock reads
// 2016-05-04T10:20:30 (the simulator's GetTime).
cloud_model_t shop_model() {
    cloud_model_t m;
    m.groups = {{10, "North", "region", 0, {}},
                {11, "Shop A", "store", 10, {101, 102, 103}},
                {12, "South", "", 0, {104}}};
    m.devices = {device(101, "Door", "2016-05-04T10:06:00"),  // 14.5 min before: online
                 device(102, "Till", "2016-05-04T10:05:30"),  // exactly 15 min: offline
                 device(103, "NVR", "2016-05-04T10:21:30", "1:Door,2:Yard"),  // after: online
                 device(104, "Gate", ""),                                     // no LastUpdate
                 device(105, "Yard", "2016-05-03T09:00:00")};                 // a day old: offline
    m.services = {{"S1", "east", "198.51.100.1", 7000, "198.51.100.2", 7001, "198.51.100.3", 7100,
                   "2016-01-01", "2026-01-01", "SS1"},
                  {"S2", "west", "198.51.100.11", 8000, "198.51.100.12", 8001, "198.51.100.13",
                   8100, "2016-01-01", "2026-01-01", "SS2"}};
    m.configs = {{101, "S1", 1}, {103, "S2", 2}};
    return m;
}

// A bad answer of the service, and what the call that meets it answers.
struct bad_answer_t {
    cloud_reply_t::kind_t kind;
    std::tuple<int, bool> result;
};

class CloudGroups : public client_fixture {
protected:
    void SetUp() override {
        client_fixture::SetUp();
        tree_ = cloud::device_manager_r(ws_.get(&W::get_tree));
        ASSERT_TRUE(tree_.valid());
    }
    void TearDown() override {
        client_fixture::TearDown();
        tree_.reset();
    }

    // Runs one asynchronous operation and gives its one result.
    template <class... T, class Fn>
    std::tuple<T...> run(Fn call) {
        results_t<T...> results;
        auto cb = results.callback();
        call(cb.get());
        EXPECT_TRUE(results.wait_for(1));
        EXPECT_FALSE(results.wait_for(2, settle_));  // exactly one result
        return results.size() ? results.items()[0] : std::tuple<T...>{};
    }
    template <class Fn>
    std::tuple<int, bool> two(Fn call) {
        return run<int, bool>(call);
    }
    template <class Fn>
    std::tuple<int, int> numbers(Fn call) {
        return run<int, int>(call);
    }
    // The service's next answer to `operation` is bad in the way of `kind`.
    void answer_badly(const std::string& operation, cloud_reply_t::kind_t kind) {
        cloud_reply_t bad;
        bad.kind = kind;
        sim_.script(operation, bad);
    }
    std::tuple<int, bool> refresh() {
        return run<int, bool>([&](callback_m* cb) { ws_.call(&W::get_group_list, cb); });
    }
    std::tuple<int, bool> relay() {
        return run<int, bool>(
            [&](callback_m* cb) { ws_.call(&W::get_transfer_service_info_ex, cb); });
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> ops;
        for (auto& r : sim_.requests()) {
            EXPECT_EQ(r.problem, "") << r.operation;
            ops.push_back(r.operation);
        }
        return ops;
    }

    // The id of a node's parent (-1: none), its kind and its record's fields, read under the lock.
    int parent_of(cloud::device_r node) const {
        cloud::device_r p = node.get_parent();
        return p ? p.record()->id : -1;
    }
    std::string name_of(cloud::device_r node) const {
        cloud::_NODE_RECORD* r = node.record();
        if (r->type == cloud::NODE_TYPE_GROUP)
            return text(static_cast<cloud::_WebGroupInfo*>(r->info)->Name);
        if (r->type == cloud::NODE_TYPE_CHANNEL)
            return text(static_cast<cloud::_WebChannelInfo*>(r->info)->Name);
        return text(static_cast<cloud::_WebDeviceInfo*>(r->info)->Name);
    }
    cloud::_WebDeviceInfo* info_of(cloud::device_r node) const {
        return static_cast<cloud::_WebDeviceInfo*>(node.record()->info);
    }
    // Every node below the root, as "id:parent:name:type:online", depth first in list order (a
    // channel by its number).
    std::vector<std::string> tree_lines() const {
        cloud::device_tree_lock_t hold(tree_);
        std::vector<std::string> lines;
        walk(tree_.get_root(), lines);
        return lines;
    }
    void walk(cloud::device_r node, std::vector<std::string>& lines) const {
        for (int32_t i = 0; i < node.get_children_count(); ++i) {
            cloud::device_r c = node.get_child_at(static_cast<uint32_t>(i));
            const int type = c.record()->type;
            // A channel carries its device's id; it is told by its number.
            const int id = type == cloud::NODE_TYPE_CHANNEL
                               ? static_cast<cloud::_WebChannelInfo*>(c.record()->info)->Channel
                               : c.record()->id;
            lines.push_back(std::to_string(id) + ":" + std::to_string(parent_of(c)) + ":" +
                            name_of(c) + ":" + std::to_string(type) + ":" +
                            (c.is_online() ? "on" : "off"));
            walk(c, lines);
        }
    }
    // A device's relay servers and UseTransferService, as one text.
    std::string relay_of(int id) const {
        cloud::device_tree_lock_t hold(tree_);
        cloud::device_r node = tree_.find_device_by_id(id);
        if (!node) return "(gone)";
        void* out = nullptr;
        int32_t length = 0;
        node.get_device_config(cloud::DEVICE_COMMAND_WITH_SERVERS, &out, &length);
        auto* servers = static_cast<cloud::_TRANSFER_SERVER_INFO*>(
            static_cast<cloud::_NODE_RECORD*>(out)->extra);
        const int use = info_of(node)->UseTransferService;
        const int nat1 = servers->nat_server_port1;
        const int nat2 = servers->nat_server_port2;
        const int relay = servers->relay_server_port;
        return std::to_string(use) + " " + text(servers->nat_server_ip1) + ":" +
               std::to_string(nat1) + " " + text(servers->nat_server_ip2) + ":" +
               std::to_string(nat2) + " " + text(servers->relay_server_ip) + ":" +
               std::to_string(relay);
    }

    cloud::device_manager_r tree_;
    std::chrono::milliseconds settle_ = 50ms;  // how long a second result is waited for
};

TEST_F(CloudGroups, RefreshBuildsTheTreeAndFollowsMovesAndDeletions) {
    sim_.set_model(shop_model());
    EXPECT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(operations(), (std::vector<std::string>{"GetTime", "GetGroupList", "GetDeviceList"}));
    // Groups come first among a node's children (the list order of the tree: groups, then
    // devices in the order the lists linked them); 104 has no LastUpdate and keeps the new
    // node's flag; 103's channels carry their names and the device's online state.
    const std::vector<std::string> built = {
        "10:0:North:3:off",  "11:10:Shop A:3:off", "101:11:Door:1:on", "102:11:Till:1:off",
        "103:11:NVR:2:on",   "1:103:Door:4:on",    "2:103:Yard:4:on",  "12:0:South:3:off",
        "104:12:Gate:1:off", "105:0:Yard:1:off"};
    EXPECT_EQ(tree_lines(), built);
    {
        cloud::device_tree_lock_t hold(tree_);
        EXPECT_EQ(tree_.find_device_by_sn("SN103"), tree_.find_device_by_id(103));
        cloud::_WebDeviceInfo* info = info_of(tree_.find_device_by_id(101));
        EXPECT_EQ(text(info->GuId), "guid-101");
        EXPECT_EQ(text(info->URI), "203.0.113.7:8101");
        const int media = info->MediaType;
        EXPECT_EQ(media, 1);
    }

    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(101), "1 198.51.100.1:7000 198.51.100.2:7001 198.51.100.3:7100");
    EXPECT_EQ(relay_of(103), "2 198.51.100.11:8000 198.51.100.12:8001 198.51.100.13:8100");
    auto* services = ws_.get(&W::transfer_info_list);
    ASSERT_EQ(services->size(), 2u);
    EXPECT_EQ(text(services->front()->TransferServiceID), "S1");

    // On the service: Till moves to South, Gate is unbound.
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::change_device_group, 102, 12, cb); }),
              std::make_tuple(0, true));
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::unbind_device, 104, cb); }),
              std::make_tuple(0, true));
    EXPECT_EQ(tree_lines(), built);  // neither reply touches the tree
    EXPECT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(tree_lines(), (std::vector<std::string>{
                                "10:0:North:3:off", "11:10:Shop A:3:off", "101:11:Door:1:on",
                                "103:11:NVR:2:on", "1:103:Door:4:on", "2:103:Yard:4:on",
                                "12:0:South:3:off", "102:12:Till:1:off", "105:0:Yard:1:off"}));
    {
        cloud::device_tree_lock_t hold(tree_);
        EXPECT_FALSE(tree_.find_device_by_id(104).valid());
        EXPECT_FALSE(tree_.find_device_by_sn("SN104").valid());
    }
    // The relay configuration still applies, once per device.
    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(101), "1 198.51.100.1:7000 198.51.100.2:7001 198.51.100.3:7100");
    EXPECT_EQ(relay_of(103), "2 198.51.100.11:8000 198.51.100.12:8001 198.51.100.13:8100");
    auto configs = sim_.requests_of("GetDeviceTransferConfig");
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].params,
              (std::vector<std::pair<std::string, std::string>>{{"deviceID", "-1"}}));
}

TEST_F(CloudGroups, ABadDeviceListLeavesTheTreeAsItWasAnEmptyOneEmptiesIt) {
    sim_.set_model(shop_model());
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    const auto built = tree_lines();
    const bad_answer_t cases[] = {
        {cloud_reply_t::missing_level, {cloud_err_malformed, false}},
        {cloud_reply_t::not_xml, {cloud_err_malformed, false}},
        {cloud_reply_t::html_404, {cloud_err_http_status, false}},
    };
    for (const auto& c : cases) {
        answer_badly("GetDeviceList", c.kind);
        EXPECT_EQ(refresh(), c.result) << c.kind;
        EXPECT_EQ(tree_lines(), built) << c.kind;
    }
    // A failed group list: nothing more is asked and the tree stays.
    answer_badly("GetGroupList", cloud_reply_t::html_404);
    const size_t before = sim_.requests().size();
    EXPECT_EQ(refresh(), std::make_tuple(cloud_err_http_status, false));
    EXPECT_EQ(sim_.requests().size(), before + 2);  // GetTime, GetGroupList
    EXPECT_EQ(tree_lines(), built);
    // A group list without its levels removes no group and still asks for the devices.
    answer_badly("GetGroupList", cloud_reply_t::missing_level);
    EXPECT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(tree_lines(), built);

    // The service says the account has no devices: the tree empties below the root.
    answer_badly("GetDeviceList", cloud_reply_t::empty_result);
    EXPECT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_TRUE(tree_lines().empty());
}

// A refresh changes the tree whole or not at all. A client that keeps a company of 2,000
// devices with its alarms, notices and shared devices refreshes after the company grew to
// 10,000: the group list fits what the client keeps and is accepted, the device list it asks
// for does not fit (0x40800012), and the tree stays exactly as it was, as it does when the
// device list fails on the way or comes without its levels. A refresh that fits is applied whole.
TEST_F(CloudGroups, ARefreshRefusedHalfWayLeavesTheTreeAsItWas) {
    kx::cloud_settings().kept_limit = std::size_t{24} << 20;
    tree_.reset();
    ws_.reset();  // a client of that limit in its place
    ws_ = websvc_r(bio_new);
    ws_.set_addr("http://127.0.0.1", sim_.port());
    tree_ = cloud::device_manager_r(ws_.get(&W::get_tree));
    auto company = [](int devices, uint32_t seed) {
        kx::sim::cloud_company_spec_t spec;
        spec.seed = seed;
        spec.devices = devices;
        return kx::sim::make_company(spec);
    };
    sim_.set_model(company(2000, 5));
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    // Beside the tree: 2,000 alarms, 2,000 notices and 200 shared devices.
    std::string alarms, notices, shares;
    for (int i = 0; i < 2000; ++i) {
        alarms += "<AlarmHistoryInfo><ID>" + std::to_string(i) +
                  "</ID><Content>motion at the till</Content></AlarmHistoryInfo>";
        notices += "<SysNotiInfo><ID>" + std::to_string(i) +
                   "</ID><title>opening hours</title></SysNotiInfo>";
    }
    for (int i = 0; i < 200; ++i)
        shares += "<ShareDeviceInfo><ID>d" + std::to_string(i) + "</ID><SN>KX" + std::to_string(i) +
                  "</SN></ShareDeviceInfo>";
    sim_.set_result("GetAlarmHistory", alarms);
    sim_.set_result("GetSystemNoticationInfo", notices);
    sim_.set_result("GetShareDevice", shares);
    ASSERT_EQ(two([&](callback_m* cb) {
                  ws_.call(&W::get_alarm_history, "2016-05-01", "2016-05-04", 1, cb);
              }),
              std::make_tuple(0, true));
    ASSERT_EQ(two([&](callback_m* cb) {
                  ws_.call(&W::get_system_notification_info, "2016-05-01", "2016-05-04", cb);
              }),
              std::make_tuple(0, true));
    ASSERT_EQ(two([&](callback_m* cb) { ws_.call(&W::get_share_device, 1, nullptr, false, cb); }),
              std::make_tuple(0, true));
    const std::vector<std::string> kept = tree_lines();
    ASSERT_GT(kept.size(), 2000u);

    sim_.set_model(company(10000, 6));
    const size_t before = sim_.requests().size();
    EXPECT_EQ(refresh(), std::make_tuple(cloud_err_over_budget, false));
    // The group list was read and fitted: it asked for the devices.
    EXPECT_EQ(sim_.requests().size(), before + 3);
    EXPECT_EQ(sim_.requests().back().operation, "GetDeviceList");
    EXPECT_EQ(tree_lines(), kept);
    // The device list cut off, or without its levels.
    const bad_answer_t cases[] = {
        {cloud_reply_t::html_404, {cloud_err_http_status, false}},
        {cloud_reply_t::missing_level, {cloud_err_malformed, false}},
    };
    for (const auto& c : cases) {
        answer_badly("GetDeviceList", c.kind);
        EXPECT_EQ(refresh(), c.result) << c.kind;
        EXPECT_EQ(tree_lines(), kept) << c.kind;
    }
    // A company the client has room for: its groups and devices, whole.
    const cloud_model_t smaller = company(3000, 7);
    sim_.set_model(smaller);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    {
        cloud::device_tree_lock_t hold(tree_);
        EXPECT_EQ(tree_.get_all_device_count(), 3000);
        for (const auto& g : smaller.groups)
            EXPECT_TRUE(tree_.find_group_by_id(g.id).valid()) << g.id;
        for (const auto& d : smaller.devices) {
            cloud::device_r node = tree_.find_device_by_id(d.id);
            ASSERT_TRUE(node.valid()) << d.id;
            EXPECT_EQ(name_of(node), d.name) << d.id;
        }
    }
}

// The transfer services and the configurations they ask for are one call: services read by a
// call whose configurations fail, or are refused, are not kept, and the devices keep the servers
// they had. A call that comes through gives both.
TEST_F(CloudGroups, ARelayCallFailedHalfWayLeavesTheServicesAndServersAsTheyWere) {
    cloud_model_t m = shop_model();
    sim_.set_model(m);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    ASSERT_EQ(relay(), std::make_tuple(0, true));
    const std::string servers = "1 198.51.100.1:7000 198.51.100.2:7001 198.51.100.3:7100";
    ASSERT_EQ(relay_of(101), servers);
    // The service moves its first transfer service to other addresses.
    m.services[0].nat_ip1 = "203.0.113.1";
    m.services[0].relay_ip = "203.0.113.3";
    sim_.set_model(m);
    auto* kept = ws_.get(&W::transfer_info_list);
    const bad_answer_t cases[] = {
        {cloud_reply_t::html_404, {cloud_err_http_status, false}},
        {cloud_reply_t::missing_level, {cloud_err_malformed, false}},
        {cloud_reply_t::not_xml, {cloud_err_malformed, false}},
    };
    for (const auto& c : cases) {
        answer_badly("GetDeviceTransferConfig", c.kind);
        EXPECT_EQ(relay(), c.result) << c.kind;
        ASSERT_EQ(kept->size(), 2u) << c.kind;
        EXPECT_EQ(text(kept->front()->NATServerIP1), "198.51.100.1") << c.kind;
        EXPECT_EQ(relay_of(101), servers) << c.kind;
    }
    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(text(kept->front()->NATServerIP1), "203.0.113.1");
    EXPECT_EQ(relay_of(101), "1 203.0.113.1:7000 198.51.100.2:7001 203.0.113.3:7100");
}

TEST_F(CloudGroups, DeviceEntriesAreReadFieldByField) {
    // MediaType missing gives 0, empty gives -1; an entry without ID is skipped; quotes around a
    // text are removed; an unlisted extra entry is read once.
    sim_.set_result("GetGroupList", "");
    sim_.set_result("GetDeviceList",
                    "<DeviceInfo><ID>7</ID><GuId>\"g7\"</GuId><SN>SN7</SN><Name>Hall</Name>"
                    "<Channel>1:a</Channel><Share>2</Share><OpenPrivacy>1</OpenPrivacy>"
                    "<Upgrade></Upgrade><PowerValue>15</PowerValue><Software>1.0</Software>"
                    "</DeviceInfo>"
                    "<DeviceInfo><ID>8</ID><SN>SN8</SN><Name>Back</Name><MediaType></MediaType>"
                    "</DeviceInfo>"
                    "<DeviceInfo><SN>SN9</SN><Name>no id</Name></DeviceInfo>");
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    cloud::device_tree_lock_t hold(tree_);
    cloud::_WebDeviceInfo* a = info_of(tree_.find_device_by_id(7));
    cloud::_WebDeviceInfo* b = info_of(tree_.find_device_by_id(8));
    EXPECT_EQ(text(a->GuId), "g7");
    EXPECT_EQ(text(a->LastUpdate), "(null)");
    const int a_media = a->MediaType, b_media = b->MediaType, share = a->Share,
              privacy = a->OpenPrivacy, upgrade = a->Upgrade, use = a->UseTransferService;
    EXPECT_EQ(a_media, 0);
    EXPECT_EQ(b_media, -1);
    EXPECT_EQ(share, 2);
    EXPECT_EQ(privacy, 1);
    EXPECT_EQ(upgrade, -1);
    EXPECT_EQ(use, 0);  // the user record's, and no user has signed in
    EXPECT_EQ(text(a->PowerValue), "15");
    EXPECT_EQ(text(a->Reserved1), "(null)");
    EXPECT_FALSE(tree_.find_device_by_sn("SN9").valid());
    EXPECT_EQ(tree_.get_root().get_children_count(), 2);
}

// A long device list: each device takes its own entry's fields, in list order, past entries
// without an id, with a bad id or a repeated one, and with fields in any order; a reply cut short
// mixes no entry's fields into another's.
TEST_F(CloudGroups, EveryEntryOfALongDeviceListKeepsItsOwnFields) {
    sim_.set_result("GetGroupList", "");
    std::string list;
    std::vector<int> order;           // the top level's ids, as the list first names them
    std::map<int, std::string> name;  // each id's name and serial as its last entry gives them
    std::map<int, std::string> sn;
    for (int k = 0; k < 83; ++k) {
        const int id = 1000 + 7 * k;
        const std::string n = "dev" + std::to_string(k), s = "S" + std::to_string(k);
        if (k == 5) {  // no ID
            list += "<DeviceInfo><SN>" + s + "</SN><Name>" + n + "</Name></DeviceInfo>";
        } else if (k == 17 || k == 20) {  // names no device
            list += "<DeviceInfo><ID>" + std::string(k == 17 ? "0" : "-4") + "</ID><SN>" + s +
                    "</SN><Name>" + n + "</Name></DeviceInfo>";
        } else if (k == 33 || k == 34) {  // a device listed again, twice in a row
            const int again = 1000 + 7 * 3;
            list += "<DeviceInfo><ID>" + std::to_string(again) + "</ID><SN>" + s + "</SN><Name>" +
                    n + "</Name></DeviceInfo>";
            name[again] = n;
            sn[again] = s;
        } else if (k == 16 || k == 48) {  // fields in another order, a recorder
            list += "<DeviceInfo><Channel>1:x,2:y</Channel><Name>" + n + "</Name><SN>" + s +
                    "</SN><ID>" + std::to_string(id) + "</ID></DeviceInfo>";
            order.push_back(id);
            name[id] = n;
            sn[id] = s;
        } else {
            list += "<DeviceInfo><ID>" + std::to_string(id) + "</ID><SN>" + s + "</SN><Name>" + n +
                    "</Name><Channel>1:a</Channel></DeviceInfo>";
            order.push_back(id);
            name[id] = n;
            sn[id] = s;
        }
    }
    sim_.set_result("GetDeviceList", list);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    {
        cloud::device_tree_lock_t hold(tree_);
        cloud::device_r root = tree_.get_root();
        ASSERT_EQ(root.get_children_count(), int32_t(order.size()));
        for (std::size_t i = 0; i < order.size(); ++i) {
            cloud::device_r node = root.get_child_at(uint32_t(i));
            const int id = node.record()->id;
            ASSERT_EQ(id, order[i]) << i;
            EXPECT_EQ(name_of(node), name[id]) << id;
            EXPECT_EQ(text(info_of(node)->SN), sn[id]) << id;
            EXPECT_EQ(tree_.find_device_by_sn(sn[id].c_str()), node) << id;
            const bool recorder = id == 1000 + 7 * 16 || id == 1000 + 7 * 48;
            EXPECT_EQ(node.get_children_count(), recorder ? 2 : 0) << id;
        }
        for (const char* none : {"S5", "S17", "S20"})
            EXPECT_FALSE(tree_.find_device_by_sn(none).valid()) << none;
        // The device listed three times is found under each of its serials.
        for (const char* each : {"S3", "S33", "S34"})
            EXPECT_EQ(tree_.find_device_by_sn(each), tree_.find_device_by_id(1000 + 7 * 3)) << each;
    }

    // The same list cut short inside an entry, and cut after a whole entry: one answer each, and
    // every device the tree then holds still has its own entry's fields.
    const std::size_t inside = list.find("<Name>dev40</Name>") + 8;
    const std::size_t after = list.find("<DeviceInfo>", inside);
    for (std::size_t cut : {inside, after}) {
        sim_.set_result("GetDeviceList", list.substr(0, cut));
        refresh();
        cloud::device_tree_lock_t hold(tree_);
        cloud::device_r root = tree_.get_root();
        for (int32_t i = 0; i < root.get_children_count(); ++i) {
            cloud::device_r node = root.get_child_at(uint32_t(i));
            const int id = node.record()->id;
            ASSERT_TRUE(name.count(id)) << id;
            EXPECT_EQ(name_of(node), name[id]) << id;
            EXPECT_EQ(text(info_of(node)->SN), sn[id]) << id;
        }
    }
}

TEST_F(CloudGroups, RelayConfigurationKeepsOneEntryPerDeviceAndSkipsDevicesThatAreGone) {
    cloud_model_t m = shop_model();
    m.configs = {{103, "S1", 1}, {9, "S1", 1}, {101, "S2", 3}, {105, "nowhere", 4}};
    sim_.set_model(m);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    // Device 9 is not in the tree: the answer says so, and the devices after it are served all
    // the same; a service id that names no service sets the flag and leaves the servers.
    EXPECT_EQ(relay(), std::make_tuple(0, false));
    EXPECT_EQ(relay_of(103), "1 198.51.100.1:7000 198.51.100.2:7001 198.51.100.3:7100");
    EXPECT_EQ(relay_of(101), "3 198.51.100.11:8000 198.51.100.12:8001 198.51.100.13:8100");
    EXPECT_EQ(relay_of(105), "4 (null):0 (null):0 (null):0");
    // Device 9's configuration went with it: the next pass (same service answer without 9) is
    // complete; the kept configurations were replaced, not repeated.
    m.configs = {{103, "S2", 5}, {101, "S2", 3}, {105, "nowhere", 4}};
    sim_.set_model(m);
    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(103), "5 198.51.100.11:8000 198.51.100.12:8001 198.51.100.13:8100");

    // A device the last device list removed is skipped without a complaint.
    m.devices.erase(m.devices.begin());  // 101 gone from the account, its config still listed
    sim_.set_model(m);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(101), "(gone)");
}

TEST_F(CloudGroups, TransferServiceEntriesAndFailures) {
    sim_.set_result("GetTransferServiceInfoEx",
                    "<TransferServiceInfoEx><TransferServiceID>A</TransferServiceID>"
                    "<NATServerPort1></NATServerPort1></TransferServiceInfoEx>"
                    "<TransferServiceInfoEx><ServiceName>no id</ServiceName>"
                    "</TransferServiceInfoEx>");
    sim_.set_result("GetDeviceTransferConfig",
                    "<DeviceTransferConfig><DeviceID>5</DeviceID></DeviceTransferConfig>");
    EXPECT_EQ(relay(), std::make_tuple(0, true));  // the config without ServiceID is not kept
    auto* services = ws_.get(&W::transfer_info_list);
    ASSERT_EQ(services->size(), 1u);
    const _TransferServiceInfoEx* s = services->front();
    const int port1 = s->NATServerPort1, port2 = s->NATServerPort2;
    EXPECT_EQ(port1, -1);  // present without text
    EXPECT_EQ(port2, 0);   // missing
    EXPECT_EQ(text(s->ServiceName), "(null)");

    // The services are kept with the configurations their call asked for, or not at all: a
    // call that fails at either reply leaves the kept ones; an empty services reply whose
    // configurations come empties them.
    struct case_t {
        const char* op;
        cloud_reply_t::kind_t kind;
        std::tuple<int, bool> result;
        size_t requests;  // on the wire for the call
        size_t services;  // kept afterwards
    } cases[] = {
        {"GetTransferServiceInfoEx", cloud_reply_t::html_404, {cloud_err_http_status, false}, 1, 1},
        {"GetTransferServiceInfoEx",
         cloud_reply_t::missing_level,
         {cloud_err_malformed, false},
         1,
         1},
        {"GetDeviceTransferConfig", cloud_reply_t::html_404, {cloud_err_http_status, false}, 2, 1},
        {"GetDeviceTransferConfig",
         cloud_reply_t::missing_level,
         {cloud_err_malformed, false},
         2,
         1},
        {"GetTransferServiceInfoEx", cloud_reply_t::empty_result, {0, true}, 2, 0},
    };
    for (const auto& c : cases) {
        cloud_reply_t reply;
        reply.kind = c.kind;
        sim_.script(c.op, reply);
        const size_t before = sim_.requests().size();
        EXPECT_EQ(relay(), c.result) << c.op << " " << c.kind;
        EXPECT_EQ(sim_.requests().size(), before + c.requests) << c.op << " " << c.kind;
        EXPECT_EQ(services->size(), c.services) << c.op << " " << c.kind;
    }
}

TEST_F(CloudGroups, AddGroupAndOneDeviceDetailsChangeTheTree) {
    sim_.set_model(shop_model());
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::add_group, "Shop B", "new", 10, cb); }),
              std::make_tuple(0, true));
    {
        cloud::device_tree_lock_t hold(tree_);
        cloud::device_r group = tree_.find_group_by_id(1000);  // the model's first new id
        ASSERT_TRUE(group.valid());
        EXPECT_EQ(parent_of(group), 10);
        EXPECT_EQ(name_of(group), "Shop B");
    }
    EXPECT_EQ(sim_.model().groups.back().parent, 10);
    // Without the new id the reply tells nothing: no node, no success.
    answer_badly("AddGroup", cloud_reply_t::missing_level);
    answer_badly("AddGroup", cloud_reply_t::empty_result);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::add_group, "x", "y", 0, cb); }),
                  std::make_tuple(cloud_err_malformed, false));
    {
        cloud::device_tree_lock_t hold(tree_);
        EXPECT_FALSE(tree_.find_group_by_id(1001).valid());
    }

    cloud::device_r node;
    {
        cloud::device_tree_lock_t hold(tree_);
        node = tree_.find_device_by_id(102);
    }
    cloud_model_t m = sim_.model();
    m.device(102)->name = "Till 2";
    sim_.set_model(m);
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::get_device_info, "102", &node, cb); }),
              std::make_tuple(0, true));
    {
        cloud::device_tree_lock_t hold(tree_);
        cloud::_WebDeviceInfo* info = info_of(node);
        EXPECT_EQ(text(info->GuId), "guid-102");  // from "ID"
        EXPECT_EQ(text(info->Name), "Till 2");
        const int use = info->UseTransferService;
        EXPECT_EQ(use, 0);
        EXPECT_EQ(node.record()->id, 102);
    }
    // A reply without its levels leaves the record; missing arguments send nothing.
    answer_badly("GetDeviceInfoByIDNew", cloud_reply_t::missing_level);
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::get_device_info, "102", &node, cb); }),
              std::make_tuple(cloud_err_malformed, false));
    const size_t before = sim_.requests().size();
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::get_device_info, nullptr, &node, cb); }),
              std::make_tuple(1, false));
    EXPECT_EQ(two([&](callback_m* cb) {
                  ws_.call(&W::get_device_info, "102", static_cast<cloud::device_r*>(nullptr), cb);
              }),
              std::make_tuple(1, false));
    EXPECT_EQ(sim_.requests().size(), before);
    cloud::device_tree_lock_t hold(tree_);
    EXPECT_EQ(text(info_of(node)->Name), "Till 2");
}

TEST_F(CloudGroups, ADeviceDeletedWhileItsDetailsArePendingIsNotTouchedAfterwards) {
    sim_.set_model(shop_model());
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    cloud::device_r node;
    {
        cloud::device_tree_lock_t hold(tree_);
        node = tree_.find_device_by_id(105);
    }
    cloud_reply_t slow;
    slow.delay = 100ms;
    sim_.script("GetDeviceInfoByIDNew", slow);
    results_t<int, bool> details;
    auto cb = details.callback();
    ws_.call(&W::get_device_info, "105", &node, cb.get());
    {
        cloud::device_tree_lock_t hold(tree_);
        tree_.delete_node(105);  // the pending reply holds the node, not the tree
    }
    ASSERT_TRUE(details.wait_for(1));
    EXPECT_EQ(details.items()[0], std::make_tuple(0, true));
}

TEST_F(CloudGroups, BindDeviceResults) {
    struct case_t {
        const char* result;
        cloud_reply_t::kind_t kind;
        std::tuple<int, int> expected;
    } cases[] = {
        {"12", cloud_reply_t::normal, {0, 12}},
        {"", cloud_reply_t::empty_result, {0, cloud_err_bind_no_result}},
        {"taken", cloud_reply_t::normal, {cloud_err_malformed, -1}},
        {"", cloud_reply_t::missing_level, {0, cloud_err_bind_no_result}},
        {"", cloud_reply_t::not_xml, {0, cloud_err_bind_no_result}},
        {"", cloud_reply_t::html_404, {cloud_err_http_status, -1}},
    };
    for (const auto& c : cases) {
        cloud_reply_t reply;
        reply.kind = c.kind;
        reply.result_xml = c.result;
        sim_.script("BindDevice", reply);
        EXPECT_EQ(numbers([&](callback_m* cb) { ws_.call(&W::bind_device, "SN7", "pw", cb); }),
                  c.expected)
            << c.result << " " << c.kind;
    }
    // The model's answer: a new device id, then "bound already".
    EXPECT_EQ(numbers([&](callback_m* cb) { ws_.call(&W::bind_device, "SN7", "pw", cb); }),
              std::make_tuple(0, 1000));
    EXPECT_EQ(numbers([&](callback_m* cb) { ws_.call(&W::bind_device, "SN7", "pw", cb); }),
              std::make_tuple(0, -2));
}

TEST_F(CloudGroups, ModifyGroupSendsTheGroupRecord) {
    sim_.set_model(shop_model());
    int32_t devices[] = {104, 105};
    _KXGroupInfo g{12, "South <main>", "", 10, devices, 2};
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::modify_group, g, cb); }),
              std::make_tuple(0, true));
    _KXGroupInfo none{12, "South", nullptr, 0, nullptr, 5};  // no array: no devices
    EXPECT_EQ(two([&](callback_m* cb) { ws_.call(&W::modify_group, none, cb); }),
              std::make_tuple(0, true));
    auto sent = sim_.requests_of("ModifyGroup");
    ASSERT_EQ(sent.size(), 2u);
    for (auto& r : sent) EXPECT_EQ(r.problem, "");
    EXPECT_EQ(sent[0].params[0].second,
              "<ID>12</ID><Name>South &lt;main&gt;</Name><Comment/><ParentID>10</ParentID>"
              "<Devices><int32>104</int32><int32>105</int32></Devices>");
    EXPECT_EQ(sent[1].params[0].second,
              "<ID>12</ID><Name>South</Name><Comment/><ParentID>0</ParentID><Devices/>");
    cloud_model_t m = sim_.model();
    EXPECT_EQ(m.group(12)->parent, 0);
    EXPECT_TRUE(m.group(12)->devices.empty());
}

TEST_F(CloudGroups, GarbledListsAndRelayRepliesGiveOneResultAndKeepTheTreeSound) {
    // Valid replies cut, spliced and repeated at random: every call answers once, the tree stays
    // walkable, and a later good refresh rebuilds it.
    cloud_model_t m = shop_model();
    sim_.set_model(m);
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    const std::string groups = m.answer("GetGroupList", {});
    const std::string devices = m.answer("GetDeviceList", {});
    const std::string services = m.answer("GetTransferServiceInfoEx", {});
    const std::string configs = m.answer("GetDeviceTransferConfig", {{"deviceID", "-1"}});
    std::mt19937 random(2026);
    settle_ = 1ms;
    auto garble = [&](const std::string& xml) {
        std::string out = xml;
        switch (random() % 5) {
            case 0:  // cut anywhere
                out.resize(random() % (out.size() + 1));
                break;
            case 1:  // a run of characters taken out
                out.erase(random() % (out.size() + 1), random() % 40);
                break;
            case 2:  // a piece repeated
            {
                const size_t at = random() % (out.size() + 1);
                out.insert(at, out.substr(random() % (out.size() + 1), random() % 200));
                break;
            }
            case 3:  // numbers made huge or negative
                for (size_t i = 0; i < out.size(); ++i)
                    if (out[i] == '>' && i + 1 < out.size() && out[i + 1] >= '0' &&
                        out[i + 1] <= '9')
                        out.insert(i + 1, random() % 2 ? "-" : "99999999999");
                break;
            default:  // elements renamed
                for (size_t i = 0; i < out.size(); ++i)
                    if (out[i] == '<' && random() % 4 == 0) out.insert(i + 1, "x");
                break;
        }
        return out;
    };
    for (int round = 0; round < 60; ++round) {
        sim_.set_result("GetGroupList", garble(groups));
        sim_.set_result("GetDeviceList", garble(devices));
        sim_.set_result("GetTransferServiceInfoEx", garble(services));
        sim_.set_result("GetDeviceTransferConfig", garble(configs));
        refresh();
        relay();
        std::vector<std::string> lines = tree_lines();
        cloud::device_tree_lock_t hold(tree_);
        const int32_t shown = tree_.get_all_device_count();
        for (int32_t i = 0; i < shown; ++i)
            EXPECT_TRUE(tree_.get_all_device_at(static_cast<uint32_t>(i)).valid());
    }
    for (const char* op :
         {"GetGroupList", "GetDeviceList", "GetTransferServiceInfoEx", "GetDeviceTransferConfig"})
        sim_.clear_result(op);  // the model answers again
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    EXPECT_EQ(tree_lines().size(), 10u);
    // Configurations kept for devices that garbled lists made and the good list removed are
    // dropped by the first pass (which may say so); the next pass is complete.
    EXPECT_EQ(std::get<0>(relay()), 0);
    EXPECT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(101), "1 198.51.100.1:7000 198.51.100.2:7001 198.51.100.3:7100");
}

// The relay servers each device must have after the kept configurations were applied with the
// given services, by a plain search: one configuration per device (a newer one in the older
// one's place), the first service of the named id, servers left as they were without one.
struct plain_relay_t {
    std::map<int, kx::sim::cloud_transfer_config_t> kept;
    std::map<int, std::string> servers;
    std::map<int, int> use;

    void apply(const cloud_model_t& m) {
        for (const auto& c : m.configs) kept[c.device] = c;
        for (const auto& [device, c] : kept) {
            use[device] = c.use;
            for (const auto& s : m.services) {
                if (s.id != c.service) continue;
                servers[device] = s.nat_ip1 + ":" + std::to_string(s.nat_port1) + " " + s.nat_ip2 +
                                  ":" + std::to_string(s.nat_port2) + " " + s.relay_ip + ":" +
                                  std::to_string(s.relay_port);
                break;
            }
        }
    }
    std::string of(int device) const {
        auto u = use.find(device);
        auto s = servers.find(device);
        return std::to_string(u == use.end() ? 0 : u->second) + " " +
               (s == servers.end() ? "(null):0 (null):0 (null):0" : s->second);
    }
};

TEST_F(CloudGroups, RelayConfigurationMatchesAPlainSearchForGeneratedCompanies) {
    // The client keeps its configurations for its whole life, across the companies below; the
    // nodes (and so their servers) are new with each company.
    plain_relay_t plain;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        plain.servers.clear();
        plain.use.clear();
        kx::sim::cloud_company_spec_t spec;
        spec.seed = seed;
        spec.devices = 120;
        spec.devices_per_service = 30;
        cloud_model_t m = kx::sim::make_company(spec);
        // A second service under an id already used: the first one is the one devices get.
        auto twin = m.services.front();
        twin.relay_ip = "203.0.113.250";
        m.services.push_back(twin);
        sim_.set_model(m);
        ASSERT_EQ(refresh(), std::make_tuple(0, true));
        ASSERT_EQ(relay(), std::make_tuple(0, true));
        plain.apply(m);
        for (const auto& d : m.devices) EXPECT_EQ(relay_of(d.id), plain.of(d.id)) << d.id;

        // The account changes its choices and services: some devices move to another service,
        // one service goes, new choices come; the kept configurations of the others stay.
        std::mt19937 rng(seed);
        std::vector<kx::sim::cloud_transfer_config_t> changed;
        for (auto c : m.configs) {
            if (rng() % 3 != 0) continue;
            c.service = "TS" + std::to_string(rng() % m.services.size() + 1);
            c.use = int(rng() % 3);
            changed.push_back(c);
        }
        std::shuffle(changed.begin(), changed.end(), rng);
        m.configs = changed;
        m.services.erase(m.services.begin() + 1);
        sim_.set_model(m);
        ASSERT_EQ(relay(), std::make_tuple(0, true));
        plain.apply(m);
        for (const auto& d : m.devices) EXPECT_EQ(relay_of(d.id), plain.of(d.id)) << d.id;
        sim_.set_model({});
        ASSERT_EQ(refresh(), std::make_tuple(0, true));  // empties the tree for the next seed
    }
}

TEST_F(CloudGroups, RelayConfigurationOfALargeAccount) {
    // 20 000 devices at the top level with no more than their ids, every one configured (the
    // kept list and the service index alone are tried at 100 000 in their own test).
    constexpr int devices = 20000;
    std::string list, configs;
    list.reserve(devices * 40);
    configs.reserve(devices * 96);
    for (int id = 1; id <= devices; ++id) {
        const std::string n = std::to_string(id);
        list += "<DeviceInfo><ID>" + n + "</ID></DeviceInfo>";
        configs += "<DeviceTransferConfig><DeviceID>" + n + "</DeviceID><ServiceID>S" +
                   std::to_string(id % 50) + "</ServiceID></DeviceTransferConfig>";
    }
    std::string services;
    for (int s = 0; s < 50; ++s)
        services += "<TransferServiceInfoEx><RelayServerIP>198.51.100." + std::to_string(s) +
                    "</RelayServerIP><RelayServerPort>" + std::to_string(7000 + s) +
                    "</RelayServerPort><TransferServiceID>S" + std::to_string(s) +
                    "</TransferServiceID></TransferServiceInfoEx>";
    sim_.set_result("GetDeviceList", std::move(list));
    sim_.set_result("GetDeviceTransferConfig", std::move(configs));
    sim_.set_result("GetTransferServiceInfoEx", std::move(services));
    ASSERT_EQ(refresh(), std::make_tuple(0, true));
    ASSERT_EQ(relay(), std::make_tuple(0, true));
    {
        cloud::device_tree_lock_t hold(tree_);
        EXPECT_EQ(tree_.get_all_device_count(), devices);
    }
    for (int id : {1, 2, 49, 50, 51, 7777, 19999, 20000})
        EXPECT_EQ(relay_of(id), "0 (null):0 (null):0 198.51.100." + std::to_string(id % 50) + ":" +
                                    std::to_string(7000 + id % 50))
            << id;
    // A second round keeps one configuration per device and gives the same servers.
    ASSERT_EQ(relay(), std::make_tuple(0, true));
    EXPECT_EQ(relay_of(12345), "0 (null):0 (null):0 198.51.100.45:7045");
}

// The list replies of a generated company (names with entities, quotes and blanks among them)
// give the same tree, records and relay servers whether the lean reader takes them or, with a
// comment in each (which it leaves alone), the XML module's document reads them.
TEST_F(CloudGroups, ListRepliesReadAlikeByBothReaders) {
    kx::sim::cloud_company_spec_t spec;
    spec.seed = 8;
    spec.devices = 150;
    spec.devices_per_service = 40;
    cloud_model_t m = kx::sim::make_company(spec);
    const char* odd[] = {"a & b <c>", "\"quoted\"", "  padded  ", "\"", "'single'", ""};
    for (std::size_t i = 0; i < std::size(odd); ++i) {
        m.devices[i * 7].name = odd[i];
        m.devices[i * 7 + 1].description = odd[i];
        m.groups[i].name = odd[i];
    }
    const std::vector<std::pair<std::string, std::string>> all = {{"deviceID", "-1"}};
    const std::pair<const char*, const char*> ops[] = {
        {"GetGroupList", "</Name>"},
        {"GetDeviceList", "</Name>"},
        {"GetTransferServiceInfoEx", "</ServiceName>"},
        {"GetDeviceTransferConfig", "</DeviceSN>"}};
    std::vector<std::string> inner;
    for (const auto& [op, mark] : ops) inner.push_back(m.answer(op, all));

    // Every device's record fields, relay servers and serial lookup, after the tree's lines.
    auto snapshot = [&] {
        std::vector<std::string> lines = tree_lines();
        for (const auto& d : m.devices) {
            std::string line = std::to_string(d.id) + " " + relay_of(d.id);
            cloud::device_tree_lock_t hold(tree_);
            cloud::device_r node = tree_.find_device_by_id(d.id);
            if (!node) continue;
            const cloud::_WebDeviceInfo* i = info_of(node);
            for (const char* t : {i->GuId, i->SN, i->Name, i->URI, i->EthernetURI, i->LastUpdate,
                                  i->Channel, i->LoginKey, i->PowerValue, i->Description})
                line += "|" + text(t);
            const int media = i->MediaType, share = i->Share;
            line += "|" + std::to_string(media) + "|" + std::to_string(share);
            line += tree_.find_device_by_sn(d.sn.c_str()) == node ? "|sn" : "|no sn";
            lines.push_back(line);
        }
        return lines;
    };
    auto load = [&](bool with_comments) {
        for (std::size_t k = 0; k < std::size(ops); ++k) {
            std::string body = inner[k];
            if (with_comments) {
                const std::size_t at = body.find(ops[k].second);
                EXPECT_NE(at, std::string::npos) << ops[k].first;
                body.insert(at, "<!-- kept apart -->");
            }
            sim_.set_result(ops[k].first, body);
        }
        EXPECT_EQ(refresh(), std::make_tuple(0, true));
        EXPECT_EQ(relay(), std::make_tuple(0, true));
        return snapshot();
    };
    const std::vector<std::string> lean = load(false);
    EXPECT_GT(lean.size(), m.devices.size());
    // A new client and tree for the second reading.
    tree_.reset();
    ws_.reset();
    ws_ = websvc_r(bio_new);
    ws_.set_addr("http://127.0.0.1", sim_.port());
    tree_ = cloud::device_manager_r(ws_.get(&W::get_tree));
    EXPECT_EQ(load(true), lean);
}

}  // namespace
