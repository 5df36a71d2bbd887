/*
 * Checks the login message built from an account: its exact text, what gets signed, escaping,
 * refusals, and whether the simulated camera's own check accepts it. Most tests fill an account
 * with guest() and pass it to build(), which signs at a fixed time and returns the text or a
 * marker for a refusal. The expected digests hold only for that time and the default salt, which
 * is shared by the whole process, so a test that changes the salt has to restore it.
 */
#include "protocol/login_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "login_time.h"
#include "protocol/auth_salt.h"
#include "runtime/memory.h"
#include "sim/login.h"

namespace {

// Fields not set here stay empty, so a test adds only what it is about. The copies are unbounded:
// sn has to fit its field.
auth_info_t guest(const char* sn) {
    auth_info_t info{};
    std::strcpy(info.user, "guest");
    std::strcpy(info.sn, sn);
    return info;
}

std::string build(const auth_info_t& info) {
    xml_cursor c;
    // Success is reported by returning the same cursor. The marker cannot be mistaken for a
    // message, which starts with an XML declaration.
    if (kx_authentication_message_at(&c, &info, fixed_login_time()) != &c) return "<refused>";
    char* text = c.encode();
    // Copied before the buffer is freed, and tested first because a std::string must not be built
    // from a null pointer.
    std::string s = text ? text : "<null>";
    mem_free(text);
    return s;
}

TEST(LoginMessage, MatchesTheGoldenText) {
    EXPECT_EQ(build(guest("ABC123")),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Message>\n"
              "    <Authentication>65c81459fe2aa5f864ef1659597e0f72</Authentication>\n"
              "    <Time>20240307090503</Time>\n"
              "    <Type>0</Type>\n"
              "    <Sn>ABC123</Sn>\n"
              "    <Ver>2.0</Ver>\n"
              "</Message>\n");
}

TEST(LoginMessage, LoginKeyIsSignedInsteadOfTheAccount) {
    auth_info_t info = guest("SN1");
    // The key takes the place of both user and password in the signature, and neither may then
    // appear anywhere in the text.
    std::strcpy(info.login_key, "ABCDEF0123456789");
    std::strcpy(info.password, "secret");
    const std::string text = build(info);
    EXPECT_NE(text.find("<Authentication>2f58684979fa9c50ecf52c2157ec41a5</Authentication>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("guest"), std::string::npos);
}

TEST(LoginMessage, OptionalElementsTypeAndEscaping) {
    auth_info_t info = guest("S&N");
    info.auth_type = static_cast<AUTH_TYPE_>(3);
    std::strcpy(info.web_url, "http://x/?a=1&b=2");
    std::strcpy(info.user_name, "name<1>");
    const std::string text = build(info);
    EXPECT_NE(text.find("<Type>3</Type>"), std::string::npos);
    EXPECT_NE(text.find("<Sn>S&amp;N</Sn>"), std::string::npos);
    const auto user_name = text.find("<UserName>name&lt;1&gt;</UserName>");
    const auto web_url = text.find("<WebUrl>http://x/?a=1&amp;b=2</WebUrl>");
    // Needed before the order check: npos is the largest size_t, so a missing WebUrl would
    // otherwise satisfy the comparison.
    ASSERT_NE(user_name, std::string::npos);
    ASSERT_NE(web_url, std::string::npos);
    EXPECT_LT(user_name, web_url);
    EXPECT_EQ(build(guest("")).find("<UserName>"), std::string::npos);
}

TEST(LoginMessage, SameSecondSameSignature) {
    EXPECT_EQ(build(guest("A")), build(guest("A")));
}

TEST(LoginMessage, AccountsThatDoNotFitAreRefused) {
    auth_info_t info = guest("SN");
    // Salt (6), time (14) and 79 characters make 99, the most that fits; the one-letter password
    // below makes it 100.
    std::memset(info.user, 'u', 79);
    info.user[79] = '\0';
    EXPECT_NE(build(info), "<refused>");  // exactly fills the work area
    std::strcpy(info.password, "p");
    EXPECT_EQ(build(info), "<refused>");

    auth_info_t full = guest("SN");
    // With no terminator in the field, the length has to be bounded by the field size, or reading
    // would run on into the next one.
    std::memset(full.user, 'u', sizeof full.user);  // no terminator inside the field
    EXPECT_EQ(build(full), "<refused>");
    auth_info_t bad_sn = guest("SN");
    std::memset(bad_sn.sn, '1', sizeof bad_sn.sn);
    EXPECT_EQ(build(bad_sn), "<refused>");

    xml_cursor c;
    EXPECT_EQ(kx_authentication_message(&c, nullptr), nullptr);
    EXPECT_EQ(c.encode(), nullptr);
    const auth_info_t ok = guest("SN");
    // The cursor used for the refused call still accepts a message afterwards.
    EXPECT_EQ(kx_authentication_message(&c, &ok), &c);  // the current time
}

}  // namespace

namespace {

// The simulated devices check a login the way a real one does: element order, Time, Ver and the
// signature with their own salt.
TEST(LoginMessage, PassesTheSimulatedDevicesCheck) {
    const auth_info_t info = guest("KXSIM0000001");
    xml_cursor c;
    ASSERT_EQ(kx_authentication_message(&c, &info), &c);
    char* text = c.encode();
    const auto request = kx::sim::parse_login(text);
    // The request is used after this, so it may not point into the freed text.
    mem_free(text);
    EXPECT_EQ(kx::sim::check_login(request, kx::sim::default_login_salt, "guest"), "");
    // This check and the next change one input each, first the salt and then the account, so each
    // must be enough to fail the login.
    EXPECT_NE(kx::sim::check_login(request, "zzzzzz", "guest"), "");
    EXPECT_NE(kx::sim::check_login(request, kx::sim::default_login_salt, "guestx"), "");
}

}  // namespace
