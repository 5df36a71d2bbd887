/*
 * Asks a device to describe itself and turns the XML answer into a record of names, counts and
 * channels. create() copies a fixed request text into a body and binds the response handler. When
 * the answer comes, f_parse_response decodes it, reads the root fields, has parse_channels fill a
 * block for each channel found, detaches the command and hands the record to the callback. The
 * record owns its channel blocks, and a copy takes that ownership from its source.
 */
#include "protocol/commands/device_info_command.h"

#include <algorithm>
#include <cstring>

#include "commands/command_support.h"
#include "protocol/command_codes.h"
#include "runtime/memory.h"

PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

// Copying moves ownership: both records point at the same channels, but only the new one frees
// them. The moved flag is copied too, so a copy of an already copied record owns nothing.
PROTO_DEV_INFO_RESP_::PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& other) {
    std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
    other.moved = 1;
}

PROTO_DEV_INFO_RESP_& PROTO_DEV_INFO_RESP_::operator=(const PROTO_DEV_INFO_RESP_& other) {
    if (this != &other) {
        // The old channels go first, since the memcpy overwrites this record's pointer to them.
        free_channels();
        std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
        other.moved = 1;
    }
    return *this;
}

PROTO_DEV_INFO_RESP_::~PROTO_DEV_INFO_RESP_() {
    free_channels();
}

void PROTO_DEV_INFO_RESP_::free_channels() {
    if (moved || !channels) return;
    for (uint32_t i = 0; i < channel_count; ++i) mem_free(channels[i]);
    mem_free(channels);
    channels = nullptr;
}

namespace {

// Four pieces joined by one space, five tabs and one space: no byte depends on the session.
constexpr char k_request[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> \t\t\t\t\t <Message> \t\t\t\t\t "
    "<Target Name=\"DevBase\" /> \t\t\t\t\t </Message>";
// The 105 bytes include the terminating NUL, which create() counts in both the body and the header
// length.
static_assert(sizeof(k_request) == 105);

// A count as the record keeps it: none below 0, none above most.
int32_t plausible_count(int32_t stated, int32_t most) {
    return std::clamp(stated, 0, most);
}

void read_channel(xml_cursor& cur, PROTO_DEV_CHANNEL_INFO_& ch) {
    // Each lookup starts from the channel element and comes back to it, so a missing element
    // leaves only its own fields zero.
    if (cur.first_child("Video")) {
        // A missing Support reads as -1, which is not 0, so the video counts as supported.
        ch.video_support = cur.get_attribute_int("Support", -1) != 0;
        commands::read_attribute(cur, "Name", ch.video_name);
        cur.parent();
    }
    if (cur.first_child("Audio")) {
        ch.audio_support = cur.get_attribute_int("Support", -1) != 0;
        ch.audio_type = cur.get_attribute_int("Type", -1);
        ch.sample_rate = cur.get_attribute_int("Sample", -1);
        // A count: a missing or negative one reads as none.
        ch.audio_channels = std::max(cur.get_attribute_int("AudioChannel", -1), 0);
        cur.parent();
    }
    if (cur.first_child("Talk")) {
        // Here a missing Support becomes 255, the low eight bits of -1.
        ch.talk_support = static_cast<uint8_t>(cur.get_attribute_int("Support", -1));
        cur.parent();
    }
    if (cur.first_child("Ptz")) {
        ch.ptz_support = static_cast<uint8_t>(cur.get_attribute_int("Support", -1));
        cur.parent();
    }
    if (cur.first_child("Channel")) {
        commands::read_attribute(cur, "Name", ch.channel_name);
        cur.parent();
    }
}

}  // namespace

const char* get_device_info_command_t::request_text() {
    return k_request;
}

get_device_info_command_t* get_device_info_command_t::create(const result_callback& callback) {
    auto* c = bio_new_object<get_device_info_command_t>();
    if (!c) return nullptr;
    c->callback_ = callback;
    auto* data = static_cast<char*>(mem_alloc(sizeof(k_request)));
    buffer* b = data ? buffer::create(data, static_cast<int>(sizeof(k_request))) : nullptr;
    if (!b) {
        // No buffer took the block, so it is still this function's to free.
        mem_free(data);
        c->release();
        return nullptr;
    }
    std::memcpy(data, k_request, sizeof(k_request));
    c->body_ = retained<buffer*>(b);
    // body_ holds a reference of its own, so the one from creation is dropped here.
    b->release();
    c->header_ = {net::k_code_device_info, static_cast<uint32_t>(sizeof(k_request)), 0, 0};
    commands::bind_response(c);
    return c;
}

void get_device_info_command_t::parse_channels(PROTO_DEV_INFO_RESP_& rec, uint32_t stated) {
    // With 4 stated and only Channel0 and Channel2 present, found has three slots (limit
    // permitting) and slot 1 is null.
    const std::vector<void*> found =
        commands::numbered_children(cursor_, stated, k_max_device_channels, "Channel", 0);
    const auto count = static_cast<uint32_t>(found.size());
    rec.channel_count = count;
    if (count == 0) return;
    rec.channels = static_cast<PROTO_DEV_CHANNEL_INFO_**>(
        mem_alloc_zero_array(count, sizeof(PROTO_DEV_CHANNEL_INFO_*)));
    if (!rec.channels) {
        rec.channel_count = 0;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A gap keeps its null slot, so index i stays the number in the element name; readers of
        // channels must check for null.
        if (!found[i] || !cursor_.go_to(found[i])) continue;
        auto* ch =
            static_cast<PROTO_DEV_CHANNEL_INFO_*>(mem_alloc_zero(sizeof(PROTO_DEV_CHANNEL_INFO_)));
        if (!ch) break;
        rec.channels[i] = ch;
        read_channel(cursor_, *ch);
    }
}

void get_device_info_command_t::f_parse_response(net::net_port_header_t header,
                                                 retained<buffer*> body) {
    PROTO_DEV_INFO_RESP_ rec;
    const std::string text = commands::body_text(body);
    // A body that does not parse gives an empty record (nothing half-read) and a failure.
    const bool parsed = !text.empty() && cursor_.decode(text.c_str()) == 0;
    if (parsed) {
        commands::read_root_text(cursor_, "DevName", rec.dev_name);
        commands::read_root_text(cursor_, "DevType", rec.dev_type);
        commands::read_root_text(cursor_, "SN", rec.sn);
        auto number = [this](const char* name) {
            // An element that is there but holds no number gives -1 instead: AudioMix and WebPort
            // keep it, while plausible_count turns it into 0.
            return commands::read_root_int(cursor_, name, -1).value_or(0);  // absent: 0
        };
        const int stated = number("TotalChannel");
        // Counts handed on to the app: none negative, none beyond any device.
        rec.alarm_in_count = plausible_count(number("AlarmInCount"), k_max_device_alarm_points);
        rec.alarm_out_count = plausible_count(number("AlarmOutCount"), k_max_device_alarm_points);
        rec.sensor_count = plausible_count(number("Sensor"), k_max_device_alarm_points);
        rec.audio_mix = number("AudioMix");
        rec.web_port = number("WebPort");
        // Compared unsigned, so a negative count is cut like a huge one.
        parse_channels(rec, static_cast<uint32_t>(stated));
    }
    retained<get_device_info_command_t*> keep(this);
    net::command_detach(this);
    // rec frees its channels when this function returns, unless a copy made by the callback has
    // taken them over.
    callback_(rec, commands::answer_status(header.status, text, parsed));
}
