#pragma once
// A company of any size for the simulated cloud service, made from a seed: regions several levels
// deep with stores at the bottom, cameras and multi-channel recorders in the stores (a few in no
// group), Chinese and Latin names mixed, transfer services and each device's choice among them.
// The same spec always gives the same company, so tests and benchmarks use 100 and 100 000
// devices alike.
#include <cstdint>

#include "sim/cloud_model.h"

namespace kx::sim {

struct cloud_company_spec_t {
    uint32_t seed = 1;
    int devices = 100;
    // Levels of regions above the stores, and the regions under each region (and at the top).
    int region_levels = 3;
    int regions_per_region = 4;
    // Devices per store, on average; one device in `recorder_every` is a recorder with 2 to
    // `max_channels` channels; one in `ungrouped_every` is placed in no group (0: none).
    int devices_per_store = 5;
    int recorder_every = 6;
    int max_channels = 16;
    int ungrouped_every = 50;
    // One transfer service per this many devices (at least one); one device in
    // `without_config_every` has no transfer configuration (0: every device has one).
    int devices_per_service = 2000;
    int without_config_every = 10;
};

// The service's clock reads this time (the simulator's GetTime); devices are online or offline
// against it, and some have no last update at all.
inline constexpr const char* k_company_server_time = "2016-05-04T10:20:30";

// Device ids run from 1 to the device count, group ids follow them, and new groups and devices
// get ids after both. Groups are listed parents first.
cloud_model_t make_company(const cloud_company_spec_t& spec);

}  // namespace kx::sim
