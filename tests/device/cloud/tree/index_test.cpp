// The tree's hash indexes against a plain map: entries entered, replaced and removed in bulk for
// key patterns that crowd the table (runs of consecutive ids, ids sharing their low bits, the id
// limits, serial texts), each removal leaving every other entry findable.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "flat_index.h"

namespace cloud::test {
namespace {

// Distinct stand-ins for nodes: the index only stores and compares the pointers.
device_t* index_node(std::size_t i) {
    static std::vector<char> cells(1 << 16);
    return reinterpret_cast<device_t*>(&cells[i % cells.size()]);
}

struct key_pattern_t {
    const char* name;
    std::vector<int32_t> (*keys)();
};

std::vector<int32_t> dense_ids() {
    std::vector<int32_t> k;
    for (int32_t i = 1; i <= 20000; ++i) k.push_back(i);
    return k;
}

std::vector<int32_t> ids_sharing_low_bits() {
    std::vector<int32_t> k;
    for (int32_t i = 0; i < 5000; ++i) k.push_back(i * 16);
    for (int32_t i = 1; i < 2000; ++i) k.push_back(i << 20);
    return k;
}

std::vector<int32_t> ids_at_the_limits() {
    std::vector<int32_t> k{INT32_MIN, INT32_MAX, -1, 0};
    for (int32_t i = 1; i < 3000; ++i) k.push_back(INT32_MAX - i * 16);
    for (int32_t i = 1; i < 3000; ++i) k.push_back(INT32_MIN + i);
    return k;
}

class index_test : public ::testing::TestWithParam<key_pattern_t> {};

TEST_P(index_test, removals_keep_every_other_entry_and_the_model_agrees) {
    std::vector<int32_t> keys = GetParam().keys();
    std::mt19937 rng(5);
    std::shuffle(keys.begin(), keys.end(), rng);
    flat_index_t<int32_t> index;
    std::map<int32_t, device_t*> model;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(index.insert(keys[i], index_node(i)));
        model[keys[i]] = index_node(i);
    }
    EXPECT_FALSE(index.insert(keys.front(), index_node(7))) << "an entered key keeps its node";
    // Remove two in three, in another order; a removal naming another node changes nothing.
    std::shuffle(keys.begin(), keys.end(), rng);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i % 3 == 0) continue;
        index.erase_if_names(keys[i], index_node(model[keys[i]] == index_node(1) ? 2 : 1));
        index.erase_if_names(keys[i], model[keys[i]]);
        model.erase(keys[i]);
    }
    ASSERT_EQ(index.size(), model.size());
    for (int32_t k : keys) {
        auto it = model.find(k);
        ASSERT_EQ(index.find(k), it == model.end() ? nullptr : it->second) << k;
    }
    std::size_t walked = 0;
    index.for_each([&](int32_t k, device_t* n) {
        ++walked;
        EXPECT_EQ(model[k], n);
    });
    EXPECT_EQ(walked, model.size());
    // Entered again after the removals, replaced, then kept by a rule.
    for (std::size_t i = 0; i < keys.size(); ++i) index.assign(keys[i], index_node(i + 1));
    EXPECT_EQ(index.size(), keys.size());
    index.retain([](int32_t k, device_t*) { return k % 2 == 0; });
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(index.find(keys[i]), keys[i] % 2 == 0 ? index_node(i + 1) : nullptr);
}

INSTANTIATE_TEST_SUITE_P(patterns, index_test,
                         ::testing::Values(key_pattern_t{"dense", dense_ids},
                                           key_pattern_t{"low_bits_shared", ids_sharing_low_bits},
                                           key_pattern_t{"limits", ids_at_the_limits}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(index_text_test, serial_texts_are_found_byte_for_byte_after_removals) {
    flat_index_t<std::string> index;
    index.reserve(3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(index.insert("SN" + std::to_string(i), index_node(std::size_t(i))));
    for (int i = 0; i < 3000; i += 2)
        index.erase_if_names("SN" + std::to_string(i), index_node(std::size_t(i)));
    EXPECT_EQ(index.size(), 1500u);
    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(index.find("SN" + std::to_string(i)),
                  i % 2 ? index_node(std::size_t(i)) : nullptr);
    EXPECT_EQ(index.find("sn1"), nullptr) << "case matters";
    EXPECT_EQ(index.find(""), nullptr);
    index.clear();
    EXPECT_EQ(index.find("SN1"), nullptr);
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace cloud::test
