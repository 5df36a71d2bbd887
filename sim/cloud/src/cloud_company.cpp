/*
 * Generates a whole account for tests and benchmarks: a tree of regions, stores below it, devices
 * in the stores, transfer services and the devices' choices among them. Every random choice draws
 * from one generator seeded by the spec, so adding, removing or reordering a draw changes
 * everything made after it. The order of the steps matters too: stores need the lowest level of
 * regions, devices need the stores, and the configurations need the number of services. Device ids
 * come first, group ids follow them, and the model's next free id lies beyond both.
 */
#include "sim/cloud_company.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kx::sim {
namespace {

// Names as a chain's staff write them: Chinese, Latin, and both in one name.
const char* const k_regions[] = {"华东", "华南",  "华北",    "西南",
                                 "East", "North", "Pacific", "中部"};
const char* const k_cities[] = {"上海", "杭州",  "南京",   "广州", "深圳", "成都",
                                "Lyon", "Porto", "Austin", "重庆", "Kobe", "武汉"};
const char* const k_stores[] = {"店", "旗舰店", " Store", " Mall", "超市", " Outlet"};
const char* const k_places[] = {"门口", "收银台", "仓库",     "后门", "大厅", "Door",
                                "Till", "Yard",   "Entrance", "Dock", "货架", "Office"};

// The array's length is deduced from the argument, so a word can be added to a list without
// changing a count elsewhere. Each call uses up one draw.
template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&words)[N]) {
    return words[rng() % N];
}

// The service's own clock minus the given seconds, as the service writes a time.
std::string before_server_time(int seconds) {
    // 2016-05-04T10:20:30 as seconds of that day, and days before it within the month.
    int day = 4;
    // 10:20:30 is second 37230 of the day. Going back 3 days (259200) gives -221970, and three
    // rounds of the loop bring it to 37230 again on day 1: 2016-05-01T10:20:30. Longer spans stay
    // on day 1 through the max below, so the text remains a valid date.
    int of_day = 10 * 3600 + 20 * 60 + 30 - seconds;
    while (of_day < 0) {
        of_day += 86400;
        --day;
    }
    char text[32];
    std::snprintf(text, sizeof text, "2016-05-%02dT%02d:%02d:%02d", std::max(day, 1), of_day / 3600,
                  of_day / 60 % 60, of_day % 60);
    return text;
}

// Numbers the channels from 1 and repeats the number after the place, as in "1:Door1,2:Till2".
std::string channel_list(std::mt19937& rng, int channels) {
    std::string out;
    for (int c = 1; c <= channels; ++c) {
        if (c > 1) out += ',';
        out += std::to_string(c) + ':' + pick(rng, k_places) + std::to_string(c);
    }
    return out;
}

}  // namespace

cloud_model_t make_company(const cloud_company_spec_t& spec) {
    std::mt19937 rng(spec.seed);
    cloud_model_t m;
    const int devices = std::max(spec.devices, 0);
    // These two are raised to at least 1 because per_store is a divisor below and fan must give
    // each parent a child; a spec with zeros still yields a company.
    const int per_store = std::max(spec.devices_per_store, 1);
    const int fan = std::max(spec.regions_per_region, 1);
    // Devices take the ids 1 to devices, so with 100 devices the first group is 101 and no group
    // shares an id with a device.
    int next_group = devices + 1;

    // Regions, level by level: every group is listed after its parent.
    std::vector<int> level;  // the region ids of the level being made
    // Each level has fan times as many groups as the one above: with a fan of 3, two levels make 3
    // + 9 = 12 groups. The top level hangs from 0, which stands for the root and has no group of
    // its own.
    for (int depth = 0; depth < std::max(spec.region_levels, 0); ++depth) {
        std::vector<int> made;
        const std::vector<int> parents = depth == 0 ? std::vector<int>{0} : level;
        for (int parent : parents) {
            for (int r = 0; r < fan; ++r) {
                cloud_group_t g;
                g.id = next_group++;
                g.name = std::string(depth == 0 ? pick(rng, k_regions) : pick(rng, k_cities)) +
                         ' ' + std::to_string(g.id);
                g.comment = depth == 0 ? "region" : "area";
                g.parent = parent;
                m.groups.push_back(g);
                made.push_back(g.id);
            }
        }
        level = std::move(made);
    }
    // Without region levels the stores hang directly from the root; the random pick of a parent
    // below also needs a level that isn't empty.
    if (level.empty()) level.push_back(0);

    // Stores under the lowest regions, devices in the stores.
    const int stores = std::max(1, (devices + per_store - 1) / per_store);
    // Stores follow the regions in m.groups, so store n (from 0) is m.groups[first_store + n].
    // Their number is rounded up: 250 devices at 100 per store need 3.
    const std::size_t first_store = m.groups.size();
    for (int s = 0; s < stores; ++s) {
        cloud_group_t g;
        g.id = next_group++;
        g.name =
            std::string(pick(rng, k_cities)) + pick(rng, k_stores) + ' ' + std::to_string(s + 1);
        g.comment = "store";
        g.parent = level[rng() % level.size()];
        m.groups.push_back(g);
    }
    m.devices.reserve(std::size_t(devices));
    for (int id = 1; id <= devices; ++id) {
        cloud_device_t d;
        d.id = id;
        char serial[24];
        std::snprintf(serial, sizeof serial, "KX%09d", id);
        d.sn = serial;
        d.guid = "guid-" + std::to_string(id);
        d.name = std::string(pick(rng, k_places)) + ' ' + std::to_string(rng() % 1000);
        d.uri =
            "203.0.113." + std::to_string(id % 250 + 1) + ':' + std::to_string(8000 + id % 1000);
        d.ethernet_uri = "192.168." + std::to_string(id / 250 % 250) + '.' +
                         std::to_string(id % 250 + 1) + ":8000";
        // About a quarter of the devices have no time, a quarter an old one, and half one from the
        // last 15 minutes.
        switch (rng() % 4) {
            case 0:
                break;  // no last update
            case 1:
                d.last_update = before_server_time(int(rng() % 3 + 3) * 86400);  // days ago
                break;
            default:
                d.last_update = before_server_time(int(rng() % 890));  // online
                break;
        }
        // About one device in recorder_every is a recorder; 0 or less makes none, and skips the
        // draw. With max_channels at 16 a recorder gets 2 to 16 channels, and it never gets fewer
        // than 2.
        const bool recorder = spec.recorder_every > 0 && rng() % spec.recorder_every == 0;
        d.channel = recorder
                        ? channel_list(rng, 2 + int(rng() % std::max(spec.max_channels - 1, 1)))
                        : "1:" + d.name;
        d.login_key = rng() % 3 == 0 ? "key" + std::to_string(id) : "";
        d.media_type = recorder ? 2 : 1;
        // About one device in ungrouped_every is left out of every group; 0 or less places all of
        // them, 1 places none.
        const bool grouped = spec.ungrouped_every <= 0 || rng() % spec.ungrouped_every != 0;
        if (grouped) {
            // Mostly in order, as a chain fills its stores; sometimes elsewhere.
            int store = (id - 1) / per_store;
            // With 100 per store, device 101 belongs to store 1; about one in eight is instead
            // sent to a store drawn at random, so that the lists aren't plain runs of ids.
            if (rng() % 8 == 0) store = int(rng() % unsigned(stores));
            m.groups[first_store + std::size_t(store % stores)].devices.push_back(id);
        }
        m.devices.push_back(std::move(d));
    }

    // Transfer services and the devices' choices among them; a few name a service that is gone.
    const int services = std::max(1, devices / std::max(spec.devices_per_service, 1));
    for (int s = 1; s <= services; ++s) {
        cloud_transfer_service_t t;
        t.id = "TS" + std::to_string(s);
        t.name = std::string(pick(rng, k_regions)) + " relay " + std::to_string(s);
        t.nat_ip1 = "198.51.100." + std::to_string(s % 250 + 1);
        t.nat_port1 = 7000 + s % 1000;
        t.nat_ip2 = "198.51.101." + std::to_string(s % 250 + 1);
        t.nat_port2 = 7001 + s % 1000;
        t.relay_ip = "198.51.102." + std::to_string(s % 250 + 1);
        t.relay_port = 7100 + s % 1000;
        t.server_sn = "RS" + std::to_string(s);
        m.services.push_back(std::move(t));
    }
    // A device may have no configuration at all: about one in without_config_every is skipped, and
    // none when that is 0 or less.
    for (int id = 1; id <= devices; ++id) {
        if (spec.without_config_every > 0 && rng() % spec.without_config_every == 0) continue;
        cloud_transfer_config_t c;
        c.device = id;
        // "TS-retired" matches no service made above, so a reader of the configurations meets an
        // id it can't look up, about once in 97.
        c.service = rng() % 97 == 0 ? "TS-retired" : "TS" + std::to_string(rng() % services + 1);
        c.use = int(rng() % 2) + 1;
        m.configs.push_back(std::move(c));
    }
    // AddGroup and BindDevice hand out ids from here, above every id made in this function.
    m.next_id = next_group + 1000;
    return m;
}

}  // namespace kx::sim
