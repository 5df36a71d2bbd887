// The device's answers and stream frames as the commands read them. The first byte picks the
// reader; for a command, the rest is a run of messages that the port would hand it, each
//   flags, [code u16], [status u32], [reply id u8], length (u8, or u16 with flag 0x10), body
// (flag 0x01: the command's own code with the reply bit; otherwise the code that follows).
// A body reaches the command as the port delivers it: one block with a NUL behind it.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "protocol/command_detach.h"
#include "protocol/commands/area_info_command.h"
#include "protocol/commands/device_info_command.h"
#include "protocol/commands/playback_command.h"
#include "protocol/commands/ptz_command.h"
#include "protocol/commands/real_time_audio_command.h"
#include "protocol/commands/real_time_video_command.h"
#include "protocol/commands/record_query_command.h"
#include "protocol/commands/reset_alarm_command.h"
#include "protocol/commands/set_alarm_command.h"
#include "protocol/commands/stream_frame.h"
#include "protocol/commands/talk_command.h"
#include "runtime/buffer.h"

namespace {

using kx::fuzz::input_t;

retained<buffer*> port_body(std::string_view bytes) {
    if (bytes.empty()) return {};
    char* data = nullptr;
    buffer* b = buffer::create_embedded(static_cast<int>(bytes.size()), 1, &data);
    if (!b) return {};
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
    retained<buffer*> held(b);
    buffer::release(b);
    return held;
}

// Reads every byte of a text field so that a missing terminator shows under ASan.
template <size_t N>
size_t touch(const char (&text)[N]) {
    return strnlen(text, N);
}

void touch_frame(const PROTO_FRAME_DATA_* f) {
    if (!f || !f->data) return;
    volatile unsigned char sink = 0;
    const auto* p = static_cast<const unsigned char*>(f->data);
    for (uint32_t i = 0; i < f->length; ++i) sink = sink ^ p[i];
    (void)sink;
}

// Hands the messages of the input to c, then ends it (a command left open keeps itself).
void converse(net::net_port_command_t* c, input_t& in) {
    const uint32_t own = c->header_.code | 0x80000000u;
    for (int n = 0; n < 32 && !in.empty(); ++n) {
        const uint8_t flags = in.u8();
        net::net_port_header_t h{};
        h.code = (flags & 0x01) ? own : (in.u16() | ((flags & 0x02) ? 0x80000000u : 0u));
        h.status = (flags & 0x04) ? in.u32() : 0;
        h.reply_id = (flags & 0x08) ? in.u8() : 0;
        const std::string_view body = in.bytes((flags & 0x10) ? in.u16() : in.u8());
        h.length = static_cast<uint32_t>(body.size());
        c->deliver(h, port_body(body));
    }
    net::command_detach(c);
    c->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_t in(data, size);
    switch (in.u8() % 11) {
        case 0:
            converse(get_device_info_command_t::create([](PROTO_DEV_INFO_RESP_ r, int) {
                         touch(r.dev_name), touch(r.dev_type), touch(r.sn);
                         for (uint32_t i = 0; i < r.channel_count; ++i)
                             if (const auto* ch = r.channel(i))
                                 touch(ch->video_name), touch(ch->channel_name);
                     }),
                     in);
            break;
        case 1:
            converse(get_area_info_command_t::create([](PROTO_AREA_INFO_RESP_ r, int) {
                         touch(r.Sn), touch(r.DevName);
                         for (uint32_t i = 0; i < r.area_count; ++i) {
                             const PROTO_AREA_ITEM_* a = r.area(i);
                             if (!a) continue;
                             touch(a->AreaName);
                             for (int32_t s = 0; a->sensors && s < a->SensorNum; ++s)
                                 if (a->sensors[s]) (void)a->sensors[s]->SensorType;
                         }
                     }),
                     in);
            break;
        case 2: {
            PROTO_PLAYBACK_QUERY_REQ_ q{};
            converse(record_query_commant_t::create(&q,
                                                    [](PROTO_PLAYBACK_QUERY_RESP_ r, int) {
                                                        touch(r.MonReasult);
                                                        for (uint32_t i = 0; i < r.TotalCount; ++i)
                                                            if (const auto* f = r.file(i))
                                                                touch(f->StartTime),
                                                                    touch(f->EndTime),
                                                                    touch(f->FileName);
                                                    }),
                     in);
            break;
        }
        case 3: {
            PROTO_PLAYBACK_REQ_ q{};
            converse(playback_command_t::create(
                         &q, [](PROTO_PLAYBACK_RESP_, int) {},
                         [](bool, PROTO_FRAME_DATA_* f, int) { touch_frame(f); }),
                     in);
            break;
        }
        case 4: {
            PROTO_OPEN_TALK_REQ_ q{};
            converse(talk_command_t::create(&q, [](int) {}), in);
            break;
        }
        case 5: {
            PROTO_PTZ_CONTROL_REQ_ q{};
            converse(ptz_command_t::create(q, [](int) {}), in);
            break;
        }
        case 6:
            converse(set_alarm_command_t::create(1, "x", [](int) {}), in);
            break;
        case 7:
            converse(reset_alarm_command_t::create(1, nullptr, [](int) {}), in);
            break;
        case 8:
            (void)parse_rtv_answer(port_body(in.rest()));
            break;
        case 9:
            (void)parse_rta_answer(port_body(in.rest()));
            break;
        case 10: {
            // A stream frame as it arrives: with the device's information, or made here.
            const bool local = in.u8() & 1;
            const uint16_t channel = in.u16();
            const retained<buffer*> body = port_body(in.rest());
            stream_frame_t f;
            frame_scratch_t scratch;
            const body_run_t run = first_run(body);
            if (local ? f.with_local_info(channel, 1, 0, 0, run, scratch) : f.from_device(run))
                touch_frame(&f.frame);
            std::string text(run.data ? run.data : "", run.data ? run.length : 0);
            PROTO_PLAYBACK_RESP_ r{}, copy{};
            parse_playback_answer(text.c_str(), r, copy);
            break;
        }
    }
    return 0;
}
