// The shared session fixture logs in to the camera in either version and leaves nothing behind.
#include "session_fixture.h"

namespace {

class fixture_login : public kx::test::versioned_session {};

TEST_P(fixture_login, logs_in_and_binds_the_answered_version) {
    start_and_login();
    EXPECT_EQ(proxy_->v1_port_count(), GetParam() == 1 ? 1u : 0u);
    EXPECT_EQ(cam().recorder().count(0x60D), 1u);
}

INSTANTIATE_TEST_SUITE_P(v, fixture_login, kx::test::both_versions, kx::test::version_name);

}  // namespace
