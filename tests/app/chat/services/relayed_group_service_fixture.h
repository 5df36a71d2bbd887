#pragma once
// The group service's cases with a relay between the app and the server that takes the app's
// STARTTLS with a certificate of the case's own and can rewrite what the server says.
#include <memory>

#include "group_service_fixture.h"
#include "sm_answer_relay.h"
#include "test_tls.h"

namespace kx::test {

class RelayedGroupServiceTest : public GroupServiceTest {
protected:
    void SetUp() override {
        GroupServiceTest::SetUp();
        const pem_pair_t pair = ca.issue(server->domain());
        relay = std::make_unique<SmAnswerRelay>(server->port(), pair.cert, pair.key);
        ASSERT_TRUE(relay->isListening());
    }

    test_ca_t ca{"relay authority"};
    std::unique_ptr<SmAnswerRelay> relay;
};

}  // namespace kx::test
