// The kept transfer configurations and the service index: against a plain search of a list (the
// way a first implementation keeps them) for random sequences, and at 100 000 devices.
#include "service/transfer_configs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/memory.h"

namespace {

_DeviceTransferConfig* config(int32_t device, const std::string& service, int32_t use) {
    auto* c = static_cast<_DeviceTransferConfig*>(mem_alloc_zero(sizeof(_DeviceTransferConfig)));
    c->DeviceID = device;
    c->ServiceID = mem_strdup(service.c_str());
    c->UseTransferService = use;
    return c;
}

struct plain_config_t {
    int32_t device;
    std::string service;
    int32_t use;
};

// Keeps one per device by searching the whole list, as the plain form does.
void keep_plain(std::vector<plain_config_t>& list, plain_config_t c) {
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const plain_config_t& k) { return k.device == c.device; });
    if (same != list.end())
        *same = c;
    else
        list.push_back(c);
}

std::vector<plain_config_t> kept(transfer_config_list_t& list) {
    std::vector<plain_config_t> out;
    for (const _DeviceTransferConfig* c : list) {
        const int32_t device = c->DeviceID, use = c->UseTransferService;
        out.push_back({device, c->ServiceID, use});
    }
    return out;
}

bool operator==(const plain_config_t& a, const plain_config_t& b) {
    return a.device == b.device && a.service == b.service && a.use == b.use;
}

TEST(TransferConfigs, KeepingAndErasingMatchAPlainSearchOfTheList) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        transfer_config_list_t list;
        std::vector<plain_config_t> plain;
        for (int step = 0; step < 400; ++step) {
            const int32_t device = int32_t(rng() % 60) - 2;  // a few 0 and negative ids too
            if (rng() % 5 == 0 && list.size()) {
                // Erase the configuration at a random place, as the relay configuration does.
                const std::size_t at = rng() % list.size();
                auto it = list.begin();
                std::advance(it, at);
                const int32_t gone = (*it)->DeviceID;
                list.erase(it);
                plain.erase(plain.begin() + std::ptrdiff_t(at));
                EXPECT_EQ(list.find(gone), nullptr);
                continue;
            }
            const plain_config_t c{device, "TS" + std::to_string(rng() % 5), int32_t(rng() % 3)};
            list.keep(config(c.device, c.service, c.use));
            keep_plain(plain, c);
        }
        ASSERT_EQ(kept(list), plain);
        for (const plain_config_t& c : plain) {
            const _DeviceTransferConfig* found = list.find(c.device);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(std::string(found->ServiceID), c.service);
        }
    }
}

TEST(TransferConfigs, OneHundredThousandDevicesTwiceKeepTheirFirstOrderAndNewerValues) {
    constexpr int32_t devices = 100000;
    transfer_config_list_t list;
    for (int32_t id = 1; id <= devices; ++id) list.keep(config(id, "A", 1));
    // The second reply lists them backwards with new choices.
    for (int32_t id = devices; id >= 1; --id)
        list.keep(config(id, "B" + std::to_string(id % 7), 2));
    ASSERT_EQ(list.size(), std::size_t(devices));
    int32_t expected = 1;
    for (const _DeviceTransferConfig* c : list) {
        const int32_t device = c->DeviceID, use = c->UseTransferService;
        ASSERT_EQ(device, expected);
        ASSERT_EQ(use, 2);
        ASSERT_EQ(std::string(c->ServiceID), "B" + std::to_string(expected % 7));
        ++expected;
    }
    // Every other device goes; the rest keep their order and are found.
    for (auto it = list.begin(); it != list.end();) {
        const int32_t device = (*it)->DeviceID;
        it = device % 2 ? list.erase(it) : std::next(it);
    }
    ASSERT_EQ(list.size(), std::size_t(devices / 2));
    EXPECT_EQ(list.find(99999), nullptr);
    ASSERT_NE(list.find(100000), nullptr);
    EXPECT_EQ(std::string(list.find(100000)->ServiceID), "B" + std::to_string(100000 % 7));
    EXPECT_EQ((*list.begin())->DeviceID, 2);
}

TEST(TransferServices, TheFirstServiceOfAnIdIsTheOneFoundAmongMany) {
    std::vector<_TransferServiceInfoEx> records(100001);
    std::vector<std::string> ids;
    ids.reserve(records.size());  // the records point into these texts
    transfer_service_list_t services;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ids.push_back("S" + std::to_string(i % 100000));  // the last one repeats the first id
        records[i] = {};
        records[i].TransferServiceID = ids.back().data();
        records[i].RelayServerPort = int32_t(i);
    }
    records[7].TransferServiceID = nullptr;  // kept lists never hold one, the index copes
    for (auto& r : records) services.push_back(&r);
    const transfer_service_index_t index(services);
    EXPECT_EQ(index.find("S0"), &records[0]);
    EXPECT_EQ(index.find("S99999"), &records[99999]);
    EXPECT_EQ(index.find("S7"), nullptr);
    EXPECT_EQ(index.find("s1"), nullptr);  // case matters
    EXPECT_EQ(index.find(nullptr), nullptr);
    EXPECT_EQ(index.find("S1234")->RelayServerPort, 1234);
}

}  // namespace
