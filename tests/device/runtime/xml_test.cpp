#include "runtime/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/memory.h"

namespace {

// A document handle that gives its reference back, and texts freed with mem_free.
struct doc_t {
    xml_r x{bio_new};
    ~doc_t() { x.reset(); }
};

std::string take(char* text) {
    if (!text) return "<null>";
    std::string s = text;
    mem_free(text);
    return s;
}

// Parses text and returns the root element.
void* parse(doc_t& d, const char* text) {
    EXPECT_EQ(d.x.decode_string(text), 0) << text;
    return d.x.get_root();
}

TEST(XmlModule, RegisteredAndCounted) {
    ASSERT_NE(xml_r::vtbl(), nullptr);
    bio_register_xml();  // a repeat changes nothing
    doc_t d;
    ASSERT_TRUE(d.x.valid());
    EXPECT_EQ(d.x.retain(), 2);
    EXPECT_EQ(d.x.reset(), 1);
    EXPECT_TRUE(d.x.valid());
}

TEST(XmlModule, TypedGettersFollowTheQuoteRule) {
    doc_t d;
    void* root = parse(d,
                       "<r><q>\"42\"</q><n>42</n><e/><abc>abc</abc><two>\"\"</two><one>\"</one>"
                       "<lead>\"1.0</lead><big>123456789012</big><d>2.5</d><neg>-7</neg></r>");
    auto child = [&](const char* name) { return d.x.first_child(root, name); };
    EXPECT_EQ(d.x.get_int(child("q"), 9), 42);
    EXPECT_EQ(d.x.get_int(child("n"), 9), 42);
    EXPECT_EQ(d.x.get_int(child("e"), 9), 9);
    EXPECT_EQ(d.x.get_int(child("abc"), 9), 0);  // present but not a number
    EXPECT_EQ(d.x.get_int(child("neg"), 9), -7);
    EXPECT_EQ(d.x.get_int64(child("big"), 1), 123456789012LL);
    EXPECT_DOUBLE_EQ(d.x.get_double(child("d"), 1.0), 2.5);
    EXPECT_EQ(take(d.x.get_string(child("two"))), "");  // empty, not null
    EXPECT_EQ(take(d.x.get_string(child("one"))), "\"");
    EXPECT_EQ(take(d.x.get_string(child("lead"))), "\"1.0");
    EXPECT_EQ(take(d.x.get_string(child("e"))), "<null>");
    EXPECT_EQ(d.x.get_int(nullptr, 5), 5);
    EXPECT_EQ(d.x.get_int(d.x.get_parent(root), 5), 5);  // the document node is no element
}

TEST(XmlModule, BoolReadsEverythingButFalseAsTrue) {
    struct row {
        const char* text;
        bool expected;
    };
    const std::vector<row> rows = {{"FALSE", false},     {"False", false}, {"false", false},
                                   {"\"false\"", false}, {"0", true},      {"true", true},
                                   {"no", true},         {"falsey", true}};
    for (const auto& r : rows) {
        doc_t d;
        const std::string text = std::string("<b>") + r.text + "</b>";
        EXPECT_EQ(d.x.get_bool(parse(d, text.c_str()), !r.expected), r.expected) << r.text;
    }
    doc_t d;
    EXPECT_TRUE(d.x.get_bool(parse(d, "<b/>"), true));
    EXPECT_FALSE(d.x.get_bool(d.x.get_root(), false));
}

TEST(XmlModule, SettersAppendTextChildrenAndPrint) {
    doc_t d;
    void* root = d.x.new_root("Message", "1.0", "utf-8", "");
    ASSERT_NE(root, nullptr);
    d.x.set_int(d.x.new_child(root, "I", nullptr), -5);
    d.x.set_double(d.x.new_child(root, "D", nullptr), 2.5);
    d.x.set_bool(d.x.new_child(root, "B", nullptr), true);
    d.x.set_int64(d.x.new_child(root, "L", nullptr), -9000000000LL);
    d.x.new_child(root, "Empty", nullptr);
    d.x.new_child(root, "EmptyText", "");
    void* twice = d.x.new_child(root, "Twice", nullptr);
    d.x.set_string(twice, "first");
    d.x.set_string(twice, "second");
    d.x.set_string(twice, nullptr);  // nothing
    d.x.new_child(root, "Esc", "a<b&c>\"d'");
    EXPECT_EQ(take(d.x.encode_string()),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Message>\n"
              "    <I>-5</I>\n"
              "    <D>2.5000000000</D>\n"
              "    <B>1</B>\n"
              "    <L>-9000000000</L>\n"
              "    <Empty />\n"
              "    <EmptyText></EmptyText>\n"
              "    <Twice>\n"  // TinyXML prints two text children on lines of their own
              "        first\n"
              "        second\n"
              "    </Twice>\n"
              "    <Esc>a&lt;b&amp;c&gt;&quot;d&apos;</Esc>\n"
              "</Message>\n");
    EXPECT_EQ(d.x.child_count(twice), 2);
    EXPECT_EQ(take(d.x.get_string(twice)), "first");
    EXPECT_EQ(d.x.child_count(d.x.first_child(root, "I")), 1);
    EXPECT_EQ(d.x.child_count(d.x.first_child(root, "Empty")), 0);
    EXPECT_EQ(d.x.child_count(nullptr), -1);
}

TEST(XmlModule, NewRootReplacesTheDocumentOnlyWithAllTexts) {
    doc_t d;
    EXPECT_EQ(take(d.x.encode_string()), "<null>");  // an empty document prints as nothing
    void* root = d.x.new_root("A", "1.0", "utf-8", "");
    d.x.new_child(root, "Keep", nullptr);
    EXPECT_EQ(d.x.new_root("B", "1.0", "utf-8", nullptr), nullptr);
    EXPECT_NE(d.x.first_child(d.x.get_root(), "Keep"), nullptr);  // untouched
    d.x.new_root("B", "1.0", "utf-8", "yes");
    EXPECT_EQ(take(d.x.encode_string()),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<B />\n");
}

TEST(XmlModule, Attributes) {
    doc_t d;
    void* root = d.x.new_root("R", "1.0", "utf-8", "");
    d.x.set_attribute(root, "a", "1");
    d.x.set_attribute(root, "b", "");
    d.x.set_attribute_int(root, "n", -12);
    d.x.set_attribute_int64(root, "l", 1LL << 40);
    d.x.set_attribute_double(root, "f", 0.5);
    d.x.set_attribute(root, "n", "7");  // replaces
    d.x.set_attribute(root, nullptr, "x");
    d.x.set_attribute(root, "x", nullptr);
    EXPECT_EQ(take(d.x.get_all_attribute(root)), "a/1/b/ /n/7/l/1099511627776/f/0.5000000000/");
    EXPECT_EQ(d.x.get_attribute_int(root, "n", 3), 7);
    EXPECT_EQ(d.x.get_attribute_int(root, "b", 3), 3);  // empty counts as missing
    EXPECT_EQ(d.x.get_attribute_int(root, "zz", 3), 3);
    EXPECT_EQ(d.x.get_attribute_int64(root, "l", 0), 1LL << 40);
    EXPECT_DOUBLE_EQ(d.x.get_attribute_double(root, "f", 0), 0.5);
    EXPECT_EQ(take(d.x.get_attribute(root, "a")), "1");
    EXPECT_EQ(take(d.x.get_attribute(root, "b")), "<null>");
    d.x.remove_attribute(root, "a");
    d.x.remove_attribute(root, nullptr);
    EXPECT_EQ(take(d.x.get_attribute(root, "a")), "<null>");
    EXPECT_EQ(take(d.x.get_all_attribute(nullptr)), "<null>");
}

TEST(XmlModule, AttributeListIsCutInsteadOfOverrun) {
    doc_t d;
    void* root = d.x.new_root("R", "1.0", "utf-8", "");
    for (int i = 0; i < 100; ++i)
        d.x.set_attribute(root, ("name" + std::to_string(i)).c_str(), std::string(20, 'v').c_str());
    const std::string list = take(d.x.get_all_attribute(root));
    EXPECT_LE(list.size(), 1023u);
    EXPECT_GT(list.size(), 900u);
    EXPECT_EQ(list.back(), '/');  // whole pieces only
}

TEST(XmlModule, NavigationAndRemoval) {
    doc_t d;
    void* root = parse(d, "<r><a>1</a><b/><a>2</a>tail</r>");
    void* a1 = d.x.first_child(root, "a");
    void* a2 = d.x.last_child(root, "a");
    void* b = d.x.first_child(root, "b");
    EXPECT_EQ(take(d.x.get_string(a2)), "2");
    EXPECT_EQ(d.x.next_sibling(a1, "a"), a2);
    EXPECT_EQ(d.x.next_sibling(a1, nullptr), b);
    EXPECT_EQ(d.x.prev_sibling(a2, "a"), a1);
    EXPECT_EQ(d.x.prev_sibling(a1, nullptr), nullptr);
    EXPECT_EQ(d.x.first_child(root, "A"), nullptr);  // case-sensitive
    EXPECT_STREQ(d.x.get_name(d.x.last_child(root, nullptr)), "tail");
    EXPECT_EQ(d.x.next_sibling(d.x.last_child(root, nullptr), nullptr), nullptr);  // text node
    EXPECT_STREQ(d.x.get_name(root), "r");
    // Element walks step over text and comments, and go on from a text node.
    doc_t e;
    void* w = parse(e, "<w>lead<!--c--><x/>mid<y/><!--d--></w>");
    void* x = e.x.first_element(w);
    EXPECT_STREQ(e.x.get_name(x), "x");
    EXPECT_STREQ(e.x.get_name(e.x.next_element(x)), "y");
    EXPECT_EQ(e.x.next_element(e.x.next_element(x)), nullptr);
    EXPECT_EQ(e.x.next_element(e.x.first_child(w, nullptr)), x);  // from the text "lead"
    EXPECT_EQ(e.x.first_element(e.x.first_child(w, nullptr)), nullptr);
    EXPECT_EQ(e.x.first_element(nullptr), nullptr);
    EXPECT_EQ(e.x.next_element(nullptr), nullptr);
    EXPECT_EQ(d.x.get_parent(a1), root);
    void* document = d.x.get_parent(root);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(d.x.get_parent(document), nullptr);
    EXPECT_EQ(d.x.new_child(document, "x", nullptr), nullptr);

    EXPECT_FALSE(d.x.remove_child(root, nullptr));
    EXPECT_FALSE(d.x.remove_child(nullptr, a1));
    EXPECT_FALSE(d.x.remove_child(a1, b));  // not a child of a1
    EXPECT_TRUE(d.x.remove_child(root, b));
    EXPECT_EQ(d.x.child_count(root), 3);
}

TEST(XmlModule, FindAllWalksInDocumentOrderIgnoringCase) {
    doc_t d;
    void* root = parse(d, "<r><Item><Sub/></Item><item>x</item><Group><ITEM/></Group><Item/></r>");
    void* start = nullptr;
    void* next = nullptr;
    std::vector<void*> found;
    for (void* n = d.x.find_all(root, "item", &start, &next); n;
         n = d.x.find_all(n, "item", &start, &next))
        found.push_back(n);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], d.x.first_child(root, "Item"));
    EXPECT_STREQ(d.x.get_name(found[2]), "ITEM");
    EXPECT_EQ(found[3], d.x.last_child(root, "Item"));
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(d.x.find_all(root, nullptr, &start, &next), nullptr);
    EXPECT_EQ(d.x.find_all(root, "item", nullptr, &next), nullptr);
}

TEST(XmlModule, FindAllBelowATextElementEndsAtOnceAndRemembersNothing) {
    doc_t d;
    void* root = parse(d, "<r><t>text</t><Area/></r>");
    void* start = nullptr;
    void* next = nullptr;
    EXPECT_EQ(d.x.find_all(d.x.first_child(root, "t"), "Area", &start, &next), nullptr);
    EXPECT_EQ(start, nullptr);
    EXPECT_NE(d.x.find_all(root, "Area", &start, &next), nullptr);  // a new search works
}

// Element texts come back as the peer sent them: runs of spaces, line breaks and the spaces at
// either end stay; white space between elements (indentation) makes no text node.
TEST(XmlModule, ElementTextIsReadAsSent) {
    const std::string name = "  Stock\n  Room  (2  spaces)";
    const std::string fault = "first line\nsecond line\n\tindented";
    {
        doc_t d;
        void* root = parse(d, ("<Message>\n    <Name>" + name + "</Name>\n    <Fault>" + fault +
                               "</Fault>\n    <Blank>   </Blank>\n</Message>\n")
                                  .c_str());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(d.x.child_count(root), 3);  // the indentation made no text nodes
        EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Name"))), name);
        EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Fault"))), fault);
        EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Blank"))), "<null>");
    }
    {
        // Built, printed and parsed again: the same texts.
        doc_t built;
        void* root = built.x.new_root("Message", "1.0", "utf-8", "");
        built.x.new_child(root, "Name", name.c_str());
        built.x.new_child(root, "Fault", fault.c_str());
        const std::string printed = take(built.x.encode_string());
        doc_t d;
        root = parse(d, printed.c_str());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Name"))), name) << printed;
        EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Fault"))), fault) << printed;
    }
}

// A carriage return, alone or before a line feed, is read as one line feed, wherever it stands;
// a character reference to one is no line end and stays.
TEST(XmlModule, LineEndsAreReadAsXmlReadsThem) {
    doc_t d;
    void* root = parse(d,
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Message a=\"x\r\ny\">\r\n"
                       "<Name>one\r\ntwo\rthree\n\r\r\nfour</Name>\r<Note>&#xD;&#xA;x&#13;</Note>"
                       "<!--\r\n--><Blank>\r\n\r</Blank>\r\n</Message>\r\n");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Name"))), "one\ntwo\nthree\n\n\nfour");
    EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Note"))), "\r\nx\r");
    EXPECT_EQ(take(d.x.get_string(d.x.first_child(root, "Blank"))), "<null>");
    EXPECT_EQ(take(d.x.get_attribute(root, "a")), "x\ny");
    EXPECT_EQ(d.x.child_count(root), 4);  // the line ends between them made no text nodes
}

TEST(XmlModule, DecodeFailuresAndWhatIsKept) {
    doc_t d;
    parse(d, "<keep/>");
    EXPECT_EQ(d.x.decode_string(nullptr), -1);
    EXPECT_NE(d.x.get_root(), nullptr);  // a null text keeps the document
    EXPECT_EQ(d.x.decode_string(""), -1);
    EXPECT_EQ(d.x.get_root(), nullptr);
    EXPECT_EQ(take(d.x.encode_string()), "<null>");
    EXPECT_EQ(d.x.decode_string("<a><b></a>"), -1);
    EXPECT_EQ(d.x.decode_string("not xml at all"), -1);
}

TEST(XmlModule, PeerDocumentsExpandNoEntitiesAndCannotNestTooDeep) {
    doc_t d;
    // A DTD is kept as an unknown node: nothing is fetched and no entity is expanded.
    void* root = parse(d, "<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x>&e;&lt;</x>");
    ASSERT_NE(root, nullptr);
    const std::string text = take(d.x.get_string(root));
    EXPECT_EQ(text.back(), '<');  // the predefined entities read; an unknown one stays text
    EXPECT_NE(text.find("e;"), std::string::npos);
    d.x.decode_string("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>");
    void* start = nullptr;
    void* next = nullptr;
    for (void* x = d.x.find_all(d.x.get_root(), "x", &start, &next); x;
         x = d.x.find_all(x, "x", &start, &next))
        EXPECT_NE(take(d.x.get_string(x)), "boom");

    // A body nested a million levels deep is refused before the recursive parser sees it.
    std::string deep;
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    EXPECT_EQ(d.x.decode_string(deep.c_str()), -1);
    EXPECT_EQ(d.x.get_root(), nullptr);

    // Quoted '>' and '/' in attribute values, comments and CDATA do not fool the count.
    std::string fine = "<!-- <a><a> --><r x='>' y=\"/\"><![CDATA[<a><a><a>]]>";
    for (int i = 0; i < 200; ++i) fine += "<a n='1'>";
    for (int i = 0; i < 200; ++i) fine += "</a>";
    fine += "</r>";
    EXPECT_EQ(d.x.decode_string(fine.c_str()), 0);
}

// Each construct TinyXML ends differently from a plain tag scan, followed by nesting deep enough
// to overflow the parser's stack: the guard counts as the parser reads and refuses them all.
TEST(XmlModule, NestingGuardFollowsTheParsersTokens) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::string swallowed = utf8 + "<r>";  // each "</z>" is read as text after a lead byte
    for (int i = 0; i < 100000; ++i) swallowed += "<a>\xE0</z>";
    // TinyXML reads 0xC0, 0xC1 and 0xF5 and above as one byte each, so the lead byte after one
    // of them starts a sequence that takes the '<' of the closing tag.
    auto swallowed_after = [&](const char* run) {
        std::string text = "\xEF\xBB\xBF<r>";
        for (int i = 0; i < 100000; ++i) text += std::string("<a>") + run + "</z>";
        return text;
    };
    const std::vector<std::string> hostile = {
        "<?pi>" + deep + "?>",                         // processing instruction: first '>'
        "<?xml version='1'>" + deep + "?>",            // declaration: first '>'
        "<?XML>" + deep + "?>",                        // the declaration's name in any case
        "<!x \">" + deep + "\">",                      // unknown node: quotes mean nothing
        "< \">" + deep + "\">",                        // '<' before a non-name character
        "<1 '>" + deep + "'>",                         //
        "<?xml encoding='>" + deep + "'?><r/>",        // a quoted declaration value
        utf8 + "<r><!--" + deep + "--></r>" + deep,    // after a comment
        utf8 + "<r><![CDATA[" + deep + "]]>" + deep,   // after CDATA
        swallowed,                                     //
        utf8 + "<r a=\"\xE0\">" + deep,                // a lead byte before the closing quote
        "<r a='" + deep + "'>" + deep.substr(0, 600),  // '<' in attribute values count
        swallowed_after("\xFFZ\xE0 "),                 // bytes the parser reads alone before
        swallowed_after("\xC0\xE0 "),                  // a lead byte that swallows "</z>"
        swallowed_after("\xF5Z\xE0 "),                 //
    };
    for (const std::string& text : hostile) {
        doc_t d;
        EXPECT_EQ(d.x.decode_string(text.c_str()), -1) << text.substr(0, 40);
    }

    // What real answers look like still reads: UTF-8 text and attributes, 250 levels.
    std::string fine = utf8 + "<r n=\"\xE4\xB8\xAD\xE6\x96\x87\"><t>\xE4\xB8\xAD</t>";
    for (int i = 0; i < 250; ++i) fine += "<a n='1' m=\"x > y\" >";
    for (int i = 0; i < 250; ++i) fine += "</a >";
    fine += "<e/><e />\xEF\xBB\xBF</r>";
    doc_t d;
    EXPECT_EQ(d.x.decode_string(fine.c_str()), 0);
    EXPECT_EQ(take(d.x.get_attribute(d.x.get_root(), "n")), "\xE4\xB8\xAD\xE6\x96\x87");
}

// Attributes: at most 128 on one element and 2^20 in one text, so that the parser's attribute
// work stays linear; beyond either limit the text is refused before it is parsed.
TEST(XmlModule, AttributesAreBoundedPerElementAndPerText) {
    auto element = [](int attributes, const char* name = "e") {
        std::string text = std::string("<") + name;
        for (int i = 0; i < attributes; ++i) text += " a" + std::to_string(i) + "=\"1\"";
        return text + "/>";
    };
    doc_t d;
    void* root = parse(d, ("<r>" + element(128) + "</r>").c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(d.x.get_attribute_int(d.x.first_child(root, "e"), "a127", 0), 1);
    EXPECT_EQ(d.x.decode_string(("<r>" + element(129) + "</r>").c_str()), -1);
    // The camera answer that held a session for half a minute: one element, 100,000 attributes.
    EXPECT_EQ(d.x.decode_string(("<Message>" + element(100000, "Area") + "</Message>").c_str()),
              -1);
    // Attributes on the root count as well.
    std::string on_root = element(129, "r");
    EXPECT_EQ(d.x.decode_string(on_root.c_str()), -1);

    // Elements of 128 attributes each, one attribute more than the text may carry in all.
    const std::string full = element(128);
    std::string many = "<r>";
    many.reserve(size_t(8193) * full.size());
    for (int i = 0; i < (1 << 20) / 128; ++i) many += full;
    many += "<e x=\"1\"/></r>";
    EXPECT_EQ(d.x.decode_string(many.c_str()), -1);

    // A byte order mark inside a tag is white space to TinyXML in UTF-8 mode and part of a value
    // otherwise: 128 attributes read one way are 256 the other, so the text is refused.
    std::string marked = "<e";
    for (int i = 0; i < 128; ++i)
        marked += " a" + std::to_string(i) + "=\xEF\xBF\xBE b" + std::to_string(i) + "=1";
    EXPECT_EQ(d.x.decode_string((marked + "/>").c_str()), -1);
}

// The limit (256 levels) counts an empty element like one with content.
TEST(XmlModule, AnEmptyElementCountsAsALevel) {
    auto nested = [](int open) {
        std::string text;
        for (int i = 0; i < open; ++i) text += "<a>";
        text += "<e/>";
        for (int i = 0; i < open; ++i) text += "</a>";
        return text;
    };
    doc_t d;
    EXPECT_EQ(d.x.decode_string(nested(255).c_str()), 0);
    EXPECT_EQ(d.x.decode_string(nested(256).c_str()), -1);
}

// A body ending inside a UTF-8 sequence: the parser must not read past the text's block
// (AddressSanitizer watches the exact-size copy).
TEST(XmlModule, TextEndingInsideASequenceIsNotReadPast) {
    for (const char* tail : {"\xE0", "\xF0", "\xC3", "\xF0\x9F"}) {
        for (const char* head : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>",
                                 "<?xml version=\"1.0\"?><a b=\"", "\xEF\xBB\xBF<a>"}) {
            const std::string text = std::string(head) + tail;
            auto block = std::make_unique<char[]>(text.size() + 1);
            std::memcpy(block.get(), text.c_str(), text.size() + 1);
            doc_t d;
            EXPECT_EQ(d.x.decode_string(block.get()), -1) << text;
        }
    }
}

}  // namespace
