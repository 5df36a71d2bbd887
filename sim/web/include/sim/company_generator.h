#pragma once
// A company of any size made from a seed, for tests and benchmarks that need 100 or 100,000
// devices alike: areas several levels deep, stores under the deepest ones, cameras and
// multi-channel recorders spread over the stores, relay services, and names that mix Chinese
// characters, Latin letters, digits and the odd punctuation mark. The same spec always gives the
// same company. The users, templates and messages are those of the built-in model, so its
// accounts sign in as usual.
#include <cstddef>
#include <cstdint>

#include "sim/web_model.h"

namespace kx::sim {

struct company_spec_t {
    size_t devices = 100;  // devices in the device list (cameras and recorders)
    size_t stores = 0;     // 0: half the devices (at least one)
    uint32_t seed = 1;
    int area_depth = 3;         // levels of areas above the stores
    int recorder_percent = 10;  // devices that are recorders with 2 to 4 channels
    size_t relay_services = 0;  // 0: one per thousand devices (at least one)
};

web_model_t generate_company(const company_spec_t& spec);

}  // namespace kx::sim
