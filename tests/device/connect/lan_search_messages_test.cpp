// The LAN search documents: requests built for each endpoint, answers read into records.
#include "connect/lan_search_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "digest/md5.h"

namespace {

// Checks the text side of the LAN search without any network: received answers become fixed-size
// records, and requests become XML documents. The answer tests wrap elements with answer_with and
// read them through parse, which fills the record with junk first so that untouched fields show
// up. The request tests build documents for k_net and flatten them with children_of, so that
// element order and text can be compared as one string. Key and time text are checked last,
// against an MD5 digest computed in the test itself.
const _LOCAL_NET_INFO k_net =
    kx::make_local_net_info("192.168.1.23", "255.255.255.0", "192.168.1.1");

// The elements go in unescaped, so a caller can pass several of them, or malformed ones, in one
// string.
std::string answer_with(const std::string& elements) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message>" + elements + "</Message>";
}

_DEVICE_SEARCH_RES_INL parse(const std::string& text) {
    _DEVICE_SEARCH_RES_INL rec;
    std::memset(&rec, 0x5A, sizeof(rec));  // every field must be written
    parse_search_answer(text.c_str(), rec);
    return rec;
}

TEST(LanSearchAnswer, UrlGivesHostAndPort) {
    struct row {
        const char* url;
        const char* host;
        uint16_t port;
    };
    // Without a port the host keeps its closing slash and the port reads 0. The value 99999 does
    // not fit in 16 bits and wraps to 99999 - 65536 = 34463. A long host is cut to 31 characters,
    // while its port is still read from the full URL.
    const row rows[] = {
        {"http://192.168.1.64:80/", "192.168.1.64", 80},
        {"http://192.168.1.64:80", "192.168.1.64", 80},
        {"http://192.168.1.64/", "192.168.1.64/", 0},
        {"rtsp://10.0.0.9:554/live/0", "10.0.0.9", 554},  // digits up to the last '/'
        {"http://192.168.1.64:99999", "192.168.1.64", uint16_t(99999)},
        {"x/", "", 0},  // the host would start past the end
        {"/", "", 0},
        {"no-slash:81", "", 0},  // a port needs both a ':' and a '/'
        {"http://a-very-long-host-name-beyond-thirty-one.example:8000/",
         "a-very-long-host-name-beyond-th", 8000},
    };
    for (const row& r : rows) {
        auto rec = parse(answer_with("<Url>" + std::string(r.url) + "</Url>"));
        EXPECT_STREQ(rec.host, r.host) << r.url;
        // The unary plus passes a copy of the value, so the macro does not bind a reference to the
        // record's field.
        EXPECT_EQ(+rec.port, r.port) << r.url;
    }
}

TEST(LanSearchAnswer, TextsAreCutEmptyOnesReadZeroAndMissingOnesStayEmpty) {
    const std::string name(70, 'n');
    auto rec = parse(answer_with("<DevName>" + name +
                                 "</DevName><SN></SN><KEY>k1</KEY>"
                                 "<ChannelName>CH1,CH2</ChannelName>"));
    // Of the 70 characters 63 are kept, and the comparison as a C string also shows that the cut
    // text is terminated.
    EXPECT_EQ(std::string(rec.dev_name), name.substr(0, 63));
    // An element that is present but empty reads "0", whereas the absent ones checked below read
    // as empty strings.
    EXPECT_STREQ(rec.sn, "0");
    EXPECT_STREQ(rec.key, "k1");
    EXPECT_STREQ(rec.channel_name, "CH1,CH2");
    EXPECT_STREQ(rec.mac, "");
    EXPECT_STREQ(rec.dev_type, "");
    EXPECT_STREQ(rec.ip, "");  // the endpoint fills the sender
}

TEST(LanSearchAnswer, NumbersTakeTheirDefaultsOnlyWhenPresentButNotNumbers) {
    auto rec =
        parse(answer_with("<Update>abc</Update><VideoChannel>4</VideoChannel>"
                          "<IPStatus>x</IPStatus>"));
    // "abc" is no number, so the field takes its default of 10. When the element is missing
    // altogether, as in the second answer, the field is 0 instead.
    EXPECT_EQ(+rec.update, 10u);
    EXPECT_EQ(+rec.video_channels, 4u);
    EXPECT_EQ(+rec.ip_status, 0);
    auto missing = parse(answer_with("<VideoChannel>2</VideoChannel>"));
    EXPECT_EQ(+missing.update, 0u);
}

TEST(LanSearchAnswer, TextThatIsNotAnAnswerGivesAnEmptyRecord) {
    const _DEVICE_SEARCH_RES_INL zero{};
    // The cases are empty input, plain text, an element that is never closed, and well-formed XML
    // with a different root.
    for (const char* text : {"", "not xml at all", "<DevName>x", "<a/>"}) {
        auto rec = parse(text);
        // Comparing the whole record covers the fields no test names, and any byte of the 0x5A
        // fill left behind would fail it.
        EXPECT_EQ(std::memcmp(&rec, &zero, sizeof(rec)), 0) << text;
    }
}

// The answer text is bounded and loses exactly one space: the last one of the text, wherever it
// stands.
TEST(LanSearchAnswer, AnswerTextIsBoundedAndLosesItsLastSpace) {
    const std::string big(9000, 'a');
    EXPECT_EQ(lan_answer_text(big.data(), big.size()).size(), lan_answer_text_max);
    const char with_nul[] = "<a>1 </a>\0garbage ";
    // The size passed includes the bytes after the NUL, with the space that follows "garbage". The
    // space removed is the one before the closing tag, so the text is cut at the NUL before its
    // last space is looked for.
    EXPECT_EQ(lan_answer_text(with_nul, sizeof(with_nul)), "<a>1</a>");  // the text ends at NUL
    const std::string trailing = "<DevName>Front Door</DevName>  ";
    EXPECT_EQ(lan_answer_text(trailing.data(), trailing.size()),
              "<DevName>Front Door</DevName> ");  // one of the two trailing spaces
    EXPECT_EQ(lan_answer_text("<a>none</a>", 11), "<a>none</a>");

    // A device name of two words whose space is the document's last arrives joined.
    const std::string two_words =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Message><DevName>Front Door</DevName>"
        "</Message>";
    auto rec = parse(lan_answer_text(two_words.data(), two_words.size()));
    EXPECT_STREQ(rec.dev_name, "FrontDoor");
    // With a later space (here after the root) the name keeps its own.
    const std::string later = two_words + " ";
    rec = parse(lan_answer_text(later.data(), later.size()));
    EXPECT_STREQ(rec.dev_name, "Front Door");
}

// The children of the root element, in order, as "name=text" lines.
std::string children_of(const std::string& doc) {
    // Handles flat documents only: children without attributes, each either self-closing or
    // followed by its own end tag.
    std::string out;
    size_t at = doc.find("<Message>");
    if (at == std::string::npos) return "no root";
    at += 9;
    while (true) {
        size_t open = doc.find('<', at);
        if (open == std::string::npos || doc.compare(open, 10, "</Message>") == 0) break;
        size_t close = doc.find('>', open);
        std::string name = doc.substr(open + 1, close - open - 1);
        // A self-closing element gives the same line as an empty pair of tags, so the tests do not
        // depend on which form the builder writes.
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
            while (!name.empty() && name.back() == ' ') name.pop_back();
            out += name + "=\n";
            at = close + 1;
            continue;
        }
        size_t end = doc.find("</" + name + ">", close);
        out += name + "=" + doc.substr(close + 1, end - close - 1) + "\n";
        // Skips the end tag, whose length is the name plus the three characters of "</" and ">":
        // for IP that is 2 + 3 = 5.
        at = end + name.size() + 3;
    }
    return out;
}

TEST(LanSearchRequest, SearchDocumentsPerEndpoint) {
    const std::string b =
        build_lan_request(lan_request_search, lan_server_broadcast, k_net, nullptr, nullptr, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops after the encoding and leaves the rest of the declaration open.
    EXPECT_EQ(b.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u) << b;
    EXPECT_EQ(children_of(b), "Order=DevConfig\n");
    const std::string m =
        build_lan_request(lan_request_search, lan_server_multicast, k_net, nullptr, nullptr, "");
    EXPECT_EQ(children_of(m),
              "Order=DevConfig\nIP=192.168.1.23\nMASK=255.255.255.0\nGATEWAY=192.168.1.1\n");
    // An unknown request kind gives an empty string, not a document without content.
    EXPECT_EQ(build_lan_request(7, lan_server_broadcast, k_net, nullptr, nullptr, ""), "");
}

TEST(LanSearchRequest, ResetIpDocumentIsTheSameForEveryEndpoint) {
    char sn[] = "KX1", conflict[] = "192.168.1.9", ip[] = "192.168.1.10";
    // The mask and gateway are null, and the document still carries SETMASK and SETGATEWAY as
    // empty elements.
    _RESET_IP_INL reset{sn, conflict, ip, nullptr, nullptr};
    const std::string b =
        build_lan_request(lan_request_reset_ip, lan_server_broadcast, k_net, &reset, nullptr, "");
    EXPECT_EQ(children_of(b),
              "Order=DevConfig\nIP=192.168.1.23\nMASK=255.255.255.0\nGATEWAY=192.168.1.1\n"
              "SN=KX1\nCONFLICTIP=192.168.1.9\nSETIP=192.168.1.10\nSETMASK=\nSETGATEWAY=\n");
    EXPECT_EQ(b, build_lan_request(lan_request_reset_ip, lan_server_multicast, k_net, &reset,
                                   nullptr, ""));
}

TEST(LanSearchRequest, ConfigDocumentsByKindWithTheirKey) {
    char ip[] = "192.168.1.64", mac[] = "00:11", wifi[] = "00:22", sn[] = "KX9", key[] = "dk",
         lot[] = "L7", file[] = "fw.bin", md5[] = "abc";
    _CONFIG_SN_LOT_UPDATE_INFO c{};
    c.ip = ip;
    c.mac = mac;
    c.wifi_mac = wifi;
    c.sn = sn;
    c.dev_key = key;
    c.lot = lot;
    c.update_type = 3;
    c.update_file = file;
    c.md5 = md5;
    const std::string time = "20261213150102";
    // The key covers the device's IP and the time, so the document must carry the same time text
    // that the key was made from.
    const std::string k = make_search_key(ip, kx::lan_search_settings().config_salt, time);
    const std::string head = "Order=SetConfig\nIP=192.168.1.64\nMac=00:11\nWifiMac=00:22\n";
    const std::string tail = "Time=" + time + "\nKey=" + k + "\n";
    struct row {
        int kind;
        std::string middle;
    };
    // The kind selects only the middle elements. Kind 9 is unknown and still yields a document
    // with the common head, time and key.
    for (const row& r : {row{0, "SN=KX9\nDevKey=dk\n"}, row{1, "Lot=L7\n"},
                         row{2, "UpdateType=3\nUpdateFile=fw.bin\nMd5=abc\n"}, row{9, ""}}) {
        c.kind = r.kind;
        EXPECT_EQ(children_of(build_lan_request(lan_request_config, lan_server_broadcast, k_net,
                                                nullptr, &c, time)),
                  head + r.middle + tail)
            << r.kind;
    }
}

TEST(LanSearchRequest, KeyIsUpperCaseMd5OfIpSaltAndTime) {
    const std::string joined = std::string("192.168.1.64") + "kxdevconf1" + "20261213150102";
    unsigned char d[16];
    CMD5Crypt().digest(d, reinterpret_cast<const unsigned char*>(joined.data()),
                       static_cast<unsigned>(joined.size()));
    char hex[33] = {};
    // Each step writes two digits and a NUL that the next step overwrites. The last one, at i =
    // 15, fills positions 30 to 32, the end of the 33-byte buffer.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", d[i]);
    EXPECT_EQ(make_search_key("192.168.1.64", "kxdevconf1", "20261213150102"), hex);
    EXPECT_EQ(kx::lan_search_settings().config_salt, "kxdevconf1");  // the devices' default
    const std::string t = make_time_text();
    // The time text has the same form as the fixed one above: 14 characters, all of them digits.
    EXPECT_EQ(t.size(), 14u);
    EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
