// What one client keeps across its calls, by its own accounting (kept_budget_t) and by the
// allocator's count: a small reply keeps a small multiple of its size, a series of replies on one
// client keeps no more than the client's limit, a reply past that limit is refused (0x40800012)
// with everything kept left as it was, and a reply that replaces a kept list takes that list's
// room.
#include "service/kept_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "client_fixture.h"
#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "cloud/web_records.h"
#include "reading_client.h"
#include "reply_memory.h"
#include "service/reply_budget.h"
#include "test_support/value_scope.h"

namespace {

using namespace cloud_test;
using cloud_reply::kept_t;
using cloud_reply::reply_budget_t;

std::string shared_devices(int count, std::size_t description) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "<ShareDeviceInfo>" + element("ID", "d" + std::to_string(i)) +
             element("SN", "KX" + std::to_string(i)) +
             element("Description", std::string(description, 'd')) + "</ShareDeviceInfo>";
    return soap_reply("GetShareDevice", s);
}

std::string group_of(int32_t group, int32_t first, int count) {
    std::string ids;
    for (int32_t id = first; id < first + count; ++id) ids += element("int", std::to_string(id));
    return soap_reply("GetGroupList", "<GroupInfo>" + element("ID", std::to_string(group)) +
                                          element("Devices", ids) + "</GroupInfo>");
}

std::string devices_of(int32_t first, int count) {
    std::string s;
    for (int32_t id = first; id < first + count; ++id)
        s += device_entry(id, element("SN", "KX" + std::to_string(id)) +
                                  element("Name", "Store " + std::to_string(id)));
    return soap_reply("GetDeviceList", s);
}

std::string alarms(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "<AlarmHistoryInfo>" + element("ID", std::to_string(i)) +
             element("Content", "motion at the till") + "</AlarmHistoryInfo>";
    return soap_reply("GetAlarmHistory", s);
}

// Replies of a few hundred KB of empty entries, each asking for 127 MiB of records (which a floor
// of 128 MiB for every reply let each keep, 381 MiB for the three): refused, where a reply of the
// same size whose entries carry their fields keeps a small multiple of it.
TEST(CloudKeptBudget, SmallRepliesKeepASmallMultipleOfTheirSize) {
    constexpr std::size_t k_asked = std::size_t{127} << 20;
    struct small_t {
        list_t list;
        std::size_t record;
    };
    const small_t lists[] = {
        {k_shares, sizeof(_ShareDeviceInfo)},  // some 35,500 entries, 139 KB
        {k_alarms, sizeof(_AlarmHistoryInfo)},
        {k_notices, sizeof(_SysNotiInfo)},
    };
    const std::string carried = shared_devices(220, 600);  // 150 KB
    reading_client_t client;
    // The strand's first call makes what it keeps for all later ones.
    ASSERT_EQ(client.read(k_shares, soap_reply("GetShareDevice", "")), cloud_ok);
    const std::size_t base = allocated_bytes();
    for (const small_t& s : lists) {
        const std::string empty = soap_reply(s.list.op, repeated("<a/>", k_asked / s.record));
        EXPECT_EQ(client.read(s.list, empty), cloud_err_over_budget) << s.list.op;
    }
    EXPECT_TRUE(client->share_devices()->empty());
    EXPECT_TRUE(client->alarm_history()->empty());
    EXPECT_TRUE(client->sys_notices()->empty());
    EXPECT_EQ(client->kept_budget().kept(), 0u);
    EXPECT_LT(allocated_since(base), std::size_t{64} << 10);

    EXPECT_EQ(client.read(k_shares, carried), cloud_ok);
    EXPECT_EQ(client->share_devices()->size(), 220u);
    const std::size_t kept = client->kept_budget().kept(kept_t::share_devices);
    EXPECT_LE(kept, reply_budget_t::allowance(carried.size()));
    EXPECT_LE(allocated_since(base), kept);
    std::printf("a %zu KB share reply keeps %zu KB\n", carried.size() >> 10, kept >> 10);
}

// A page of shared devices that carry their ids alone (300 in 14 KB: a service leaves empty
// fields out) is kept, and so is a page of a thousand: their records' widths are the tables'
// contract, and every reply may keep a page of them. What the allocator holds of a page is no
// more than the client charges it.
TEST(CloudKeptBudget, APageOfSharedDevicesOfIdsAloneIsKept) {
    for (int count : {300, 1000}) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += "<ShareDeviceInfo>" + element("ID", "d" + std::to_string(100000 + i)) +
                 "</ShareDeviceInfo>";
        const std::string page = soap_reply("GetShareDevice", s);
        reading_client_t client;
        ASSERT_EQ(client.read(k_shares, soap_reply("GetShareDevice", "")), cloud_ok);
        const std::size_t base = allocated_bytes();
        EXPECT_EQ(client.read(k_shares, page), cloud_ok) << count;
        ASSERT_EQ(client->share_devices()->size(), std::size_t(count));
        EXPECT_STREQ(client->share_devices()->back()->ID,
                     ("d" + std::to_string(100000 + count - 1)).c_str());
        const std::size_t kept = client->kept_budget().kept(kept_t::share_devices);
        EXPECT_LE(allocated_since(base), kept) << count;
        std::printf("a %zu KB page of %d shared devices keeps %zu KB\n", page.size() >> 10, count,
                    kept >> 10);
    }
}

// A reply that is no list is read into the client's reply document, which goes once its reader
// is done: what the client keeps of it afterwards is what it charges (the user record's texts).
TEST(CloudKeptBudget, AReplysDocumentGoesWithItsReader) {
    std::string fields = element("ID", "7") + element("Name", "zhangsan") +
                         element("NickName", "San") + element("UseTransferService", "1");
    for (int i = 0; i < 20000; ++i) fields += element("Extra", "a field no record holds");
    const std::string reply = soap_reply("GetUserInfo", fields);
    const list_t user{"GetUserInfo", &ServiceImpl::on_get_user_info};
    reading_client_t client;
    ASSERT_EQ(client.read(user, soap_reply("GetUserInfo", element("ID", "1"))), cloud_ok);
    const std::size_t base = allocated_bytes();
    ASSERT_EQ(client.read(user, reply), cloud_ok);
    EXPECT_STREQ(client->user_info()->Name, "zhangsan");
    EXPECT_LE(allocated_since(base),
              client->kept_budget().kept(kept_t::user) + (std::size_t{16} << 10));
}

// Replies on one client of 32 MiB, each within what its own size pays for: the client keeps no
// more than its limit whatever comes, by its own accounting and by the allocator's. The tree
// gives no node's place back when a list shrinks (the next list takes them again): they stay
// counted.
TEST(CloudKeptBudget, AClientKeepsNoMoreThanItsLimitAcrossItsLists) {
    kx_test::value_scope<std::size_t> limit(kx::cloud_settings().kept_limit);
    kx::cloud_settings().kept_limit = std::size_t{32} << 20;
    // A group of 20,000 devices (0.4 MB, 6.5 MiB), their records (1.7 MB, 18 MiB); shared
    // devices (2.1 MB, 11 MiB), alarms (1.9 MB, 34 MiB), a larger group (1.1 MB, 19 MiB); then
    // 2,000 of the devices, and fewer shared devices and alarms.
    const std::string group = group_of(9, 1000000, 20000);
    const std::string devices = devices_of(1000000, 20000);
    const std::string shares = shared_devices(3000, 600);
    const std::string many_alarms = alarms(20000);
    const std::string larger_group = group_of(9, 2000000, 60000);
    const std::string fewer_devices = devices_of(1000000, 2000);
    const std::string fewer_shares = shared_devices(2000, 600);
    const std::string fewer_alarms = alarms(2000);
    reading_client_t client;
    ASSERT_EQ(client.read(k_shares, soap_reply("GetShareDevice", "")), cloud_ok);
    const std::size_t base = allocated_bytes();
    auto within_limit = [&](const char* after) {
        const std::size_t kept = client->kept_budget().kept();
        EXPECT_LE(kept, client->kept_budget().limit()) << after;
        EXPECT_LE(allocated_since(base), kept) << after;
        std::printf(
            "after %-26s the client keeps %5.2f MiB by its count, %5.2f MiB by the "
            "allocator's\n",
            after, kept / 1048576.0, (allocated_since(base)) / 1048576.0);
    };

    ASSERT_EQ(client.refresh(group, devices), cloud_ok);
    EXPECT_EQ(client.group_children(9), 20000);
    within_limit("the group and device lists");

    // Each of these fits what its size pays for, but not what the client has left.
    const std::size_t kept = client->kept_budget().kept();
    EXPECT_EQ(client.read(k_shares, shares), cloud_err_over_budget);
    EXPECT_EQ(client.read(k_alarms, many_alarms), cloud_err_over_budget);
    EXPECT_EQ(client.refresh(larger_group, devices), cloud_err_over_budget);
    EXPECT_EQ(client->kept_budget().kept(), kept);
    EXPECT_EQ(client.group_children(9), 20000);  // what was kept stays as it was
    EXPECT_EQ(client.device_count(), 20000);
    within_limit("three refused lists");

    // A shorter device list gives back what its records took: shared devices and alarms fit.
    ASSERT_EQ(client.read(k_devices, fewer_devices), cloud_ok);
    EXPECT_EQ(client.device_count(), 2000);
    within_limit("a shorter device list");
    EXPECT_EQ(client.read(k_shares, fewer_shares), cloud_ok);
    EXPECT_EQ(client->share_devices()->size(), 2000u);
    within_limit("the share list");
    EXPECT_EQ(client.read(k_alarms, fewer_alarms), cloud_ok);
    within_limit("the alarms");
}

// The kept texts are charged too: a server time of 2 MiB on a client of 1 MiB is refused, and
// the one kept stays.
class CloudKeptTexts : public client_fixture {};

TEST_F(CloudKeptTexts, AreCharged) {
    using W = websvc_intf_t;
    kx::cloud_settings().kept_limit = std::size_t{1} << 20;
    ws_.reset();  // a client of that limit in its place
    ws_ = websvc_r(bio_new);
    ws_.set_addr("http://127.0.0.1", sim_.port());
    results_t<int, bool> results;
    sim_.set_result("GetTime", "2016-05-04T10:20:30");
    ws_.call(&W::get_server_time, results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.items()[0], std::make_tuple(cloud_ok, true));
    sim_.set_result("GetTime", std::string(std::size_t{2} << 20, '2'));
    ws_.call(&W::get_server_time, results.callback().get());
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(results.items()[1], std::make_tuple(cloud_err_over_budget, false));
    EXPECT_STREQ(ws_.get(&W::server_time), "2016-05-04T10:20:30");
}

}  // namespace
