#pragma once
// A web-service client pointed at a fresh simulated cloud service, for the tests that drive the
// client's operations.
#include <gtest/gtest.h>

#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"

namespace cloud_test {

class client_fixture : public cloud_fixture {
protected:
    void SetUp() override {
        cloud_fixture::SetUp();
        ws_ = websvc_r(bio_new);
        ASSERT_TRUE(ws_.valid());
        ws_.set_addr("http://127.0.0.1", sim_.port());
    }
    void TearDown() override { ws_.reset(); }

    kx::sim::cloud_service_sim_t sim_;
    websvc_r ws_;
};

}  // namespace cloud_test
