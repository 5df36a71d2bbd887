// The lean reading of the list replies against the XML module's document: for every text the lean
// reader takes, the same nodes in the same order with the same values, and the same cursor
// moves and reads; texts outside what it reads are refused (and then read by the module).
#include "service/lean_reply.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "protocol/xml_cursor.h"
#include "runtime/memory.h"
#include "runtime/xml.h"
#include "service/reply_reading.h"

namespace {

using cloud_reply::lean_cursor_t;
using cloud_reply::lean_document_t;

// The nodes below a TinyXML node, as the XML module reads them ("E" name, "T" text or CDATA
// section, "C" comment; any other kind of node shows as "?", which the lean reader never takes).
void tiny_structure(const TiXmlNode* n, std::string& out) {
    // Walks the children in document order and descends into elements. Attributes are left out of
    // the notation, so two texts that differ only in them give the same structure.
    for (const TiXmlNode* c = n->FirstChild(); c; c = c->NextSibling()) {
        if (c->ToElement()) {
            out += "E(" + c->ValueStr() + "){";
            tiny_structure(c, out);
            out += "}";
        } else if (c->ToText()) {
            out += "T(" + c->ValueStr() + ")";
        } else if (c->ToComment()) {
            out += "C(" + c->ValueStr() + ")";
        } else {
            out += "?";
        }
    }
}

// Has to write the same marks as tiny_structure, since the two strings are compared as they are.
// Nodes are named by index, and k_none ends a list of siblings; an element without children passes
// k_none down and gets empty braces.
void lean_structure(const lean_document_t& doc, uint32_t first, std::string& out) {
    for (uint32_t c = first; c != lean_document_t::k_none; c = doc.next_sibling(c)) {
        if (doc.is_element(c)) {
            out += "E(" + std::string(doc.value(c)) + "){";
            lean_structure(doc, doc.first_child(c), out);
            out += "}";
        } else if (doc.is_text(c)) {
            out += "T(" + std::string(doc.value(c)) + ")";
        } else {
            out += "C(" + std::string(doc.value(c)) + ")";
        }
    }
}

// The text with its line ends as XML reads them, as the XML module hands texts to its parser.
std::string xml_line_ends(const std::string& text) {
    // A carriage return becomes a line feed and swallows a line feed right behind it:
    // "one\r\ntwo\rthree\n\rfour" has four line ends after "one" at most in raw form, and reads as
    // "one\ntwo\nthree\n\nfour".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// The root element's structure as parsed by the XML module's parser (with the module's own
// settings: white space kept), or "refused".
std::string module_structure(const std::string& text) {
    // The setting is shared by all of TinyXML in the process. With it on, runs of white space
    // would be condensed and the structures would differ for reasons that have nothing to do with
    // the lean reader.
    EXPECT_FALSE(TiXmlBase::IsWhiteSpaceCondensed());  // the module switched it off at load
    // The module is asked first, as it can turn away a text that TinyXML alone would parse. The
    // word "refused" cannot be mistaken for a structure, since those begin with "E(".
    xml_cursor check;
    if (check.decode(text.c_str()) != 0) return "refused";
    TiXmlDocument doc;
    std::string padded = xml_line_ends(text);
    // Keeps a parser that looks a few bytes past the end of the text inside the buffer; the parse
    // itself ends at the first zero.
    padded.append(8, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error() || !doc.RootElement()) return "refused";
    std::string out = "E(" + doc.RootElement()->ValueStr() + "){";
    tiny_structure(doc.RootElement(), out);
    return out + "}";
}

// Needs a document whose parse succeeded. It starts at the root element, as module_structure does,
// so comments around the root are compared on neither side.
std::string lean_structure_of(const lean_document_t& doc) {
    const uint32_t root = doc.root();
    std::string out = "E(" + std::string(doc.value(root)) + "){";
    lean_structure(doc, doc.first_child(root), out);
    return out + "}";
}

// Takes over a text handed out by a cursor: copies it, then gives it back with mem_free. The
// quotes keep an empty text ('') apart from no text (null).
std::string taken(char* text) {
    std::string s = text ? "'" + std::string(text) + "'" : "null";
    mem_free(text);
    return s;
}

// What a reader sees at the cursor: counts, texts and numbers, then every node reachable by
// unnamed steps, and the named steps to each of names from here.
template <class Cursor>
void readings(Cursor at, const std::vector<std::string>& names, int depth, std::string& out) {
    // The flag is read with both arguments so that a result which merely echoes the argument shows
    // as "tf", while one taken from the text shows as "tt" or "ff". In the same way -7 makes an
    // unread number visible.
    out += "[" + std::to_string(at.child_count()) + " " + taken(at.get_string()) + " " +
           std::to_string(at.get_int(-7)) + " " + (at.get_bool(true) ? "t" : "f") +
           (at.get_bool(false) ? "t" : "f") + "]";
    // Nodes at depth 7 still report their own values but nothing below them. This bounds the work,
    // which tries every name at every node; deeper nodes are compared by their structure alone.
    if (depth > 6) return;
    // Each named step starts from a fresh copy of the cursor, so that one step, found or not, has
    // no influence on the next.
    for (const std::string& name : names) {
        Cursor c = at;
        if (c.first_child(name.c_str())) out += "<" + name + ">" + std::to_string(c.child_count());
        c = at;
        if (c.next(name.c_str())) out += "+" + name + ">" + std::to_string(c.child_count());
    }
    Cursor c = at;
    if (!c.first_child(nullptr)) return;
    out += "{";
    // The recursive call gets a copy, so this cursor stays on its node and the step to the next
    // sibling goes on from there.
    do readings(c, names, depth + 1, out);
    while (c.next(nullptr));
    out += "}";
}

// Collects the names for the named steps from the document itself. Values of texts and comments
// are taken as well as element names, so a step also tries a name that only a text bears, which
// must not be found as an element.
std::vector<std::string> names_in(const lean_document_t& doc) {
    std::vector<std::string> names;
    for (uint32_t n = 0; n < doc.node_count(); ++n) {
        std::string v(doc.value(n));
        // Long values and repeated ones are passed over.
        if (v.size() < 40 && std::find(names.begin(), names.end(), v) == names.end())
            names.push_back(v);
        // Checked after the insertion, so the list ends at 13 names.
        if (names.size() > 12) break;
    }
    return names;
}

// Parses text both ways; when the lean reader takes it, everything must agree.
bool check_alike(const std::string& text) {
    // The result tells whether the lean reader took the text, not whether the two readings agreed:
    // disagreement is recorded as a test failure and true is still returned. A refusal returns
    // false without any failure, so a caller that needs the text taken has to check for it.
    lean_document_t lean;
    if (!lean.parse(text.c_str())) return false;
    // This also catches a text the lean reader takes and the module refuses: a structure is then
    // compared with the word "refused".
    EXPECT_EQ(lean_structure_of(lean), module_structure(text)) << text;
    const std::vector<std::string> names = names_in(lean);
    lean_cursor_t a(lean);
    a.root();
    xml_cursor b;
    // The same text is decoded anew by the module's cursor, so that both cursors start from their
    // root and make the same moves.
    EXPECT_EQ(b.decode(text.c_str()), 0);
    b.root();
    std::string ra, rb;
    readings(a, names, 0, ra);
    readings(b, names, 0, rb);
    EXPECT_EQ(ra, rb) << text;
    return true;
}

// Leaves four elements open, the innermost being the result, so whatever is put between head and
// tail becomes the result's content. k_tail closes the same four in reverse order, and the two
// have to change together.
const std::string k_head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>"
    "<GetDeviceListResponse xmlns=\"http://www.lanterix.com/service\"><GetDeviceListResult>";
const std::string k_tail =
    "</GetDeviceListResult></GetDeviceListResponse></soap:Body></soap:Envelope>";

// Every text made here declares utf-8. That matters for the cases with references past ASCII,
// which are refused in a text without a declaration.
std::string reply(const std::string& inner) {
    return k_head + inner + k_tail;
}

// Serves both the taken and the refused cases. The name becomes part of the test's name, for which
// GoogleTest wants letters, digits and underscores, and no name twice in one suite.
struct taken_case_t {
    const char* name;
    std::string text;
};

std::string case_name(const testing::TestParamInfo<taken_case_t>& info) {
    return info.param.name;
}

class LeanReplyTaken : public testing::TestWithParam<taken_case_t> {};

TEST_P(LeanReplyTaken, ReadsAsTheXmlModuleDoes) {
    // The result has to be checked here, as check_alike stays silent about a refusal.
    EXPECT_TRUE(check_alike(GetParam().text)) << GetParam().text;
}

// Some cases depend on details. The references "&#xD;&#xA;" stay two characters, while a raw
// carriage return and line feed become one. "&#0000000000065;&#x00041;" reads as "AA", since
// leading zeros do not count against a reference. The gb2312 declaration is taken here because its
// text is plain ASCII; the refused cases hold the same declaration with "&#233;". With two
// encodings declared, the later one decides, and so the utf-8 after latin1 lets "&#233;" through.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LeanReplyTaken,
    testing::Values(
        taken_case_t{"Entries",
                     reply("<DeviceInfo><ID>7</ID><Name>Door</Name><SN>A1</SN></DeviceInfo>"
                           "<DeviceInfo><ID>8</ID><Name/><SN></SN></DeviceInfo>")},
        taken_case_t{"Entities", reply("<DeviceInfo><Name>a &amp; b &lt;c&gt; &quot;d&quot; "
                                       "&apos;e&apos;</Name><ID>&amp;</ID></DeviceInfo>")},
        taken_case_t{"QuotedTexts", reply("<DeviceInfo><Name>\"quoted\"</Name><SN>\"</SN>"
                                          "<URI>\"\"</URI><ID>\"12\"</ID></DeviceInfo>")},
        taken_case_t{"WhiteSpace",
                     reply("\n  <DeviceInfo>\n\t<ID> 12 </ID>\n  <Name>  two  words </Name>"
                           "<Blank>   </Blank>\n</DeviceInfo >\n")},
        taken_case_t{"MixedContent", reply("<DeviceInfo>lead<ID>1</ID> mid <Name>n</Name>tail"
                                           "</DeviceInfo>")},
        taken_case_t{"TextNamedLikeAnEntry", reply("DeviceInfo")},
        taken_case_t{"OtherElementsBetween",
                     reply("<DeviceInfo><ID>1</ID></DeviceInfo><Other><ID>2</ID></Other>"
                           "<DeviceInfo><ID>3</ID></DeviceInfo>")},
        taken_case_t{"Empty", reply("")},
        taken_case_t{"NumbersAndFlags",
                     reply("<a><ID>-12x</ID><B>FALSE</B><C>false </C><D>+3</D><E>99999999999</E>"
                           "<F>False</F></a>")},
        taken_case_t{"WideTexts", reply("<DeviceInfo><Name>\xE4\xB8\x8A\xE6\xB5\xB7 "
                                        "\xEF\xBC\x88\xE4\xB8\x80\xEF\xBC\x89 caf\xC3\xA9 "
                                        "\xF0\x9F\x98\x80</Name></DeviceInfo>")},
        taken_case_t{"Attributes", reply("<DeviceInfo a=\"1\" b='x y' c = \"gt\"><ID k=\"\">4</ID>"
                                         "</DeviceInfo>")},
        taken_case_t{"NoDeclaration", "<r><a>1</a></r>"},
        taken_case_t{"DeclarationForms", "<?xml version='1.0'?>\n<r><a>1</a></r>\n"},
        taken_case_t{"LegacyEncoding",
                     "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?><r>x</r>"},
        taken_case_t{"DottedNames", "<a.b_c-d:e><_x>1</_x></a.b_c-d:e>"},
        // What else a well-formed reply can hold.
        taken_case_t{
            "NumericReferences",
            reply("<DeviceInfo><Name>Caf&#233; door</Name><SN>&#x4B;&#x58;1</SN>"
                  "<Description>first&#xD;&#xA;second &#x1F600;&#65;</Description>"
                  "<ID>&#34;7&#34;</ID><URI>&#0000000000065;&#x00041;</URI></DeviceInfo>")},
        taken_case_t{"ReferencesReadToBlank",
                     reply("<DeviceInfo><Name>&#32;</Name><SN>&#xD;&#xA;</SN><ID> &#9; </ID>"
                           "</DeviceInfo>")},
        taken_case_t{"UnknownEntities",
                     reply("<DeviceInfo><Name>a&nbsp;b &amp c & d &;</Name><SN>&</SN>"
                           "<ID>&copy;12</ID></DeviceInfo>")},
        taken_case_t{"CarriageReturns",
                     reply("\r\n<DeviceInfo>\r\n<Name>one\r\ntwo\rthree\n\rfour</Name>"
                           "<SN>\r</SN><ID>\r\n12\r\n</ID></DeviceInfo >\r")},
        taken_case_t{"Comments",
                     reply("<!-- list --><DeviceInfo><!--first--><ID>1</ID>a<!-- b -->c"
                           "<Name><!--x-->n</Name><!--DeviceInfo--><SN>s<!---> x --></SN>"
                           "<!--\r\nline\r--></DeviceInfo><!---->")},
        taken_case_t{"CommentsAroundTheRoot",
                     "<?xml version=\"1.0\"?>\n<!-- a -->\n<r><a>1</a></r>\n<!-- b -->\n"},
        taken_case_t{"CData", reply("<DeviceInfo><Name><![CDATA[a <b> &amp; \"c\"]]></Name>"
                                    "<SN><![CDATA[ ]]></SN><ID>1<![CDATA[2]]>3</ID>"
                                    "<URI><![CDATA[\r\nx]]]]></URI></DeviceInfo>")},
        taken_case_t{"SeventeenAttributes",
                     reply("<DeviceInfo a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" "
                           "a7=\"7\" a8=\"8\" a9=\"9\" a10=\"10\" a11=\"11\" a12=\"12\" "
                           "a13=\"13\" a14=\"14\" a15=\"15\" a16=\"16\" a17=\"17\">"
                           "<ID>5</ID></DeviceInfo>")},
        taken_case_t{"ReferencesInAttributes",
                     reply("<DeviceInfo a=\"&amp;&#233;&#x41;&nbsp;\" b='\r\n'><ID>5</ID>"
                           "</DeviceInfo>")},
        taken_case_t{"NoDeclarationAsciiReference", "<r><a>&#65;&#x7F;</a></r>"},
        taken_case_t{"EncodingNamedUtf8", "<?xml version=\"1.0\" encoding=\"UTF8\"?><r>&#233;</r>"},
        taken_case_t{"LaterEncodingCounts",
                     "<?xml encoding=\"latin1\" encoding=\"utf-8\"?><r>&#233;</r>"}),
    case_name);

// A refusal is no verdict on the reply: it only means that the module reads the text instead.
class LeanReplyRefused : public testing::TestWithParam<taken_case_t> {};

// Only the lean reader is asked; what the module makes of these texts is not checked here.
TEST_P(LeanReplyRefused, IsLeftToTheXmlModule) {
    lean_document_t lean;
    EXPECT_FALSE(lean.parse(GetParam().text.c_str())) << GetParam().text;
}

// The numbers sit on edges. 4294967361 is 2^32 + 65, which would wrap to the letter A in 32 bits.
// 1114112 is 0x110000, one past the last code point, and 0xD800 is the first surrogate. "\xE4\xB8"
// is two bytes of a three-byte character. "</ab>" against "<a>" guards against comparing only the
// length of the opening name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LeanReplyRefused,
    testing::Values(taken_case_t{"UnclosedComment", reply("<a>1<!-- note </a>")},
                    taken_case_t{"UnclosedCData", reply("<a><![CDATA[x</a>")},
                    taken_case_t{"NullReference", reply("<a>x&#0;y</a>")},
                    taken_case_t{"EmptyReference", reply("<a>&#;</a>")},
                    taken_case_t{"EmptyHexReference", reply("<a>&#x;</a>")},
                    taken_case_t{"UpperCaseHexMark", reply("<a>&#X41;</a>")},
                    taken_case_t{"UnendedReference", reply("<a>&#65</a>")},
                    taken_case_t{"ReferenceOfLetters", reply("<a>&#6a;</a>")},
                    taken_case_t{"SurrogateReference", reply("<a>&#xD800;</a>")},
                    taken_case_t{"ReferencePastUnicode", reply("<a>&#1114112;</a>")},
                    taken_case_t{"ReferenceOverflowing", reply("<a>&#4294967361;</a>")},
                    taken_case_t{"ControlReference", reply("<a>&#1;</a>")},
                    taken_case_t{"BadReferenceInAttribute", "<r a=\"&#x;\"/>"},
                    taken_case_t{"WideReferenceWithoutDeclaration", "<r>&#233;</r>"},
                    taken_case_t{"WideReferenceInLegacyEncoding",
                                 "<?xml version=\"1.0\" encoding=\"gb2312\"?><r>&#233;</r>"},
                    taken_case_t{"ByteOrderMarkInText", reply("<a>\xEF\xBB\xBFx</a>")},
                    taken_case_t{"LeadingByteOrderMark", "\xEF\xBB\xBF<r/>"},
                    taken_case_t{"InvalidUtf8", reply("<a>\xC3(</a>")},
                    taken_case_t{"CutUtf8", reply("<a>\xE4\xB8</a>")},
                    taken_case_t{"StrayContinuation", reply("<a>\x80</a>")},
                    taken_case_t{"DuplicateAttribute", "<r a=\"1\" a=\"2\"/>"},
                    taken_case_t{"UnquotedAttribute", "<r a=1/>"},
                    taken_case_t{"MarkupInAttribute", "<r a=\"<\"/>"},
                    taken_case_t{"Mismatch", reply("<a><b></a></b>")},
                    taken_case_t{"LongerCloseName", reply("<a></ab>")},
                    taken_case_t{"Unclosed", k_head + "<a>"}, taken_case_t{"TrailingText", "<r/>x"},
                    taken_case_t{"SecondRoot", "<r/><s/>"},
                    taken_case_t{"Instruction", "<?pi x?><r/>"},
                    taken_case_t{"InstructionInContent", reply("<a><?pi x?></a>")},
                    taken_case_t{"Doctype", "<!DOCTYPE r><r/>"},
                    taken_case_t{"CDataAtTheTop", "<![CDATA[x]]><r/>"},
                    taken_case_t{"UpperCaseDeclaration", "<?XML version=\"1.0\"?><r/>"},
                    taken_case_t{"NonAsciiName", "<r\xC3\xA9/>"}, taken_case_t{"Empty", ""},
                    taken_case_t{"Garbage", std::string(200, '<') + "r>"}),
    case_name);

// A parse holds no more than the bytes it is given, its tables' growth and its own lists
// included: with the least limit that reads a text it reads as without one and holds no more; one
// byte less is refused for its size, whatever the text grows (elements, texts rewritten by
// references, attributes, nesting, a long section), and the document then holds nothing.
TEST(LeanReply, AParseHoldsNoMoreThanItsLimit) {
    auto repeated = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    std::string attributes = "<r";
    // The names have to differ, since a repeated attribute would get the text refused for its form
    // and not for its size.
    for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    const std::string texts[] = {
        reply(repeated("<a/>", 100000)),
        reply(repeated("<a>&#233;&amp;\r\n</a>", 20000)),
        reply(repeated("<a>", 200) + repeated("</a>", 200)),
        attributes + "/>",
        "<r><![CDATA[" + std::string(200000, 'x') + "\r\n]]></r>",
    };
    for (const std::string& text : texts) {
        lean_document_t free_reading;
        ASSERT_TRUE(free_reading.parse(text.c_str()));
        // Bisects for the least limit that reads the text. The lower bound is a limit that failed,
        // the upper one a limit taken to be enough: 64 MiB at the start, which the parse after the
        // loop confirms. The gap halves each round, so 26 rounds bring the bounds next to each
        // other.
        std::size_t refused = 0, read = std::size_t{64} << 20;
        while (refused + 1 < read) {
            const std::size_t limit = refused + (read - refused) / 2;
            // A new document each round, so that no tables of an earlier parse count towards this
            // one. The assignment goes to whichever bound the outcome moves.
            lean_document_t lean;
            (lean.parse(text.c_str(), limit) == lean_document_t::parse_t::read ? read : refused) =
                limit;
        }
        lean_document_t within;
        ASSERT_EQ(within.parse(text.c_str(), read), lean_document_t::parse_t::read);
        EXPECT_LE(within.held_bytes(), read);
        EXPECT_EQ(lean_structure_of(within), lean_structure_of(free_reading));
        lean_document_t short_of;
        // The search counted every outcome but a read as a refusal; here it is shown that one byte
        // less fails for its size and not for the text's form.
        EXPECT_EQ(short_of.parse(text.c_str(), refused), lean_document_t::parse_t::over_budget);
        EXPECT_EQ(short_of.node_count(), 0u);
        EXPECT_EQ(short_of.held_bytes(), lean_document_t().held_bytes());  // its tables gone
    }
    // The two kinds of refusal are kept apart: a sound text with no room is over budget, a cut
    // text with all the room there is counts as not lean.
    lean_document_t none;
    EXPECT_EQ(none.parse("<r/>", 0), lean_document_t::parse_t::over_budget);
    EXPECT_EQ(none.parse("<r", SIZE_MAX), lean_document_t::parse_t::not_lean);
}

// Attributes are not read: an element may carry as many as its text holds, each name once.
TEST(LeanReply, ManyAttributesAreTakenAndTheirDuplicatesRefused) {
    // The tag is left open after its last attribute, so that each check below can add one more or
    // close it.
    std::string tag = "<DeviceInfo";
    for (int i = 0; i < 2000; ++i)
        tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    lean_document_t lean;
    EXPECT_TRUE(lean.parse(reply(tag + "><ID>5</ID></DeviceInfo>").c_str()));
    // Repeats the last name and then the first, with other values and other quotes: the name alone
    // makes a duplicate, however far back it was used.
    EXPECT_FALSE(lean.parse(reply(tag + " a1999=\"x\"><ID>5</ID></DeviceInfo>").c_str()));
    EXPECT_FALSE(lean.parse(reply(tag + " a0='x'><ID>5</ID></DeviceInfo>").c_str()));
}

TEST(LeanReply, NestingAsDeepAsTheXmlModuleTakesIsRead) {
    // No envelope is put around these, so the number of levels is the whole depth of the document.
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "<a>";
        for (int i = 0; i < levels; ++i) s += "</a>";
        return s;
    };
    EXPECT_TRUE(check_alike(nested(200)));
    lean_document_t lean;
    // The limit itself is still read and one level more is refused, so the lean reader stops at
    // the same depth constant as the module.
    EXPECT_TRUE(lean.parse(nested(k_xml_max_nesting).c_str()));
    EXPECT_FALSE(lean.parse(nested(k_xml_max_nesting + 1).c_str()));
}

TEST(LeanReply, ResultPathAsTheXmlModuleFindsIt) {
    const std::string good = reply("<DeviceInfo><ID>1</ID></DeviceInfo>");
    lean_document_t lean;
    ASSERT_TRUE(lean.parse(good.c_str()));
    lean_cursor_t at(lean);
    // On success the cursor stands on the result element, and its single child is the one
    // DeviceInfo.
    ASSERT_TRUE(cloud_reply::open_result(at, "GetDeviceList"));
    EXPECT_EQ(at.child_count(), 1);
    // A new cursor, since the first one has moved down to the result.
    lean_cursor_t other(lean);
    EXPECT_FALSE(cloud_reply::open_result(other, "GetGroupList"));
    // The response element is there but holds no result element, which has to fail just as another
    // operation's name does.
    const std::string no_result =
        "<soap:Envelope><soap:Body><GetDeviceListResponse><Other/></GetDeviceListResponse>"
        "</soap:Body></soap:Envelope>";
    // Parsing again replaces the nodes the earlier cursors walked, so a new cursor is made for the
    // new text.
    ASSERT_TRUE(lean.parse(no_result.c_str()));
    lean_cursor_t missing(lean);
    EXPECT_FALSE(cloud_reply::open_result(missing, "GetDeviceList"));
    xml_cursor doc;
    // The overload for the module's cursor gets the text as well, and has to come to the same
    // answer.
    EXPECT_FALSE(cloud_reply::open_result(doc, no_result.c_str(), "GetDeviceList"));
}

// Random edits of a reply: wherever the lean reader still takes the text, it reads it exactly as
// the XML module does.
TEST(LeanReply, RandomEditsReadAlikeWhereverTaken) {
    const std::string base = reply(
        "<DeviceInfo><ID>12</ID><GuId>g-1</GuId><Name>Door &amp; \"Till\"</Name>"
        "<SN>SN1</SN><Channel>1:a,2:b</Channel><LastUpdate>2016-05-04T10:06:00</LastUpdate>"
        "</DeviceInfo>\n<DeviceInfo><ID>13</ID><Name>\xE4\xB8\x8A</Name><Blank> </Blank>"
        "</DeviceInfo>");
    // Mostly pieces of markup, halves of a wide character, line ends and references, so that edits
    // hit the places where two readers could part ways.
    const std::string pieces[] = {"<",         ">",
                                  "/",         "&",
                                  "&amp;",     "&lt;",
                                  "\"",        "'",
                                  " ",         "\n",
                                  "a",         "=",
                                  "\xE4",      "\xB8",
                                  "</a>",      "<a>",
                                  "<a/>",      "DeviceInfo",
                                  "?",         "!",
                                  "-",         "\t",
                                  "1",         "\r",
                                  "\r\n",      "\xEF\xBB\xBF",
                                  "&#",        "&#x",
                                  ";",         "&#233;",
                                  "&#xD;",     "&#x1F600;",
                                  "&#0;",      "&nbsp;",
                                  "<!--",      "-->",
                                  "<![CDATA[", "]]>",
                                  "x=\"1\" ",  "9"};
    // The seed is fixed and the engine's sequence is set by the C++ standard. Reducing it with %
    // instead of a library distribution keeps the edits alike everywhere, so a failing round can
    // be run again.
    std::mt19937 rng(33);
    int taken = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position may be the very end, where an insertion appends. Erasing and
            // overwriting need a character there and leave the text as it is.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0:
                    text.insert(at, pieces[rng() % std::size(pieces)]);
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + rng() % 4);
                    break;
                default:
                    // Overwrites one byte with the first byte of a piece, so "\xEF\xBB\xBF" puts
                    // in a lone "\xEF" and can leave broken UTF-8 behind.
                    if (at < text.size()) text[at] = pieces[rng() % std::size(pieces)][0];
            }
        }
        if (check_alike(text)) ++taken;
        // Stops at the first round that disagrees, so the output shows that text and not thousands
        // after it.
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_GT(taken, 100);  // the edits leave many texts the lean reader takes
}

}  // namespace
