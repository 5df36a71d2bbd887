// Single-answer commands: camera movement, alarm areas, record query.
#include "answers.h"
#include "camera_core.h"
#include "camera_session.h"

namespace kx::sim {

namespace {

void on_area_info(camera_session_t& s, const received_frame_t& f) {
    as_connection(s).answer(f, area_info_body(s.config()));
}

void on_record_query(camera_session_t& s, const received_frame_t& f) {
    as_connection(s).answer(f, record_list_body(s.config(), body_int(f.body, "Channel")));
}

// Arming and disarming change what later area answers report, as on a device; a scripted
// refusal changes nothing.
void set_armed(camera_session_t& s, const received_frame_t& f, int started) {
    auto& c = as_connection(s);
    c.answer(f, {});
    const auto scripted = s.config().answers.find(static_cast<uint16_t>(f.header.code & 0xFFFF));
    if (scripted != s.config().answers.end() && scripted->second.status != 0) return;
    camera_config_t changed = *c.core().config();
    changed.alarm.area_started = started;
    c.core().set_config(std::move(changed));
}

}  // namespace

void register_control_handlers(camera_core_t& core) {
    core.handlers[code::ptz] = answer_without_body;
    core.handlers[code::alarm_arm] = [](camera_session_t& s, const received_frame_t& f) {
        set_armed(s, f, 1);
    };
    core.handlers[code::alarm_disarm] = [](camera_session_t& s, const received_frame_t& f) {
        set_armed(s, f, 0);
    };
    core.handlers[code::area_info] = on_area_info;
    core.handlers[code::record_query] = on_record_query;
}

}  // namespace kx::sim
