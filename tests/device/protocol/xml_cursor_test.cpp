/*
 * Exercises an XML cursor in both directions: decoding text, moving through elements and reading
 * values with defaults, then building a request and encoding it. The reading tests get a cursor
 * already placed on the root element, and each move changes the position that later reads use, so
 * the order of calls matters. Copies have their own position but share one document.
 */
#include "protocol/xml_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/memory.h"

namespace {

// Takes ownership of the returned text and frees it with mem_free. Null becomes "<null>", so a
// missing string can be told from an empty one.
std::string take(char* text) {
    if (!text) return "<null>";
    std::string s = text;
    mem_free(text);
    return s;
}

xml_cursor parsed(const char* text) {
    xml_cursor c;
    EXPECT_EQ(c.decode(text), 0);
    c.root();
    return c;
}

TEST(XmlCursor, ReadsTextWithOneQuotePairRemoved) {
    xml_cursor c = parsed("<Message><Ver>\"1.0\"</Ver><Lead>\"x</Lead><Empty></Empty></Message>");
    ASSERT_TRUE(c.first_child("Ver"));
    EXPECT_EQ(take(c.get_string()), "1.0");
    // The earlier first_child moved onto Ver; without stepping back up, Lead would be searched for
    // among Ver's children.
    c.parent();
    ASSERT_TRUE(c.first_child("Lead"));
    EXPECT_EQ(take(c.get_string()), "\"x");
    c.parent();
    ASSERT_TRUE(c.first_child("Empty"));
    EXPECT_EQ(take(c.get_string()), "<null>");
    EXPECT_EQ(c.get_int(7), 7);
}

TEST(XmlCursor, DefaultsWithoutANode) {
    xml_cursor c = parsed("<M><N a=\"5\">12</N></M>");
    ASSERT_TRUE(c.first_child("N"));
    EXPECT_EQ(c.get_int(7), 12);
    EXPECT_EQ(c.get_attribute_int("a", 7), 5);
    EXPECT_EQ(c.get_attribute_int("missing", 7), 7);

    xml_cursor none;  // no current node
    EXPECT_EQ(none.get_int(7), 7);
    EXPECT_EQ(none.get_int64(8), 8);
    EXPECT_TRUE(none.get_bool(true));
    EXPECT_EQ(none.get_attribute_int("a", 7), 0);  // the one read that ignores its default
    EXPECT_EQ(none.child_count(), 0);
    EXPECT_EQ(take(none.get_string()), "<null>");
    EXPECT_FALSE(none.first_child("N"));
    EXPECT_FALSE(none.next("N"));
    EXPECT_FALSE(none.find_all("N"));
}

TEST(XmlCursor, FailedMovesStayPut) {
    xml_cursor c = parsed("<M><A/><B/></M>");
    ASSERT_TRUE(c.first_child("A"));
    void* a = c.node();
    EXPECT_FALSE(c.next("Missing"));
    EXPECT_EQ(c.node(), a);
    EXPECT_FALSE(c.first_child("Missing"));
    EXPECT_EQ(c.node(), a);
    // Succeeds only because both failed moves left the cursor on A, whose next sibling is B.
    EXPECT_TRUE(c.next("B"));
    EXPECT_NE(c.node(), a);
}

TEST(XmlCursor, RepeatedSearchesVisitTheSameElements) {
    xml_cursor c = parsed(
        "<Message><Areas><Area><Id>1</Id></Area><Area><Id>2</Id></Area></Areas>"
        "<Other><Area><Id>3</Id></Area></Other></Message>");
    // The second pass starts after a search has run out, so it shows that root() lets find_all
    // begin again. Id 3 sits under Other, so the search also crosses into a different parent.
    for (int pass = 0; pass < 2; ++pass) {
        c.root();
        std::vector<int> ids;
        while (c.find_all("Area")) {
            xml_cursor field = c;  // a copy walks the children, c stays on the Area
            if (field.first_child("Id")) ids.push_back(field.get_int(-1));
        }
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3})) << "pass " << pass;
    }
}

TEST(XmlCursor, DecodeAndBuildFailures) {
    xml_cursor c;
    EXPECT_EQ(c.decode("just text"), -1);
    c.root();
    EXPECT_EQ(c.node(), nullptr);
    EXPECT_EQ(c.decode(nullptr), -1);

    xml_cursor b;
    // A null last argument is refused while the empty string used in the next test is accepted; b
    // stays without a node, so encode gives null.
    EXPECT_FALSE(b.new_root("Message", "1.0", "utf-8", nullptr));
    b.new_child("Channel", "1");  // nothing happens without a node
    b.set_int(3);
    EXPECT_EQ(take(b.encode()), "<null>");
}

TEST(XmlCursor, BuildsRequestsAndCopiesShareTheDocument) {
    xml_cursor c;
    ASSERT_TRUE(c.new_root("Message", "1.0", "utf-8", ""));
    // new_child moves onto the element it adds, so set_int fills Channel and parent() must follow
    // before a sibling is added.
    c.new_child("Channel");
    c.set_int(2);
    c.parent();
    c.new_child("Name");
    c.set_string("a&b");
    c.set_attribute("kind", "x<y");
    c.set_attribute_int("n", 4);
    c.parent();
    c.new_child("On");
    c.set_bool(false);
    c.parent();
    {
        // Big is added through the copy, yet appears in the text encoded below after the copy is
        // gone, while c itself stays on Message.
        xml_cursor copy = c;
        copy.new_child("Big");
        // 1 shifted left by 33 is 8589934592, too large for 32 bits, so a narrowed value would
        // show in the output.
        copy.set_int64(1LL << 33);
    }
    xml_cursor assigned;
    assigned = c;
    xml_cursor& alias = assigned;
    assigned = alias;  // self-assignment keeps the document
    EXPECT_EQ(take(assigned.encode()),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Message>\n"
              "    <Channel>2</Channel>\n"
              "    <Name kind=\"x&lt;y\" n=\"4\">a&amp;b</Name>\n"
              "    <On>0</On>\n"
              "    <Big>8589934592</Big>\n"
              "</Message>\n");
    c.root();
    EXPECT_EQ(c.child_count(), 4);
}

}  // namespace
