/*
 * Builds a made-up company of any size from the default model and one seeded stream of numbers.
 * The default's areas, stores, cameras and relay services are emptied and refilled in order of
 * dependence: stores point at areas of the deepest level, devices at stores and relay services.
 * Every random choice draws from the same generator, so adding, removing or moving one draw
 * changes what follows it for a given seed.
 */
#include "sim/company_generator.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kx::sim {

namespace {

// A small generator whose sequence is the same on every platform (the standard distributions
// are not).
class rng_t {
public:
    // The product wraps at 32 bits before the 64-bit constant is added. The multiplier is odd, so
    // different seeds never start from the same state.
    explicit rng_t(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B97F4A7C15ull) {}
    // This is SplitMix64: the state only advances by a constant, and the mixing works on a copy.
    // Overflow is intended.
    uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without advancing the stream.
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
    bool percent(int p) { return int(below(100)) < p; }

private:
    uint64_t state_;
};

const char* const k_cities[] = {"上海", "北京", "南京", "杭州", "苏州", "广州", "深圳", "成都",
                                "武汉", "西安", "重庆", "天津", "长沙", "郑州", "青岛", "厦门"};
const char* const k_districts[] = {"浦东", "徐汇", "朝阳", "海淀", "鼓楼", "西湖", "天河", "福田",
                                   "锦江", "江汉", "雁塔", "渝中", "和平", "岳麓", "金水", "思明"};
const char* const k_kinds[] = {"店", "旗舰店", "便利店", "超市", "专卖店", "仓库"};
const char* const k_words[] = {"Alpha",  "beta",   "Central", "delta", "East",  "Fresh", "Green",
                               "harbor", "Island", "jade",    "King",  "Lake",  "Metro", "north",
                               "Ocean",  "Park",   "Queen",   "river", "South", "Tower", "Union",
                               "Valley", "West",   "Yard",    "Zen"};
const char* const k_regions[] = {"华东区", "华北区", "华南区", "西南区",
                                 "North",  "South",  "East",   "West"};
const char* const k_rooms[] = {"收银台",   "门口",    "仓库",       "后门", "大厅",
                               "Entrance", "Cashier", "Stock Room", "Door", "Hall"};

// The list's length is deduced from the array, so a list can grow without a count to update,
// though the same seed then picks differently.
template <size_t N>
const char* pick(rng_t& rng, const char* const (&list)[N]) {
    return list[rng.below(N)];
}

// A store name: Chinese, Latin, Latin followed by Chinese, a digit first, or (rarely) a
// punctuation mark first; numbered so that names repeat rarely.
std::string store_name(rng_t& rng, size_t n) {
    const std::string number = std::to_string(n + 1);
    // The number of case labels sets the weight out of 20: one each for "#" and "(", two for a
    // digit first, three for Latin with Chinese, four for Latin, and the remaining nine for
    // Chinese.
    switch (rng.below(20)) {
        case 0:
            return "#" + number + pick(rng, k_kinds);
        case 1:
            return "(" + std::string(pick(rng, k_cities)) + ")" + number;
        case 2:
        case 3:
            return number + " " + pick(rng, k_words);
        case 4:
        case 5:
        case 6:
            return std::string(pick(rng, k_words)) + pick(rng, k_cities) + number;
        case 7:
        case 8:
        case 9:
        case 10:
            return std::string(pick(rng, k_words)) + " " + pick(rng, k_words) + " " + number;
        default:
            return std::string(pick(rng, k_cities)) + pick(rng, k_districts) + number +
                   pick(rng, k_kinds);
    }
}

// Days stop at 28 so that the date exists in every month; minutes fall on quarter hours.
std::string server_date(rng_t& rng) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:00.000", int(rng.below(12)) + 1,
                  int(rng.below(28)) + 1, int(rng.below(24)), int(rng.below(4)) * 15);
    return text;
}

}  // namespace

web_model_t generate_company(const company_spec_t& spec) {
    web_model_t model = default_web_model();
    model.areas.clear();
    model.stores.clear();
    model.cameras.clear();
    model.relay_services.clear();
    rng_t rng(spec.seed);
    // Zero in the spec means "derive it": 5000 devices give 2500 stores and 5 relay services. Both
    // counts are at least 1, which the random picks below rely on.
    const size_t store_count = spec.stores ? spec.stores : std::max<size_t>(1, spec.devices / 2);
    const size_t service_count =
        spec.relay_services ? spec.relay_services : std::max<size_t>(1, spec.devices / 1000);
    const int depth = std::max(1, spec.area_depth);
    // Areas and stores share this counter, so an area and a store never have the same id. It
    // starts at 1, leaving "0" free as the parent of the top regions.
    long long next_id = 1;

    // Areas: a few regions at the top, each level splitting every area into a few; about twenty
    // stores under each area of the deepest level.
    const size_t leaves_wanted = std::max<size_t>(1, store_count / 20);
    std::vector<std::string> level;  // the ids of the current level
    // The limit of 8 is the length of k_regions, which is indexed directly; raise both together.
    for (size_t r = 0; r < std::min<size_t>(8, leaves_wanted); ++r) {
        web_area_t area{std::to_string(next_id++), k_regions[r], "0"};
        level.push_back(area.id);
        model.areas.push_back(area);
    }
    for (int d = 1; d < depth; ++d) {
        // Children per area so that the deepest level reaches the number of leaves wanted.
        const size_t left = size_t(depth - d);
        // Finds the smallest fan, from 2 up, for which level size times fan to the power of left
        // reaches the leaves wanted. With 125 leaves, depth 3 and 8 regions, 8 * 9 = 72 is too few
        // and 8 * 16 = 128 suffices, so fan is 4. The next round starts from 32 areas and again
        // takes 4, ending at 128.
        size_t fan = 2;
        while (level.size() * [&] {
            size_t p = 1;
            for (size_t i = 0; i < left; ++i) p *= fan;
            return p;
        }() < leaves_wanted)
            ++fan;
        std::vector<std::string> next;
        for (const std::string& parent : level) {
            for (size_t c = 0; c < fan; ++c) {
                web_area_t area{std::to_string(next_id++),
                                std::string(pick(rng, k_cities)) + pick(rng, k_districts) + "片区" +
                                    std::to_string(c + 1),
                                parent};
                next.push_back(area.id);
                model.areas.push_back(area);
            }
        }
        // After the last round this holds the ids of the deepest level, the only ones stores are
        // assigned to.
        level = std::move(next);
    }

    for (size_t s = 0; s < store_count; ++s) {
        web_store_t store;
        store.id = std::to_string(next_id++);
        store.name = store_name(rng, s);
        store.area_id = level[rng.below(level.size())];
        store.city = pick(rng, k_cities);
        store.shop_no = "S" + std::to_string(s + 1);
        store.address = store.city + std::string(pick(rng, k_districts)) + "路" +
                        std::to_string(rng.below(999) + 1) + "号";
        model.stores.push_back(std::move(store));
    }

    for (size_t r = 0; r < service_count; ++r) {
        web_relay_service_t service;
        service.id = "svc-" + std::to_string(r + 1);
        service.sn = "RELAY" + std::to_string(r + 1);
        // The remainder keeps the three port ranges apart, at 7000, 8000 and 9000 up to 999 above
        // each. From the 1001st service on, ports repeat.
        service.nat1_port = 7000 + int(r % 1000);
        service.nat2_port = 8000 + int(r % 1000);
        service.relay_port = 9000 + int(r % 1000);
        service.server_sn = "SRV" + std::to_string(r + 1);
        model.relay_services.push_back(std::move(service));
    }

    // Devices: every store gets one first (while they last), the rest go to random stores.
    for (size_t d = 0; d < spec.devices; ++d) {
        web_camera_t camera;
        camera.id = 100000 + (long long)d;
        char serial[24];
        std::snprintf(serial, sizeof serial, "KX%09zu", d + 1);
        camera.serial = serial;
        camera.guid = "guid-" + camera.serial;
        // With 10 devices and 4 stores, devices 0 to 3 take stores 0 to 3 and the other six are
        // drawn. The reference stays valid because the store list no longer changes.
        const web_store_t& store = model.stores[d < store_count ? d : rng.below(store_count)];
        camera.store_id = store.id;
        camera.name = std::string(pick(rng, k_rooms)) + " " + std::to_string(d % 7 + 1);
        // A recorder gets 2 to 4 channels, written as number:name pairs joined by commas.
        if (rng.percent(spec.recorder_percent)) {
            const size_t channels = 2 + rng.below(3);
            for (size_t c = 0; c < channels; ++c) {
                if (c) camera.channels += ",";
                camera.channels += std::to_string(c + 1) + ":" + pick(rng, k_rooms);
            }
            camera.model = "KX-N4";
        }
        camera.online = rng.percent(80) ? "true" : "false";
        // The index is split into base-256 digits: d = 70000 gives 1, 17 and 112. The LAN address
        // uses only the lower two, so it repeats after 65536 devices.
        camera.uri = "tcp://10." + std::to_string(d / 65536 % 256) + "." +
                     std::to_string(d / 256 % 256) + "." + std::to_string(d % 256) + ":9000";
        camera.lan_uri = "tcp://192.168." + std::to_string(d / 256 % 256) + "." +
                         std::to_string(d % 256) + ":9000";
        if (rng.percent(5)) camera.login_key = "key" + std::to_string(d);
        camera.last_update = server_date(rng);
        camera.use_transfer = rng.percent(90) ? 1 : 0;
        // Some devices name no relay service, a few one the service does not know.
        const size_t choice = rng.below(100);
        // Of 100 values, 85 name an existing service, 5 an unknown one, and the last 10 leave the
        // field unset.
        if (choice < 85)
            camera.service_id = model.relay_services[rng.below(service_count)].id;
        else if (choice < 90)
            camera.service_id = "svc-unknown";
        model.cameras.push_back(std::move(camera));
    }
    return model;
}

}  // namespace kx::sim
