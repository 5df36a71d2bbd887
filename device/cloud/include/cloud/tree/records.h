#pragma once
// The records of the device tree: what a group, a device and a channel node hold, the node record
// that crosses the node interface, and a device's relay and traversal servers.
//
// Texts are zero-terminated UTF-8 strings from the device side's allocator (mem_strdup); an absent
// text is a null pointer; each record owns its texts. The records cross the interface tables by
// address and keep 4-byte packing (a pointer may sit on a 4-byte boundary): read and write their
// fields by name, never through a reference or pointer to a field.
#include <cstddef>
#include <cstdint>

namespace cloud {

// What a node is.
enum _NODE_TYPE : int32_t {
    NODE_TYPE_NONE = 0,            // a channel node whose record is not set yet
    NODE_TYPE_DEVICE = 1,          // a device (record _WebDeviceInfo)
    NODE_TYPE_CHANNEL_DEVICE = 2,  // a device with a channel list; its children are the channels
    NODE_TYPE_GROUP = 3,           // a group (record _WebGroupInfo)
    NODE_TYPE_CHANNEL = 4,         // one channel of a type-2 device (record _WebChannelInfo)
};

// The selector of get_device_config and set_device_config.
enum _DEVICE_COMMAND : int32_t {
    DEVICE_COMMAND_RECORD = 1,       // the node record
    DEVICE_COMMAND_WITH_SERVERS = 2  // the node record, extra pointing at the server record
};

// Accepted by the manager's sort and handed down; every mode gives the same order.
enum _SORT_MODE : int32_t { SORT_MODE_NAME = 0 };

#pragma pack(push, 4)

struct _WebGroupInfo {
    char* Name;
    char* Comment;
};

struct _WebChannelInfo {
    int32_t Channel;  // the channel number
    char* Name;       // at most 255 bytes
};

// A device as the group and device lists give it. The Reserved texts are never filled.
struct _WebDeviceInfo {
    char* GuId;
    char* URI;  // Internet address, host:port
    char* SN;   // serial number; indexed by the tree
    char* LoginKey;
    int32_t UseTransferService;
    char* Name;  // display name; sorted and filtered by
    char* Reserved1;
    char* LastUpdate;  // a service date and time; the online test reads it
    int32_t MediaType;
    char* Channel;  // "n:name,n:name"
    char* EthernetURI;
    char* Reserved2;
    char* Reserved3;
    char* Reserved4;
    char* Reserved5;
    char* PowerValue;
    int32_t OpenPrivacy;
    int32_t Share;
    char* Screenshot;
    char* Software;
    int32_t Upgrade;
    char* Description;
};

// A node's record: id and type, the record of that type (owned by the node once stored) and, for
// DEVICE_COMMAND_WITH_SERVERS, the node's server record.
struct _NODE_RECORD {
    int32_t id;
    int32_t type;  // a _NODE_TYPE
    void* info;
    void* extra;
};

// A device's two NAT traversal servers and its relay server.
struct _TRANSFER_SERVER_INFO {
    char* nat_server_ip1;
    int32_t nat_server_port1;
    char* nat_server_ip2;
    int32_t nat_server_port2;
    char* relay_server_ip;
    int32_t relay_server_port;
};

#pragma pack(pop)

static_assert(sizeof(_WebGroupInfo) == 16);
static_assert(sizeof(_WebChannelInfo) == 12);
static_assert(sizeof(_WebDeviceInfo) == 17 * 8 + 5 * 4);
static_assert(offsetof(_WebDeviceInfo, Name) == 36);
static_assert(offsetof(_WebDeviceInfo, Description) == 148);
static_assert(sizeof(_NODE_RECORD) == 24);
static_assert(sizeof(_TRANSFER_SERVER_INFO) == 36);

// The byte length the node hands out for a node record.
inline constexpr int k_node_record_length = static_cast<int>(sizeof(_NODE_RECORD));

// Frees every text of a record (the record itself stays) and empties the fields.
void free_texts(_WebDeviceInfo& info);
void free_texts(_WebGroupInfo& info);
void free_texts(_WebChannelInfo& info);
void free_texts(_TRANSFER_SERVER_INFO& info);
// The bytes of a device record's texts, each with its end.
std::size_t text_bytes(const _WebDeviceInfo& info);

}  // namespace cloud
