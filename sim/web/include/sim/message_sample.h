#pragma once
// Messages for the message screens, added to a model: twelve announcements (two pages) with 0,
// 1 and many pictures, eleven system messages likewise, and alarms of the model's cameras over
// nine days before `now`, several a day, spread over the cameras. Times are in the server form
// "yyyy-MM-ddTHH:mm:ss.SSS"; pictures are names the service serves.
#include <string>

#include "sim/web_model.h"

namespace kx::sim {

// The alarms per day and the days they cover.
inline constexpr int kSampleAlarmsPerDay = 3;
inline constexpr int kSampleAlarmDays = 9;

// `now` in the server form; an unreadable one counts as "2026-03-02T09:30:00.000".
void add_message_sample(web_model_t& model, const std::string& now);

// `time` (server form) moved by `seconds`; the text unchanged when it does not read.
std::string server_time_plus(const std::string& time, long long seconds);

}  // namespace kx::sim
