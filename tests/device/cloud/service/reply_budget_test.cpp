// What a reply may make its readers allocate: counts far past what the reply carries, and counts
// whose record sizes wrap 32 bits, are refused before any block is made (ASan: no write past a
// block). The counts are stamped in, as a reply of millions of elements would give them.
#include "service/reply_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cloud/cloud_codes.h"
#include "cloud/web_records.h"
#include "protocol/xml_cursor.h"
#include "service/share_reading.h"
#include "update/update_check.h"

namespace {

using cloud_reply::reply_budget_t;

// A cursor on the root element of xml.
xml_cursor element(const std::string& xml) {
    xml_cursor doc;
    doc.decode(xml.c_str());
    doc.root();
    return doc;
}

TEST(CloudReplyBudget, GrowsWithTheReplyFromAFloor) {
    reply_budget_t small(100);
    EXPECT_EQ(small.allowed(), reply_budget_t::k_floor);
    reply_budget_t large(std::size_t{100} << 20);
    EXPECT_EQ(large.allowed(), (std::size_t{100} << 20) * reply_budget_t::k_per_reply_byte);

    EXPECT_TRUE(small.take(1000, 1024, "t"));
    EXPECT_EQ(small.left(), reply_budget_t::k_floor - 1000 * 1024);
    EXPECT_FALSE(small.take(small.left() + 1, 1, "t"));  // one byte too many
    EXPECT_FALSE(small.take(SIZE_MAX / 2 + 1, 2, "t"));  // a product that wraps
    EXPECT_TRUE(small.take(small.left(), 1, "t"));       // what is left, exactly
    EXPECT_EQ(small.left(), 0u);
}

TEST(CloudShareTags, ACountPastThirtyTwoBitsIsRefused) {
    // 2^22 + 2 tags of 1 KB: 4 GB and 2 KB, which a 32-bit size cuts to 2 KB.
    for (std::size_t count : {(std::size_t{1} << 22) + 2, SIZE_MAX / 1024 + 1, SIZE_MAX}) {
        xml_cursor tags = element("<Tags><t>a</t><t>b</t><t>c</t></Tags>");
        reply_budget_t budget(10u << 20);
        _ShareDeviceInfo r{};
        EXPECT_FALSE(cloud_share::read_tags(tags, count, budget, r)) << count;
        EXPECT_TRUE(r.tags == nullptr);
        EXPECT_EQ(+r.tag_count, 0);
    }
}

TEST(CloudShareTags, TheTagsThereAreRead) {
    xml_cursor tags = element("<Tags><t>a</t><u/><t>" + std::string(1100, 'c') + "</t></Tags>");
    reply_budget_t budget(100);
    _ShareDeviceInfo r{};
    ASSERT_TRUE(cloud_share::read_tags(tags, 3, budget, r));
    ASSERT_EQ(+r.tag_count, 3);
    EXPECT_STREQ(r.tags[0], "a");
    EXPECT_STREQ(r.tags[1], "");
    EXPECT_EQ(std::string(r.tags[2]), std::string(1023, 'c'));
    mem_free(r.tags);

    // A count larger than the children there fills what is there.
    _ShareDeviceInfo more{};
    xml_cursor again = element("<Tags><t>a</t></Tags>");
    ASSERT_TRUE(cloud_share::read_tags(again, 5, budget, more));
    EXPECT_EQ(+more.tag_count, 1);
    mem_free(more.tags);
}

TEST(CloudUpdateFiles, ACountPastThirtyTwoBitsIsRefused) {
    // 2^23 + 2 files of 512 bytes: 4 GB and 1 KB, which a 32-bit size cuts to 1 KB.
    for (std::size_t count : {(std::size_t{1} << 23) + 2, SIZE_MAX / 512 + 1}) {
        xml_cursor files = element("<Files><F Name=\"n\">a</F><F>b</F><F>c</F></Files>");
        _KXUpdateInfo info;
        EXPECT_EQ(read_update_files(files, count, 12u << 20, info), cloud_err_over_budget) << count;
        EXPECT_TRUE(info.Files == nullptr);
        EXPECT_EQ(+info.FileCount, 0);
    }
    xml_cursor files = element("<Files><F Name=\"n\">a</F><F>b</F></Files>");
    _KXUpdateInfo info;
    ASSERT_EQ(read_update_files(files, 2, 100, info), cloud_ok);
    ASSERT_EQ(+info.FileCount, 2);
    EXPECT_STREQ(info.Files[0].Name, "n");
    EXPECT_STREQ(info.Files[1].Text, "b");
}

TEST(CloudUpdateFiles, AnAnswerAskingForMoreThanItCarriesIsRefused) {
    // One file more than the 128 MiB any answer may take, then as many from an answer that
    // carries them (a sixth of their size).
    const std::size_t count = reply_budget_t::k_floor / sizeof(_UpdateFileInfo) + 1;
    _KXUpdateInfo refused;
    EXPECT_EQ(read_update_files(element("<Files><F>a</F><F>b</F></Files>"), count, 1000, refused),
              cloud_err_over_budget);
    EXPECT_TRUE(refused.Files == nullptr);
    _KXUpdateInfo read;
    const std::size_t carried =
        count * sizeof(_UpdateFileInfo) / reply_budget_t::k_per_reply_byte + 1;
    ASSERT_EQ(read_update_files(element("<Files><F>a</F>x<F>b</F></Files>"), count, carried, read),
              cloud_ok);
    ASSERT_EQ(+read.FileCount, 2);  // the text between them is no file
    EXPECT_STREQ(read.Files[1].Text, "b");
}

}  // namespace
