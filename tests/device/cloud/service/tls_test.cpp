// TLS to the simulated cloud service: the peer's chain and host name are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_certs.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_service_sim_t;

// Runs a simulated service with a freshly made certificate for "localhost" and sends it one Logout
// per check, to see which peers the sender accepts. SetUp writes the certificate files before it
// starts the service that is configured with them. Each test then chooses the authority through
// the ca_file setting before it calls, and compares the result code with what the service
// recorded.
class CloudTls : public cloud_fixture {
protected:
    void SetUp() override {
        cloud_fixture::SetUp();
        // The process id keeps test runs going on at the same time out of each other's directory.
        dir_ =
            std::filesystem::temp_directory_path() / ("kx_cloud_tls_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        certs_ = kx::sim::make_cloud_certs(dir_.string(), "localhost");
        cloud_service_sim_t::config_t cfg;
        cfg.cert_file = certs_.cert_file;
        cfg.key_file = certs_.key_file;
        sim_ = std::make_unique<cloud_service_sim_t>(cfg);
    }
    void TearDown() override {
        // The service stops before the certificate files it was given are removed.
        sim_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Makes a new sender for each call, so no connection from an earlier check is reused and every
    // call is judged under the settings of that moment.
    raw_result_t call(const std::string& address) {
        server_r server(bio_new);
        server.set_addr(address.c_str(), sim_->port());
        raw_results_t results;
        server.send_message("Logout", body(soap_request("Logout")), results.callback().get());
        EXPECT_TRUE(results.wait_for(1));
        server.reset();
        // With no result the code is ~0u, which is neither success nor the I/O error, so a
        // comparison with either fails too.
        return results.size() ? results.at(0) : raw_result_t{~0u, false, ""};
    }

    std::filesystem::path dir_;
    kx::sim::cloud_certs_t certs_;
    std::unique_ptr<cloud_service_sim_t> sim_;
};

TEST_F(CloudTls, TrustedPeerWithItsNameAnswers) {
    kx::cloud_settings().ca_file = certs_.ca_file;
    raw_result_t r = call("https://localhost");
    EXPECT_EQ(r.code, 0u);
    EXPECT_NE(r.text.find("<LogoutResult>"), std::string::npos);
    r = call("localhost");  // a bare host speaks TLS too
    EXPECT_EQ(r.code, 0u);
    ASSERT_EQ(sim_->requests().size(), 2u);
    EXPECT_EQ(sim_->requests()[0].problem, "");
}

// Each step breaks one thing: first the name is wrong while the authority is known, then the name
// is right while the authority is not, and last the scheme is plain HTTP.
TEST_F(CloudTls, WrongNameUntrustedChainOrPlainTextFail) {
    kx::cloud_settings().ca_file = certs_.ca_file;
    // The certificate names "localhost" only.
    EXPECT_EQ(call("https://127.0.0.1").code, static_cast<unsigned>(cloud_err_io));
    kx::cloud_settings().ca_file.clear();  // the system's store does not know the authority
    EXPECT_EQ(call("https://localhost").code, static_cast<unsigned>(cloud_err_io));
    // Plain HTTP to a TLS port gets no HTTP reply.
    EXPECT_NE(call("http://localhost").code, 0u);
    // None of the three attempts got as far as a request the service could record.
    EXPECT_TRUE(sim_->requests().empty());
}

}  // namespace
