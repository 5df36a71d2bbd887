// The four list readers (groups, devices, transfer services, transfer configurations) over
// replies that the input describes in runs: entries, elements of other names, text, comments,
// each run repeated up to 65,536 times, so that a small input makes the reply of one large entry
// among a hundred thousand siblings, or of more entries than the reply pays for. A reader that
// read an entry again for every sibling, or kept records past its budget, runs into the fuzzer's
// time and memory limits on such an input. Every reply is read on the client's strand, as the
// transport has it read, and its call's one result is awaited (the tests' strand_reading.h); a
// group list with the device list it asks for (one device), transfer services with the
// configurations they ask for (none).
//
// Input: a first byte (the list: low two bits; 0x10: an instruction in the envelope, which sends
// the reply to the XML module's document; 0x20: room for a reply of 8 MiB, not 256 KiB; 0x40:
// texts whose bytes from 0xF8 up stand for references, line ends and CDATA sections; 0x80: entries
// of seventeen attributes), then runs of {shape byte, count byte, text run}. A count byte c
// repeats a run (c % 64 + 1) << 4 * (c / 64) times: up to 64 for most, up to 262,144 for a few.
//
// Checked: transfer services read whole are kept, one for each entry that has an id (and those
// kept stay when the reply is refused), and a device list read whole leaves no more devices than
// it names.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "cloud/cloud_codes.h"
#include "cloud/tree/device_manager.h"
#include "fuzz_input.h"
#include "quiet_log.h"
#include "runtime/object.h"
#include "service/service_impl.h"
#include "strand_reading.h"

// The client keeps its relay records packed, so their text pointers sit on 4-byte boundaries;
// they stay kept from one input to the next, and the leak checker must see them there.
extern "C" const char* __lsan_default_options() {
    return "use_unaligned=1";
}

namespace {

using reader_t = void (ServiceImpl::*)(int, const char*, ServiceImpl::done_t);

enum class kind_t { groups, devices, services, configs };

struct list_t {
    kind_t kind;
    const char* op;
    reader_t reader;
    const char* entry;
    const char* id;         // the element that names the entry
    const char* fields[8];  // other elements of an entry (null: none further)
    const char* nested;     // an element holding a list of its own
};

constexpr list_t k_lists[] = {
    {kind_t::groups,
     "GetGroupList",
     &ServiceImpl::on_get_group_list,
     "GroupInfo",
     "ID",
     {"Name", "Comment", "ParentID"},
     "Devices"},
    {kind_t::devices,
     "GetDeviceList",
     &ServiceImpl::on_get_device_list,
     "DeviceInfo",
     "ID",
     {"SN", "Name", "LastUpdate", "Channel", "Description", "GuId", "MediaType", "LoginKey"},
     "Channel"},
    {kind_t::services,
     "GetTransferServiceInfoEx",
     &ServiceImpl::on_get_transfer_service_info_ex,
     "TransferServiceInfoEx",
     "TransferServiceID",
     {"ServiceName", "NATServerIP1", "NATServerPort1", "RelayServerIP", "RelayServerPort",
      "ServiceTimeStart", "ServerSN"},
     "ServiceName"},
    {kind_t::configs,
     "GetDeviceTransferConfig",
     &ServiceImpl::on_get_device_transfer_config,
     "DeviceTransferConfig",
     "ServiceID",
     {"DeviceID", "DeviceSN", "UseTransferService"},
     "DeviceSN"},
};

// Room for lists past the budget (a few megabytes of ids) when the input asks for it; most
// inputs have less, so that the fuzzer tries many.
constexpr std::size_t k_large_reply = std::size_t{8} << 20;
constexpr std::size_t k_small_reply = std::size_t{256} << 10;

std::size_t count_of(uint8_t c) {
    return std::size_t((c & 63u) + 1) << (4 * (c >> 6));
}

// What a text byte from 0xF8 up stands for, when the input asks for escaped texts: what a
// reply may hold beyond plain characters, each read by the lean reader.
constexpr const char* k_escapes[] = {"&#233;", "&#xD;&#xA;", "\r\n",      "\r",
                                     "&amp;",  "&nbsp;",     "&#x1F600;", "<![CDATA[<x> & y]]>"};

// Texts of plain characters (the digits, ':', ',' and '-' of ids and channel lists among them):
// what the reply's elements hold stays what the input says.
std::string plain(std::string_view bytes, bool in_comment, bool escaped) {
    static constexpr char k_alphabet[] = "0123456789:,-. abcxyzABC";
    std::string s;
    s.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (escaped && b >= 0xF8) {
            s += in_comment ? "c" : k_escapes[b - 0xF8];
            continue;
        }
        char c = k_alphabet[b % (sizeof k_alphabet - 1)];
        if (in_comment && c == '-') c = '.';  // a comment may hold no "--"
        s += c;
    }
    return s;
}

std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// The reply's result, and what it holds.
struct reply_t {
    reply_t(std::size_t room, bool escaped, bool attributes)
        : room(room), escaped(escaped), attributes(attributes) {}

    std::size_t room;
    bool escaped;
    bool attributes;
    std::string result;
    std::size_t entries_with_id = 0;
    std::set<int32_t> ids;
    int32_t next_id = 1;
    bool full = false;

    // Appends piece unless the reply would pass its room.
    bool add(const std::string& piece) { return add(piece, 1) == 1; }
    // Appends count copies of piece, as many as the room takes; how many.
    std::size_t add(const std::string& piece, std::size_t count) {
        std::size_t added = 0;
        for (; added < count; ++added) {
            if (full || result.size() + piece.size() > room) {
                full = true;
                break;
            }
            result += piece;
        }
        return added;
    }
    std::string entry(const list_t& l, int32_t id, const std::string& inside) {
        std::string tag = std::string("<") + l.entry;
        for (int a = 1; attributes && a <= 17; ++a)
            tag += " a" + std::to_string(a) + "=\"" + std::to_string(a) + "\"";
        return tag + ">" + element(l.id, std::to_string(id)) + inside + "</" + l.entry + ">";
    }
    void count_entry(int32_t id) {
        ++entries_with_id;
        ids.insert(id);
    }
};

// One run of the input's script.
void add_run(const list_t& l, uint8_t shape, std::size_t count, std::string_view bytes,
             reply_t& r) {
    const std::string text = plain(bytes, false, r.escaped);
    std::size_t fields = 0;
    while (fields < 8 && l.fields[fields]) ++fields;
    const char* field = l.fields[(shape >> 3) % fields];
    switch (shape & 7) {
        case 0:  // entries, each named by an id of its own (or all by the same one)
            for (std::size_t i = 0; i < count; ++i) {
                const int32_t id = shape & 0x40 ? 7 : r.next_id++;
                if (!r.add(r.entry(l, id, element(field, text)))) return;
                r.count_entry(id);
            }
            return;
        case 1: {  // one entry with a long text
            std::string repeated;
            for (std::size_t i = 0; i < count && repeated.size() + text.size() <= r.room; ++i)
                repeated += text;
            const int32_t id = r.next_id++;
            if (r.add(r.entry(l, id, element(field, repeated)))) r.count_entry(id);
            return;
        }
        case 2:
            r.add(element("x", text), count);
            return;
        case 3:
            r.add("<x/>", count);
            return;
        case 4:
            r.add(text + "<x/>", count);
            return;
        case 5:
            r.add("<!--" + plain(bytes, true, r.escaped) + "-->", count);
            return;
        case 6: {  // one entry with a list of its own: device ids, channels, repeated fields
            std::string inner;
            for (std::size_t i = 0; i < count && inner.size() < r.room; ++i) {
                if (l.kind == kind_t::groups)
                    inner += element("int", std::to_string(shape & 0x40 ? r.next_id++ : 5));
                else if (l.kind == kind_t::devices)
                    inner += std::to_string(int(i % 10100) - 50) + ":" + text + ",";
                else
                    inner += element(l.nested, text);
            }
            const int32_t id = r.next_id++;
            const bool wrapped = l.kind == kind_t::groups || l.kind == kind_t::devices;
            const std::string inside = wrapped ? element(l.nested, inner) : inner;
            if (r.add(r.entry(l, id, inside))) r.count_entry(id);
            return;
        }
        default:
            r.add(std::string("<") + l.entry + "/>", count);
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const list_t& l = k_lists[pick & 3];
    reply_t r(pick & 0x20 ? k_large_reply : k_small_reply, pick & 0x40, pick & 0x80);
    while (!in.empty() && !r.full) {
        const uint8_t shape = in.u8();
        const std::size_t count = count_of(in.u8());
        add_run(l, shape, count, in.short_run(), r);
    }
    const std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope>") +
        (pick & 0x10 ? "<?from the service?>" : "") + "<soap:Body><" + l.op + "Response><" + l.op +
        "Result>" + r.result + "</" + l.op + "Result></" + l.op +
        "Response></soap:Body></soap:Envelope>";

    // One client reads every reply, as one client reads many in its life.
    static ServiceImpl* const client = bio_new_object<ServiceImpl>();
    static const std::string one_device =
        "<soap:Envelope><soap:Body><GetDeviceListResponse>"
        "<GetDeviceListResult><DeviceInfo><ID>1</ID>"
        "</DeviceInfo></GetDeviceListResult>"
        "</GetDeviceListResponse></soap:Body></soap:Envelope>";
    static const std::string no_configs =
        "<soap:Envelope><soap:Body><GetDeviceTransferConfigResponse>"
        "<GetDeviceTransferConfigResult/></GetDeviceTransferConfigResponse></soap:Body>"
        "</soap:Envelope>";
    const std::size_t services_before = client->transfer_services()->size();
    int code = cloud_ok;
    if (l.kind == kind_t::groups)
        code = cloud_test::read_chain_on_strand(
            client, &ServiceImpl::wait_group_list, "GetDeviceList",
            &ServiceImpl::on_refresh_device_list, text, one_device);
    else if (l.kind == kind_t::services)
        code = cloud_test::read_chain_on_strand(
            client, &ServiceImpl::wait_transfer_services, "GetDeviceTransferConfig",
            &ServiceImpl::on_refresh_transfer_config, text, no_configs);
    else
        code = cloud_test::read_on_strand(client, l.op, l.reader, text);

    if (l.kind == kind_t::services) {
        const std::size_t kept = client->transfer_services()->size();
        if (code == cloud_ok ? kept != r.entries_with_id : kept != services_before)
            __builtin_trap();
    }
    if (l.kind == kind_t::devices && code == cloud_ok) {
        cloud::device_manager_r tree = client->tree();
        cloud::device_tree_lock_t hold(tree);
        if (std::size_t(tree.get_all_device_count()) > r.ids.size()) __builtin_trap();
    }
    return 0;
}
