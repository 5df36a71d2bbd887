#include "protocol/login_digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "login_time.h"
#include "protocol/auth_salt.h"

namespace {

constexpr const char* k_time = k_login_time_text;

std::string digest(const char* first, const char* second, const char* time = k_time) {
    char out[40] = {};
    EXPECT_EQ(kx_authentication_digest(out, first, second, time), k_auth_ok);
    return out;
}

TEST(LoginDigest, DefaultSaltIsTheBuiltInKey) {
    EXPECT_EQ(kx::auth_salt(), kx::k_default_auth_salt);
    EXPECT_EQ(kx::auth_salt().size(), kx::k_auth_salt_length);
}

TEST(LoginDigest, SignsSaltTimeAndCredentials) {
    // MD5("kxauth" + time + "guest"): the guest account with an empty password.
    EXPECT_EQ(digest("guest", ""), "65c81459fe2aa5f864ef1659597e0f72");
    EXPECT_EQ(digest("guest", nullptr), "65c81459fe2aa5f864ef1659597e0f72");
    EXPECT_EQ(digest("ABCDEF0123456789", nullptr), "2f58684979fa9c50ecf52c2157ec41a5");
    EXPECT_EQ(digest(nullptr, nullptr), "90a41c5504308263bfe1d15217c3a98d");
}

// The salt is the process's; a test that sets it puts the one before back on every way out.
class salt_scope {
public:
    salt_scope() : saved_(kx::auth_salt()) {}
    ~salt_scope() { kx::set_auth_salt(saved_); }
    salt_scope(const salt_scope&) = delete;
    salt_scope& operator=(const salt_scope&) = delete;

private:
    std::string saved_;
};

TEST(LoginDigest, ConfiguredSaltReplacesTheDefault) {
    salt_scope salt;
    EXPECT_FALSE(kx::set_auth_salt("abcde"));    // too short
    EXPECT_FALSE(kx::set_auth_salt("abcdefg"));  // too long
    EXPECT_FALSE(kx::set_auth_salt("Abcdef"));   // not lower-case
    EXPECT_EQ(kx::auth_salt(), kx::k_default_auth_salt);
    ASSERT_TRUE(kx::set_auth_salt("abcdef"));
    EXPECT_EQ(digest("guest", ""), "059c4c9cddb81ca8f88d73c060a49021");
}

TEST(LoginDigest, WorkAreaRefusesTextsThatDoNotFit) {
    // Salt (6) and time (14) leave 79 characters for the account texts.
    const std::string fits(79, 'u');
    const std::string one_more(80, 'u');
    char out[40];
    EXPECT_EQ(kx_authentication_digest(out, fits.c_str(), "", k_time), k_auth_ok);
    EXPECT_EQ(strlen(out), 32u);
    EXPECT_EQ(kx_authentication_digest(out, fits.c_str(), "p", k_time), k_auth_invalid_argument);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(kx_authentication_digest(out, one_more.c_str(), nullptr, k_time),
              k_auth_invalid_argument);
    const std::string huge(4096, 'x');  // a full user field and more: still no overrun
    EXPECT_EQ(kx_authentication_digest(out, huge.c_str(), huge.c_str(), k_time),
              k_auth_invalid_argument);
    EXPECT_EQ(kx_authentication_digest(nullptr, "guest", "", k_time), k_auth_invalid_argument);
}

TEST(LoginDigest, TimeTextIsFourteenLocalDigits) {
    const std::time_t t = fixed_login_time();
    char out[40] = {};
    kx_authentication_time_at(out, sizeof out, t);
    EXPECT_STREQ(out, k_time);

    char now[40] = {};
    EXPECT_EQ(kx_authentication_time(now, sizeof now), now);
    EXPECT_EQ(strlen(now), 14u);

    char small[8] = {};  // a short area is cut, never overrun
    kx_authentication_time_at(small, sizeof small, t);
    EXPECT_STREQ(small, "2024030");
}

}  // namespace
