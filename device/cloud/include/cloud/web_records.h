#pragma once
// Records that cross the web-service client's tables: arguments the caller fills and results the
// client delivers or keeps. Field order and widths are part of the tables' contract.
#include <cstdint>

#pragma pack(push, 1)
// The signed-in user, kept inside the client (user_info). Texts belong to the client.
struct _WebUserInfo {
    int32_t ID;
    char* Name;
    char* NickName;
    char* Tel;
    char* Mobile;
    char* Address;
    char* RegDate;
    char* LastLoginDate;
    char* Email;
    bool EmailValid;
    int32_t Actor;
    char* Roles[2];
    bool UseAlarmService;
    int32_t UseTransferService;
};

// One alarm delivered by get_alarm; a flat record, copied byte for byte.
struct _AlarmInfo {
    char ID[128];
    char ImageUrl[512];
    char Content[1024];
    char SN[14];
    char DeviceName[128];
    int32_t State;
    char Dtime[64];
};
#pragma pack(pop)

#pragma pack(push, 4)
// The group that modify_group sends; only read.
struct _KXGroupInfo {
    int32_t ID;
    const char* Name;
    const char* Comment;
    int32_t ParentID;
    int32_t* Devices;
    int32_t device_count;
};
#pragma pack(pop)

// The device record that get_device_by_sn_admin delivers; a flat record.
struct _KXNetAlarmDeviceInfo {
    int32_t ID;
    char SN[64];
    char Name[256];
    char URI[32];
    char EthernetURI[32];
    char LastUpdate[64];
    int32_t MediaType;
    char Channel[1024];
    char Model[64];
    char Hardware[100];
    char Software[100];
    int32_t UseTransferService;
    int32_t ServerStatus;
    char NATServerIP1[16];
    char NATServerIP2[16];
    int32_t NATServerPort1;
    int32_t NATServerPort2;
    char RelayServerIP[16];
    int32_t RelayServerPort;
    char ServerSN[64];
    char ServerPWD[64];
};

#pragma pack(push, 1)
// One transfer service of the kept list (transfer_info_list): two NAT traversal servers and one
// relay server. Owned by the client with its texts (mem_free); a port is 0 when its element was
// missing and -1 when it had no text.
struct _TransferServiceInfoEx {
    char* ServiceName;
    char* NATServerIP1;
    int32_t NATServerPort1;
    char* NATServerIP2;
    int32_t NATServerPort2;
    char* RelayServerIP;
    int32_t RelayServerPort;
    char* ServiceTimeStart;
    char* ServiceTimeEnd;
    char* TransferServiceID;  // device configurations name a service by it
    char* ServerSN;
};

// One device's choice of transfer service (kept by the client for the relay configuration).
struct _DeviceTransferConfig {
    int32_t DeviceID;
    char* ServiceID;  // a TransferServiceID
    char* DeviceSN;
    int32_t UseTransferService;
};

// A value-added-service record (vas_info_list); no operation of this client fills the list.
struct _VASInfo {
    int32_t ID;
    char* Text1;
    char* Text2;
    char* Text3;
    char* Text4;
    char* Text5;
    char* Text6;
    int32_t Number1;
    int32_t Number2;
    char* Text7;
    char* Text8;
    char* Text9;
};
#pragma pack(pop)

#pragma pack(push, 1)
// One file of an update package.
struct _UpdateFileInfo {
    char Name[256];
    char Text[256];
};

// The update check's answer, delivered by value. It owns its file list (one block from
// mem_alloc_zero): a copy takes the list over and leaves the source without one, so exactly one
// record frees it.
struct _KXUpdateInfo {
    char Name[256];
    char Version[20];
    int32_t Importance;
    int32_t PackageType;
    bool ForceUpdate;
    char ReleaseDate[20];
    char ReleaseNotes[256];
    char License[256];
    char Message[256];
    _UpdateFileInfo* Files;
    int32_t FileCount;

    _KXUpdateInfo();
    _KXUpdateInfo(const _KXUpdateInfo& other);
    _KXUpdateInfo& operator=(const _KXUpdateInfo& other);
    ~_KXUpdateInfo();
};
#pragma pack(pop)

#pragma pack(push, 1)
// One alarm of the kept alarm history (get_alarm_history_list).
struct _AlarmHistoryInfo {
    char ID[50];
    char ImageUrl[512];
    char Content[1024];
    char SN[14];
    char DeviceName[128];
    int32_t State;
    char Dtime[20];

    // Empties the six texts; State keeps its value.
    void clear();
};

// One system notice of the kept notices (get_sys_noti_info_list).
struct _SysNotiInfo {
    char ID[50];
    char content[1024];
    char title[512];
    char dtime[20];
};
#pragma pack(pop)

// One share entry given to set_device_share / update_device_share; only read.
struct _DeviceShareSetting {
    char DeviceID[128];
    char Tags[1024];
    char Description[1024];
};

#pragma pack(push, 1)
// One shared device of the kept share list (device_info_new_list); owns its tag array.
struct _ShareDeviceInfo {
    char ID[128];
    char SN[14];
    char Name[128];
    char URI[512];
    char EthernetURI[512];
    char LastUpdate[64];
    int32_t MediaType;
    char Channel[1024];
    bool is_Online;
    int32_t Share;
    int32_t Upgrade;
    char Model[64];
    char Hardware[100];
    char Software[100];
    char LoginKey[50];
    char Screenshot[512];
    char Description[512];
    char (*tags)[1024];
    int32_t tag_count;
};
#pragma pack(pop)
