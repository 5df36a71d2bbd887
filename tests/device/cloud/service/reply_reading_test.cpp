// The shared reply readers' helpers: the result path and the fault description.
#include "service/reply_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each expected text is what lies between the last "Exception:" and "Quillmont", less the four
// characters of " at " before the platform word. " x at " leaves " x", and the first case keeps
// its newline and two of its three spaces.
TEST(CloudFaultDescription, ReasonBetweenTheLastExceptionAndThePlatformWord) {
    struct case_t {
        const char* message;
        const char* describe;
    } cases[] = {
        {"System.Exception: user not found\n   at Quillmont.Web.Service()", " user not found\n  "},
        {"A.Exception: first at Quillmont.X B.Exception: second at Quillmont.Y", " second"},
        {"Exception: x at Quillmont", " x"},
        {"Exception: at Quillmont", "Invalid Error Description"},
        {"Exception:Quillmont", "Invalid Error Description"},
        {"no exception here at Quillmont", ""},
        {"Exception: no platform word", ""},
    };
    // With exactly " at " between the markers, or nothing at all, no text is left and the stock
    // description is expected. When either marker is absent the result is the empty string, so the
    // two outcomes must stay distinct.
    for (const auto& c : cases)
        EXPECT_EQ(cloud_reply::fault_description(c.message), c.describe) << c.message;
    EXPECT_EQ(cloud_reply::fault_description(nullptr), "Invalid Error Description");
}

TEST(CloudResultPath, EveryLevelIsNamed) {
    // The reply starts with a line break ahead of the XML declaration, which strict XML forbids,
    // so the reader has to tolerate it.
    const std::string good =
        "\r\n<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"s\"><soap:Body><LogoutResponse>"
        "<LogoutResult><Code>1</Code></LogoutResult></LogoutResponse></soap:Body></soap:Envelope>";
    xml_cursor doc;
    ASSERT_TRUE(cloud_reply::open_result(doc, good.c_str(), "Logout"));
    // open_result leaves the cursor on LogoutResult, which is why Code is reached as a direct
    // child.
    ASSERT_TRUE(doc.first_child("Code"));
    int code = 0;
    ASSERT_TRUE(cloud_reply::read_number(doc, code));
    EXPECT_EQ(code, 1);

    // In order: no XML at all, a response with no result level, a response named for another
    // operation, and a Body without its soap prefix. Each breaks one step of the path.
    const char* bad[] = {
        "not xml <<",
        "<soap:Envelope><soap:Body><LogoutResponse/></soap:Body></soap:Envelope>",
        "<soap:Envelope><soap:Body><OtherResponse><OtherResult/></OtherResponse></soap:Body>"
        "</soap:Envelope>",
        "<soap:Envelope><Body><LogoutResponse><LogoutResult/></LogoutResponse></Body>"
        "</soap:Envelope>",
    };
    for (const char* text : bad)
        EXPECT_FALSE(cloud_reply::open_result(doc, text, "Logout")) << text;
}

// Leading blanks and a sign are accepted and reading stops at the first character that is no
// digit, so " -3x" gives -3. Without a digit at that place the read fails.
TEST(CloudResultPath, NumbersNeedDigits) {
    struct case_t {
        const char* xml;
        bool ok;
        int value;
    } cases[] = {{"<C>12</C>", true, 12},
                 {"<C> -3x</C>", true, -3},
                 {"<C>x1</C>", false, 0},
                 {"<C></C>", false, 0},
                 {"<C>+7</C>", true, 7}};
    for (const auto& c : cases) {
        xml_cursor doc;
        ASSERT_EQ(doc.decode(c.xml), 0);
        doc.root();
        int value = 0;
        EXPECT_EQ(cloud_reply::read_number(doc, value), c.ok) << c.xml;
        // The value is checked only after a successful read; a failed one promises nothing about
        // it.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.xml;
        }
    }
}

}  // namespace
