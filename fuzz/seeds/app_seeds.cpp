// The seeds of the app half's targets: the simulated web service's own replies to each operation
// (answered by its operations over its model, with the samples the screens' tests use), the
// check-in's and the picture upload's answers as the service writes them, and the chat server's
// stream and messages as prosody and the app write them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/inspection_model.h"
#include "sim/message_sample.h"
#include "sim/store_tree_sample.h"
#include "sim/web_model.h"
#include "soap_operations.h"

// A namespace of its own: the seed writer is compiled in one unit with make_seeds.cpp.
namespace app_seeds {

// Where put places the targets' directories. write_app_seeds sets it before it calls the first
// writer; until then it is empty, and put would create its directories relative to the working
// directory.
std::filesystem::path g_app_root;

// Writes one seed as a file of its own in the target's directory, which is created with its
// parents when it isn't there. Target and name together make the path, so two seeds of one target
// that share a name leave only the later one.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::filesystem::path dir = g_app_root / target;
    std::filesystem::create_directories(dir);
    // Binary, so that no byte is translated on the way out, and truncating, so that a repeated run
    // replaces an older and longer seed instead of leaving its tail.
    std::ofstream out(dir / ("seed-" + name), std::ios::binary | std::ios::trunc);
    // The length comes from the string and not from a terminator: many seeds carry zero bytes,
    // such as a cut count of 0 right behind the first byte.
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Puts the target's leading selector or flags byte before the payload. The rest must be a
// std::string built with its length where it holds a zero byte; a plain literal converted to a
// string would end at the first one. Hence the callers' std::string(1, '\0') + body.
std::string with(uint8_t first, const std::string& rest) {
    return std::string(1, char(first)) + rest;
}

// The service's model with every sample the screens' tests use.
kx::sim::web_model_t& model() {
    // Built at the first call and kept for the whole run. Callers get the one instance by
    // non-const reference, so a change made through it stays for the answers taken later, and the
    // order of the seeds can then matter.
    static kx::sim::web_model_t m = [] {
        kx::sim::web_model_t made = kx::sim::default_web_model();
        kx::sim::add_store_tree_sample(made);
        kx::sim::add_message_sample(made, kx::sim::kInspectionModelNow);
        kx::sim::add_inspection_model(made);
        // The same moment that the messages were added with, so the model's clock and its messages
        // agree. It is set last, so this value holds whatever the sample builders leave in the
        // field.
        made.now = kx::sim::kInspectionModelNow;
        return made;
    }();
    return m;
}

// The body the service answers `operation` with, signed in as its first user.
std::string answer(const std::string& operation,
                   const std::map<std::string, std::string>& params = {}) {
    // Calls the service's operation directly, with a request filled in by hand, so no HTTP or
    // connection takes part. The user is the first of the shared model, which therefore must hold
    // at least one.
    kx::sim::web_request_t request;
    request.method = "POST";
    request.path = "/Service.asmx";
    request.operation = operation;
    request.params = params;
    kx::sim::web_config_t config;
    // Filled by position: the model, the user, the request, the empty reply to write into, then
    // the three address strings. Two of the neighbouring values are plain strings, so a changed
    // member order could still compile and put them in the wrong places.
    kx::sim::soap_context_t context{model(),
                                    &model().users.front(),
                                    request,
                                    kx::sim::soap_reply_t{config.service_namespace},
                                    "127.0.0.1:8080",
                                    config.share_base,
                                    "https://127.0.0.1:8443/upload/"};
    kx::sim::soap_answer_t reply;
    // An operation that isn't answered gives an empty text. The caller still writes its seed,
    // which then holds only the bytes put in front of the body.
    if (!kx::sim::answer_operation(context, reply)) return {};
    return reply.body;
}

// A reply writer for the answers that are composed here and not taken from the model. It uses the
// namespace of a default configuration, as answer() does, so both kinds of seed agree in it.
kx::sim::soap_reply_t soap() {
    return kx::sim::soap_reply_t{kx::sim::web_config_t{}.service_namespace};
}

// reply_reading: how = Content-Type (0 UTF-8, 4 GBK), text (8), operation << 4, zone << 6; then
// the cut count and sizes.
void reply_reading() {
    // The place in this list is also the number written into the input's first byte, so it must
    // keep the order in which the target numbers its operations. Two bits hold it: a fifth entry
    // would run into the zone, which starts at bit 6.
    const char* operations[] = {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                                "GetTransferServiceInfoEx"};
    // Runs parallel to the operations: entry i names the seeds of operation i.
    const char* names[] = {"groups", "devices", "configs", "services"};
    for (uint8_t op = 0; op < 4; ++op) {
        // Every device's relay choice ("deviceID" -1).
        const std::string body = answer(operations[op], {{"deviceID", "-1"}});
        // One body serves the four seeds below, so they differ only in the bytes in front of it:
        // how it is declared and cut, never what it says.
        const std::string name = names[op];
        // No flag, zone 0 and a cut count of 0. For operation 2 the seed begins 0x20 0x00, and the
        // body follows.
        put("reply_reading", name + "-whole", with(uint8_t(op << 4), std::string(1, '\0') + body));
        // In pieces of 1, 7, 64 and 200 bytes, in the zones of a change inside an hour.
        std::string cuts = {char(4), char(0), char(6), char(63), char(199)};
        // The first of the cut bytes is the count, 4, and each size is stored one lower than it
        // is: 0, 6, 63 and 199 stand for 1, 7, 64 and 200. With zone 1, operation 3 gives the
        // first byte 0x30 | 0x40 = 0x70.
        put("reply_reading", name + "-pieces", with(uint8_t(op << 4 | 1 << 6), cuts + body));
        // The text flag with zone 2. For operation 3 the first byte is 0x08 | 0x30 | 0x80 = 0xB8,
        // so even the highest operation stays within the byte.
        put("reply_reading", name + "-as-text",
            with(uint8_t(8 | op << 4 | 2 << 6), std::string(1, '\0') + body));
        // Only the declared charset changes: the body is the same bytes as in the whole seed and
        // is not converted to GBK here.
        put("reply_reading", name + "-gbk",
            with(uint8_t(4 | op << 4), std::string(1, '\0') + body));
    }
    // A reply without the result, and a fault.
    put("reply_reading", "fault",
        with(0, std::string(1, '\0') + soap().fault("soap:Client", "Parameter gid is not valid.")));
}

// The first byte picks the reader, from 0 for the sign-in to 7 for the upload's answer. The
// numbers belong to this target alone: user info is 1 here and 0 in messages_replies.
void core_replies() {
    const std::string t = "core_replies";
    // Both sign-in answers are composed with the status writer, so no password check runs: status
    // 1 is the accepted one, and 0 comes with the message that tells the user why.
    put(t, "sign-in", with(0, std::string(soap().status("AuthenticateV2", 1, ""))));
    put(t, "sign-in-refused", with(0, soap().status("AuthenticateV2", 0, "用户名或密码错误")));
    put(t, "user-info", with(1, answer("GetUserInfo")));
    put(t, "user-list", with(2, answer("GetUserList")));
    put(t, "templates", with(3, answer("GetPatrolTemplates")));
    // Two of the five start times are given and three are left empty, so one request takes the
    // operation through both cases.
    put(t, "unread-counts",
        with(4, answer("GetUnreadCount", {{"mstart", "2026-01-01T00:00:00.000"},
                                          {"nstart", ""},
                                          {"rstart", "2026-02-01T00:00:00.000"},
                                          {"tstart", ""},
                                          {"astart", ""}})));
    put(t, "app-settings", with(5, answer("GetAppSettings")));
    // Notices, system messages and alarms share the number 6, so one reader gets the replies of
    // three operations.
    put(t, "notices", with(6, answer("GetNotices", {{"pageIndex", "1"}})));
    put(t, "system-messages", with(6, answer("GetSystemMsg", {{"pageIndex", "1"}})));
    put(t, "alarms",
        with(6, answer("GetAlarmHistory", {{"startTime", "2026-02-20T00:00:00.000"},
                                           {"endTime", "2026-03-02T23:59:59.000"},
                                           {"pageIndex", "1"},
                                           {"SN", ""}})));
    // The upload's plain answers.
    put(t, "upload-stored",
        with(7, "OK&20260302093000123.jpg,;https://kx-inspect.test/upload/20260302093000123.jpg"));
    // The refusal has the same frame as the stored answer, a word and then "&", but only a message
    // before the ";" and no address after it.
    put(t, "upload-refused", with(7, "ERROR&文件太大;"));
}

// Here too the first byte picks the reader, 0 to 5. The user info and the notices are asked for
// before the calls that update the profile and add a notice, so those two seeds can't show what
// these calls do to the shared model.
void messages_replies() {
    const std::string t = "messages_replies";
    put(t, "user-info", with(0, answer("GetUserInfo")));
    // Profile, captcha and password all use the number 1: three operations whose answers go to one
    // reader.
    put(t, "update-profile",
        with(1, answer("UpdateProfile", {{"nickName", "店长"}, {"department", "运营"}})));
    put(t, "captcha", with(1, answer("RequestMobileCaptcha", {{"mobile", "13800000000"}})));
    put(t, "modify-password",
        with(1, answer("ModifyPassword", {{"oldPass", "x"}, {"newPass", "y"}})));
    put(t, "notices", with(2, answer("GetNotices", {{"pageIndex", "1"}})));
    put(t, "add-notice",
        with(3, answer("AddNotice", {{"title", "公告"}, {"content", "内容"}, {"images", ""}})));
    put(t, "feedback", with(4, answer("UpFeedback", {{"comment", "很好用"}})));
    // The check-in's answers as the service writes them.
    put(t, "check-in", with(5, "{\"ResultCode\":1,\"Message\":\"签到成功\",\"UserId\":\"101\"}"));
    // The check-in answers in JSON and not in SOAP, so the text is written out by hand. A refusal
    // has ResultCode 0 and, unlike the success, no UserId.
    put(t, "check-in-refused", with(5, "{\"ResultCode\":0,\"Message\":\"请先登录\"}"));
}

void video_replies() {
    const std::string t = "video_replies";
    // Refers to the list itself and not to one of its stores. Each use below asks for the first
    // entry anew, so no reference to an entry is held across AddShop. The list must not be empty.
    const auto& stores = model().stores;
    put(t, "shop-info", with(0, answer("GetShopInfo", {{"gid", stores.front().id}})));
    // The same reader as above, but with a fixed id in place of one taken from the model, for the
    // answer to a store that isn't there.
    put(t, "shop-info-unknown", with(0, answer("GetShopInfo", {{"gid", "999999"}})));
    put(t, "add-shop",
        with(1, answer("AddShop", {{"name", "新店"}, {"parentID", model().areas.front().id}})));
    // A camera's id is a number in the model and a parameter is text, hence the conversion; the
    // ids of stores and areas are passed as they are.
    put(t, "rename-device",
        with(1, answer("RenameDevice", {{"deviceID", std::to_string(model().cameras.front().id)},
                                        {"newName", "门口"}})));
    put(t, "bind-device",
        with(1,
             answer("BindDevice",
                    {{"gid", model().stores.front().id}, {"sn", "SN-NEW-1"}, {"pass", "admin"}})));
}

void inspection_replies() {
    const std::string t = "inspection_replies";
    // What both lists ask for in common. Only the report type is missing, and each copy below adds
    // its own.
    const std::map<std::string, std::string> range = {{"startDate", "2026-01-01T00:00:00"},
                                                      {"endDate", "2026-03-02T23:59:59"},
                                                      {"reportStatus", "0"},
                                                      {"pageIndex", "1"}};
    // A copy, as is the one for the tasks, so setting the type in one request leaves the other
    // alone.
    auto reports = range;
    reports["reportType"] = "0";
    auto tasks = range;
    tasks["reportType"] = "1";
    put(t, "reports", with(0, answer("GetPatrolReports", reports)));
    // The same operation as for the reports, with type 1 in place of 0. The first byte differs as
    // well, so the answer goes to another reader.
    put(t, "tasks", with(1, answer("GetPatrolReports", tasks)));
    put(t, "handlers", with(2, answer("GetHandlers", {{"shopId", model().stores.front().id}})));
    // The first report that isn't a task. The model must hold one, since the result is
    // dereferenced below. It is used again after the comment has been added, so it relies on that
    // operation leaving the list of reports where it is.
    const auto report = std::find_if(model().reports.begin(), model().reports.end(),
                                     [](const kx::sim::web_report_t& r) { return !r.task; });
    // The comment parameter is itself a JSON text with a message and a list of attachments, here
    // an empty one. The status change below goes to the same reader, number 3.
    put(t, "comment",
        with(3, answer("AddPatrolReportComment",
                       {{"reportID", report->id},
                        {"comment", "{\"message\":\"已整改\",\"attach\":[]}"}})));
    put(t, "review",
        with(3,
             answer("SetPatrolReportStatus", {{"reportID", report->id}, {"reportStatus", "1"}})));
}

// ---- the chat server ------------------------------------------------------------------------

const std::string kStreamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='5f0c' from='store.kxinspect' "
    "version='1.0' xml:lang='en'>";

// chat_stream: flags (2: the header is the input's own, 4: an account, 8: a mark key), cuts.
void chat_stream() {
    // Behind the flags byte come the limits, if flag 1 is set, then the cut count with its sizes,
    // then the stream's bytes. The stanzas are made once and joined, so the seeds differ in how
    // the stream is read and not in what it says.
    const std::string t = "chat_stream";
    // The features before encryption, offering only STARTTLS and requiring it. XMPP starts a new
    // stream once TLS is up, which is why the joined text has a second stream header after these.
    const std::string features =
        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
        "</starttls></stream:features>";
    // From binding the resource to the first acknowledgements: the bind result, stream management
    // enabled, the roster with one contact, then the server's request for a count and its own
    // count of 3.
    const std::string session =
        "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
        "<sm xmlns='urn:xmpp:sm:3'/></stream:features>"
        "<iq type='result' id='b1' to='alice@store.kxinspect/phone'><bind "
        "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@store.kxinspect/phone</jid></bind>"
        "</iq><enabled xmlns='urn:xmpp:sm:3' id='sm1' resume='true' max='600'/>"
        "<iq type='result' id='r1' to='alice@store.kxinspect/phone'><query "
        "xmlns='jabber:iq:roster' ver='3'><item jid='bob@store.kxinspect' subscription='both' "
        "name='Bob'/></query></iq><r xmlns='urn:xmpp:sm:3'/><a xmlns='urn:xmpp:sm:3' h='3'/>";
    const std::string message =
        "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' type='chat' "
        "id='m1'><body>你好</body><markable xmlns='urn:xmpp:chat-markers:0'/><origin-id "
        "xmlns='urn:xmpp:sid:0' id='m1'/><stanza-id xmlns='urn:xmpp:sid:0' id='A1' "
        "by='alice@store.kxinspect'/></message>";
    // A copy of a message that went to the account's other device. The outer sender is the
    // account's own bare address, as carbons require; a copy from anyone else must not be
    // believed. The inner message names jabber:client again because it would otherwise inherit the
    // wrapper's namespace.
    const std::string carbon =
        "<message from='alice@store.kxinspect' to='alice@store.kxinspect/phone' type='chat'>"
        "<received xmlns='urn:xmpp:carbons:2'><forwarded xmlns='urn:xmpp:forward:0'><message "
        "xmlns='jabber:client' from='bob@store.kxinspect/pc' to='alice@store.kxinspect/pc' "
        "type='chat' id='m2'><body>hi</body></message></forwarded></received></message>";
    // An archive result: the stamp in the delay tells when the message was first sent, and the
    // result's id, A2, is its place in the archive, apart from the message's own id, m3.
    const std::string archived =
        "<message to='alice@store.kxinspect/phone'><result xmlns='urn:xmpp:mam:2' queryid='q1' "
        "id='A2'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2026-03-01T08:00:00Z'/><message xmlns='jabber:client' "
        "from='bob@store.kxinspect/phone' to='alice@store.kxinspect' type='chat' id='m3'><body>"
        "earlier</body></message></forwarded></result></message>";
    const std::string group =
        "<message from='g1@conference.store.kxinspect/bob' to='alice@store.kxinspect/phone' "
        "type='groupchat' id='m4'><body>各位好</body><occupant-id "
        "xmlns='urn:xmpp:occupant-id:0' id='o1'/><stanza-id xmlns='urn:xmpp:sid:0' id='G1' "
        "by='g1@conference.store.kxinspect'/></message>"
        "<presence from='g1@conference.store.kxinspect/bob' to='alice@store.kxinspect/phone'>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
        "role='participant' "
        "jid='bob@store.kxinspect/phone'/></x></presence>";
    // The order is that of a connection: header, TLS offer, new header, session, then the
    // messages. Nothing closes the stream here; only the stream-end seed has the closing tag.
    const std::string all =
        kStreamHeader + features + kStreamHeader + session + message + carbon + archived + group;
    put(t, "session", with(2 | 4 | 8, std::string(1, '\0') + all));
    // In reads of 1, 13 and 100 bytes.
    put(t, "session-in-reads",
        with(2 | 4, std::string{char(3), char(0), char(12), char(99)} + all));
    // Small limits (depth 4, 4 attributes, 2 namespaces, weight 64, 512-byte elements and
    // answers, 4096 skipped, 64-byte small elements), so that the stanzas are skipped.
    std::string small = {char(3), char(3),    char(1), char(63),   char(0),  char(0xF0),
                         char(1), char(0xF0), char(1), char(0xF0), char(15), char(8)};
    // Flag 1 puts the twelve limit bytes before the cut count. The two-byte limits have their low
    // byte first and are stored below their value: 63, 0 is 63 for a weight of 64; 0xF0, 1 is 496
    // for 512; 0xF0, 15 is 4080 for 4096.
    put(t, "session-small-limits", with(1 | 2 | 4 | 8, small + std::string(1, '\0') + all));
    put(t, "stream-end",
        with(2, std::string(1, '\0') + kStreamHeader + message + "</stream:stream>"));
}

// chat_codec: what (0 a stanza, 1 bodies, 2 an extension; 0x80 the mark key).
void chat_codec() {
    // No cut count here: the payload follows the first byte directly.
    const std::string t = "chat_codec";
    // Has the parts a text message can carry together: an emoji outside the basic plane, a JSON
    // extension inside the XML, both ids, and a delay whose stamp has milliseconds.
    put(t, "text",
        with(0,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m1'><body>你好 👋</body><ext xmlns='urn:kx:im:0'>"
             "{\"em_apns_ext\":{\"em_push_title\":\"新消息\"},\"n\":1.5}</ext><markable "
             "xmlns='urn:xmpp:chat-markers:0'/><origin-id xmlns='urn:xmpp:sid:0' id='m1'/>"
             "<stanza-id xmlns='urn:xmpp:sid:0' id='A1' by='alice@store.kxinspect'/>"
             "<delay xmlns='urn:xmpp:delay' stamp='2026-03-01T08:00:00.123Z'/></message>"));
    // The file's address stands in the body and again in the out-of-band element, while the
    // attachment adds what these can't say: kind, name, length and both sizes.
    put(t, "picture",
        with(0,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m2'><body>https://files.store.kxinspect/a/p.jpg</body><x "
             "xmlns='jabber:x:oob'><url>https://files.store.kxinspect/a/p.jpg</url></x>"
             "<attachment xmlns='urn:kx:im:0' type='2' name='p.jpg' length='52311' "
             "width='1280' height='960' thumb='https://files.store.kxinspect/a/t.jpg' "
             "thumb-width='200' thumb-height='150'/><markable "
             "xmlns='urn:xmpp:chat-markers:0'/></message>"));
    put(t, "voice",
        with(0,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m3'><body>https://files.store.kxinspect/a/v.amr</body><x "
             "xmlns='jabber:x:oob'><url>https://files.store.kxinspect/a/v.amr</url></x>"
             "<attachment xmlns='urn:kx:im:0' type='5' name='v.amr' length='3206' "
             "duration='4'/></message>"));
    put(t, "location",
        with(0,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m4'><body>上海市徐汇区</body><geoloc "
             "xmlns='http://jabber.org/protocol/geoloc'><lat>31.1880000</lat><lon>"
             "121.4360000</lon><text>上海市徐汇区</text></geoloc></message>"));
    // A command has no body. The no-store hint asks the server to keep it out of the archive, as a
    // typing notice means nothing later.
    put(t, "command",
        with(0,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m5'><cmd xmlns='urn:kx:im:0' action='typing'/><no-store "
             "xmlns='urn:xmpp:hints'/></message>"));
    // The stanza id is given by the room and not by the account as in the text seed, and the
    // sender's name is the part after the room's address.
    put(t, "group",
        with(0,
             "<message from='g1@conference.store.kxinspect/bob' "
             "to='alice@store.kxinspect/phone' type='groupchat' id='m6'><body>各位好</body>"
             "<stanza-id xmlns='urn:xmpp:sid:0' id='G1' by='g1@conference.store.kxinspect'/>"
             "</message>"));
    // 0x80 adds the mark key to the kind in the low bits, which are 0, so this is still read as a
    // stanza.
    put(t, "unshown",
        with(0x80,
             "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect' "
             "type='chat' id='m7'><unshown xmlns='urn:kx:im:0' key='k3y'/></message>"));
    // The same picture as in the picture seed, now as a JSON list: equal name, length and sizes,
    // but with each size as a pair.
    put(t, "bodies",
        with(1,
             "[{\"name\":\"p.jpg\",\"remote\":\"https://files.store.kxinspect/"
             "a/p.jpg\",\"size\":[1280,960],\"status\":3,\"thumbRemote\":\"https://"
             "files.store.kxinspect/a/t.jpg\",\"thumbSize\":[200,150],\"thumbStatus\":1,"
             "\"type\":2,\"length\":52311}]"));
    // The doubled backslashes leave JSON escapes in the file. The pair d83d, dc4b is one
    // character: 0x10000 + (0x3D << 10) + 0x4B = 0x1F44B, the waving hand that the text seed holds
    // as UTF-8.
    put(t, "bodies-text",
        with(1,
             "[{\"status\":3,\"text\":\"你好\\n\\ud83d\\udc4b\",\"thumbStatus\":3,"
             "\"type\":1}]"));
    // Nests an object and a list, and mixes numbers, a string, null and true, with a negative
    // fraction at the end.
    put(t, "extension",
        with(2,
             "{\"em_apns_ext\":{\"em_push_title\":\"新消息\"},\"list\":[1,\"a\","
             "null,true],\"n\":-0.5}"));
}

// chat_stanzas: the stanzas themselves, as the server passes them on.
void chat_stanzas() {
    // These inputs have no leading byte, so put gets the text without with(). Each seed is a row
    // of stanzas side by side, with no stream header or common root around them.
    const std::string t = "chat_stanzas";
    // Read in order, the pushes block two contacts, unblock the first, and then unblock everyone:
    // an unblock without items means the whole list. Only the second names its sender, the account
    // itself.
    put(t, "block-push",
        "<iq type='set' id='push1'><block xmlns='urn:xmpp:blocking'><item "
        "jid='carol@store.kxinspect'/><item jid='dave@store.kxinspect'/></block></iq>"
        "<iq type='set' id='push2' from='alice@store.kxinspect'><unblock "
        "xmlns='urn:xmpp:blocking'><item jid='carol@store.kxinspect'/></unblock></iq>"
        "<iq type='set' id='push3'><unblock xmlns='urn:xmpp:blocking'/></iq>");
    // A call from its announcement to the busy end; sid s1 ties the start and the end together.
    // The priorities follow ICE's formula for component 1: type << 24 | 65535 << 8 | 255, which
    // gives 2130706431 for a host of type preference 126 and 16777215 for a relay of 0.
    put(t, "call",
        "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect/phone' type='chat'>"
        "<call xmlns='urn:kxinspect:call' media='video'/></message>"
        "<iq from='bob@store.kxinspect/phone' to='alice@store.kxinspect/phone' type='set' "
        "id='j1'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' "
        "initiator='bob@store.kxinspect/phone' sid='s1'><content creator='initiator' "
        "name='audio'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
        "<payload-type id='0' name='PCMU' clockrate='8000'/></description><transport "
        "xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u1' pwd='p1p1p1p1p1p1p1p1p1p1p1'>"
        "<candidate component='1' foundation='1' generation='0' id='c1' ip='192.0.2.10' "
        "network='0' port='40000' priority='2130706431' protocol='udp' type='host'/>"
        "<candidate component='1' foundation='2' generation='0' id='c2' ip='198.51.100.7' "
        "network='0' port='3478' priority='16777215' protocol='udp' type='relay' "
        "rel-addr='192.0.2.10' rel-port='40000'/></transport></content></jingle></iq>"
        "<iq from='bob@store.kxinspect/phone' to='alice@store.kxinspect/phone' type='result' "
        "id='j2'/>"
        "<iq from='bob@store.kxinspect/phone' to='alice@store.kxinspect/phone' type='set' "
        "id='j3'><jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='s1'><reason>"
        "<busy/></reason></jingle></iq>");
    // A group's life in order: another member enters, then the user (status 110 marks one's own
    // presence), an empty subject, a changed configuration (104). One member then goes offline and
    // keeps the affiliation, while the user is kicked (307) and left with none. The last presence
    // is a refusal by a members-only group.
    put(t, "group-presences",
        "<presence from='g1@conference.store.kxinspect/bob' to='alice@store.kxinspect/phone'>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
        "role='moderator' jid='bob@store.kxinspect/phone'/></x><occupant-id "
        "xmlns='urn:xmpp:occupant-id:0' id='o1'/></presence>"
        "<presence from='g1@conference.store.kxinspect/alice' to='alice@store.kxinspect/phone'>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
        "role='participant' jid='alice@store.kxinspect/phone'/><status code='110'/></x>"
        "</presence>"
        "<message from='g1@conference.store.kxinspect' to='alice@store.kxinspect/phone' "
        "type='groupchat' id='s1'><subject/></message>"
        "<message from='g1@conference.store.kxinspect' to='alice@store.kxinspect/phone'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><status code='104'/></x></message>"
        "<presence from='g1@conference.store.kxinspect/bob' type='unavailable'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' role='none'/>"
        "</x></presence>"
        "<presence from='g1@conference.store.kxinspect/alice' type='unavailable'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'/>"
        "<status code='307'/><status code='110'/></x></presence>"
        "<presence from='g2@conference.store.kxinspect/alice' type='error'><error "
        "type='auth'><registration-required xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        "</error></presence>");
    // Three messages between users, not from a group's address: a direct invitation, a request to
    // join, and a refusal. The last two share their namespace and attributes, and only the
    // element's name tells them apart.
    put(t, "group-invitation",
        "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect'><x "
        "xmlns='jabber:x:conference' jid='g3@conference.store.kxinspect' reason='一起巡店'/>"
        "<stanza-id xmlns='urn:xmpp:sid:0' id='A7' by='alice@store.kxinspect'/></message>"
        "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect'><apply "
        "xmlns='urn:kx:chat:group-apply' group='g1' subject='巡店组'>请让我加入</apply></message>"
        "<message from='bob@store.kxinspect/phone' to='alice@store.kxinspect'><refused "
        "xmlns='urn:kx:chat:group-apply' group='g1' subject='巡店组'>人数已满</refused>"
        "</message>");
    // Rooms live on a different host from the groups. The occupant takes part with the affiliation
    // none, and the subject comes from the room's bare address, while the message comes from an
    // occupant.
    put(t, "rooms",
        "<presence from='r1@chatrooms.store.kxinspect/bob'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' "
        "role='participant'/></x></presence>"
        "<message from='r1@chatrooms.store.kxinspect' type='groupchat' id='s2'><subject>"
        "早会</subject></message>"
        "<message from='r1@chatrooms.store.kxinspect/bob' type='groupchat' id='m9'><body>"
        "大家好</body></message>");
    // A whole page of one message: the closing iq has the query's id, q1, its first and last are
    // both A2, the id of the single result, and complete says that nothing follows.
    put(t, "archive",
        "<message to='alice@store.kxinspect/phone'><result xmlns='urn:xmpp:mam:2' queryid='q1' "
        "id='A2'><forwarded xmlns='urn:xmpp:forward:0'><delay xmlns='urn:xmpp:delay' "
        "stamp='2026-03-01T08:00:00Z'/><message xmlns='jabber:client' "
        "from='bob@store.kxinspect/phone' to='alice@store.kxinspect' type='chat' id='m3'><body>"
        "earlier</body></message></forwarded></result></message>"
        "<iq type='result' id='q1'><fin xmlns='urn:xmpp:mam:2' complete='true'><set "
        "xmlns='http://jabber.org/protocol/rsm'><first>A2</first><last>A2</last></set></fin>"
        "</iq>");
}

}  // namespace app_seeds

void write_picture_seeds(const std::filesystem::path& root);

// Writes the seeds of all the targets here. The root must be set before the first writer runs. The
// reply writers share one model, so moving them can change the answers; the chat writers use only
// fixed texts and may stand in any order.
void write_app_seeds(const std::filesystem::path& root) {
    app_seeds::g_app_root = root;
    app_seeds::reply_reading();
    app_seeds::core_replies();
    app_seeds::messages_replies();
    app_seeds::video_replies();
    app_seeds::inspection_replies();
    app_seeds::chat_stream();
    app_seeds::chat_codec();
    app_seeds::chat_stanzas();
    write_picture_seeds(root);
}
