#pragma once
// The company's inspection side for the screens of tasks, reports and their review: templates
// of 0, 4 and 7 items; inspectors, handlers and a user who is both (of different reports, and
// of one report at once); tasks and reports in the statuses 1, 2 and 3 with comment threads;
// and a fixed "now" (changeable with web_service_t::set_now) so that new reports and comments
// carry known dates.
#include "sim/web_model.h"

namespace kx::sim {

// The fixed "now" of the inspection model.
inline constexpr const char* kInspectionModelNow = "2026-03-02T09:30:00.000";

// Adds the inspection side to `model` (its stores and its first two users, "101" and "102",
// stay; templates and reports are replaced).
void add_inspection_model(web_model_t& model);

// The built-in model with the inspection side.
web_model_t inspection_web_model();

}  // namespace kx::sim
