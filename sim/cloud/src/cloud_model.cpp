/*
 * Answers the group, device and relay operations of the simulated service from plain vectors, and
 * changes these for the operations that modify the account. An operation arrives as its name with
 * its parameters and leaves as the inner XML or plain text of its result. Lists are streamed into
 * the caller's string by append_answer, the rest is handled by answer, and each passes on to the
 * other what isn't its own. Refusals are ordinary answers such as "false" or "-1", given before
 * anything is changed. Nothing here locks, so callers on several threads must take turns.
 */
#include "sim/cloud_model.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "sim/xml.h"

namespace kx::sim {
namespace {

// <name>text</name>, appended in place: a list of 100,000 entries is built in one string,
// without temporaries for each element.
void put(std::string& out, std::string_view name, std::string_view text) {
    // Only the text is escaped; the name goes out as it is and must be a valid element name.
    out += '<';
    out += name;
    out += '>';
    append_escaped(out, text);
    out += "</";
    out += name;
    out += '>';
}
void put(std::string& out, std::string_view name, int value) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", value);
    put(out, name, std::string_view(digits, std::size_t(n)));
}

// Text that is no number, or a missing parameter, reads as 0. As a parent that means the root; as
// a group or device id it matches nothing unless an entry has id 0.
int to_int(const std::string& s) {
    return std::atoi(s.c_str());
}

// The ModifyGroup "g" parameter, parsed back from its inner XML.
struct group_param_t {
    // An element missing from the request leaves its default here, and ModifyGroup then writes
    // that default over the group's old value.
    int id = 0;
    std::string name;
    std::string comment;
    int parent = 0;
    std::vector<int> devices;
};

// The parameter is a run of sibling elements, but an XML document needs a single root, so they are
// wrapped in <g> first. Text that doesn't parse gives nullopt. The elements may come in any order;
// of a repeated one the last counts, except that the ids of several Devices elements are added up.
std::optional<group_param_t> parse_group(const std::string& inner) {
    std::string text = "<g>" + inner + "</g>";
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc) return std::nullopt;
    group_param_t g;
    // xmlNodeGetContent returns a string the caller owns, so it is copied and then released with
    // xmlFree.
    auto content = [](xmlNode* n) {
        xmlChar* t = xmlNodeGetContent(n);
        std::string s = t ? reinterpret_cast<const char*>(t) : "";
        xmlFree(t);
        return s;
    };
    for (xmlNode* c = xmlDocGetRootElement(doc)->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        std::string name = reinterpret_cast<const char*>(c->name);
        if (name == "ID") g.id = to_int(content(c));
        if (name == "Name") g.name = content(c);
        if (name == "Comment") g.comment = content(c);
        if (name == "ParentID") g.parent = to_int(content(c));
        if (name == "Devices")
            for (xmlNode* d = c->children; d; d = d->next)
                if (d->type == XML_ELEMENT_NODE) g.devices.push_back(to_int(content(d)));
    }
    xmlFreeDoc(doc);
    return g;
}

}  // namespace

// The names must match the branches of answer and append_answer: an operation missing here is
// reported as not the model's, and one without a branch would get an empty result.
bool cloud_model_t::handles(const std::string& op) {
    static const std::set<std::string> ops = {"AddGroup",
                                              "BindDevice",
                                              "ChangeDeviceGroup",
                                              "DeleteGroup",
                                              "GetDeviceInfoByIDNew",
                                              "GetDeviceList",
                                              "GetGroupList",
                                              "ModifyGroup",
                                              "MoveGroup",
                                              "RenameDevice",
                                              "UnbindDevice",
                                              "UpdateDeviceConfigForLinkManInfo",
                                              "GetTransferServiceInfoEx",
                                              "GetDeviceTransferConfig"};
    return ops.count(op) != 0;
}

// These are the operations whose branches leave the model untouched. One that starts to change
// something must be taken out of this list.
bool cloud_model_t::only_reads(const std::string& op) {
    return op == "GetGroupList" || op == "GetDeviceList" || op == "GetDeviceInfoByIDNew" ||
           op == "GetTransferServiceInfoEx" || op == "GetDeviceTransferConfig";
}

// Points into the vector, so adding or erasing groups makes the pointer invalid. Null when no
// group has the id, which includes 0, the root, as long as no entry uses it.
cloud_group_t* cloud_model_t::group(int id) {
    auto it = std::find_if(groups.begin(), groups.end(), [id](auto& g) { return g.id == id; });
    return it == groups.end() ? nullptr : &*it;
}

// The same rule holds as for group: BindDevice and UnbindDevice invalidate the pointer.
cloud_device_t* cloud_model_t::device(int id) {
    auto it = std::find_if(devices.begin(), devices.end(), [id](auto& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
}

namespace {

// Shared by the device list and the single device's answer. Each writes its own ID first, because
// they differ: the list gives the number there, the single answer the guid. A device without a
// last update has no LastUpdate element at all, rather than an empty one.
void put_device_fields(std::string& out, const cloud_device_t& d) {
    put(out, "SN", d.sn);
    put(out, "Name", d.name);
    put(out, "URI", d.uri);
    put(out, "EthernetURI", d.ethernet_uri);
    if (!d.last_update.empty()) put(out, "LastUpdate", d.last_update);
    put(out, "MediaType", d.media_type);
    put(out, "Channel", d.channel);
    put(out, "Share", d.share);
    put(out, "LoginKey", d.login_key);
    put(out, "PowerValue", "15");
    put(out, "OpenPrivacy", 0);
    put(out, "Description", d.description);
}

// Decides which of the two functions does the work and so keeps them from calling each other
// endlessly. An operation added here needs its own branch in append_answer, or its list comes out
// empty.
bool is_list(const std::string& op) {
    return op == "GetGroupList" || op == "GetDeviceList" || op == "GetTransferServiceInfoEx" ||
           op == "GetDeviceTransferConfig";
}

}  // namespace

// The lists are written into the caller's text (a device list of 100,000 entries is about
// 50 MiB); the other operations answer a few bytes.
void cloud_model_t::append_answer(std::string& out, const std::string& op, const params_t& params) {
    if (!is_list(op)) {
        out += answer(op, params);
        return;
    }
    // Of parameters with the same name the first is kept, and looking up a missing one gives an
    // empty string.
    std::map<std::string, std::string> p(params.begin(), params.end());
    if (op == "GetGroupList") {
        std::size_t placed = 0;
        for (const auto& g : groups) placed += g.devices.size();
        // An estimate that avoids repeated regrowth, not a limit: 100 groups holding 1000 devices
        // reserve 16000 + 24000 bytes, and longer names just make the string grow.
        out.reserve(out.size() + groups.size() * 160 + placed * 24);
        for (const auto& g : groups) {
            out += "<GroupInfo>";
            put(out, "ID", g.id);
            put(out, "Name", g.name);
            put(out, "Comment", g.comment);
            put(out, "ParentID", g.parent);
            out += "<Devices>";
            for (int d : g.devices) put(out, "int", d);
            out += "</Devices></GroupInfo>";
        }
        return;
    }
    if (op == "GetDeviceList") {
        out.reserve(out.size() + devices.size() * 520);
        for (const auto& d : devices) {
            out += "<DeviceInfo>";
            put(out, "ID", d.id);
            put(out, "GuId", d.guid);
            put_device_fields(out, d);
            out += "</DeviceInfo>";
        }
        return;
    }
    if (op == "GetTransferServiceInfoEx") {
        for (const auto& s : services) {
            out += "<TransferServiceInfoEx>";
            put(out, "ServiceName", s.name);
            put(out, "NATServerIP1", s.nat_ip1);
            put(out, "NATServerPort1", s.nat_port1);
            put(out, "NATServerIP2", s.nat_ip2);
            put(out, "NATServerPort2", s.nat_port2);
            put(out, "RelayServerIP", s.relay_ip);
            put(out, "RelayServerPort", s.relay_port);
            put(out, "ServiceTimeStart", s.time_start);
            put(out, "ServiceTimeEnd", s.time_end);
            put(out, "TransferServiceID", s.id);
            put(out, "ServerSN", s.server_sn);
            out += "</TransferServiceInfoEx>";
        }
        return;
    }
    if (op == "GetDeviceTransferConfig") {
        // A missing deviceID reads as 0, not -1, so it asks for device 0 rather than for
        // everything.
        const int id = to_int(p["deviceID"]);
        // Every device's configuration at once for -1 (a large account's: through an index),
        // else the one device's (a single look).
        std::unordered_map<int, const cloud_device_t*> by_id;
        if (id == -1) {
            by_id.reserve(devices.size());
            // try_emplace keeps the first device of an id, the same one that device() would find.
            // The pointers hold because nothing changes the devices during this call.
            for (const auto& d : devices) by_id.try_emplace(d.id, &d);
            out.reserve(out.size() + configs.size() * 180);
        }
        // Looked up once, before the loop, since device() walks the whole vector.
        const cloud_device_t* const one = id == -1 ? nullptr : device(id);
        for (const auto& c : configs) {
            if (id != -1 && c.device != id) continue;
            const cloud_device_t* d = one;
            if (id == -1) {
                const auto found = by_id.find(c.device);
                d = found == by_id.end() ? nullptr : found->second;
            }
            out += "<DeviceTransferConfig>";
            put(out, "DeviceID", c.device);
            put(out, "ServiceID", c.service);
            // A configuration whose device is unknown is still listed, with an empty DeviceSN.
            put(out, "DeviceSN", d ? std::string_view(d->sn) : std::string_view());
            put(out, "UseTransferService", c.use);
            out += "</DeviceTransferConfig>";
        }
        return;
    }
}

std::string cloud_model_t::answer(const std::string& op, const params_t& params) {
    if (is_list(op)) {
        std::string out;
        append_answer(out, op, params);
        return out;
    }
    std::map<std::string, std::string> p(params.begin(), params.end());
    auto yes = [](bool done) { return std::string(done ? "true" : "false"); };
    // Takes the device out of every group. Placing a device calls this first, so that it ends up
    // in one group only.
    auto unplace = [this](int device) {
        for (auto& g : groups) std::erase(g.devices, device);
    };

    if (op == "GetDeviceInfoByIDNew") {
        // The device is found by either form of its id: number 7 with the guid "guid-7" answers to
        // "7" and to "guid-7". An unknown one gives an empty result.
        for (const auto& d : devices)
            if (std::to_string(d.id) == p["did"] || d.guid == p["did"]) {
                std::string out;
                put(out, "ID", d.guid);
                put_device_fields(out, d);
                return out;
            }
        return "";
    }
    if (op == "AddGroup") {
        const int parent = to_int(p["parentID"]);
        // The root, 0, isn't in groups and so has to be let through separately. The check comes
        // before next_id is used, so a refused request takes no id.
        if (parent != 0 && !group(parent)) return "-1";
        cloud_group_t g;
        g.id = next_id++;
        g.name = p["name"];
        g.comment = p["comment"];
        g.parent = parent;
        groups.push_back(g);
        return std::to_string(g.id);
    }
    if (op == "ModifyGroup") {
        auto g = parse_group(p["g"]);
        // A parameter that doesn't parse is treated like an unknown group: both leave kept null
        // and answer "false".
        cloud_group_t* kept = g ? group(g->id) : nullptr;
        if (!kept || (g->parent != 0 && !group(g->parent))) return "false";
        kept->name = g->name;
        kept->comment = g->comment;
        kept->parent = g->parent;
        // The new list replaces the old one. If the group holds 1 and 2 and the request names 2
        // and 3, device 3 is taken from its former group and 1 ends up in none.
        for (int d : g->devices) unplace(d);
        kept = group(g->id);
        kept->devices = g->devices;
        return "true";
    }
    if (op == "MoveGroup") {
        cloud_group_t* g = group(to_int(p["groupID"]));
        const int parent = to_int(p["parentID"]);
        // g is tested first, so its id is read only when the group exists; a group can't become
        // its own parent.
        if (!g || (parent != 0 && !group(parent)) || parent == g->id) return "false";
        g->parent = parent;
        return "true";
    }
    if (op == "DeleteGroup") {
        const int id = to_int(p["groupID"]);
        if (!group(id)) return "false";
        // The group and every group below it; their devices stay bound, ungrouped.
        std::set<int> gone = {id};
        // Repeats until a pass finds nothing new, because a child may be listed before its parent.
        // With 3 (under 2) listed before 2 (under 1), deleting 1 finds 2 in the first pass and 3
        // in the second. insert reports true only for an id not yet in the set, so the loop ends.
        for (bool more = true; more;) {
            more = false;
            for (const auto& g : groups)
                if (gone.count(g.parent) && gone.insert(g.id).second) more = true;
        }
        std::erase_if(groups, [&](const cloud_group_t& g) { return gone.count(g.id) != 0; });
        return "true";
    }
    if (op == "BindDevice") {
        const std::string& sn = p["sn"];
        if (sn.empty()) return "";
        for (const auto& d : devices)
            if (d.sn == sn) return "-2";  // bound already
        cloud_device_t d;
        // Devices and groups share one counter. The new device is in no group until
        // ChangeDeviceGroup or ModifyGroup places it, and has no transfer configuration.
        d.id = next_id++;
        d.guid = "g-" + sn;
        d.sn = sn;
        d.name = sn;
        devices.push_back(d);
        return std::to_string(d.id);
    }
    if (op == "UnbindDevice") {
        const int id = to_int(p["deviceID"]);
        if (!device(id)) return "false";
        // A device's id is held in three places: the devices, the configurations and the groups'
        // lists. All three are cleared, so no list still names the device.
        std::erase_if(devices, [id](const cloud_device_t& d) { return d.id == id; });
        std::erase_if(configs, [id](const cloud_transfer_config_t& c) { return c.device == id; });
        unplace(id);
        return "true";
    }
    if (op == "RenameDevice") {
        cloud_device_t* d = device(to_int(p["deviceID"]));
        if (d) d->name = p["newName"];
        return yes(d != nullptr);
    }
    if (op == "ChangeDeviceGroup") {
        const int id = to_int(p["deviceID"]);
        cloud_group_t* g = group(to_int(p["groupID"]));
        if (!device(id) || !g) return "false";
        // Taking the device out first keeps it from being listed twice when it is already in this
        // group; it then moves to the end. g remains valid, as unplace edits the groups' lists and
        // not the vector of groups.
        unplace(id);
        g->devices.push_back(id);
        return "true";
    }
    if (op == "UpdateDeviceConfigForLinkManInfo") {
        cloud_device_t* d = device(to_int(p["deviceID"]));
        if (!d) return "false";
        // All three are overwritten, a missing parameter with an empty string. The answers built
        // in put_device_fields don't include them, so a test reads them from the model.
        d->linkman_name = p["linkmanName"];
        d->linkman_mobile = p["linkmanMobile"];
        d->linkman_address = p["linkmanAddress"];
        return "true";
    }
    // An unknown operation gets an empty result, the same as an unknown device above; handles
    // tells the two apart.
    return "";
}

}  // namespace kx::sim
