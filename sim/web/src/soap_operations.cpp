/*
 * Answers the session's read operations and routes every SOAP operation to its handler.
 * answer_operation builds one table on its first call by letting each group of operations add its
 * handlers, then looks up the requested name and runs what it finds on the context. The handlers
 * here read the model, append XML to a string and wrap it in a reply named after the operation;
 * they change nothing in the model. server_time_now and parse_integer are shared with the other
 * groups.
 */
#include "soap_operations.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

#include "account_pages.h"

namespace kx::sim {

namespace {

// Without a caller this replies with its own status 0 and a text asking to sign in again, where
// the other handlers here that need a caller use not_signed_in.
soap_answer_t user_info(soap_context_t& c) {
    if (!c.caller) return ok(c.reply.status("GetUserInfo", 0, "请重新登录"));
    const web_user_t& u = *c.caller;
    std::string inner = soap_reply_t::fields({{"Guid", "guid-" + u.id},
                                              {"ID", u.id},
                                              {"Name", u.name},
                                              {"NickName", u.real_name},
                                              {"Tel", u.mobile},
                                              {"Mobile", u.mobile},
                                              {"Address", ""},
                                              {"Email", u.email},
                                              {"EmailValid", u.email.empty() ? "false" : "true"},
                                              {"Actor", std::to_string(u.actor)},
                                              {"PowerValue", std::to_string(u.power_value)},
                                              {"UseAlarmService", "1"},
                                              {"UseTransferService", "1"},
                                              {"Avatar", u.avatar},
                                              {"Position", u.position},
                                              {"Department", u.department},
                                              {"IMUser", u.im_user},
                                              {"IMPass", u.im_pass}});
    inner += text_list("Roles", u.roles);
    // The element is left out altogether when the user has no module list set, which keeps "not
    // set" apart from a list that is set but empty.
    if (u.license_modules) inner += text_list("LicenseModules", *u.license_modules);
    return ok(c.reply.result("GetUserInfo", inner));
}

// Sends the tree of areas and stores as one flat list: an entry's ParentID names the area above
// it, and GroupType tells an area (0) from a store (1). Areas come first and have no devices of
// their own.
soap_answer_t group_list(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    std::string inner;
    for (const auto& area : c.model.areas) {
        inner += "<GroupInfo>";
        append_field(inner, "ID", area.id);
        append_field(inner, "Name", area.name);
        append_field(inner, "ParentID", area.parent_id);
        append_field(inner, "GroupType", "0");
        append_field(inner, "ShopIcon", "");
        inner += "<Devices /></GroupInfo>";
    }
    // Each store's devices through one pass over the cameras.
    std::unordered_map<std::string, std::vector<long long>> devices_of;
    // The ids of a store keep the order of the model's cameras. The map itself is unordered, but
    // it is only looked up by store id and never walked, so its order does not reach the reply.
    for (const auto& camera : c.model.cameras) devices_of[camera.store_id].push_back(camera.id);
    for (const auto& store : c.model.stores) {
        inner += "<GroupInfo>";
        append_field(inner, "ID", store.id);
        append_field(inner, "Name", store.name);
        append_field(inner, "ParentID", store.area_id);
        append_field(inner, "GroupType", "1");
        append_field(inner, "ShopIcon", icon_address(c, store.icon));
        inner += "<Devices>";
        // Uses find and not the index operator, so a store without cameras adds no entry to the
        // map and gets an empty Devices element.
        if (const auto it = devices_of.find(store.id); it != devices_of.end())
            for (const long long id : it->second) append_field(inner, "int", id);
        inner += "</Devices></GroupInfo>";
    }
    return ok(c.reply.result("GetGroupList", inner));
}

// Lists the cameras of the whole model without naming their stores. That link is in GetGroupList,
// whose Devices hold the same ids as the ID written here, so both must take it from the same
// field.
soap_answer_t device_list(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    std::string inner;
    for (const auto& d : c.model.cameras) {
        inner += "<DeviceInfo>";
        append_field(inner, "ID", d.id);
        append_field(inner, "GuId", d.guid);
        append_field(inner, "SN", d.serial);
        append_field(inner, "Name", d.name);
        append_field(inner, "URI", d.uri);
        append_field(inner, "EthernetURI", d.lan_uri);
        append_field(inner, "LoginKey", d.login_key);
        append_field(inner, "LastUpdate", d.last_update);
        append_field(inner, "MediaType", d.media_type);
        append_field(inner, "Share", "0");
        append_field(inner, "Model", d.model);
        append_field(inner, "Software", d.software);
        append_field(inner, "PowerValue", "255");
        append_field(inner, "OpenPrivacy", "0");
        append_field(inner, "EnvMonitorOnline", "0");
        append_field(inner, "Upgrade", "0");
        append_field(inner, "Online", d.online);
        append_field(inner, "Channel", d.channels);
        inner += "</DeviceInfo>";
    }
    return ok(c.reply.result("GetDeviceList", inner));
}

// "deviceID" -1 is every device; another id that one device; anything else is refused.
soap_answer_t transfer_config(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long wanted = 0;
    // Checked before anything is built: a missing or malformed id is refused and not read as 0 or
    // as -1, which would list every device.
    if (!parse_integer(c.param("deviceID"), wanted)) return bad_parameter(c, "deviceID");
    std::string inner;
    for (const auto& d : c.model.cameras) {
        // An id that no camera has passes every camera by, and the reply is then an empty result,
        // not an error.
        if (wanted != -1 && d.id != wanted) continue;
        inner += "<DeviceTransferConfig>";
        append_field(inner, "DeviceID", d.id);
        append_field(inner, "DeviceSN", d.serial);
        append_field(inner, "UseTransferService", d.use_transfer);
        append_field(inner, "ServiceID", d.service_id);
        inner += "</DeviceTransferConfig>";
    }
    return ok(c.reply.result("GetDeviceTransferConfig", inner));
}

// Lists the model's relay services as they are, in the model's order, with no filter by caller or
// by service time; the start and end are only reported.
soap_answer_t transfer_services(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    std::string inner;
    for (const auto& r : c.model.relay_services) {
        inner += "<TransferServiceInfo>";
        append_field(inner, "SN", r.sn);
        append_field(inner, "NATServerIP1", r.nat1_host);
        append_field(inner, "NATServerPort1", r.nat1_port);
        append_field(inner, "NATServerIP2", r.nat2_host);
        append_field(inner, "NATServerPort2", r.nat2_port);
        append_field(inner, "RelayServerIP", r.relay_host);
        append_field(inner, "RelayServerPort", r.relay_port);
        append_field(inner, "ServiceTimeStart", r.start);
        append_field(inner, "ServiceTimeEnd", r.end);
        append_field(inner, "TransferServiceID", r.id);
        append_field(inner, "ServerSN", r.server_sn);
        inner += "</TransferServiceInfo>";
    }
    return ok(c.reply.result("GetTransferServiceInfoEx", inner));
}

// Any signed-in caller gets the whole list, so it holds less than GetUserInfo: whether a user has
// an e-mail address is told but not the address, and IMPass is left out.
soap_answer_t user_list(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    std::string inner;
    for (const auto& u : c.model.users)
        inner += element("UserInfo",
                         soap_reply_t::fields({{"ID", u.id},
                                               {"Guid", "guid-" + u.id},
                                               {"Name", u.name},
                                               {"NickName", u.real_name},
                                               {"Mobile", u.mobile},
                                               {"EmailValid", u.email.empty() ? "false" : "true"},
                                               {"Actor", std::to_string(u.actor)},
                                               {"Avatar", u.avatar},
                                               {"Department", u.department},
                                               {"Position", u.position},
                                               {"IMUser", u.im_user}}));
    return ok(c.reply.result("GetUserList", inner));
}

soap_answer_t patrol_templates(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    std::string inner;
    for (const auto& t : c.model.templates) {
        // The types are gathered first because they go in as the finished content of the
        // template's PatrolTypes element. A template without types still gets that element, with
        // nothing in it.
        std::string types;
        for (const auto& [id, name] : t.types)
            types += element("PatrolType", soap_reply_t::fields({{"ID", id}, {"Name", name}}));
        inner +=
            element("PatrolTemplate",
                    soap_reply_t::fields({{"ID", t.id}, {"Name", t.name}, {"Comment", t.comment}}) +
                        element("PatrolTypes", types));
    }
    return ok(c.reply.result("GetPatrolTemplates", inner));
}

// The items of each kind newer than the mark the app sent (texts in the server form compare as
// dates; an empty mark counts everything).
soap_answer_t unread_count(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    // Pairs the parameter that carries a mark with the message kind it applies to. Reports and
    // tasks are not messages and are counted separately below.
    const std::pair<const char*, const char*> kinds[] = {
        {"mstart", "system"}, {"nstart", "notice"}, {"astart", "alarm"}};
    std::map<std::string, int> counts;
    for (const auto& [param, kind] : kinds) {
        const std::string mark = c.param(param);
        // Strictly newer: a message whose time equals the mark counts as read, so an app that
        // sends the time of the last item it saw does not get that item counted again.
        for (const auto& m : c.model.messages)
            if (m.kind == kind && m.time > mark) ++counts[kind];
    }
    // One list holds both reports and tasks, and the task flag chooses the mark as well as the
    // counter: a task is compared with "tstart" and counted under "task", a plain report with
    // "rstart" under "report".
    for (const auto& r : c.model.reports)
        if (r.time > c.param(r.task ? "tstart" : "rstart")) ++counts[r.task ? "task" : "report"];
    // Indexing the map creates a missing kind with 0, so a kind with nothing new is reported as
    // "0" and its field is still present.
    return ok(c.reply.result(
        "GetUnreadCount",
        soap_reply_t::fields({{"SystemMessageCount", std::to_string(counts["system"])},
                              {"NoticeCount", std::to_string(counts["notice"])},
                              {"PatrolReportCount", std::to_string(counts["report"])},
                              {"PatrolTaskCount", std::to_string(counts["task"])},
                              {"AlarmCount", std::to_string(counts["alarm"])}})));
}

// The start and sign-in pictures, as addresses without "http://" (the app adds it).
soap_answer_t app_settings(soap_context_t& c) {
    // An address set in the model wins; an empty one falls back to the named image under the
    // service's own picture base. No caller is asked for, since the sign-in screen needs its
    // pictures before anyone has signed in.
    auto picture = [&](const std::string& set, const char* name) {
        return set.empty() ? c.picture_base + "/images/" + name : set;
    };
    return ok(c.reply.result(
        "GetAppSettings",
        soap_reply_t::fields(
            {{"StartPageBackground", picture(c.model.start_picture, "start.png")},
             {"LoginPageBackground1", picture(c.model.login_picture1, "login1.png")},
             {"LoginPageBackground2", picture(c.model.login_picture2, "login2.png")},
             {"LoginPageBackground3", picture(c.model.login_picture3, "login3.png")}})));
}

}  // namespace

// The current time in UTC as yyyy-MM-ddTHH:mm:ss.mmm. The zero-padded fields of fixed width make
// comparing two such texts the same as comparing the times, which the sorting, the ranges and the
// unread marks depend on. The first 19 characters end at the seconds, where the range checks cut.
std::string server_time_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds within the current second: 1700000000123 since the epoch leaves 123. They
    // come from the same clock reading as the seconds, so the two parts belong together.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    // The _r form fills the local variable and not a buffer shared by the whole process, so
    // requests on several threads cannot overwrite each other's time.
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis));
    return text;
}

// True only when the whole text is a number that fits. For "12a" stoll stops after 2 of 3
// characters, so the result is false although `value` already holds 12; use `value` only after
// true. Leading blanks and a sign are accepted, as stoll does.
bool parse_integer(const std::string& text, long long& value) {
    try {
        size_t used = 0;
        value = std::stoll(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        // stoll throws for a text without a number, the empty one included, and for a number out
        // of range; both become a plain false, and `value` keeps what it had.
        return false;
    }
}

void add_session_operations(soap_operations_t& operations) {
    operations["GetUserInfo"] = user_info;
    operations["GetGroupList"] = group_list;
    operations["GetDeviceList"] = device_list;
    operations["GetDeviceTransferConfig"] = transfer_config;
    operations["GetTransferServiceInfoEx"] = transfer_services;
    operations["GetUserList"] = user_list;
    operations["GetPatrolTemplates"] = patrol_templates;
    operations["GetUnreadCount"] = unread_count;
    operations["GetAppSettings"] = app_settings;
}

// Returns false for an unknown operation and leaves `answer` untouched, so the caller has to reply
// itself. True means only that a handler ran: a refusal, such as a bad parameter, is also an
// answer.
bool answer_operation(soap_context_t& context, soap_answer_t& answer) {
    // Built once, on the first call; the language makes other threads wait until it is complete.
    // After that it is constant, so requests can look it up at the same time without a lock.
    static const soap_operations_t operations = [] {
        soap_operations_t all;
        // The groups write into one table by name, so a name added twice would keep the handler of
        // the later group. A new group of operations is reachable only once it is called here.
        add_session_operations(all);
        add_store_operations(all);
        add_shop_operations(all);
        add_inspection_operations(all);
        add_patrol_operations(all);
        add_patrol_snapshot_operations(all);
        add_account_operations(all);
        add_message_operations(all);
        add_profile_operations(all);
        return all;
    }();
    const auto it = operations.find(context.request.operation);
    if (it == operations.end()) return false;
    answer = it->second(context);
    return true;
}

}  // namespace kx::sim
