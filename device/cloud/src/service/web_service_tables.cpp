// The three published classes of the web-service client and their tables.
#include <utility>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "runtime/object.h"
#include "runtime/registry.h"
#include "service/service_impl.h"
#include "transport/server_impl.h"

namespace {

// ---- The classes ----

class server_t : public bio_base_t<server_t> {
public:
    server_t() : transport_(bio_new_object<ServerImpl>()) {}
    virtual ~server_t() { transport_->release(); }  // the transport goes on its own strand
    ServerImpl* transport() const { return transport_; }

private:
    ServerImpl* transport_;
};

class websvc_t : public bio_base_t<websvc_t> {
public:
    websvc_t() : impl_(bio_new_object<ServiceImpl>()) {}
    virtual ~websvc_t() { impl_->release(); }  // pending calls keep the client until they end
    ServiceImpl* impl() const { return impl_; }

private:
    ServiceImpl* impl_;
};

class UpdateSvc_t : public bio_base_t<UpdateSvc_t> {
public:
    void get_update_info(const char*, uint16_t, int32_t, const char*, const char*,
                         callback_m* done) {
        bas::callback<void(int, _KXUpdateInfo)> result(done);
        result(cloud_err_not_built, _KXUpdateInfo());
    }
};

ServiceImpl* impl_of(void* self) {
    return static_cast<websvc_t*>(self)->impl();
}

// ---- Slot binders ----

// A websvc_t slot that runs a ServiceImpl member on the caller's thread.
template <auto Member>
struct op_slot;
template <class... A, void (ServiceImpl::*Member)(A...)>
struct op_slot<Member> {
    static void call(void* self, A... a) noexcept {
        bio_slot_guard_void(bio_err_not_created, [&] { (impl_of(self)->*Member)(a...); });
    }
};

template <class Slot>
struct answer_slot;
template <class... A>
struct answer_slot<void (*)(void*, A...)> {
    // Answers at once with (code, empty values...) through the slot's last argument.
    template <int Code, auto... Empty>
    static void call(void*, A... a) noexcept {
        callback_m* done = std::get<sizeof...(A) - 1>(std::tie(a...));
        bio_slot_guard_void(bio_err_not_created, [&] {
            bas::callback<void(int, decltype(Empty)...)> result(done);
            result(Code, Empty...);
        });
    }
};

// Operations that a later stage of the client builds: answered with a "not built yet" code.
template <auto... Empty, class... A>
void not_built(void (*&slot)(void*, A...)) {
    slot = &answer_slot<void (*)(void*, A...)>::template call<cloud_err_not_built, Empty...>;
}
// Operations this client does not offer.
template <class... A>
void unsupported(void (*&slot)(void*, A...)) {
    slot = &answer_slot<void (*)(void*, A...)>::template call<cloud_err_unsupported, false>;
}

void fill_websvc(websvc_intf_t& t) {
    t.logout = &op_slot<&ServiceImpl::Logout>::call;
    t.set_addr = [](void* self, const char* host, uint16_t port) {
        impl_of(self)->transport()->set_addr(host, port);
    };
    t.set_plat_info = [](void* self, const char* a, const char* b, const char* c) {
        impl_of(self)->transport()->set_plat_info(a, b, c);
    };
    t.set_keep_time = [](void* self, uint32_t seconds) {
        impl_of(self)->transport()->set_keep_time(seconds);
    };
    not_built<false>(t.authenticate_v1);
    not_built<false>(t.authenticate);
    not_built<false>(t.add_group);
    not_built<0>(t.bind_device);
    not_built<false>(t.change_device_group);
    not_built<false>(t.delete_group);
    not_built<false>(t.get_device_info);
    not_built<false>(t.get_device_list);
    not_built<false>(t.get_group_list);
    not_built<false>(t.get_my_ip);
    not_built<false>(t.get_user_info);
    not_built<false>(t.modify_group);
    not_built<false>(t.move_group);
    not_built<false>(t.rename_device);
    not_built<false>(t.unbind_device);
    not_built<false>(t.register_user);
    not_built<false>(t.register_and_bind_user);
    unsupported(t.get_dispatch_alarm);
    unsupported(t.get_history_alarm);
    unsupported(t.handle_alarm);
    unsupported(t.get_alarm_handled_history);
    unsupported(t.get_transfer_service_info);
    not_built<false>(t.get_server_time);
    not_built<false>(t.modify_password);
    unsupported(t.get_disposing_alarm);
    unsupported(t.update_handled_alarm);
    not_built<false>(t.set_vas_detail_record);
    not_built<false>(t.get_vas_detail_record);
    not_built<false>(t.get_vas_user_info);
    not_built<false>(t.get_transfer_service_info_ex);
    not_built<false>(t.get_device_transfer_config);
    not_built<false>(t.authenticate_with_captcha);
    unsupported(t.get_sms_alarm_detail_bill);
    not_built<false>(t.request_2_step_captcha);
    not_built<false>(t.update_device_config_for_linkman_info);
    not_built<0>(t.save_token);
    not_built<>(t.user_exist);
    not_built<>(t.register_user_with_mobile);
    not_built<>(t.register_user_with_email);
    not_built<>(t.request_mobile_captcha);
    not_built<>(t.request_mobile_auth_code);
    not_built<>(t.reset_password_by_email);
    not_built<>(t.reset_password_by_mobile);
    not_built<false>(t.set_privacy);
    not_built<0>(t.get_privacy);
    not_built<0>(t.get_session_left_time);
    not_built<false>(t.get_server_version);
    not_built<false>(t.get_alarm_history);
    not_built<0>(t.get_alarm_history_unread_count);
    not_built<0>(t.mark_alarm_history_all_read);
    not_built<0>(t.mark_alarm_history_read);
    not_built<false>(t.get_system_notification_info);
    not_built<0>(t.register_user_by_mobile);
    not_built<false>(t.nick_name_exists);
    not_built<0>(t.upgrade_user_name);
    not_built<false>(t.get_share_device);
    not_built<>(t.cancel_device_share);
    not_built<>(t.update_device_share);
    not_built<>(t.set_device_share);
    not_built<0>(t.get_device_share_state_by_id);
    not_built<>(t.feedback);
    t.get_alarm = [](void*, const char*, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            bas::callback<void(int, _AlarmInfo)> result(done);
            result(cloud_err_not_built, _AlarmInfo{});
        });
    };
    not_built<>(t.delete_alarm_history);
    t.common_command = &op_slot<&ServiceImpl::common_command>::call;
    t.get_alarm_history_list = [](void* self) { return impl_of(self)->alarm_history(); };
    t.get_alarm_history_count = [](void* self) { return impl_of(self)->alarm_history_count(); };
    t.get_sys_noti_info_list = [](void* self) { return impl_of(self)->sys_notices(); };
    t.get_sys_noti_info_count = [](void* self) { return impl_of(self)->sys_notice_count(); };
    t.user_info = [](void* self) { return impl_of(self)->user_info(); };
    t.server_time = [](void* self) { return impl_of(self)->server_time(); };
    t.server_version = [](void* self) { return impl_of(self)->server_version(); };
    t.get_tree = [](void*) -> void* { return nullptr; };
    t.get_describe = [](void* self) { return impl_of(self)->describe(); };
    t.vas_user_info = [](void* self) { return impl_of(self)->vas_user_info(); };
    t.transfer_info_list = [](void* self) { return impl_of(self)->transfer_services(); };
    t.vas_info_list = [](void* self) { return impl_of(self)->vas_infos(); };
    t.device_info_new_list = [](void* self) { return impl_of(self)->share_devices(); };
    not_built<false>(t.authenticate_by_admin);
    not_built<0>(t.register_user_by_admin);
    not_built<0>(t.delete_user_by_admin);
    not_built<0>(t.reset_user_password_by_admin);
    not_built<0>(t.bind_device_to_user_by_admin);
    not_built<0>(t.unbind_device_from_user_by_admin);
    t.get_device_by_sn_admin = [](void*, const char*, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            bas::callback<void(int, _KXNetAlarmDeviceInfo)> result(done);
            result(cloud_err_not_built, _KXNetAlarmDeviceInfo{});
        });
    };
}

void fill_server(server_intf_t& t) {
    t.set_addr = [](void* self, const char* host, uint16_t port) {
        static_cast<server_t*>(self)->transport()->set_addr(host, port);
    };
    t.cancel = [](void* self) { static_cast<server_t*>(self)->transport()->cancel(); };
    t.set_keep_time = [](void* self, uint32_t seconds) {
        static_cast<server_t*>(self)->transport()->set_keep_time(seconds);
    };
    t.send_message = [](void* self, const char* action, const char* body, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            soap_completion_t completion(done);
            if (!action || !body) {
                // Nothing to send: answered at once, the body (if any) stays the caller's.
                completion(static_cast<unsigned int>(bio_err_invalid_argument), nullptr);
                return;
            }
            static_cast<server_t*>(self)->transport()->send_message(
                action, body, std::move(completion), MSG_TYPE_CLIENT);
        });
    };
}

void fill_updatesvc(updatesvc_intf_t& t) {
    t.get_update_info = [](void* self, const char* host, uint16_t port, int32_t ctype,
                           const char* version, const char* os, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            static_cast<UpdateSvc_t*>(self)->get_update_info(host, port, ctype, version, os, done);
        });
    };
}

bio_class_tables_tt<server_intf_t> g_server_tables;
bio_class_tables_tt<websvc_intf_t> g_websvc_tables;
bio_class_tables_tt<updatesvc_intf_t> g_updatesvc_tables;

}  // namespace

void bio_register_server() {
    bio_publish_class<server_t>(g_server_tables, k_server_uid, fill_server);
    bio_publish_class<websvc_t>(g_websvc_tables, k_websvc_uid, fill_websvc);
    bio_publish_class<UpdateSvc_t>(g_updatesvc_tables, k_updatesvc_uid, fill_updatesvc);
}

BIO_STATIC_REGISTER(bio_cloud_server_module, bio_register_server)
