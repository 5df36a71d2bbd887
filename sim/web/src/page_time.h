#pragma once
// A time of the service's records as its pages show it to a person: "2026-03-01 08:00:00", not
// the record's own "2026-03-01T08:00:00.000". A text that is no such time is shown as it is.
#include <cctype>
#include <string>

namespace kx::sim {

inline std::string page_time(const std::string& time) {
    static const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (time.size() < shape.size()) return time;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(time[i])) != 0;
        if (shape[i] == 'd' ? !digit : time[i] != shape[i]) return time;
    }
    std::string shown = time.substr(0, shape.size());
    shown[10] = ' ';
    return shown;
}

}  // namespace kx::sim
