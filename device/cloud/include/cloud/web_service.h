#pragma once
// The maker's cloud web-service client, published in the registry as three classes:
//   "uid.impl.server.server"     server_t: sends ready-made SOAP bodies (4 slots)
//   "uid.impl.server.websvc"     websvc_t: one slot per operation and per kept result (88 slots)
//   "uid.impl.server.updatesvc"  UpdateSvc_t: the update check (1 slot)
// Every operation that takes a callback_m* is asynchronous: it returns at once and answers exactly
// once through that callback (on the callback's strand, or at once on the client's transport
// strand when it has none). Result signatures: see the slot comments.
//
//   websvc_r ws(bio_new);
//   ws.set_addr("https://cloud.example", 443);
//   bas::callback<void(int, bool)> done(...);
//   ws.logout(done.get());
//   ws.reset();          // pending calls still deliver; the client goes after the last one
#include <cstdint>
#include <list>
#include <vector>

#include "cloud/web_records.h"
#include "runtime/callback.h"
#include "runtime/handle.h"

namespace cloud {
class device_r;
}
struct _AlarmHistoryInfo;
struct _SysNotiInfo;
struct _ShareDeviceInfo;

// Kept lists handed out by the getters (the client's own containers, never copies).
using alarm_history_list_t = std::vector<_AlarmHistoryInfo*>;
using sys_noti_list_t = std::vector<_SysNotiInfo*>;
using share_device_list_t = std::vector<_ShareDeviceInfo*>;
using transfer_service_list_t = std::list<_TransferServiceInfoEx*>;
using vas_info_list_t = std::list<_VASInfo*>;
// The value-added-service user record: no operation of this client writes into it.
struct _VASUserInfo {
    unsigned char bytes[16];
};

inline constexpr const char k_server_uid[] = "uid.impl.server.server";
inline constexpr const char k_websvc_uid[] = "uid.impl.server.websvc";
inline constexpr const char k_updatesvc_uid[] = "uid.impl.server.updatesvc";

struct server_intf_t : bio_interface_t {
    void (*set_addr)(void* self, const char* host, uint16_t port);
    // Fails every queued request with 0x4080000f; the one on the wire goes on.
    void (*cancel)(void* self);
    void (*set_keep_time)(void* self, uint32_t seconds);
    // body: a SOAP envelope from mem_alloc_zero, handed over; done: (unsigned code, const char*
    // reply body or null). With a strand of its own, done gets a copy that lives for its call.
    void (*send_message)(void* self, const char* action, const char* body, callback_m* done);
};

struct updatesvc_intf_t : bio_interface_t {
    void (*get_update_info)(void* self, const char* host, uint16_t port, int32_t ctype,
                            const char* version, const char* os, callback_m* done);
};

// Result signatures: (int, bool) unless said otherwise.
struct websvc_intf_t : bio_interface_t {
    using cb_t = callback_m*;
    using text = const char*;
    void (*logout)(void* self, cb_t);                                              // 1
    void (*set_addr)(void* self, text host, uint16_t port);                        // 2
    void (*set_plat_info)(void* self, text, text, text);                           // 3
    void (*set_keep_time)(void* self, uint32_t seconds);                           // 4
    void (*authenticate_v1)(void* self, text user, text password, cb_t);           // 5
    void (*authenticate)(void* self, text user, text password, cb_t);              // 6
    void (*add_group)(void* self, text name, text comment, int32_t parent, cb_t);  // 7
    void (*bind_device)(void* self, text, text, cb_t);                             // 8 (int, int)
    void (*change_device_group)(void* self, int32_t, int32_t, cb_t);               // 9
    void (*delete_group)(void* self, int32_t, cb_t);                               // 10
    void (*get_device_info)(void* self, text id, cloud::device_r* device, cb_t);   // 11
    void (*get_device_list)(void* self, cb_t);                                     // 12
    void (*get_group_list)(void* self, cb_t);                                      // 13
    void (*get_my_ip)(void* self, cb_t);                                           // 14
    void (*get_user_info)(void* self, cb_t);                                       // 15
    void (*modify_group)(void* self, _KXGroupInfo& group, cb_t);                   // 16
    void (*move_group)(void* self, int32_t, int32_t, cb_t);                        // 17
    void (*rename_device)(void* self, int32_t, text, cb_t);                        // 18
    void (*unbind_device)(void* self, int32_t, cb_t);                              // 19
    void (*register_user)(void* self, text, text, cb_t);                           // 20
    void (*register_and_bind_user)(void* self, text, text, text, text, cb_t);      // 21
    void (*get_dispatch_alarm)(void* self, text, uint64_t, cb_t);                  // 22
    void (*get_history_alarm)(void* self, text, int32_t, int32_t, int32_t, text, text,
                              cb_t);                                                 // 23
    void (*handle_alarm)(void* self, int32_t, int32_t, text, cb_t);                  // 24
    void (*get_alarm_handled_history)(void* self, int32_t, text, text, text, cb_t);  // 25
    void (*get_transfer_service_info)(void* self, cloud::device_r*, cb_t);           // 26
    void (*get_server_time)(void* self, cb_t);                                       // 27
    void (*modify_password)(void* self, text, text, cb_t);                           // 28
    void (*get_disposing_alarm)(void* self, text, text, int32_t, cb_t);              // 29
    void (*update_handled_alarm)(void* self, text, int32_t, text, cb_t);             // 30
    void (*set_vas_detail_record)(void* self, text, text, int32_t, int32_t, int32_t, int32_t, text,
                                  text, text, cb_t);  // 31
    void (*get_vas_detail_record)(void* self, text, text, text, int32_t, int32_t, int32_t,
                                  cb_t);                                    // 32
    void (*get_vas_user_info)(void* self, cb_t);                            // 33
    void (*get_transfer_service_info_ex)(void* self, cb_t);                 // 34
    void (*get_device_transfer_config)(void* self, int32_t, cb_t);          // 35
    void (*authenticate_with_captcha)(void* self, text, text, text, cb_t);  // 36
    void (*get_sms_alarm_detail_bill)(void* self, text, text, int32_t, text, int32_t, int32_t,
                                      int32_t, cb_t);                 // 37
    void (*request_2_step_captcha)(void* self, text, int32_t, cb_t);  // 38
    void (*update_device_config_for_linkman_info)(void* self, text, text, int32_t, text, text, text,
                                                  cb_t);  // 39
    // 40, (int, int)
    void (*save_token)(void* self, text host, uint16_t port, text, int32_t, text, int32_t, int32_t,
                       text, text, text, text, text, text, cb_t);
    void (*user_exist)(void* self, text, cb_t);                                   // 41 (int)
    void (*register_user_with_mobile)(void* self, text, text, text, text, cb_t);  // 42 (int)
    void (*register_user_with_email)(void* self, text, text, text, cb_t);         // 43 (int)
    void (*request_mobile_captcha)(void* self, text, text, cb_t);                 // 44 (int)
    void (*request_mobile_auth_code)(void* self, text, text, cb_t);               // 45 (int)
    void (*reset_password_by_email)(void* self, text, text, cb_t);                // 46 (int)
    void (*reset_password_by_mobile)(void* self, text, text, text, text, cb_t);   // 47 (int)
    void (*set_privacy)(void* self, text, int32_t, cb_t);                         // 48
    void (*get_privacy)(void* self, text, cb_t);                                  // 49 (int, int)
    void (*get_session_left_time)(void* self, cb_t);                              // 50 (int, int)
    void (*get_server_version)(void* self, cb_t);                                 // 51
    void (*get_alarm_history)(void* self, text, text, int32_t, cb_t);             // 52
    void (*get_alarm_history_unread_count)(void* self, cb_t);                     // 53 (int, int)
    void (*mark_alarm_history_all_read)(void* self, cb_t);                        // 54 (int, int)
    void (*mark_alarm_history_read)(void* self, text, cb_t);                      // 55 (int, int)
    void (*get_system_notification_info)(void* self, text, text, cb_t);           // 56
    void (*register_user_by_mobile)(void* self, text, text, text, text, cb_t);    // 57 (int, int)
    void (*nick_name_exists)(void* self, text, cb_t);                             // 58
    void (*upgrade_user_name)(void* self, text, text, cb_t);                      // 59 (int, int)
    void (*get_share_device)(void* self, int32_t, text, bool, cb_t);              // 60
    void (*cancel_device_share)(void* self, text, cb_t);                          // 61 (int)
    void (*update_device_share)(void* self, void*, int32_t, cb_t);                // 62 (int)
    void (*set_device_share)(void* self, void*, int32_t, cb_t);                   // 63 (int)
    void (*get_device_share_state_by_id)(void* self, text, cb_t);                 // 64 (int, int)
    void (*feedback)(void* self, text, text, text, cb_t);                         // 65 (int)
    void (*get_alarm)(void* self, text, cb_t);             // 66 (int, _AlarmInfo)
    void (*delete_alarm_history)(void* self, text, cb_t);  // 67 (int)
    // 68: sends the caller's body as it is; (char* reply copy for the caller to mem_free, length)
    void (*common_command)(void* self, text action, text body, cb_t);
    alarm_history_list_t* (*get_alarm_history_list)(void* self);  // 69
    int32_t (*get_alarm_history_count)(void* self);               // 70
    sys_noti_list_t* (*get_sys_noti_info_list)(void* self);       // 71
    int32_t (*get_sys_noti_info_count)(void* self);               // 72
    _WebUserInfo* (*user_info)(void* self);                       // 73
    const char* (*server_time)(void* self);                       // 74
    const char* (*server_version)(void* self);                    // 75
    void* (*get_tree)(void* self);  // 76: the device manager, one reference for the caller
    const char* (*get_describe)(void* self);                                   // 77
    _VASUserInfo* (*vas_user_info)(void* self);                                // 78
    transfer_service_list_t* (*transfer_info_list)(void* self);                // 79
    vas_info_list_t* (*vas_info_list)(void* self);                             // 80
    share_device_list_t* (*device_info_new_list)(void* self);                  // 81
    void (*authenticate_by_admin)(void* self, text, text, cb_t);               // 82
    void (*register_user_by_admin)(void* self, text, text, cb_t);              // 83 (int, int)
    void (*delete_user_by_admin)(void* self, text, cb_t);                      // 84 (int, int)
    void (*reset_user_password_by_admin)(void* self, text, cb_t);              // 85 (int, int)
    void (*bind_device_to_user_by_admin)(void* self, text, text, text, cb_t);  // 86 (int, int)
    void (*unbind_device_from_user_by_admin)(void* self, text, text, cb_t);    // 87 (int, int)
    void (*get_device_by_sn_admin)(void* self, text, cb_t);  // 88 (int, _KXNetAlarmDeviceInfo)
};

// Fills and registers the three classes (at program load, and again from sdk_init).
void bio_register_server();

class server_r : public bio_handle_tt<server_intf_t, "uid.impl.server.server", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    void set_addr(const char* host, uint16_t port) const {
        call_slot_void(&server_intf_t::set_addr, host, port);
    }
    void cancel() const { call_slot_void(&server_intf_t::cancel); }
    void set_keep_time(uint32_t seconds) const {
        call_slot_void(&server_intf_t::set_keep_time, seconds);
    }
    void send_message(const char* action, const char* body, callback_m* done) const {
        call_slot_void(&server_intf_t::send_message, action, body, done);
    }
};

class updatesvc_r
    : public bio_handle_tt<updatesvc_intf_t, "uid.impl.server.updatesvc", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;
    void get_update_info(const char* host, uint16_t port, int32_t ctype, const char* version,
                         const char* os, callback_m* done) const {
        call_slot_void(&updatesvc_intf_t::get_update_info, host, port, ctype, version, os, done);
    }
};

// The client's handle: call any slot by its member, e.g. ws.call(&websvc_intf_t::get_my_ip, cb).
class websvc_r : public bio_handle_tt<websvc_intf_t, "uid.impl.server.websvc", bio_getter::waits> {
public:
    using bio_handle_tt::bio_handle_tt;

    template <class Fn, class... A>
    void call(Fn websvc_intf_t::*slot, A&&... args) const {
        call_slot_void(slot, std::forward<A>(args)...);
    }
    template <class R, class... P, class... A>
    R get(R (*websvc_intf_t::*slot)(void*, P...), A&&... args) const {
        return call_slot(slot, R{}, std::forward<A>(args)...);
    }

    void logout(callback_m* done) const { call(&websvc_intf_t::logout, done); }
    void set_addr(const char* host, uint16_t port) const {
        call(&websvc_intf_t::set_addr, host, port);
    }
    void set_plat_info(const char* a, const char* b, const char* c) const {
        call(&websvc_intf_t::set_plat_info, a, b, c);
    }
    void set_keep_time(uint32_t seconds) const { call(&websvc_intf_t::set_keep_time, seconds); }
    const char* get_describe() const { return get(&websvc_intf_t::get_describe); }
};
