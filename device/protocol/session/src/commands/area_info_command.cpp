#include "protocol/commands/area_info_command.h"

#include <cstring>

#include "commands/command_support.h"
#include "runtime/memory.h"

namespace {
constexpr uint32_t k_code_area_info = 0x1203;

template <class T>
T** new_slots(uint32_t n) {
    return static_cast<T**>(mem_alloc_zero_array(n, sizeof(T*)));
}

// The number of "Sensor" children of the area the cursor stands on.
uint32_t sensors_present(xml_cursor area) {
    uint32_t n = 0;
    for (bool found = area.first_child("Sensor"); found; found = area.next("Sensor")) ++n;
    return n;
}

// Fills the sensor slots of an area from its "Sensor" children. The device's SensorNum sizes
// the array only up to the children actually there (a negative count, compared unsigned, is
// cut the same way).
void read_sensors(const xml_cursor& area_cur, PROTO_AREA_ITEM_& area) {
    uint32_t slots = static_cast<uint32_t>(area.SensorNum);
    const uint32_t present = sensors_present(area_cur);
    if (slots > present) slots = present;
    area.SensorNum = static_cast<int32_t>(slots);
    if (slots == 0) return;
    area.sensors = new_slots<PROTO_SENSOR_ITEM_>(slots);
    if (!area.sensors) {
        area.SensorNum = 0;
        return;
    }
    xml_cursor cur(area_cur);
    uint32_t i = 0;
    for (bool found = cur.first_child("Sensor"); found && i < slots; found = cur.next("Sensor")) {
        auto* s = static_cast<PROTO_SENSOR_ITEM_*>(mem_alloc_zero(sizeof(PROTO_SENSOR_ITEM_)));
        if (!s) break;
        s->SensorID = cur.get_attribute_int("SensorID", 0);
        s->SensorType = cur.get_attribute_int("SensorType", 0);
        area.sensors[i++] = s;
    }
}

}  // namespace

PROTO_AREA_INFO_RESP_::PROTO_AREA_INFO_RESP_() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

PROTO_AREA_INFO_RESP_::PROTO_AREA_INFO_RESP_(const PROTO_AREA_INFO_RESP_& other) {
    std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
    other.moved = 1;
}

PROTO_AREA_INFO_RESP_& PROTO_AREA_INFO_RESP_::operator=(const PROTO_AREA_INFO_RESP_& other) {
    if (this != &other) {
        free_areas();
        std::memcpy(static_cast<void*>(this), &other, sizeof(*this));
        other.moved = 1;
    }
    return *this;
}

PROTO_AREA_INFO_RESP_::~PROTO_AREA_INFO_RESP_() {
    free_areas();
}

void PROTO_AREA_INFO_RESP_::free_areas() {
    if (moved || !areas) return;
    for (uint32_t i = 0; i < area_count; ++i) {
        PROTO_AREA_ITEM_* a = areas[i];
        if (!a) continue;
        if (a->sensors) {
            for (int32_t j = 0; j < a->SensorNum; ++j) mem_free(a->sensors[j]);
            mem_free(a->sensors);
        }
        mem_free(a);
    }
    mem_free(areas);
    areas = nullptr;
}

get_area_info_command_t* get_area_info_command_t::create(const result_callback& callback) {
    auto* c = bio_new_object<get_area_info_command_t>();
    if (!c) return nullptr;
    c->callback_ = callback;
    c->header_ = {k_code_area_info, 0, 0, 0};
    commands::bind_response(c);
    return c;
}

void get_area_info_command_t::parse_areas(PROTO_AREA_INFO_RESP_& rec) {
    // "Area" elements at any depth below the root count; the walk ends back at the root.
    cursor_.root();
    uint32_t count = 0;
    // The walk runs to its end (that also forgets the search), then the count is capped.
    while (cursor_.find_all("Area")) ++count;
    if (count > k_max_alarm_areas) count = k_max_alarm_areas;
    if (count == 0) return;
    rec.areas = new_slots<PROTO_AREA_ITEM_>(count);
    if (!rec.areas) return;
    rec.area_count = count;
    cursor_.root();
    for (uint32_t i = 0; i < count && cursor_.find_all("Area"); ++i) {
        auto* a = static_cast<PROTO_AREA_ITEM_*>(mem_alloc_zero(sizeof(PROTO_AREA_ITEM_)));
        if (!a) break;
        rec.areas[i] = a;
        a->AreaID = cursor_.get_attribute_int("AreaID", 0);
        a->Emergency = cursor_.get_attribute_int("Emergency", 0);
        a->Channel = cursor_.get_attribute_int("Channel", 0);
        a->SensorNum = cursor_.get_attribute_int("SensorNum", 0);
        commands::read_attribute(cursor_, "AreaName", a->AreaName);
        read_sensors(cursor_, *a);
    }
    cursor_.root();
}

void get_area_info_command_t::f_parse_response(net::net_port_header_t header,
                                               retained<buffer*> body) {
    PROTO_AREA_INFO_RESP_ rec;
    const std::string text = commands::body_text(body);
    // A body that does not parse gives an empty record (nothing half-read) and a failure.
    const bool parsed = !text.empty() && cursor_.decode(text.c_str()) == 0;
    if (parsed) {
        commands::read_root_text(cursor_, "Sn", rec.Sn);
        commands::read_root_text(cursor_, "DevName", rec.DevName);
        rec.AreaStarted = commands::read_root_int(cursor_, "AreaStarted", 0).value_or(0);
        parse_areas(rec);
    }
    retained<get_area_info_command_t*> keep(this);
    net::command_detach(this);
    callback_(rec, commands::answer_status(header.status, text, parsed));
}
