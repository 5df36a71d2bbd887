// Messages: announcements (list and publish), system messages and the device alarm history. Pages
// hold ten items, newest first. Pictures named without an address are served by the service
// under its upload address.
#include <algorithm>

#include "soap_operations.h"

namespace kx::sim {

namespace {

std::string message_status(const soap_context_t& c, const std::string& op, bool done) {
    return c.reply.status(op, done ? 1 : 0, done ? "" : "操作失败");
}

// A picture that already has a scheme ("://") is passed on unchanged; a bare name gets the upload
// address in front.
std::string message_picture_address(const soap_context_t& c, const std::string& picture) {
    return picture.find("://") == std::string::npos ? c.upload_base + picture : picture;
}

// Returns copies, so the caller may filter and page them without touching the model. Times compare
// as text, which orders them as dates while they share the form of server_time_now; messages of
// the same time keep the model's order.
std::vector<web_message_t> messages_newest_first(const web_model_t& model,
                                                 const std::string& kind) {
    std::vector<web_message_t> list;
    for (const auto& m : model.messages)
        if (m.kind == kind) list.push_back(m);
    std::stable_sort(list.begin(), list.end(), [](const web_message_t& a, const web_message_t& b) {
        return a.time > b.time;
    });
    return list;
}

// The texts between the commas of `joined`, empty ones left out.
std::vector<std::string> comma_separated(const std::string& joined) {
    std::vector<std::string> parts;
    // For "a,,b" pos goes 0, 2, 3, 5: "a" is taken, the empty text at 2 is skipped, "b" runs to
    // the end of the text, and 5 is past the size of 4. An empty text gives no parts.
    for (size_t pos = 0; pos <= joined.size();) {
        const size_t comma = std::min(joined.find(',', pos), joined.size());
        if (comma > pos) parts.push_back(joined.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return parts;
}

// Announcements and system messages share one item form.
soap_answer_t message_page(soap_context_t& c, const std::string& op, const std::string& kind) {
    if (!c.caller) return not_signed_in(c);
    long long page = 0;
    if (!parse_integer(c.param("pageIndex"), page)) return bad_parameter(c, "pageIndex");
    std::string inner;
    // The kind is filtered before the page is cut, so messages of other kinds take up no places on
    // it.
    for (const auto& m : page_of(messages_newest_first(c.model, kind), page)) {
        std::vector<std::string> images;
        for (const auto& name : m.images) images.push_back(message_picture_address(c, name));
        inner += element("MsgInfo", soap_reply_t::fields({{"MsgID", m.id},
                                                          {"Title", m.title},
                                                          {"MsgContent", m.content},
                                                          {"Dtime", m.time}}) +
                                        text_list("Images", images));
    }
    return ok(c.reply.result(op, inner));
}

soap_answer_t notices_page(soap_context_t& c) {
    return message_page(c, "GetNotices", "notice");
}

soap_answer_t system_messages_page(soap_context_t& c) {
    return message_page(c, "GetSystemMsg", "system");
}

// Publishes for a caller with the announcement right; "images" are stored picture names.
soap_answer_t add_notice(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    if (c.param("title").empty() || c.param("content").empty())
        return ok(message_status(c, "AddNotice", false));
    web_message_t notice;
    notice.kind = "notice";
    // Numbered by the messages of all kinds, not by the notices alone: with four messages stored
    // the new one is "n5", even if none of them is a notice.
    notice.id = "n" + std::to_string(c.model.messages.size() + 1);
    notice.title = c.param("title");
    notice.content = c.param("content");
    notice.images = comma_separated(c.param("images"));
    // A time set in the model takes the place of the clock, which makes the stamp of a new notice
    // predictable.
    notice.time = c.model.now.empty() ? server_time_now() : c.model.now;
    c.model.messages.push_back(notice);
    return ok(message_status(c, "AddNotice", true));
}

// Alarms of the cameras "SN" names (serial numbers joined by ","; empty: all) in
// [startTime, endTime], one page. The reply carries no "Code".
soap_answer_t alarm_history(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long page = 0;
    if (!parse_integer(c.param("pageIndex"), page)) return bad_parameter(c, "pageIndex");
    const std::vector<std::string> serials = comma_separated(c.param("SN"));
    const std::string start = c.param("startTime");
    const std::string end = c.param("endTime");
    std::vector<web_message_t> alarms;
    for (const auto& m : messages_newest_first(c.model, "alarm")) {
        // The alarm's time and both bounds are cut to whole seconds before they are compared.
        // Otherwise an alarm at 10:00:05.900 would sort after an end of 10:00:05, being the longer
        // text, and drop out of the range.
        const std::string second = m.time.substr(0, 19);
        if (!serials.empty() && std::find(serials.begin(), serials.end(), m.sn) == serials.end())
            continue;
        if ((!start.empty() && second < start.substr(0, 19)) ||
            (!end.empty() && second > end.substr(0, 19)))
            continue;
        alarms.push_back(m);
    }
    std::string inner;
    // The page is cut only now, after the serial and time filters, so the page index counts
    // matching alarms. The picture's name is made from the alarm's id and is not read from the
    // message.
    for (const auto& m : page_of(alarms, page))
        inner += element("AlarmInfo",
                         soap_reply_t::fields(
                             {{"ID", m.id},
                              {"ImageUrl", message_picture_address(c, "alarm-" + m.id + ".png")},
                              {"Content", m.content},
                              {"SN", m.sn},
                              {"DeviceName", m.device_name},
                              {"State", std::to_string(m.state)},
                              {"Dtime", m.time}}));
    return ok(c.reply.result("GetAlarmHistory", inner));
}

}  // namespace

// The keys are the operation names that answer_operation looks up, and each handler writes the
// same name into its reply, so the two must change together.
void add_message_operations(soap_operations_t& operations) {
    operations["GetNotices"] = notices_page;
    operations["GetSystemMsg"] = system_messages_page;
    operations["AddNotice"] = add_notice;
    operations["GetAlarmHistory"] = alarm_history;
}

}  // namespace kx::sim
