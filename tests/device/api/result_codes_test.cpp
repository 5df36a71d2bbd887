// The result rule of the call interface: module codes lose their top four bits, the interface's
// own codes stay as they are.
#include "api/result_codes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct code_case {
    uint32_t module_code;
    int32_t to_caller;
};

TEST(ApiResult, ModuleCodesLoseTheirTopFourBits) {
    const code_case cases[] = {
        {0x40900103u, 0x900103},  // session busy
        {0x40900104u, 0x900104},  // stream not linked
        {0x40900105u, 0x900105},  // login input/output failure
        {0x40900101u, 0x900101},  // device protocol, second block
        {0x40300001u, 0x300001},  // video codec: no decoder
        {0x4030000au, 0x30000a},
        {0x40300010u, 0x300010},  // audio codec
        {0x40800001u, 0x800001},  // cloud client
        {0x40b00005u, 0xb00005},  // recording files
        {0xF0000001u, 0x1},       // whatever the top nibble, only it goes
        {0, 0},
        {2, 2},  // the login time-out has no module bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api_result(static_cast<int32_t>(c.module_code)), c.to_caller)
            << std::hex << c.module_code;
    }
}

TEST(ApiResult, InterfaceCodesHaveTheirDocumentedValues) {
    EXPECT_EQ(api_ok, 0);
    EXPECT_EQ(api_err_empty_box, -1);
    EXPECT_EQ(static_cast<uint32_t>(api_err_empty_box), 0xFFFFFFFFu);
    EXPECT_EQ(api_err_not_created, 0x1000002);
    EXPECT_EQ(api_err_invalid_argument, 0x1000003);
    EXPECT_EQ(api_err_end_of_list, 0x1000006);
    EXPECT_EQ(api_err_decode, 0x300005);
    EXPECT_EQ(api_err_login_timeout, 2);
    // The interface's own codes carry no module bits, so passing one through the rule again
    // changes nothing.
    for (int32_t code : {api_err_not_created, api_err_invalid_argument, api_err_end_of_list,
                         api_err_decode, api_err_login_timeout}) {
        EXPECT_EQ(api_result(code), code);
    }
}

}  // namespace
