#pragma once
// The device information request (0x502): the device's name, type, serial number, counts and,
// per channel, what it supports.
#include <cstddef>
#include <cstdint>

#include "protocol/port_command.h"
#include "protocol/xml_cursor.h"
#include "runtime/callback.h"

#pragma pack(push, 1)

// One channel's capabilities; zero-filled, one per channel element present in the answer.
struct PROTO_DEV_CHANNEL_INFO_ {
    uint8_t video_support;  // 0 or 1 (1 also when the attribute is missing)
    char video_name[260];
    uint8_t audio_support;  // 0 or 1
    int32_t audio_type;
    int32_t sample_rate;
    int32_t audio_channels;  // 0 when missing or negative
    uint8_t talk_support;    // low 8 bits of the device's value (255 when missing)
    uint8_t ptz_support;     // low 8 bits of the device's value
    char channel_name[260];
};

// The answer. Copying hands the channel array to the copy and marks the source moved-from, so
// the array is freed once, by the last holder.
struct PROTO_DEV_INFO_RESP_ {
    char dev_name[260];
    char dev_type[64];
    char sn[14];
    uint32_t channel_count;
    // channel_count entries; an entry is null when its channel element is absent.
    mutable PROTO_DEV_CHANNEL_INFO_** channels;
    int32_t alarm_in_count;
    int32_t alarm_out_count;
    int32_t sensor_count;
    int32_t audio_mix;
    int32_t web_port;
    mutable uint8_t moved;

    PROTO_DEV_INFO_RESP_();
    PROTO_DEV_INFO_RESP_(const PROTO_DEV_INFO_RESP_& other);
    PROTO_DEV_INFO_RESP_& operator=(const PROTO_DEV_INFO_RESP_& other);
    ~PROTO_DEV_INFO_RESP_();

    const PROTO_DEV_CHANNEL_INFO_* channel(uint32_t i) const {
        return channels && i < channel_count ? channels[i] : nullptr;
    }

private:
    void free_channels();
};

#pragma pack(pop)

static_assert(sizeof(PROTO_DEV_CHANNEL_INFO_) == 536);
static_assert(offsetof(PROTO_DEV_CHANNEL_INFO_, audio_support) == 261);
static_assert(offsetof(PROTO_DEV_CHANNEL_INFO_, talk_support) == 274);
static_assert(offsetof(PROTO_DEV_CHANNEL_INFO_, channel_name) == 276);
static_assert(offsetof(PROTO_DEV_INFO_RESP_, channel_count) == 338);
static_assert(offsetof(PROTO_DEV_INFO_RESP_, channels) == 342);
static_assert(offsetof(PROTO_DEV_INFO_RESP_, moved) == 370);

// A device answers with at most this many channel records; a larger "TotalChannel" is cut.
inline constexpr uint32_t k_max_device_channels = 20;
// A device has at most this many alarm inputs, alarm outputs or sensors (as many as the alarm
// areas an answer is read with): a larger count is cut to it, and a negative one, which no
// device can have, reads as 0, as an absent one does.
inline constexpr int32_t k_max_device_alarm_points = 1024;

class get_device_info_command_t : public net::net_port_command_t {
public:
    using result_callback = bas::callback<void(PROTO_DEV_INFO_RESP_, int)>;

    // A new command (one reference, the creator's) with the fixed 105-byte request.
    static get_device_info_command_t* create(const result_callback& callback);
    // The request's text (104 characters; the body adds its NUL).
    static const char* request_text();

    // The answer (or the session's failure notice): parses it, ends the command and hands the
    // record with the header's status to the result callback.
    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    result_callback callback_;
    xml_cursor cursor_;

private:
    void parse_channels(PROTO_DEV_INFO_RESP_& rec, uint32_t stated);
};
