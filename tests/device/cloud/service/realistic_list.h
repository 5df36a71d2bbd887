#pragma once
// A device list as the service sends one: entries of sixteen fields, about 590 bytes each (a
// 100,000-device account's list is some 56 MiB), one of which the caller may give in its own
// form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reply_memory.h"

namespace cloud_test {

inline std::string realistic_field(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// One device's entry: its name and description (the usual ones when empty), elements inside it
// before its description, and attributes of its element (each with its leading space).
inline std::string realistic_entry(int32_t id, const std::string& name = "",
                                   const std::string& description = "",
                                   const std::string& inside = "",
                                   const std::string& attributes = "") {
    const std::string n = std::to_string(id);
    auto field = realistic_field;
    return "<DeviceInfo" + attributes + ">" + field("ID", n) +
           field("GuId", "3f2a9c1e-55b0-4c1d-9e7a-" + n) + field("SN", "KX2016" + n) +
           field("Name", name.empty() ? "Store " + n + " front door" : name) +
           field("URI", "203.0.113." + std::to_string(id % 250 + 1) + ":8000") +
           field("EthernetURI", "192.168.1.64:8000") + field("LastUpdate", "2016-05-04T10:06:00") +
           field("MediaType", "1") + field("Channel", "1:Camera 01") + field("Share", "0") +
           field("LoginKey", "a1b2c3d4e5") + field("PowerValue", "255") +
           field("OpenPrivacy", "0") +
           field("Screenshot", "http://img.example.com/s/" + n + ".jpg") + field("Upgrade", "0") +
           field("Software", "V2.4.1 build 160401") + inside +
           field("Description", description.empty() ? std::string("Main entrance, left of the till")
                                                    : description) +
           "</DeviceInfo>";
}

// The reply of `devices` entries with ids from first, the entry of id marked given as its own,
// and after the entries whatever the caller adds.
inline std::string realistic_device_list(int devices, int32_t first, int32_t marked,
                                         const std::string& marked_entry,
                                         const std::string& after = "") {
    std::string entries;
    entries.reserve(std::size_t(devices) * 560 + after.size());
    for (int32_t id = first; id < first + devices; ++id)
        entries += id == marked ? marked_entry : realistic_entry(id);
    return soap_reply("GetDeviceList", entries + after);
}

}  // namespace cloud_test
