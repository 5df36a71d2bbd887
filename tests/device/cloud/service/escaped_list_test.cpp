// A realistic device list (5,000 devices of sixteen fields, 2.8 MiB) in which one device holds
// one of the things a well-formed reply may hold beyond plain text and elements: a character
// reference, a carriage return, an escaped line break, a comment, a CDATA section, an element of
// seventeen attributes, a reference the XML module does not know, or (read by the module's
// document, as no SOAP reply holds one) an instruction. Each list loads whole, the device reads
// as the XML module reads it, and the lean reader and the module's document read the same
// values. The same list grown past what its size pays for is refused for its size
// (0x40800012), whichever reader reads it: never as malformed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "protocol/xml_cursor.h"
#include "reading_client.h"
#include "realistic_list.h"
#include "reply_memory.h"
#include "runtime/memory.h"
#include "service/lean_reply.h"
#include "service/list_reply.h"
#include "test_support/value_scope.h"

namespace {

using namespace cloud_test;

constexpr int k_devices_in_list = 5000;
constexpr int32_t k_first_id = 100000;
// The device that holds the case's form, in the middle of the list.
constexpr int32_t k_marked = k_first_id + k_devices_in_list / 2;

// The form a case puts in the marked device, and what that device's name and description then
// read as.
struct form_t {
    const char* name;
    std::string entry;
    std::string expected_name;
    std::string expected_description;
};

std::vector<form_t> forms() {
    const std::string name = "Store " + std::to_string(k_marked) + " front door";
    const std::string description = "Main entrance, left of the till";
    std::string seventeen;
    for (int i = 1; i <= 17; ++i)
        seventeen += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return {
        {"numeric_reference", realistic_entry(k_marked, "Caf&#233; door"), "Caf\xC3\xA9 door",
         description},
        {"carriage_return", realistic_entry(k_marked, "", "line one\r\nline two\rthree"), name,
         "line one\nline two\nthree"},
        {"escaped_line_break", realistic_entry(k_marked, "", "line one&#xD;&#xA;line two"), name,
         "line one\r\nline two"},
        {"comment", realistic_entry(k_marked, "", description, "<!-- moved 2016-05-04 -->"), name,
         description},
        {"cdata", realistic_entry(k_marked, "<![CDATA[Tom & Jerry's <b>]]>"), "Tom & Jerry's <b>",
         description},
        {"seventeen_attributes", realistic_entry(k_marked, "", description, "", seventeen), name,
         description},
        // The module drops the '&' of a reference it does not know.
        {"unknown_entity", realistic_entry(k_marked, "Caf&eacute; door"), "Cafeacute; door",
         description},
        {"instruction", realistic_entry(k_marked, "", description, "<?audit 2016?>"), name,
         description},
    };
}

// The list with the marked device's entry in its place, and more entries after it.
std::string device_list(const std::string& marked, const std::string& after = "") {
    return realistic_device_list(k_devices_in_list, k_first_id, k_marked, marked, after);
}

// A cursor's reading of the marked device's name and description, the cursor on the result.
template <class Cursor>
std::pair<std::string, std::string> marked_fields(const Cursor& result) {
    std::pair<std::string, std::string> out;
    cloud_reply::for_each_entry(result, "DeviceInfo", [&](const Cursor& entry) {
        Cursor id = entry;
        if (!id.first_child("ID") || id.get_int(0) != k_marked) return;
        for (auto [element, into] : {std::pair{"Name", &out.first}, {"Description", &out.second}}) {
            Cursor at = entry;
            if (!at.first_child(element)) continue;
            char* text = at.get_string();
            *into = text ? text : "";
            mem_free(text);
        }
    });
    return out;
}

class CloudEscapedList : public ::testing::TestWithParam<form_t> {};

TEST_P(CloudEscapedList, LoadsWholeAsTheXmlModuleReadsIt) {
    const form_t& f = GetParam();
    const std::string text = device_list(f.entry);
    reading_client_t client;
    ASSERT_EQ(client.read(k_devices, text), cloud_ok);
    EXPECT_EQ(client.device_count(), k_devices_in_list);
    client.with_device(k_marked, [&](cloud::_WebDeviceInfo* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text_of(d->Name), f.expected_name);
        EXPECT_EQ(text_of(d->Description), f.expected_description);
    });
    client.with_device(k_marked + 1, [](cloud::_WebDeviceInfo* d) {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(text_of(d->Name), "Store " + std::to_string(k_marked + 1) + " front door");
    });

    // Both readers, where both take the text, read the same values.
    xml_cursor module;
    ASSERT_EQ(module.decode(text.c_str()), 0);
    ASSERT_TRUE(cloud_reply::descend_to_result(module, "GetDeviceList"));
    const auto by_module = marked_fields(module);
    EXPECT_EQ(by_module, std::make_pair(f.expected_name, f.expected_description));
    cloud_reply::lean_document_t lean;
    if (lean.parse(text.c_str())) {
        cloud_reply::lean_cursor_t at(lean);
        ASSERT_TRUE(cloud_reply::open_result(at, "GetDeviceList"));
        EXPECT_EQ(marked_fields(at), by_module);
    } else {
        EXPECT_STREQ(f.name, "instruction");  // the only form left to the module
    }
}

// Past what its size pays for (700 recorders of 1,000 channels each after the list: 5.5 MiB
// asking for 280 MiB), and past what a client of 32 MiB keeps (100,000 empty devices after the
// list: 4.1 MiB asking for 84 MiB).
TEST_P(CloudEscapedList, PastItsBudgetIsRefusedForItsSize) {
    const form_t& f = GetParam();
    std::string channels;
    for (int n = 0; n < 1000; ++n) channels += std::to_string(n) + ",";
    std::string recorders;
    for (int32_t id = 1; id <= 700; ++id)
        recorders += "<DeviceInfo>" + element("ID", std::to_string(id)) +
                     element("Channel", channels) + "</DeviceInfo>";
    struct past_t {
        std::string after;
        std::size_t kept_limit;
    };
    for (const past_t& past : {past_t{recorders, kx::cloud_settings().kept_limit},
                               past_t{repeated("<DeviceInfo/>", 100000), std::size_t{32} << 20}}) {
        kx_test::value_scope<std::size_t> limit(kx::cloud_settings().kept_limit);
        kx::cloud_settings().kept_limit = past.kept_limit;
        reading_client_t client;
        ASSERT_EQ(client.read(k_devices, soap_reply("GetDeviceList", realistic_entry(7))),
                  cloud_ok);
        const std::size_t kept = client->kept_budget().kept();
        EXPECT_EQ(client.read(k_devices, device_list(f.entry, past.after)), cloud_err_over_budget);
        EXPECT_EQ(client.device_count(), 1);  // the tree stays as it was
        EXPECT_EQ(client->kept_budget().kept(), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(forms, CloudEscapedList, ::testing::ValuesIn(forms()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
