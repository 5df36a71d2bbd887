// Writes the fuzz targets' seed inputs (fuzz/corpus/<target>/seed-*) from the simulators' own
// answers and the tests' stream helpers (the app half's in app_seeds.cpp), so the seeds say in
// code what they hold:
//   kx_fuzz_make_seeds <corpus folder>
// Inputs that once failed (regress-*) are kept beside the seeds by hand; this program never
// touches them.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "aac_test_stream.h"
#include "answers.h"
#include "connect/nat2/xstun_msg.h"
#include "h264_test_clip.h"
#include "kxv_test_support.h"
#include "sim/lan_sim.h"

namespace {

namespace fs = std::filesystem;
using bytes_t = std::vector<uint8_t>;

fs::path g_root;

void put(const std::string& target, const std::string& name, const bytes_t& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void put(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, bytes_t(text.begin(), text.end()));
}

void u8(bytes_t& b, uint8_t v) {
    b.push_back(v);
}
void u16(bytes_t& b, uint16_t v) {
    kxv_test::put_u16(b, v);
}
void u32(bytes_t& b, uint32_t v) {
    kxv_test::put_u32(b, v);
}
void append(bytes_t& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}
void append(bytes_t& b, const bytes_t& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// ---- the device's command answers -------------------------------------------------------------

// A message for converse(): the command's own code, the status, a u16 length and the body.
void answer_message(bytes_t& b, const std::string& body, uint32_t status = 0) {
    u8(b, 0x01 | 0x04 | 0x10);
    u32(b, status);
    u16(b, uint16_t(body.size()));
    append(b, body);
}

// A message of another code (a stream frame), with a reply id (version 2 information).
void coded_message(bytes_t& b, uint16_t code, const bytes_t& body, uint8_t reply_id) {
    u8(b, 0x02 | 0x08 | 0x10);
    u16(b, code);
    u8(b, reply_id);
    u16(b, uint16_t(body.size()));
    append(b, body);
}

void command_answers() {
    kx::sim::camera_config_t cfg;
    cfg.device.channels.resize(2);
    cfg.alarm.areas.resize(2);
    cfg.alarm.areas[0].sensors.resize(3);
    cfg.records.files.resize(3);
    const std::string t = "command_answers";
    auto one = [&](uint8_t pick, const std::string& name, const std::string& body) {
        bytes_t b{pick};
        answer_message(b, body);
        put(t, name, b);
    };
    one(0, "device-info", kx::sim::device_info_body(cfg, cfg.device));
    one(1, "area-info", kx::sim::area_info_body(cfg));
    one(2, "record-list", kx::sim::record_list_body(cfg, 0));
    {
        bytes_t b{3};
        answer_message(b, kx::sim::playback_answer_body(cfg.playback));
        const kxv_test::stream_frame f = kxv_test::make_frame(1, 1000, 64, 1);
        coded_message(b, 0x703, f.bytes, 1);
        coded_message(b, 0x704, {}, 1);
        put(t, "playback", b);
    }
    {
        // Numbered elements out of order, among comments, text, look-alike names and siblings.
        std::string body =
            "<Message><Channel>0</Channel><TotalCount>5</TotalCount><MonReasult>OK</MonReasult>"
            "<FileInfo3 FileName=\"c\"/><!-- note -->text<FileInfo1 FileName=\"a\"/>"
            "<FileInfo01/><FileInfo99999999999/><FileInfo/>";
        for (int i = 0; i < 1000; ++i) body += "<e/>";
        body += "<FileInfo5 FileName=\"e\" RecordType=\"1\"/></Message>";
        one(2, "record-list-walk", body);
        one(0, "device-info-walk",
            "<Message><TotalChannel>3</TotalChannel><Channel2><Video Support=\"1\"/></Channel2>"
            "<!-- c --><Channel0><Audio Type=\"5\"/></Channel0></Message>");
    }
    {
        // Version-1 playback frames (no reply id): video, then audio told by its frame type.
        bytes_t b{3};
        answer_message(b, kx::sim::playback_answer_body(cfg.playback));
        for (uint32_t type : {1u, 5u, 0u, 5u}) {
            u8(b, 0x02 | 0x04 | 0x10);
            u16(b, 0x703);
            u32(b, type);
            const bytes_t payload(32, uint8_t(type));
            u16(b, uint16_t(payload.size()));
            append(b, payload);
        }
        put(t, "playback-v1-audio", b);
    }
    one(4, "talk", "");
    one(5, "ptz", "");
    one(6, "set-alarm", "");
    {
        bytes_t b{7};
        answer_message(b, "", 5);
        put(t, "reset-alarm-refused", b);
    }
    {
        bytes_t b{8};
        append(b, kx::sim::live_video_answer_body(cfg.video, 0));
        put(t, "live-video-answer", b);
    }
    {
        bytes_t b{9};
        append(b, kx::sim::live_audio_answer_body(cfg.audio, 0));
        put(t, "live-audio-answer", b);
    }
    {
        bytes_t b{10, 0, 1, 0};
        append(b, kxv_test::make_frame(0, 40, 32, 2).bytes);
        put(t, "stream-frame", b);
    }
}

// ---- the framed port, the login and the relay ------------------------------------------------

void be32(bytes_t& b, uint32_t v) {
    for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
}

// One frame as a device sends it: the header words big-endian (the reply id in version 2 only).
bytes_t frame(int version, uint32_t code, uint32_t status, uint32_t reply_id, const bytes_t& body) {
    bytes_t b;
    be32(b, code);
    be32(b, uint32_t(body.size()));
    be32(b, status);
    if (version == 2) be32(b, reply_id);
    append(b, body);
    return b;
}

bytes_t text_bytes(const std::string& s, bool nul = true) {
    bytes_t b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

void port_frames() {
    kx::sim::camera_config_t cfg;
    cfg.device.channels.resize(1);
    const bytes_t info = text_bytes(kx::sim::device_info_body(cfg, cfg.device));
    const bytes_t request = text_bytes(kx::sim::device_info_request_body());
    for (int version : {1, 2}) {
        const std::string v = "v" + std::to_string(version);
        bytes_t b{uint8_t(version - 1)};
        u16(b, 300);
        append(b, frame(version, 0x80000A01, 0, 0, {}));            // heartbeat answer
        append(b, frame(version, 0x80000502, 0, 1, info));          // the waiting request's answer
        append(b, frame(version, 0x502, 0, 7, request));            // a request of the device
        append(b, frame(version, 0x102, 0, 2, bytes_t(40, 0x11)));  // a frame of no stream
        append(b, frame(version, 0x80000502, 3, 9, {}));            // an answer nobody waits for
        put("port_frames", v + "-session", b);
        bytes_t short_one{uint8_t(version - 1), 0, 0};
        append(short_one, frame(version, 0x80000502, 0, 1, text_bytes("<M/>")));
        put("port_frames", v + "-short", short_one);
        bytes_t bad{uint8_t(version - 1), 0, 0};
        append(bad, frame(version, 0x01000502, 0, 1, {}));
        append(bad, frame(version, 0x80000502, 0, 1, {}));
        put("port_frames", v + "-reserved-bits", bad);
        // The streams the target opens: a frame of the video before its answer, the answer and a
        // frame after it; the old audio's stop answered, then the new audio's answer and frame.
        bytes_t streams{uint8_t(version - 1)};
        u16(streams, 300);
        append(streams, frame(version, 0x102, 1, 2, bytes_t(24, 0x22)));
        append(streams, frame(version, 0x80000101, 0, 2, text_bytes("<Message/>")));
        append(streams, frame(version, 0x102, 0, 2, bytes_t(24, 0x23)));
        append(streams, frame(version, 0x80000203, 0, 3, {}));
        append(streams, frame(version, 0x80000201, 0, 4, text_bytes("<Message/>")));
        append(streams, frame(version, 0x202, 0, 4, bytes_t(40, 0x33)));
        put("port_frames", v + "-streams", streams);
        // Answers that answer nothing: the video's open answered a second time (refusing), the
        // answer of a video stop never sent, the old audio's stop answered twice, a stream
        // request answered twice, failing answers to playback controls never sent.
        bytes_t nothing{uint8_t(version - 1)};
        u16(nothing, 300);
        append(nothing, frame(version, 0x80000101, 0, 2, text_bytes("<Message/>")));
        append(nothing, frame(version, 0x80000101, 7, 2, {}));
        append(nothing, frame(version, 0x80000103, 0, 2, {}));
        append(nothing, frame(version, 0x102, 0, 2, bytes_t(24, 0x23)));
        append(nothing, frame(version, 0x80000203, 0, 3, {}));
        append(nothing, frame(version, 0x80000203, 0, 3, {}));
        append(nothing, frame(version, 0x80000201, 0, 4, text_bytes("<Message/>")));
        // The video's stream request answered, then again failing; failing answers to the
        // controls of a playback nobody opened.
        append(nothing, frame(version, 0x80000104, 0, 2, {}));
        append(nothing, frame(version, 0x80000104, 0x40900101, 2, {}));
        append(nothing, frame(version, 0x80000702, 0, 5, text_bytes("<Message/>")));
        for (const uint32_t control : {0x707u, 0x708u, 0x709u, 0x710u})
            append(nothing, frame(version, 0x80000000 | control, 0x40900101, 5, {}));
        append(nothing, frame(version, 0x703, 0, 5, bytes_t(24, 0x24)));
        put("port_frames", v + "-answers-to-nothing", nothing);
    }
}

void login_answer() {
    const std::string answer_text =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message><UserName>guest</UserName>"
        "<Ver>2.0</Ver></Message>";
    auto seed = [](const std::string& name, const bytes_t& answer, const bytes_t& after) {
        bytes_t b;
        u16(b, uint16_t(answer.size()));
        append(b, answer);
        append(b, after);
        put("login_answer", name, b);
    };
    kx::sim::camera_config_t cfg;
    cfg.device.channels.resize(1);
    const bytes_t info = text_bytes(kx::sim::device_info_body(cfg, cfg.device));
    bytes_t after = frame(2, 0x80000A01, 0, 0, {});
    append(after, frame(2, 0x80000502, 0, 1, info));
    seed("v2-then-frames", frame(1, 0x8000060D, 0, 0, text_bytes(answer_text, false)), after);
    seed("v1", frame(1, 0x8000060D, 0, 0, text_bytes("<Message><Ver>1.0</Ver></Message>")), {});
    seed("empty-body", frame(1, 0x8000060D, 0, 0, {}), {});
    seed("refused", frame(1, 0x8000060D, 5, 0, {}), {});
}

void relay_answer() {
    auto seed = [](const std::string& name, const std::string& body) {
        put("relay_answer", name, frame(1, 0x8000060D, 0, 0, text_bytes(body, false)));
    };
    seed("device-answer",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Message><UserName>guest</UserName>"
         "<Ver>2.0</Ver></Message>");
    seed("redirect-nowhere",
         "<Message><redirect><addr>127.0.0.1</addr><port>1</port><addr_local>127.0.0.2"
         "</addr_local><port_local>2</port_local></redirect></Message>");
    seed("redirect-by-name",
         "<Message><redirect><addr>relay.invalid</addr><port>8000</port></redirect></Message>");
    put("relay_answer", "zero-length", frame(1, 0x8000060D, 0, 0, {}));
}

// ---- XML --------------------------------------------------------------------------------------

void xml_module() {
    kx::sim::camera_config_t cfg;
    cfg.device.channels.resize(1);
    const std::string t = "xml_module";
    put(t, "device-info", kx::sim::device_info_body(cfg, cfg.device));
    put(t, "constructs",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- note --><!DOCTYPE m><m a='1' b=\"x\">"
        "<![CDATA[<raw>]]><e/>&amp;&#x41;<n>\"42\"</n><?pi x?></m>");
    put(t, "unknown-then-nesting", "<!x><a><a><a><a><a><a></a></a></a></a></a></a>");
}

// ---- connectivity -----------------------------------------------------------------------------

void lan_answer() {
    kx::sim::lan_sim_config_t c;
    put("lan_answer", "device", kx::sim::lan_sim_t::device_answer(c, 0));
    c.url = "http://[fe80::1]:8080/x/";
    c.dev_name = std::string(100, 'N');
    put("lan_answer", "long-fields", kx::sim::lan_sim_t::device_answer(c, 3));
}

void xstun() {
    const std::string sn = "KX1234567890";
    auto record = [&](uint16_t type, std::vector<xstun_attr> attrs) {
        xstun_msg m{};
        xstun_msg_init(&m, type, sn.c_str(), int(sn.size()));
        for (auto& a : attrs) xstun_msg_add_attr(&m, &a);
        bytes_t b(sizeof m);
        std::memcpy(b.data(), &m, sizeof m);
        return b;
    };
    auto address = [](uint16_t type, uint16_t port, uint32_t ip) {
        xstun_attr a{};
        a.type = type;
        a.value[1] = 1;  // IPv4
        std::memcpy(a.value + 2, &port, 2);
        std::memcpy(a.value + 4, &ip, 4);
        return a;
    };
    bytes_t head{uint8_t(sn.size())};
    append(head, sn);
    u16(head, 100);  // split offset
    bytes_t predict = head;
    append(predict,
           record(xstun_predict_response, {address(xstun_attr_mapped, 0x5000, 0x0100007F),
                                           address(xstun_attr_local, 0x5100, 0x0100007F)}));
    put("xstun", "predict", predict);
    bytes_t two = head;
    append(two, record(xstun_pingpong, {}));
    append(two, record(xstun_ctrling_info, {address(xstun_attr_predict, 0x5200, 0x0200007F),
                                            address(xstun_attr_relay, 0x5300, 0x0300007F)}));
    put("xstun", "pingpong-and-ctrling", two);
    bytes_t refused = head;
    append(refused, record(xstun_refused, {}));
    put("xstun", "refused", refused);
}

// ---- media ------------------------------------------------------------------------------------

void kxv_playback() {
    const kxv_test::scratch_dir dir;
    const bytes_t ops = {0x80, 0x81, 0x02 | (32 << 2), 0x80, 0x01, 0x03, 0x43, 0x00, 0x05};
    auto with_ops = [&](const bytes_t& file) {
        bytes_t b{uint8_t(ops.size())};
        append(b, ops);
        append(b, file);
        return b;
    };
    {
        // Version 3, written by the recorder itself.
        auto frames = kxv_test::camera_stream(1000, 1200, kxv_test::layout::with_info, 400);
        const std::string path = dir.file("v3.kxv");
        kxv_test::record_file(path, frames);
        put("kxv_playback", "v3-recorded", with_ops(kxv_test::read_file(path)));
    }
    for (int version : {1, 2}) {
        bytes_t file = version == 1
                           ? kxv_test::header256("2015-03-01 00:00:00", "2015-03-01 00:00:02", 2)
                           : kxv_test::header224("kxv v2.0", 1000, 2000, 1);
        const size_t data_start = file.size();
        for (int i = 0; i < 6; ++i)
            kxv_test::put_record_v12(file, version, i % 3 == 0 ? 1 : 0, 1000 + 40 * i,
                                     kxv_test::payload(i % 3 == 0 ? 1 : 0, 40 + i, i));
        kxv_test::put_trailer(file, uint32_t(file.size()));
        (void)data_start;
        put("kxv_playback", "v" + std::to_string(version) + "-built", with_ops(file));
    }
}

void audio_decoders() {
    auto frames_of = [](uint8_t type, uint8_t rate, const std::vector<bytes_t>& frames) {
        bytes_t b{type, rate};
        u16(b, 4095);  // capacity
        for (const auto& f : frames) {
            u16(b, uint16_t(f.size()));
            append(b, f);
        }
        return b;
    };
    const kx::test::aac_stream_t aac = kx::test::make_aac_stream(16000, 1, 0.2);
    std::vector<bytes_t> aac_frames;
    for (const auto& f : aac.frames) aac_frames.push_back(bytes_t(f.begin(), f.end()));
    put("audio_decoders", "aac", frames_of(2, 1, aac_frames));
    put("audio_decoders", "alaw", frames_of(3, 2, {bytes_t(160, 0xD5), bytes_t(80, 0x55)}));
    put("audio_decoders", "ulaw", frames_of(4, 2, {bytes_t(160, 0xFF)}));
    put("audio_decoders", "pcm", frames_of(0, 2, {bytes_t(320, 0x10), bytes_t(50, 0x80)}));
    bytes_t speex(38, 0);
    for (size_t i = 0; i < speex.size(); ++i) speex[i] = uint8_t(i * 37);
    put("audio_decoders", "speex", frames_of(1, 2, {speex, speex}));
}

void h264() {
    for (size_t piece : {size_t(0), size_t(700)}) {
        kx::test::clip_options_t o;
        o.width = 64;
        o.height = 48;
        o.frames = 4;
        o.gop = 2;
        o.piece_bytes = piece;
        const kx::test::test_clip_t clip = kx::test::make_h264_clip(o);
        bytes_t b;
        for (const auto& u : clip.units) {
            u16(b, uint16_t(u.bytes.size()));
            append(b, bytes_t(u.bytes.begin(), u.bytes.end()));
        }
        put("h264", piece ? "key-frame-in-pieces" : "key-frame-per-unit", b);
    }
}

// ---- cloud ------------------------------------------------------------------------------------

std::string envelope(const std::string& op, const std::string& result) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" +
           op + "Response><" + op + "Result>" + result + "</" + op + "Result></" + op +
           "Response></soap:Body></soap:Envelope>";
}

void http_reply() {
    const std::string body = envelope("Logout", "<Code>1</Code>");
    const std::string t = "http_reply";
    bytes_t cuts{0, 3, 5, 40, 7};
    auto seed = [&](const std::string& name, const std::string& reply) {
        bytes_t b = cuts;
        append(b, reply);
        put(t, name, b);
    };
    seed("with-length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
         "Set-Cookie: a=1; path=/\r\nSet-Cookie: ASP.NET_SessionId=x\r\nSet-Cookie: b=2\r\n"
         "Content-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
    seed("without-length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    seed("fault",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 30\r\n\r\n"
         "System.Exception: gone. at x.y");
    seed("html", "HTTP/1.1 404 Not Found\r\n\r\n<html><body>no</body></html>\r\n");
}

void soap_readers() {
    const std::string t = "soap_readers";
    auto seed = [&](uint8_t pick, const std::string& name, const std::string& text) {
        bytes_t b{pick};
        append(b, text);
        put(t, name, b);
    };
    seed(0, "logout", envelope("Logout", "<Code>1</Code>"));
    seed(2, "status", envelope("ModifyPassword", "<Code>2</Code><Description>x</Description>"));
    seed(3, "bool", envelope("UserExists", "true"));
    seed(5, "authenticate",
         envelope("Authenticate", "<Code>1</Code><Description>hi</Description>"));
    seed(7, "user-info",
         envelope("GetUserInfo",
                  "<Name>n</Name><NickName>k</NickName><Roles><string>admin"
                  "</string><string>viewer</string></Roles>"));
    seed(8, "number", envelope("GetSessionLeftTime", "3600"));
    seed(11, "kept-text", envelope("GetTime", "2015-03-01 00:00:00"));
    seed(14, "alarm-history",
         envelope("GetAlarmHistory",
                  "<AlarmHistoryInfo><ID>1</ID><SN>SN1</SN></AlarmHistoryInfo>"
                  "<AlarmHistoryInfo><ID>2</ID></AlarmHistoryInfo>"));
    seed(18, "share-devices",
         envelope("GetShareDevice",
                  "<ShareDeviceInfo><ID>d1</ID><SN>S</SN><is_Online>TRUE"
                  "</is_Online><Tags>a,b</Tags></ShareDeviceInfo>"));
    {
        // Lists the lean reader takes, and ones only the XML module's document reads.
        std::string tags = "<ShareDeviceInfo><ID>d1</ID><Tags>";
        for (int i = 0; i < 200; ++i) tags += "<t/>";
        tags += "</Tags></ShareDeviceInfo><ShareDeviceInfo><ID>d&#50;</ID></ShareDeviceInfo>";
        seed(18, "share-devices-many-tags", envelope("GetShareDevice", tags));
        seed(14, "alarm-history-not-plain",
             envelope("GetAlarmHistory",
                      "<AlarmHistoryInfo><ID>&#49;</ID><State>2</State></AlarmHistoryInfo>"
                      "<!-- c --><AlarmHistoryInfo><ID>2</ID></AlarmHistoryInfo>"));
    }
    {
        // Dense replies the XML module's document is handed only while their '<' fit its
        // allowance: results, faults and update answers of many empty elements, of the plain
        // shape and not.
        std::string empties;
        for (int i = 0; i < 2000; ++i) empties += "<a/>";
        seed(7, "user-info-many-empty", envelope("GetUserInfo", "<Name>n</Name>" + empties));
        seed(1, "fault-many-empty",
             "<soap:Envelope><soap:Body><soap:Fault>" + empties +
                 "<soap:Reason><soap:Text>System.Exception: no. at Quillmont</soap:Text>"
                 "</soap:Reason></soap:Fault></soap:Body></soap:Envelope>");
        std::string files = "<UpdateInfo><Name>app</Name>\r\n<Files>";
        for (int i = 0; i < 1000; ++i) files += "<F/>";
        seed(23, "update-info-many-files", files + "</Files></UpdateInfo>");
        seed(14, "alarm-history-many-empty",
             envelope("GetAlarmHistory",
                      "<!-- c --><AlarmHistoryInfo><ID>1</ID></AlarmHistoryInfo>" + empties));
    }
    seed(23, "update-info",
         "<UpdateInfo><Name>app</Name><Version>1.2</Version><ForceUpdate>true</ForceUpdate>"
         "<Files><File><Url>u</Url></File></Files></UpdateInfo>");
    seed(24, "fault-text", "System.Web.Services.Protocols.SoapException: Server was unable. at x");
}

// ---- the cloud list readers ------------------------------------------------------------------

// A script of list_readers: the list (0 groups, 1 devices, 2 transfer services, 3 transfer
// configurations; 0x10 an instruction in the envelope; 0x20 room for 8 MiB; 0x40 text bytes from
// 0xF8 up escaped; 0x80 entries of seventeen attributes), then runs of shape, count byte and text.
// A count byte c repeats a run (c % 64 + 1) << 4 * (c / 64) times.
struct list_script_t {
    bytes_t b;
    explicit list_script_t(uint8_t list) { u8(b, list); }
    // count: up to 64 times 1, 16, 256 or 4096.
    list_script_t& run(uint8_t shape, uint32_t count, const std::string& text = "", int times = 1) {
        uint8_t scale = 0;
        while (count > 64) {
            count >>= 4;
            ++scale;
        }
        for (int i = 0; i < times; ++i) {
            u8(b, shape);
            u8(b, static_cast<uint8_t>(scale << 6 | (count - 1)));
            u8(b, static_cast<uint8_t>(text.size()));
            append(b, text);
        }
        return *this;
    }
};

void list_readers() {
    const std::string t = "list_readers";
    // Shapes: 0 entries, 1 one entry with a long text, 3 empty elements of another name,
    // 4 text, 5 comments, 6 one entry with a list of its own (0x40: of distinct device ids),
    // 7 empty entries.
    const std::string text(255, 'a');
    const char* names[] = {"groups", "devices", "services", "configs"};
    for (uint8_t list = 0; list < 4; ++list) {
        const std::string name = names[list];
        put(t, name + "-few-entries",
            list_script_t(list).run(0, 2, "abc").run(4, 2, "t").run(0x40, 1, "x").run(7, 1).b);
        // One entry of a 1 MB text, then 106,496 elements that are no entries, or comments: an
        // entry read again for each of them would take the fuzzer's time limit many times over.
        put(t, name + "-one-entry-then-siblings",
            list_script_t(list | 0x20).run(1, 4096, text).run(3, 13 << 12, "", 2).b);
        put(t, name + "-one-entry-among-comments",
            list_script_t(list | 0x30).run(1, 4096, text).run(5, 13 << 12, "c", 2).b);
    }
    // 106,496 elements that are no entries, then one group of 10,240 devices.
    put(t, "groups-siblings-then-group",
        list_script_t(0).run(3, 13 << 12, "", 2).run(6 | 0x40, 40 << 8).b);
    // Lists past their budget: 458,000 device ids in 7 MiB, 40 devices of 10,100 channels each
    // in 2 MiB, 349,000 empty transfer services in 8 MiB.
    put(t, "groups-past-the-budget", list_script_t(0x20).run(6 | 0x40, 16 << 12, "", 8).b);
    put(t, "devices-past-the-budget", list_script_t(1 | 0x20).run(6, 40 << 8, "c", 40).b);
    put(t, "services-past-the-budget", list_script_t(2 | 0x20).run(7, 16 << 12, "", 7).b);
    // What a reply may hold beyond plain text: references, line ends, CDATA sections, comments,
    // elements of seventeen attributes; in a few entries, and in a list past its budget.
    const std::string escapes = "Caf\xF8 door\xF9two\xFAthree\xFB\xFC\xFD\xFE\xFF";
    for (uint8_t list = 0; list < 4; ++list)
        put(t, std::string(names[list]) + "-escaped-texts",
            list_script_t(list | 0x40 | 0x80)
                .run(0, 3, escapes)
                .run(0x08, 2, escapes)
                .run(5, 2, escapes)
                .run(4, 2, escapes)
                .b);
    put(t, "devices-escaped-past-the-budget",
        list_script_t(1 | 0x20 | 0x40).run(0, 16, escapes).run(6, 40 << 8, "\xF8", 40).b);
}

}  // namespace

void write_app_seeds(const std::filesystem::path& root);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kx_fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    g_root = argv[1];
    command_answers();
    xml_module();
    lan_answer();
    xstun();
    kxv_playback();
    audio_decoders();
    h264();
    http_reply();
    soap_readers();
    list_readers();
    port_frames();
    login_answer();
    relay_answer();
    write_app_seeds(g_root);
    return 0;
}
