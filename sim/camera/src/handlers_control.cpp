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

}  // namespace

void register_control_handlers(camera_core_t& core) {
    core.handlers[code::ptz] = answer_without_body;
    core.handlers[code::alarm_arm] = answer_without_body;
    core.handlers[code::alarm_disarm] = answer_without_body;
    core.handlers[code::area_info] = on_area_info;
    core.handlers[code::record_query] = on_record_query;
}

}  // namespace kx::sim
