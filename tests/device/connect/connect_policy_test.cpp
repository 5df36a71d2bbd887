// Connect policies: the decision tables of the default and relay-first policies.
#include "connect/connect_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr int F = connect_policy_t::state_failed;
constexpr int K = connect_policy_t::state_ok;
constexpr int N = connect_policy_t::state_none;
constexpr int err = 0x40900105;

struct decide_case {
    int selector;
    int s1, s2, s3;
    int total, reported;
    int result, ct;
    bool reports;
    int is_auth_after;  // starting from 1
};

std::unique_ptr<connect_policy_t> make(const decide_case& c) {
    std::unique_ptr<connect_policy_t> p(make_connect_policy(c.selector));
    const int states[3] = {c.s1, c.s2, c.s3};
    for (int ct = 1; ct <= 3; ++ct)
        if (states[ct - 1] != N) p->set_state(ct, states[ct - 1] == K);
    p->set_total(c.total);
    p->set_reported(c.reported);
    return p;
}

class decide_table : public ::testing::TestWithParam<decide_case> {};

TEST_P(decide_table, reports_and_finality) {
    const decide_case& c = GetParam();
    auto p = make(c);
    int is_auth = 1;
    EXPECT_EQ(p->decide(c.result, c.ct, &is_auth), c.reports);
    EXPECT_EQ(is_auth, c.is_auth_after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(default_policy, decide_table, ::testing::Values(
    // relay logs in first while direct is pending: reported, not final
    decide_case{1, N, N, K, 2, 1, 0, 3, true, 1},
    // then direct logs in as the last expected outcome: reported, final
    decide_case{1, N, N, K, 2, 2, 0, 1, true, 0},
    // direct logs in first: reported and final
    decide_case{1, K, N, N, 2, 1, 0, 1, true, 0},
    // relay logs in after direct did: not reported (last outcome still clears is_auth)
    decide_case{1, K, N, K, 2, 2, 0, 3, false, 0},
    decide_case{1, K, N, K, 3, 2, 0, 3, false, 1},
    // relay login after direct and p2p failed: final
    decide_case{1, F, F, K, 3, 2, 0, 3, true, 0},
    // relay errors are never reported before the last outcome
    decide_case{1, N, N, F, 2, 1, err, 3, false, 1},
    // direct error: reported only when p2p failed and the relay has an outcome
    decide_case{1, F, F, F, 3, 2, err, 1, true, 0},
    decide_case{1, F, N, F, 3, 2, err, 1, false, 1},
    decide_case{1, F, F, N, 3, 2, err, 1, false, 1},
    // p2p mirrors direct
    decide_case{2, F, K, N, 3, 1, 0, 2, true, 0},
    decide_case{2, K, K, N, 3, 1, 0, 2, false, 1},
    // the time-out record (ct 0) is never reported; as last outcome it still clears is_auth
    decide_case{1, N, N, N, 2, 1, err, 0, false, 1},
    decide_case{1, N, N, N, 2, 2, err, 0, false, 0},
    // last outcome: direct failure reported
    decide_case{4, N, N, F, 2, 2, err, 1, true, 0}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(relay_first_policy, decide_table, ::testing::Values(
    // direct logs in while the relay is pending: reported, not final
    decide_case{3, K, N, N, 2, 1, 0, 1, true, 1},
    // then the relay logs in: reported and final
    decide_case{3, K, N, K, 2, 2, 0, 3, true, 0},
    decide_case{3, K, N, K, 3, 2, 0, 3, true, 0},
    // direct login after the relay failed: final
    decide_case{3, K, N, F, 3, 2, 0, 1, true, 0},
    // direct login after the relay logged in: not reported
    decide_case{3, K, N, K, 3, 2, 0, 1, false, 1},
    decide_case{3, K, N, K, 2, 2, 0, 1, false, 0},
    // errors only as the last outcome
    decide_case{3, F, N, N, 3, 1, err, 1, false, 1},
    decide_case{3, F, N, N, 2, 2, err, 1, true, 0},
    decide_case{3, N, N, F, 2, 2, err, 3, true, 0},
    decide_case{3, N, N, N, 2, 2, err, 0, false, 0}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });
// clang-format on

TEST(connect_policy, selector_picks_class) {
    for (int sel : {0, 1, 2, 4, 5, -1}) {
        std::unique_ptr<connect_policy_t> p(make_connect_policy(sel));
        EXPECT_NE(dynamic_cast<default_connect_policy_t*>(p.get()), nullptr) << sel;
    }
    std::unique_ptr<connect_policy_t> p(make_connect_policy(3));
    EXPECT_NE(dynamic_cast<relay_first_connect_policy_t*>(p.get()), nullptr);
}

TEST(connect_policy, total_is_set_once_and_bad_ct_ignored) {
    default_connect_policy_t p;
    p.set_total(2);
    p.set_total(3);
    EXPECT_EQ(p.total(), 2);
    p.set_state(0, true);
    p.set_state(4, false);
    for (int ct = 1; ct <= 3; ++ct) EXPECT_EQ(p.state(ct), N);
    p.set_state(2, false);
    EXPECT_EQ(p.state(2), F);
}

}  // namespace
