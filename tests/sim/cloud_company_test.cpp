// The simulated cloud service's generated company: the same seed gives the same company, and a
// company of any size has the shape a chain's account has (regions several levels deep, stores,
// cameras and recorders, a few ungrouped devices, mixed names, relay services and choices).
#include "sim/cloud_company.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

using namespace kx::sim;

namespace {

// Every byte of a non-ASCII character in UTF-8 is 0x80 or above, so any such character counts.
// Without the cast, a signed char would be negative there and never match.
bool has_chinese(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c >= 0x80; });
}
bool has_latin(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The search resumes one character after each match, so overlapping matches would count too; the
// tags counted here cannot overlap.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The parameter is the number of devices to generate.
class CloudCompany : public ::testing::TestWithParam<int> {};

// Walks the devices first to gather their ids, then checks groups and configurations against that
// set, so every reference must lead to a device that exists.
TEST_P(CloudCompany, HasTheShapeOfAChainAtAnySize) {
    cloud_company_spec_t spec;
    spec.seed = 41;
    spec.devices = GetParam();
    const cloud_model_t m = make_company(spec);

    ASSERT_EQ(m.devices.size(), size_t(spec.devices));
    std::set<int> device_ids;
    std::set<std::string> serials;
    int recorders = 0, chinese = 0, latin = 0, without_update = 0;
    for (const cloud_device_t& d : m.devices) {
        device_ids.insert(d.id);
        serials.insert(d.sn);
        // A comma means the channel field lists more than one channel, which marks a recorder.
        recorders += d.channel.find(',') != std::string::npos;
        chinese += has_chinese(d.name);
        // A name with both scripts counts as Chinese only, so this needs at least one name purely
        // in Latin letters.
        latin += !has_chinese(d.name) && has_latin(d.name);
        without_update += d.last_update.empty();
    }
    // Sets drop duplicates, so equal sizes prove that no id or serial number occurs twice.
    EXPECT_EQ(device_ids.size(), m.devices.size());
    EXPECT_EQ(serials.size(), m.devices.size());
    EXPECT_GT(recorders, 0);
    EXPECT_GT(chinese, 0);
    EXPECT_GT(latin, 0);
    EXPECT_GT(without_update, 0);

    // Every group after its parent, ids apart from the devices', depth below the regions.
    std::map<int, int> depth_of = {{0, 0}};
    std::set<int> placed;
    int deepest = 0;
    for (const cloud_group_t& g : m.groups) {
        // Fatal because the depth lookup below would otherwise insert an unknown parent at depth 0
        // and carry on. Id 0 is the root and is known from the start.
        ASSERT_TRUE(depth_of.count(g.parent)) << "group " << g.id << " before its parent";
        EXPECT_FALSE(device_ids.count(g.id));
        // The emplace fails if the id was seen before, so this also proves that group ids are
        // unique and never 0.
        EXPECT_TRUE(depth_of.emplace(g.id, depth_of[g.parent] + 1).second);
        deepest = std::max(deepest, depth_of[g.id]);
        for (int d : g.devices) {
            EXPECT_TRUE(device_ids.count(d));
            EXPECT_TRUE(placed.insert(d).second) << "device " << d << " placed twice";
        }
    }
    // Stores hang one level below the deepest region: with three region levels the deepest group
    // is at depth 4.
    EXPECT_EQ(deepest, spec.region_levels + 1);
    // For 100 devices the two bounds allow 91 to 99 placed; for 100,000 they allow 90,001 to
    // 99,999.
    EXPECT_LT(placed.size(), m.devices.size());           // a few in no group
    EXPECT_GT(placed.size(), m.devices.size() * 9 / 10);  // most in a store
    EXPECT_GT(m.next_id, m.groups.back().id);

    std::set<std::string> services;
    for (const auto& s : m.services) services.insert(s.id);
    EXPECT_FALSE(services.empty());
    int configured = 0;
    for (const auto& c : m.configs) {
        EXPECT_TRUE(device_ids.count(c.device));
        // Counts only configurations naming a service from the list; others are allowed as long as
        // more than half as many as there are devices do.
        configured += services.count(c.service) != 0;
    }
    EXPECT_GT(configured, spec.devices / 2);
    // With fewer configurations than devices, at least one device has none.
    EXPECT_LT(m.configs.size(), m.devices.size());
}

// The small size shows that the rarer features do not vanish when shares are rounded. The suffix
// gives names such as 100_devices, since gtest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Sizes, CloudCompany, ::testing::Values(100, 100000),
                         [](const auto& info) { return std::to_string(info.param) + "_devices"; });

TEST(CloudCompanySeed, TheSameSeedGivesTheSameCompanyAndAnotherSeedAnother) {
    cloud_company_spec_t spec;
    spec.devices = 300;
    spec.seed = 5;
    const cloud_model_t a = make_company(spec);
    const cloud_model_t b = make_company(spec);
    spec.seed = 6;
    const cloud_model_t c = make_company(spec);
    // Flattens a company into one string, in list order, so a difference in order shows up as well
    // as one in content.
    auto names = [](const cloud_model_t& m) {
        std::string all;
        for (const auto& g : m.groups) all += g.name + '|' + std::to_string(g.parent) + ';';
        for (const auto& d : m.devices) all += d.name + '|' + d.channel + '|' + d.last_update + ';';
        for (const auto& k : m.configs) all += std::to_string(k.device) + k.service + ';';
        return all;
    };
    EXPECT_EQ(names(a), names(b));
    EXPECT_NE(names(a), names(c));
}

TEST(CloudCompanyAnswers, TheModelListsALargeCompanyWhole) {
    cloud_company_spec_t spec;
    spec.devices = 20000;
    cloud_model_t m = make_company(spec);
    const std::string devices = m.answer("GetDeviceList", {});
    EXPECT_EQ(count_of(devices, "<DeviceInfo>"), m.devices.size());
    // A device id of -1 asks for the configurations of all devices.
    const std::string configs = m.answer("GetDeviceTransferConfig", {{"deviceID", "-1"}});
    EXPECT_EQ(count_of(configs, "<DeviceTransferConfig>"), m.configs.size());
    EXPECT_EQ(count_of(configs, "<DeviceSN></DeviceSN>"), 0u);  // every device found by its id
    size_t placed = 0;
    // The group list carries one int element for each placed device, so devices in no group must
    // not add to the count.
    for (const auto& g : m.groups) placed += g.devices.size();
    EXPECT_EQ(count_of(m.answer("GetGroupList", {}), "<int>"), placed);
}

}  // namespace
