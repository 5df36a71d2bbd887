#pragma once
// The alarm area information request (0x1203, no body): the device's areas, the sensors of each
// and whether the area alarm is started.
#include <cstddef>
#include <cstdint>

#include "protocol/port_command.h"
#include "protocol/xml_cursor.h"
#include "runtime/callback.h"

struct PROTO_SENSOR_ITEM_ {
    int32_t SensorID;
    int32_t SensorType;
};

// One area; SensorNum is the number of slots of `sensors` (a slot may be empty).
struct PROTO_AREA_ITEM_ {
    int32_t AreaID;
    char AreaName[260];
    int32_t Emergency;
    int32_t SensorNum;
    int32_t Channel;
    PROTO_SENSOR_ITEM_** sensors;
};

// The answer. Copying hands the arrays to the copy and marks the source, which then frees
// nothing.
struct PROTO_AREA_INFO_RESP_ {
    char Sn[14];
    char DevName[260];
    uint32_t area_count;
    int32_t AreaStarted;
    mutable PROTO_AREA_ITEM_** areas;
    mutable uint8_t moved;

    PROTO_AREA_INFO_RESP_();
    PROTO_AREA_INFO_RESP_(const PROTO_AREA_INFO_RESP_& other);
    PROTO_AREA_INFO_RESP_& operator=(const PROTO_AREA_INFO_RESP_& other);
    ~PROTO_AREA_INFO_RESP_();

    const PROTO_AREA_ITEM_* area(uint32_t i) const {
        return areas && i < area_count ? areas[i] : nullptr;
    }

private:
    void free_areas();
};

// At most this many areas are read from one answer (each costs a record of its own).
inline constexpr uint32_t k_max_alarm_areas = 1024;

class get_area_info_command_t : public net::net_port_command_t {
public:
    using result_callback = bas::callback<void(PROTO_AREA_INFO_RESP_, int)>;

    // A new command (one reference, the creator's): header 0x1203, no body.
    static get_area_info_command_t* create(const result_callback& callback);

    // Parses the answer, ends the command and hands the record with the header's status on.
    void f_parse_response(net::net_port_header_t header, retained<buffer*> body);

    result_callback callback_;
    xml_cursor cursor_;

private:
    void parse_areas(PROTO_AREA_INFO_RESP_& rec);
};
