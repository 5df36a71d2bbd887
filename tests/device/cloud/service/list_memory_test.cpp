// The list readers (groups, devices, transfer services, transfer configurations, and the kept
// lists of shared devices, alarms and notices) against hostile replies, each case in a process of
// its own so that the peak memory it measures is its own:
//  - one large entry among 100,000 siblings that are no entries (empty elements of another name,
//    comments, or instructions, which send the reply to the XML module's document) is one record,
//    read once, for a memory growth of a small multiple of the reply;
//  - a list of more entries than its reply's size pays for, or than its client keeps, is refused
//    whole, and nothing of it is kept;
//  - a list whose reading alone (its document) would take more than its client keeps is refused
//    within what the client keeps;
//  - what the budget charges for an entry covers what the tree or the kept list keeps for it, and
//    the genuine lists of a 100,000-device account stay well inside the budget.
// The group list and the transfer services are read with the list each asks for next, as one
// call (refresh, relay).
// Nothing is timed: a reader that read an entry again for each sibling takes many minutes and
// gigabytes over these replies.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "cloud/tree/device_manager.h"
#include "cloud/tree/tree_updates.h"
#include "reading_client.h"
#include "reply_memory.h"
#include "runtime/object.h"
#include "service/kept_budget.h"
#include "service/reply_budget.h"
#include "service/service_impl.h"
#include "service/share_reading.h"
#include "service/transfer_configs.h"
#include "sim/cloud_company.h"
#include "test_support/value_scope.h"

namespace {

using namespace cloud_test;
using cloud::device_tree_updates_t;
using cloud_reply::kept_t;
using cloud_reply::reply_budget_t;
// How a case hands its reply to the client: alone, or as the first of a call of two replies
// (the second made before anything is measured).
using read_t = std::function<int(reading_client_t&, const std::string& text)>;

read_t alone(const list_t& list) {
    return [list](reading_client_t& client, const std::string& text) {
        return client.read(list, text);
    };
}
// A group list, then the device list it asks for.
read_t refreshed_with(const std::string& devices) {
    return [devices](reading_client_t& client, const std::string& groups) {
        return client.refresh(groups, devices);
    };
}
// Transfer services, then the configurations they ask for.
read_t configured_with(const std::string& configs) {
    return [configs](reading_client_t& client, const std::string& services) {
        return client.relay(services, configs);
    };
}

// Reads the reply, measuring how far the process's peak memory rose.
struct measured_t {
    int code;
    std::size_t growth;
};
measured_t read_measured(reading_client_t& client, const read_t& read, const std::string& text) {
    const std::size_t before = peak_bytes();
    const int code = read(client, text);
    return {code, peak_bytes() - before};
}

// What the readers may hold at once, over the records they keep: the reply's document (sixteen
// bytes a node in the lean reader, a few hundred in the XML module's, where a reply of 100,000
// instructions is allowed) and the texts they copy out of it, and what the sanitizers keep aside.
std::size_t growth_bound(std::size_t reply) {
    return 12 * reply + (std::size_t{64} << 20);
}

// ---- One entry among many siblings ------------------------------------------------------------

constexpr std::size_t k_siblings = 100000;

// The siblings: empty elements of another name, comments, or instructions (no SOAP reply holds
// one: the reply is then read through the XML module's document).
enum class siblings_t { elements, comments, instructions };

std::string siblings(siblings_t kind) {
    const char* sibling = kind == siblings_t::elements   ? "<x/>"
                          : kind == siblings_t::comments ? "<!--c-->"
                                                         : "<?c?>";
    return repeated(sibling, k_siblings);
}

struct entry_case_t {
    const char* name;
    siblings_t kind;
    std::function<void(reading_client_t&)> setup;
    const char* op;
    read_t read;
    std::function<std::string(const std::string& siblings)> result;
    std::function<void(reading_client_t&, int code)> check;
};

void no_setup(reading_client_t&) {}

// Device 5 in the tree, for the configuration cases.
void one_device(reading_client_t& client) {
    ASSERT_EQ(client.read(k_devices, soap_reply("GetDeviceList", device_entry(5))), cloud_ok);
}

const std::string k_service_name(100000, 'n');
const std::string k_description(400000, 'd');
const std::string k_device_sn(400000, 's');
constexpr int k_group_devices = 10000;

std::string one_service(const std::string& after) {
    return "<TransferServiceInfoEx>" + element("ServiceName", k_service_name) +
           element("TransferServiceID", "s1") + "</TransferServiceInfoEx>" + after;
}
// The configurations a services reply asks for, when there are none.
const std::string k_no_configs = soap_reply("GetDeviceTransferConfig", "");
void check_one_service(reading_client_t& client, int code) {
    EXPECT_EQ(code, cloud_ok);  // read, and kept with the configurations
    ASSERT_EQ(client->transfer_services()->size(), 1u);
    EXPECT_EQ(text_of(client->transfer_services()->front()->ServiceName), k_service_name);
}

std::string one_config(const std::string& after) {
    return "<DeviceTransferConfig>" + element("DeviceID", "5") + element("DeviceSN", k_device_sn) +
           element("UseTransferService", "1") + element("ServiceID", "s1") +
           "</DeviceTransferConfig>" + after;
}
void check_one_config(reading_client_t& client, int code) {
    EXPECT_EQ(code, cloud_ok);
    client.with_device(5, [](cloud::_WebDeviceInfo* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(+d->UseTransferService, 1);
    });
}

std::string one_device_entry(const std::string& after) {
    return device_entry(5, element("SN", "SN5") + element("Description", k_description)) + after;
}
void check_one_device(reading_client_t& client, int code) {
    EXPECT_EQ(code, cloud_ok);
    EXPECT_EQ(client.device_count(), 1);
    client.with_device(5, [](cloud::_WebDeviceInfo* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text_of(d->Description), k_description);
    });
}

// A group of many devices with a long comment, after the siblings. Its bytes pay for what the
// XML module's document of the instructions' case holds (256 bytes a '<', beside the records in
// the reply's budget).
const std::string k_group_comment(100000, 'c');
std::string one_group_after(const std::string& before) {
    std::string ids;
    for (int i = 1; i <= k_group_devices; ++i) ids += element("int", std::to_string(i));
    return before + "<GroupInfo>" + element("ID", "9") + element("ParentID", "0") +
           element("Comment", k_group_comment) + element("Devices", ids) + "</GroupInfo>";
}
// The device list a group list of those devices asks for.
std::string devices_of_group() {
    std::string s;
    for (int i = 1; i <= k_group_devices; ++i) s += device_entry(i);
    return soap_reply("GetDeviceList", s);
}
void check_one_group(reading_client_t& client, int code) {
    EXPECT_EQ(code, cloud_ok);  // read, and applied with the device list
    EXPECT_EQ(client.group_children(9), k_group_devices);
    EXPECT_EQ(client.device_count(), k_group_devices);
}

class CloudListEntries : public ::testing::TestWithParam<entry_case_t> {};

TEST_P(CloudListEntries, OneEntryAmongManySiblingsIsReadOnce) {
    const entry_case_t& c = GetParam();
    reading_client_t client;
    c.setup(client);
    const std::string text = soap_reply(c.op, c.result(siblings(c.kind)));
    const measured_t m = read_measured(client, c.read, text);
    c.check(client, m.code);
    EXPECT_LT(m.growth, growth_bound(text.size()))
        << (m.growth >> 20) << " MiB for a reply of " << (text.size() >> 10) << " KiB";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(lists, CloudListEntries, ::testing::Values(
    entry_case_t{"service_then_elements", siblings_t::elements, no_setup, k_services.op, configured_with(k_no_configs), one_service, check_one_service},
    entry_case_t{"service_then_comments", siblings_t::comments, no_setup, k_services.op, configured_with(k_no_configs), one_service, check_one_service},
    entry_case_t{"config_then_elements", siblings_t::elements, one_device, k_configs.op, alone(k_configs), one_config, check_one_config},
    entry_case_t{"config_then_comments", siblings_t::comments, one_device, k_configs.op, alone(k_configs), one_config, check_one_config},
    entry_case_t{"device_then_elements", siblings_t::elements, no_setup, k_devices.op, alone(k_devices), one_device_entry, check_one_device},
    entry_case_t{"device_then_comments", siblings_t::comments, no_setup, k_devices.op, alone(k_devices), one_device_entry, check_one_device},
    entry_case_t{"elements_then_group", siblings_t::elements, no_setup, k_groups.op, refreshed_with(devices_of_group()), one_group_after, check_one_group},
    entry_case_t{"comments_then_group", siblings_t::comments, no_setup, k_groups.op, refreshed_with(devices_of_group()), one_group_after, check_one_group},
    entry_case_t{"service_then_instructions", siblings_t::instructions, no_setup, k_services.op, configured_with(k_no_configs), one_service, check_one_service},
    entry_case_t{"config_then_instructions", siblings_t::instructions, one_device, k_configs.op, alone(k_configs), one_config, check_one_config},
    entry_case_t{"device_then_instructions", siblings_t::instructions, no_setup, k_devices.op, alone(k_devices), one_device_entry, check_one_device},
    entry_case_t{"instructions_then_group", siblings_t::instructions, no_setup, k_groups.op, refreshed_with(devices_of_group()), one_group_after, check_one_group}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- Lists past their budget -------------------------------------------------------------------

struct budget_case_t {
    const char* name;
    std::function<void(reading_client_t&)> setup;
    const char* op;
    read_t read;
    std::function<std::string()> result;
    std::function<void(reading_client_t&)> check;  // what is kept after the refusal
    // The client's limit (0: the default one).
    std::size_t kept_limit = 0;
};

// Device 5 named "kept" in group 9, with its configuration.
const std::string k_kept_devices =
    soap_reply("GetDeviceList", device_entry(5, element("Name", "kept")));
void kept_account(reading_client_t& client) {
    ASSERT_EQ(client.refresh(soap_reply("GetGroupList",
                                        "<GroupInfo><ID>9</ID><Devices><int>5</int>"
                                        "</Devices></GroupInfo>"),
                             k_kept_devices),
              cloud_ok);
    ASSERT_EQ(client.read(k_configs, soap_reply("GetDeviceTransferConfig", one_config(""))),
              cloud_ok);
}

void account_kept(reading_client_t& client) {
    EXPECT_EQ(client.device_count(), 1);
    EXPECT_EQ(client.group_children(9), 1);
    client.with_device(5, [](cloud::_WebDeviceInfo* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text_of(d->Name), "kept");
        EXPECT_EQ(+d->UseTransferService, 1);
    });
}

// Entries that ask for more than their bytes pay for: empty devices, channel lists of every
// channel number.
std::string empty_devices() {
    return repeated("<DeviceInfo/>", 200000);  // 2.5 MiB: 155 MiB
}
std::string devices_of_every_channel() {
    std::string channels;
    for (int n = 0; n < 10000; ++n) channels += std::to_string(n) + ",";
    std::string s;
    for (int32_t id = 1000; id < 1040; ++id) s += device_entry(id, element("Channel", channels));
    return s;  // 40 devices of 10,000 channels in 1.9 MiB: 153 MiB
}

// Entries their bytes pay for, more of them than a client of 16 MiB keeps: ids alone, a group of
// ids, empty relay records.
constexpr std::size_t k_small_limit = std::size_t{16} << 20;
std::string devices_of_ids_alone() {
    std::string s;
    for (int32_t id = 1000000; id < 1100000; ++id) s += device_entry(id);
    return s;  // 100,000 devices in 3.8 MiB: 80 MiB
}
std::string group_of_many_devices() {
    std::string ids;
    for (int32_t id = 1000000; id < 1100000; ++id) ids += element("int", std::to_string(id));
    return "<GroupInfo><ID>9</ID>" + element("Devices", ids) + "</GroupInfo>";  // 32 MiB
}

class CloudListBudget : public ::testing::TestWithParam<budget_case_t> {};

TEST_P(CloudListBudget, AListPastItsBudgetIsRefusedWhole) {
    const budget_case_t& c = GetParam();
    kx_test::value_scope<std::size_t> limit(kx::cloud_settings().kept_limit);
    if (c.kept_limit) kx::cloud_settings().kept_limit = c.kept_limit;
    reading_client_t client;
    c.setup(client);
    const std::size_t kept = client->kept_budget().kept();
    const std::string text = soap_reply(c.op, c.result());
    const measured_t m = read_measured(client, c.read, text);
    EXPECT_EQ(m.code, cloud_err_over_budget);
    c.check(client);
    EXPECT_EQ(client->kept_budget().kept(), kept);
    EXPECT_LT(m.growth, growth_bound(text.size()))
        << (m.growth >> 20) << " MiB for a reply of " << (text.size() >> 20) << " MiB";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(lists, CloudListBudget, ::testing::Values(
    // Past what the reply's size pays for.
    budget_case_t{"empty_devices", kept_account, k_devices.op, alone(k_devices), empty_devices, account_kept},
    budget_case_t{"devices_of_every_channel", kept_account, k_devices.op, alone(k_devices), devices_of_every_channel, account_kept},
    // Past what the client keeps.
    budget_case_t{"empty_services", kept_account, k_services.op, configured_with(k_no_configs),
        [] { return repeated("<TransferServiceInfoEx/>", 100000); },  // 2.3 MiB: 40 MiB
        [](reading_client_t& client) { EXPECT_TRUE(client->transfer_services()->empty()); },
        k_small_limit},
    budget_case_t{"empty_configs", kept_account, k_configs.op, alone(k_configs),
        [] { return repeated("<DeviceTransferConfig/>", 100000); },  // 2.2 MiB: 21 MiB
        account_kept, k_small_limit},
    budget_case_t{"devices_of_ids_alone", kept_account, k_devices.op, alone(k_devices), devices_of_ids_alone, account_kept,
        k_small_limit},
    budget_case_t{"group_of_many_devices", kept_account, k_groups.op, refreshed_with(k_kept_devices), group_of_many_devices, account_kept,
        k_small_limit}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- Lists whose reading alone is past what the client keeps ----------------------------------

// A reply of millions of empty elements (24 MiB, six million of them) on a client that keeps
// 16 MiB: the document a reader would read it into (sixteen bytes a node for the lean reader)
// stands beside what the client keeps while it is read, so it is held to the client's budget and
// the reply refused within it, whichever list or reply it is.
constexpr std::size_t k_document_limit = std::size_t{16} << 20;
constexpr std::size_t k_empty_elements = std::size_t{6} << 20;

struct document_case_t {
    const char* name;
    const char* op;
    read_t read;
    int refusal;  // a list is refused for its size, a reply that is no list as malformed
};

// The elements of a reply that is no list carry texts: the XML module's document would take
// their '<' within what their size allows, but not within what the client keeps.
std::string document_result(const document_case_t& c) {
    if (c.refusal == cloud_err_over_budget) return repeated("<a/>", k_empty_elements);
    return repeated("<a>" + std::string(60, 't') + "</a>", k_empty_elements * 4 / 67);
}

class CloudListDocument : public ::testing::TestWithParam<document_case_t> {};

TEST_P(CloudListDocument, ReadingAReplyHoldsNoMoreThanItsClientKeeps) {
    const document_case_t& c = GetParam();
    kx_test::value_scope<std::size_t> limit(kx::cloud_settings().kept_limit);
    kx::cloud_settings().kept_limit = k_document_limit;
    reading_client_t client;
    const std::string text = soap_reply(c.op, document_result(c));
    const measured_t m = read_measured(client, c.read, text);
    EXPECT_EQ(m.code, c.refusal);
    EXPECT_EQ(client->kept_budget().kept(), 0u);
    EXPECT_LT(m.growth, k_document_limit + (std::size_t{8} << 20))
        << (m.growth >> 20) << " MiB for a reply of " << (text.size() >> 20) << " MiB";
}

const list_t k_user_info{"GetUserInfo", &ServiceImpl::on_get_user_info};

// clang-format off
INSTANTIATE_TEST_SUITE_P(replies, CloudListDocument, ::testing::Values(
    document_case_t{"devices", k_devices.op, alone(k_devices), cloud_err_over_budget},
    document_case_t{"groups", k_groups.op, refreshed_with(k_kept_devices), cloud_err_over_budget},
    document_case_t{"services", k_services.op, configured_with(k_no_configs), cloud_err_over_budget},
    document_case_t{"configs", k_configs.op, alone(k_configs), cloud_err_over_budget},
    document_case_t{"shared_devices", k_shares.op, alone(k_shares), cloud_err_over_budget},
    document_case_t{"alarms", k_alarms.op, alone(k_alarms), cloud_err_over_budget},
    document_case_t{"notices", k_notices.op, alone(k_notices), cloud_err_over_budget},
    document_case_t{"user_info", k_user_info.op, alone(k_user_info), cloud_err_malformed}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- What is charged, and what genuine lists cost ---------------------------------------------

// Reads the reply on a client and returns what the allocator holds more afterwards.
std::size_t kept_by(reading_client_t& client, const read_t& read, const std::string& text) {
    const std::size_t before = allocated_bytes();
    EXPECT_NE(read(client, text), cloud_err_over_budget);
    return allocated_since(before);
}

// What the client charges the kept items.
std::size_t charged_for(const reading_client_t& client, const std::vector<kept_t>& items) {
    std::size_t charged = 0;
    for (kept_t item : items) charged += client->kept_budget().kept(item);
    return charged;
}

// What a device node keeps of a service's relay servers: each text in a block of its own.
std::size_t server_copy(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const std::string& t : texts)
        if (!t.empty()) bytes += t.size() + 1 + cloud_reply::k_heap_block_bytes;
    return bytes;
}

// 16,385 entries: the tree's indexes have just doubled, and hold four slots an entry.
constexpr int k_entries = 16385;

// Each kind of entry, on the allocator's count: what a list keeps is no more than the client
// charges it (a charge is a bound, whatever the allocator), and no more than its entries are
// charged each (and their texts).
TEST(CloudListCharges, WhatAnEntryIsChargedCoversWhatIsKeptOfIt) {
    struct kind_t {
        const char* name;
        const char* op;
        read_t read;
        std::vector<kept_t> items;  // what the client charges for it
        std::size_t charge;         // an entry's, its texts aside
        std::size_t entries;
        std::function<std::string()> result;
        std::function<void(reading_client_t&)> setup;
    };
    auto devices_with_every_field = [] {
        std::string s;
        for (int32_t id = 1; id <= k_entries; ++id) {
            std::string fields;
            for (const char* f : {"GuId", "Name", "URI", "EthernetURI", "LastUpdate", "MediaType",
                                  "Share", "LoginKey", "PowerValue", "OpenPrivacy", "Screenshot",
                                  "Upgrade", "Software", "Description"})
                fields += element(f, "1");
            s += device_entry(id, element("SN", "SN" + std::to_string(id)) + fields);
        }
        return s;
    };
    auto channels = [] {
        std::string list;
        for (int n = 0; n < 10000; ++n) list += std::to_string(n) + ":camera,";
        std::string s;
        for (int32_t id = 1; id <= 2; ++id) s += device_entry(id, element("Channel", list));
        return s;
    };
    auto groups = [] {
        std::string s;
        for (int32_t id = 1; id <= k_entries; ++id)
            s += "<GroupInfo>" + element("ID", std::to_string(id)) + element("Name", "g") +
                 element("Comment", "c") + "</GroupInfo>";
        return s;
    };
    auto placed = [] {
        std::string ids;
        for (int32_t id = 1; id <= k_entries; ++id) ids += element("int", std::to_string(id));
        return "<GroupInfo><ID>1</ID>" + element("Devices", ids) + "</GroupInfo>";
    };
    auto ids_of_devices = [] {
        std::string s;
        for (int32_t id = 1; id <= k_entries; ++id) s += device_entry(id);
        return soap_reply("GetDeviceList", s);
    };
    auto services = [] {
        std::string s;
        for (int32_t id = 1; id <= k_entries; ++id) {
            s += "<TransferServiceInfoEx>";
            for (const char* f : {"ServiceName", "NATServerIP1", "NATServerIP2", "RelayServerIP",
                                  "ServiceTimeStart", "ServiceTimeEnd", "ServerSN"})
                s += element(f, "1");
            s += element("TransferServiceID", std::to_string(id)) + "</TransferServiceInfoEx>";
        }
        return s;
    };
    auto configs = [] {
        std::string s;
        for (int32_t id = 1; id <= k_entries; ++id)
            s += "<DeviceTransferConfig>" + element("DeviceID", std::to_string(id)) +
                 element("DeviceSN", "1") + element("ServiceID", "1") + "</DeviceTransferConfig>";
        return s;
    };
    auto devices_listed = [&](reading_client_t& client) {
        ASSERT_EQ(client.read(k_devices, ids_of_devices()), cloud_ok);
    };
    // The devices, and the service "1" whose servers each configuration then gives its device.
    const std::vector<std::string> relay_servers = {"198.51.100.1", "198.51.100.2", "198.51.100.3"};
    auto devices_and_a_service = [&](reading_client_t& client) {
        devices_listed(client);
        ASSERT_EQ(
            client.relay(
                soap_reply("GetTransferServiceInfoEx",
                           "<TransferServiceInfoEx>" + element("NATServerIP1", relay_servers[0]) +
                               element("NATServerIP2", relay_servers[1]) +
                               element("RelayServerIP", relay_servers[2]) +
                               element("TransferServiceID", "1") + "</TransferServiceInfoEx>"),
                k_no_configs),
            cloud_ok);
    };
    // Entries of an id alone (a page of shared devices holds fewer: their records are large).
    constexpr int k_shared_devices = 1000;
    auto page = [](const char* entry, const char* field, int entries = k_entries) {
        return [entry, field, entries] {
            std::string s;
            for (int32_t id = 1; id <= entries; ++id)
                s += std::string("<") + entry + ">" + element(field, std::to_string(id)) + "</" +
                     entry + ">";
            return s;
        };
    };
    using updates = device_tree_updates_t;
    const std::string one_device = soap_reply("GetDeviceList", device_entry(k_entries + 1));
    const kind_t kinds[] = {
        {"devices",
         k_devices.op,
         alone(k_devices),
         {kept_t::devices},
         updates::k_device_bytes,
         k_entries,
         devices_with_every_field,
         no_setup},
        // Each channel device's node is charged beside its channels.
        {"channels",
         k_devices.op,
         alone(k_devices),
         {kept_t::devices},
         updates::k_channel_bytes + updates::k_device_bytes / 10000,
         2 * 10000,
         channels,
         no_setup},
        // Beside one device of the refresh's device list.
        {"groups",
         k_groups.op,
         refreshed_with(one_device),
         {kept_t::groups, kept_t::devices},
         updates::k_group_bytes + updates::k_device_bytes / k_entries,
         k_entries,
         groups,
         no_setup},
        // Placed, then given their records by the refresh's device list.
        {"placed devices",
         k_groups.op,
         refreshed_with(ids_of_devices()),
         {kept_t::groups, kept_t::devices},
         updates::k_placed_device_bytes + updates::k_device_bytes,
         k_entries,
         placed,
         no_setup},
        {"services",
         k_services.op,
         configured_with(k_no_configs),
         {kept_t::transfer_services},
         k_transfer_service_bytes,
         k_entries,
         services,
         no_setup},
        {"configs",
         k_configs.op,
         alone(k_configs),
         {kept_t::transfer_configs},
         k_transfer_config_bytes,
         k_entries,
         configs,
         devices_listed},
        // Each device takes its own copy of its service's servers.
        {"configured servers",
         k_configs.op,
         alone(k_configs),
         {kept_t::transfer_configs},
         k_transfer_config_bytes + server_copy(relay_servers),
         k_entries,
         configs,
         devices_and_a_service},
        {"shared devices",
         k_shares.op,
         alone(k_shares),
         {kept_t::share_devices},
         cloud_share::k_share_record_bytes,
         k_shared_devices,
         page("ShareDeviceInfo", "ID", k_shared_devices),
         no_setup},
        {"alarms",
         k_alarms.op,
         alone(k_alarms),
         {kept_t::alarm_history},
         sizeof(_AlarmHistoryInfo) + cloud_reply::k_heap_block_bytes + 2 * sizeof(void*),
         k_entries,
         page("AlarmHistoryInfo", "ID"),
         no_setup},
        {"notices",
         k_notices.op,
         alone(k_notices),
         {kept_t::sys_notices},
         sizeof(_SysNotiInfo) + cloud_reply::k_heap_block_bytes + 2 * sizeof(void*),
         k_entries,
         page("SysNotiInfo", "ID"),
         no_setup},
    };
    for (const kind_t& k : kinds) {
        kx_test::value_scope<std::size_t> limit(kx::cloud_settings().kept_limit);
        kx::cloud_settings().kept_limit = std::size_t{1} << 30;  // room for every kind at once
        reading_client_t client;
        k.setup(client);
        const std::size_t charged_before = charged_for(client, k.items);
        const std::string text = soap_reply(k.op, k.result());
        const std::size_t kept = kept_by(client, k.read, text);
        const std::size_t charged = charged_for(client, k.items) - charged_before;
        // Texts are copies of the replies' own, kept at most twice.
        EXPECT_LE(kept, k.entries * k.charge + 2 * (text.size() + one_device.size()))
            << k.name << ": " << kept / k.entries << " bytes an entry, charged " << k.charge;
        EXPECT_LE(kept, charged) << k.name;
        std::printf("%-18s %7zu bytes kept an entry, charged %4zu and the texts (%zu)\n", k.name,
                    kept / k.entries, k.charge, charged / k.entries);
    }
}

// The genuine lists of an account (the simulated service's, with its groups, recorders and
// transfer services), and what the budget charges for each: its records and its texts.
struct genuine_list_t {
    list_t list;
    std::string reply;
    std::size_t charge;
};

std::vector<genuine_list_t> genuine_lists(int devices) {
    kx::sim::cloud_company_spec_t spec;
    spec.seed = 3;
    spec.devices = devices;
    kx::sim::cloud_model_t company = kx::sim::make_company(spec);
    std::size_t placed = 0, channels = 0, servers = 0;
    for (const auto& g : company.groups) placed += g.devices.size();
    for (const auto& d : company.devices)
        channels += device_tree_updates_t::channel_nodes_at_most(d.channel.c_str());
    // Every configured device keeps a copy of its service's relay servers.
    for (const auto& c : company.configs)
        for (const auto& service : company.services)
            if (service.id == c.service) {
                servers += server_copy({service.nat_ip1, service.nat_ip2, service.relay_ip});
                break;
            }
    using updates = device_tree_updates_t;
    auto reply = [&](const list_t& list, const kx::sim::cloud_model_t::params_t& params = {}) {
        return soap_reply(list.op, company.answer(list.op, params));
    };
    std::vector<genuine_list_t> lists = {
        {k_groups, reply(k_groups),
         company.groups.size() * updates::k_group_bytes + placed * updates::k_placed_device_bytes},
        {k_devices, reply(k_devices),
         company.devices.size() * updates::k_device_bytes + channels * updates::k_channel_bytes},
        {k_services, reply(k_services), company.services.size() * k_transfer_service_bytes},
        {k_configs, reply(k_configs, {{"deviceID", "-1"}}),
         company.configs.size() * k_transfer_config_bytes + servers},
    };
    // The texts: copies of the reply's, the device list's twice.
    for (genuine_list_t& g : lists)
        g.charge += (g.list.op == k_devices.op ? 2 : 1) * g.reply.size();
    return lists;
}

// The lists of the largest account the service holds, 100,000 devices, are charged well inside
// what their replies may take, and together well inside what a client keeps. The figures go to
// the log.
TEST(CloudListCharges, TheListsOfAHundredThousandDevicesStayWellInsideTheBudget) {
    std::size_t total = 0;
    for (const genuine_list_t& g : genuine_lists(100000)) {
        const std::size_t allowed = reply_budget_t::allowance(g.reply.size());
        std::printf(
            "%-26s reply %6.2f MiB, charged %6.2f MiB (%4.1f a byte) of %6.1f MiB allowed\n",
            g.list.op, g.reply.size() / 1048576.0, g.charge / 1048576.0,
            double(g.charge) / double(g.reply.size()), allowed / 1048576.0);
        EXPECT_LT(g.charge * 2, allowed) << g.list.op;
        total += g.charge;
    }
    std::printf("%-26s charged %6.2f MiB of the %6.1f MiB a client keeps\n", "together",
                total / 1048576.0, kx::k_default_cloud_kept_limit / 1048576.0);
    EXPECT_LT(total * 5 / 4, kx::k_default_cloud_kept_limit);
}

// A genuine account's lists are read on one client, as its calls read them (the group list with
// its device list, the transfer services with their configurations), which charges each call
// what its lists are charged above, and keeps no more than that: the client's own accounting
// covers what the allocator holds.
TEST(CloudListCharges, AGenuineListKeepsNoMoreThanItIsCharged) {
    const std::vector<genuine_list_t> lists = genuine_lists(10000);
    const genuine_list_t &groups = lists[0], &devices = lists[1], &services = lists[2],
                         &configs = lists[3];
    struct call_t {
        const char* name;
        read_t read;
        const std::string& first;
        std::vector<kept_t> items;
        std::size_t charge;
        std::size_t replies;
    };
    const call_t calls[] = {
        {"refresh",
         refreshed_with(devices.reply),
         groups.reply,
         {kept_t::groups, kept_t::devices},
         groups.charge + devices.charge,
         groups.reply.size() + devices.reply.size()},
        {"relay",
         configured_with(configs.reply),
         services.reply,
         {kept_t::transfer_services, kept_t::transfer_configs},
         services.charge + configs.charge,
         services.reply.size() + configs.reply.size()},
    };
    reading_client_t client;
    for (const call_t& c : calls) {
        const std::size_t kept = kept_by(client, c.read, c.first);
        const std::size_t charged = charged_for(client, c.items);
        EXPECT_LE(charged, c.charge) << c.name;
        EXPECT_LE(kept, charged) << c.name;
        std::printf("%-8s keeps %6.2f MiB, charged %6.2f MiB for %6.2f MiB of replies\n", c.name,
                    kept / 1048576.0, charged / 1048576.0, c.replies / 1048576.0);
    }
    EXPECT_EQ(client.device_count(), 10000);
    EXPECT_LE(client->kept_budget().kept(), client->kept_budget().limit());
}

}  // namespace
