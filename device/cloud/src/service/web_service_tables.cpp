// The three published classes of the web-service client and their tables.
#include <utility>

#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "runtime/object.h"
#include "runtime/registry.h"
#include "service/service_impl.h"
#include "transport/server_impl.h"
#include "update/update_service.h"

namespace {

// ---- The classes ----

class server_t : public bio_base_t<server_t> {
public:
    // The slots use transport_ without a null check, so it has to be set for the object's whole
    // life; release() in the destructor gives it back.
    server_t() : transport_(bio_new_object<ServerImpl>()) {}
    virtual ~server_t() { transport_->release(); }  // the transport goes on its own strand
    ServerImpl* transport() const { return transport_; }

private:
    ServerImpl* transport_;
};

// The object behind the web-service table. Its slots get it as void* and reach the ServiceImpl
// through impl_of, so the implementation can outlive this object while calls are pending.
class websvc_t : public bio_base_t<websvc_t> {
public:
    websvc_t() : impl_(bio_new_object<ServiceImpl>()) {}
    virtual ~websvc_t() { impl_->release(); }  // pending calls keep the client until they end
    ServiceImpl* impl() const { return impl_; }

private:
    ServiceImpl* impl_;
};

// Holds its implementation by value, unlike the two classes above, so the implementation ends
// together with the object and there is nothing to release.
class UpdateSvc_t : public bio_base_t<UpdateSvc_t> {
public:
    UpdateSvcImpl& impl() { return impl_; }

private:
    UpdateSvcImpl impl_;
};

// The cast holds only for a pointer to a websvc_t. As self arrives as void*, the compiler cannot
// catch a slot of another table that calls this.
ServiceImpl* impl_of(void* self) {
    return static_cast<websvc_t*>(self)->impl();
}

// ---- Slot binders ----

// A websvc_t slot that runs a ServiceImpl member on the caller's thread.
template <auto Member>
struct op_slot;
// Takes the member's parameter list as A..., so the slot's signature follows from the member: one
// taking (const char*, callback_m*) gives call(void*, const char*, callback_m*). Only non-const
// members returning void match. When a member's parameters change, its assignment in fill_websvc
// stops compiling until the table's slot type agrees.
template <class... A, void (ServiceImpl::*Member)(A...)>
struct op_slot<Member> {
    static void call(void* self, A... a) noexcept {
        // call is noexcept, so an exception leaving it would end the process; the member therefore
        // runs inside the guard. Capturing by reference is enough because the arguments are used
        // before call returns.
        bio_slot_guard_void(bio_err_not_created, [&] { (impl_of(self)->*Member)(a...); });
    }
};

// Splits a slot's function pointer type into the self pointer and the other parameters. Its call
// ignores self, so the answer does not depend on the state of the client object.
template <class Slot>
struct answer_slot;
template <class... A>
struct answer_slot<void (*)(void*, A...)> {
    // Answers at once with (code, empty values...) through the slot's last argument.
    template <int Code, auto... Empty>
    static void call(void*, A... a) noexcept {
        // A parameter pack cannot be indexed directly, so std::tie makes a tuple of references to
        // it. With three parameters after self the index is 2. The last parameter has to be the
        // callback record, or the slot does not compile.
        callback_m* done = std::get<sizeof...(A) - 1>(std::tie(a...));
        bio_slot_guard_void(bio_err_not_created, [&] {
            // The callback's argument types come from the values themselves: with Empty = false it
            // is typed void(int, bool) and gets (Code, false).
            bas::callback<void(int, decltype(Empty)...)> result(done);
            result(Code, Empty...);
        });
    }
};

// Operations this client does not offer.
template <class... A>
void unsupported(void (*&slot)(void*, A...)) {
    // The parameter list is deduced from the slot being assigned, so the same line serves slots of
    // different signatures as long as the callback comes last. No request is sent.
    slot = &answer_slot<void (*)(void*, A...)>::template call<cloud_err_unsupported, false>;
}

// Three kinds of entry stand here: op_slot runs a client member inside the guard, unsupported
// answers without the client, and the lambdas call a setter or getter directly, outside the guard.
void fill_websvc(websvc_intf_t& t) {
    t.logout = &op_slot<&ServiceImpl::Logout>::call;
    // Address, platform texts and keep time belong to the transport, so these three slots go past
    // the client's operations and straight to it.
    t.set_addr = [](void* self, const char* host, uint16_t port) {
        impl_of(self)->transport()->set_addr(host, port);
    };
    t.set_plat_info = [](void* self, const char* a, const char* b, const char* c) {
        impl_of(self)->transport()->set_plat_info(a, b, c);
    };
    t.set_keep_time = [](void* self, uint32_t seconds) {
        impl_of(self)->transport()->set_keep_time(seconds);
    };
    // The names cross here: authenticate_v1 runs Authenticate, while the slot called authenticate
    // runs AuthenticateV2.
    t.authenticate_v1 = &op_slot<&ServiceImpl::Authenticate>::call;
    t.authenticate = &op_slot<&ServiceImpl::AuthenticateV2>::call;
    t.add_group = &op_slot<&ServiceImpl::AddGroup>::call;
    t.bind_device = &op_slot<&ServiceImpl::BindDevice>::call;
    t.change_device_group = &op_slot<&ServiceImpl::ChangeDeviceGroup>::call;
    t.delete_group = &op_slot<&ServiceImpl::DeleteGroup>::call;
    t.get_device_info = &op_slot<&ServiceImpl::GetDeviceInfoByIDNew>::call;
    t.get_device_list = &op_slot<&ServiceImpl::GetDeviceList>::call;
    t.get_group_list = &op_slot<&ServiceImpl::GetGroupList>::call;
    t.get_my_ip = &op_slot<&ServiceImpl::GetMyIP>::call;
    t.get_user_info = &op_slot<&ServiceImpl::GetUserInfo>::call;
    t.modify_group = &op_slot<&ServiceImpl::ModifyGroup>::call;
    t.move_group = &op_slot<&ServiceImpl::MoveGroup>::call;
    t.rename_device = &op_slot<&ServiceImpl::RenameDevice>::call;
    t.unbind_device = &op_slot<&ServiceImpl::UnbindDevice>::call;
    t.register_user = &op_slot<&ServiceImpl::RegisterUser>::call;
    t.register_and_bind_user = &op_slot<&ServiceImpl::RegisterAndBindUser>::call;
    // Filled rather than left out, so that a caller gets cloud_err_unsupported through its
    // callback instead of calling through an empty slot.
    unsupported(t.get_dispatch_alarm);
    unsupported(t.get_history_alarm);
    unsupported(t.handle_alarm);
    unsupported(t.get_alarm_handled_history);
    unsupported(t.get_transfer_service_info);
    t.get_server_time = &op_slot<&ServiceImpl::GetTime>::call;
    t.modify_password = &op_slot<&ServiceImpl::ModifyPassword>::call;
    unsupported(t.get_disposing_alarm);
    unsupported(t.update_handled_alarm);
    t.set_vas_detail_record = &op_slot<&ServiceImpl::SetVASDetailRecord>::call;
    t.get_vas_detail_record = &op_slot<&ServiceImpl::GetVASDetailRecord>::call;
    t.get_vas_user_info = &op_slot<&ServiceImpl::GetVASUserinfo>::call;
    // Only this Ex form reaches the client; the plain get_transfer_service_info above answers that
    // it is unsupported.
    t.get_transfer_service_info_ex = &op_slot<&ServiceImpl::GetTransferServiceInfoEx>::call;
    t.get_device_transfer_config = &op_slot<&ServiceImpl::GetDeviceTransferConfig>::call;
    t.authenticate_with_captcha = &op_slot<&ServiceImpl::AuthenticateWithCaptcha>::call;
    unsupported(t.get_sms_alarm_detail_bill);
    t.request_2_step_captcha = &op_slot<&ServiceImpl::Request2StepCaptcha>::call;
    t.update_device_config_for_linkman_info =
        &op_slot<&ServiceImpl::UpdateDeviceConfigForLinkManInfo>::call;
    t.save_token = &op_slot<&ServiceImpl::SaveDeviceToken>::call;
    t.user_exist = &op_slot<&ServiceImpl::UserExists>::call;
    t.register_user_with_mobile = &op_slot<&ServiceImpl::RegisterUserWithMobile>::call;
    t.register_user_with_email = &op_slot<&ServiceImpl::RegisterUserWithEmail>::call;
    t.request_mobile_captcha = &op_slot<&ServiceImpl::RequestMobileCaptcha>::call;
    t.request_mobile_auth_code = &op_slot<&ServiceImpl::RequestMobileAuthCode>::call;
    t.reset_password_by_email = &op_slot<&ServiceImpl::ResetPasswordByEMail>::call;
    t.reset_password_by_mobile = &op_slot<&ServiceImpl::ResetPasswordByMobile>::call;
    t.set_privacy = &op_slot<&ServiceImpl::SetPrivacy>::call;
    t.get_privacy = &op_slot<&ServiceImpl::GetPrivacy>::call;
    t.get_session_left_time = &op_slot<&ServiceImpl::GetSessionLeftTime>::call;
    t.get_server_version = &op_slot<&ServiceImpl::Version>::call;
    t.get_alarm_history = &op_slot<&ServiceImpl::GetAlarmHistory>::call;
    t.get_alarm_history_unread_count = &op_slot<&ServiceImpl::GetAlarmHistoryUnReadCount>::call;
    t.mark_alarm_history_all_read = &op_slot<&ServiceImpl::MarkAlarmHistoryAllRead>::call;
    // The spellings Histroy here and Notication in the next line are the members' own names, so
    // correcting them in this table alone would not compile.
    t.mark_alarm_history_read = &op_slot<&ServiceImpl::MarkAlarmHistroyRead>::call;
    t.get_system_notification_info = &op_slot<&ServiceImpl::GetSystemNoticationInfo>::call;
    t.register_user_by_mobile = &op_slot<&ServiceImpl::RegisterUserByMobile>::call;
    t.nick_name_exists = &op_slot<&ServiceImpl::NickNameExists>::call;
    t.upgrade_user_name = &op_slot<&ServiceImpl::UpdateUserName>::call;
    t.get_share_device = &op_slot<&ServiceImpl::GetShareDevice>::call;
    t.cancel_device_share = &op_slot<&ServiceImpl::CancelDeviceShare>::call;
    t.update_device_share = &op_slot<&ServiceImpl::UpdateDeviceShare>::call;
    t.set_device_share = &op_slot<&ServiceImpl::SetDeviceShare>::call;
    t.get_device_share_state_by_id = &op_slot<&ServiceImpl::GetDeviceShareStateById>::call;
    t.feedback = &op_slot<&ServiceImpl::Feedback>::call;
    t.get_alarm = &op_slot<&ServiceImpl::GetAlarm>::call;
    t.delete_alarm_history = &op_slot<&ServiceImpl::DeleteAlarmHistory>::call;
    t.common_command = &op_slot<&ServiceImpl::common_command>::call;
    // From here to device_info_new_list the slots start no operation and take no callback: they
    // return directly what the client's getter gives.
    t.get_alarm_history_list = [](void* self) { return impl_of(self)->alarm_history(); };
    t.get_alarm_history_count = [](void* self) { return impl_of(self)->alarm_history_count(); };
    t.get_sys_noti_info_list = [](void* self) { return impl_of(self)->sys_notices(); };
    t.get_sys_noti_info_count = [](void* self) { return impl_of(self)->sys_notice_count(); };
    t.user_info = [](void* self) { return impl_of(self)->user_info(); };
    t.server_time = [](void* self) { return impl_of(self)->server_time(); };
    t.server_version = [](void* self) { return impl_of(self)->server_version(); };
    t.get_tree = [](void* self) { return impl_of(self)->tree_for_caller(); };
    t.get_describe = [](void* self) { return impl_of(self)->describe(); };
    t.vas_user_info = [](void* self) { return impl_of(self)->vas_user_info(); };
    t.transfer_info_list = [](void* self) { return impl_of(self)->transfer_services(); };
    t.vas_info_list = [](void* self) { return impl_of(self)->vas_infos(); };
    t.device_info_new_list = [](void* self) { return impl_of(self)->share_devices(); };
    t.authenticate_by_admin = &op_slot<&ServiceImpl::AuthenticateByAdmin>::call;
    t.register_user_by_admin = &op_slot<&ServiceImpl::RegisterUserByAdmin>::call;
    t.delete_user_by_admin = &op_slot<&ServiceImpl::DeleteUserByAdmin>::call;
    t.reset_user_password_by_admin = &op_slot<&ServiceImpl::ResetUserPassWordByAdmin>::call;
    t.bind_device_to_user_by_admin = &op_slot<&ServiceImpl::BindDeviceByAdmin>::call;
    t.unbind_device_from_user_by_admin = &op_slot<&ServiceImpl::UnbindDeviceByAdmin>::call;
    // Despite the slot's name the member carries no Admin in its own; likewise
    // bind_device_to_user_by_admin runs BindDeviceByAdmin.
    t.get_device_by_sn_admin = &op_slot<&ServiceImpl::GetDeviceInfoBySN>::call;
}

// Gives callers the bare transport, so they can send a SOAP action and body of their own. The
// setters copy what they are given and post the change, so a host string may go once its slot
// returns.
void fill_server(server_intf_t& t) {
    t.set_addr = [](void* self, const char* host, uint16_t port) {
        static_cast<server_t*>(self)->transport()->set_addr(host, port);
    };
    // Ends the requests still waiting in the transport's queue; the one in flight runs on to its
    // own end.
    t.cancel = [](void* self) { static_cast<server_t*>(self)->transport()->cancel(); };
    t.set_keep_time = [](void* self, uint32_t seconds) {
        static_cast<server_t*>(self)->transport()->set_keep_time(seconds);
    };
    t.send_message = [](void* self, const char* action, const char* body, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            // Made before the arguments are checked because both paths need it: a refusal is
            // answered through it here, otherwise it moves into the transport.
            soap_completion_t completion(done);
            if (!action || !body) {
                // Nothing to send: answered at once, the body (if any) stays the caller's.
                completion(static_cast<unsigned int>(bio_err_invalid_argument), nullptr);
                return;
            }
            // The action is copied, the body is not: the transport keeps the pointer and releases
            // it with mem_free when the request ends. So the body must come from that allocator,
            // and the caller gives it up with this call.
            static_cast<server_t*>(self)->transport()->send_message(
                action, body, std::move(completion), MSG_TYPE_CLIENT);
        });
    };
}

// The one slot here passes its arguments on as they came. Unlike send_message it checks none of
// them, so a null text reaches get_update_info as null.
void fill_updatesvc(updatesvc_intf_t& t) {
    t.get_update_info = [](void* self, const char* host, uint16_t port, int32_t ctype,
                           const char* version, const char* os, callback_m* done) {
        bio_slot_guard_void(bio_err_not_created, [&] {
            static_cast<UpdateSvc_t*>(self)->impl().get_update_info(host, port, ctype, version, os,
                                                                    done);
        });
    };
}

// Handed by reference to bio_publish_class, one table per class, so they have static storage
// instead of living inside the registering function.
bio_class_tables_tt<server_intf_t> g_server_tables;
bio_class_tables_tt<websvc_intf_t> g_websvc_tables;
bio_class_tables_tt<updatesvc_intf_t> g_updatesvc_tables;

}  // namespace

// The class, table, uid and fill function on one line must belong together, since the slots cast
// self to that class unchecked.
void bio_register_server() {
    bio_publish_class<server_t>(g_server_tables, k_server_uid, fill_server);
    bio_publish_class<websvc_t>(g_websvc_tables, k_websvc_uid, fill_websvc);
    bio_publish_class<UpdateSvc_t>(g_updatesvc_tables, k_updatesvc_uid, fill_updatesvc);
}

// One module registers all three classes, so the client and the update service come along with the
// server class.
BIO_STATIC_REGISTER(bio_cloud_server_module, bio_register_server)
