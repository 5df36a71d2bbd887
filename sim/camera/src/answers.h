#pragma once
// The XML bodies of the camera's built-in answers, made from its configuration.
#include <string>

#include "sim/camera_sim.h"

namespace kx::sim {

// The device-information request as clients send it (a device-started request reuses it).
std::string device_info_request_body();
std::string device_info_body(const camera_config_t& cfg, const device_info_t& device);
std::string area_info_body(const camera_config_t& cfg);
// The record list; query_channel fills Channel when the configuration says -1.
std::string record_list_body(const camera_config_t& cfg, int query_channel);
std::string live_video_answer_body(const video_t& video, int channel);
std::string live_audio_answer_body(const audio_t& audio, int channel);
std::string playback_answer_body(const playback_t& playback);

// The integer text of a root child of an XML body (0 when absent or not a number).
int body_int(const std::string& body, const char* name);
long long body_int64(const std::string& body, const char* name);

}  // namespace kx::sim
