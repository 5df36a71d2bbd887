#pragma once
// ServiceImpl: the client state behind one websvc_t. Builders run on the caller's thread and hand
// their request to the client's transport; readers run on the transport's strand, one at a time,
// and deliver each operation's one result through the caller's callback record.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "cloud/cloud_codes.h"
#include "cloud/msg_type.h"
#include "cloud/tree/device_manager.h"
#include "cloud/tree/tree_updates.h"
#include "cloud/web_records.h"
#include "cloud/web_service.h"
#include "protocol/xml_cursor.h"
#include "runtime/object.h"
#include "runtime/retained.h"
#include "service/auto_wrapper.h"
#include "service/kept_budget.h"
#include "service/request_builder.h"
#include "service/transfer_configs.h"
#include "transport/server_impl.h"

// Holds one reference on a tree node while a reply that will write into it is pending, so that
// a list refresh deleting the node meanwhile leaves a detached node instead of a dangling one.
class node_hold_t {
public:
    explicit node_hold_t(cloud::device_r node) : node_(node) { node_.retain(); }
    node_hold_t(const node_hold_t& o) : node_hold_t(o.node_) {}
    node_hold_t& operator=(const node_hold_t&) = delete;
    ~node_hold_t() { node_.reset(); }
    cloud::device_r get() const { return node_; }

private:
    cloud::device_r node_;
};

// A refresh's group list while it waits for its device list, and what it is charged.
struct refresh_groups_t {
    cloud::group_list_t list;
    bool named = false;       // it names groups: the tree's are replaced by its own
    std::size_t tree = 0;     // what the tree keeps of it once applied
    std::size_t wait = 0;     // what it keeps while it waits
    std::size_t waiting = 0;  // what it is charged as waiting now (kept_t::refreshes)
    std::size_t nodes = 0;    // its groups and the devices they place
};

// A refresh's transfer services while they wait for the configurations they asked for, and what
// they are charged (the records are the refresh's until they are kept).
struct refresh_services_t {
    refresh_services_t() = default;
    refresh_services_t(const refresh_services_t&) = delete;
    refresh_services_t& operator=(const refresh_services_t&) = delete;
    ~refresh_services_t();

    transfer_service_list_t list;
    std::size_t kept = 0;     // what they are charged once kept
    std::size_t waiting = 0;  // what they keep while they wait (kept_t::refreshes)
};

class ServiceImpl : public bio_base_t<ServiceImpl> {
public:
    using done_t = auto_wrapper_t<callback_m*>;

    ServiceImpl();
    ~ServiceImpl();

    ServerImpl* transport() const { return transport_; }
    // Lets go of the last reply's document: a reader is done with it once it has read it.
    void forget_reply_document();

    // The transport's completion of a request: calls reader on self with the transport's code and
    // text, the bound values and a done_t on done. The caller always gets its one result: a reader
    // that throws before it delivered is called again with an error code (0x1000002 when memory
    // ran out, else 0x40800011), which every reader delivers with its empty values without
    // reading; nothing thrown leaves the completion.
    template <class Self, class Reader, class... B>
    static soap_completion_t reader_completion(Self* self, const char* op, Reader reader,
                                               callback_m* done, B... bound);

    // Writes the declaration, the envelope, the body and the operation element into the fresh
    // document doc and leaves the operation element current.
    static void build_envelope(const char* op, xml_cursor& doc, MSG_TYPE_ type);

    // Operations.
    void Logout(callback_m* done);
    // Sign-in.
    void Authenticate(const char* name, const char* pass, callback_m* done);
    void AuthenticateV2(const char* name, const char* pass, callback_m* done);
    void AuthenticateWithCaptcha(const char* name, const char* pass, const char* captcha,
                                 callback_m* done);
    void Request2StepCaptcha(const char* name, int32_t type, callback_m* done);
    void GetUserInfo(callback_m* done);
    // Accounts.
    void RegisterUser(const char* name, const char* pass, callback_m* done);
    void RegisterAndBindUser(const char* name, const char* pass, const char* sn,
                             const char* bindpass, callback_m* done);
    void ModifyPassword(const char* old_pass, const char* new_pass, callback_m* done);
    void SetPrivacy(const char* sns, int32_t status, callback_m* done);
    void UserExists(const char* user_name, callback_m* done);
    void RegisterUserWithMobile(const char* name, const char* pass, const char* mobile,
                                const char* captcha, callback_m* done);
    void RegisterUserWithEmail(const char* name, const char* pass, const char* email,
                               callback_m* done);
    void RequestMobileCaptcha(const char* name, const char* mobile, callback_m* done);
    void RequestMobileAuthCode(const char* name, const char* mobile, callback_m* done);
    void ResetPasswordByEMail(const char* name, const char* email, callback_m* done);
    void ResetPasswordByMobile(const char* name, const char* newpass, const char* mobile,
                               const char* captcha, callback_m* done);
    void GetPrivacy(const char* sn, callback_m* done);
    void UpdateUserName(const char* user_name, const char* captcha, callback_m* done);
    void RegisterUserByMobile(const char* mobile, const char* nickname, const char* pass,
                              const char* captcha, callback_m* done);
    void NickNameExists(const char* nick_name, callback_m* done);
    // Service information and feedback.
    void GetTime(callback_m* done);
    void GetMyIP(callback_m* done);
    void GetSessionLeftTime(callback_m* done);
    void Version(callback_m* done);
    void Feedback(const char* content, const char* phone, const char* qq, callback_m* done);
    // Alarms and notices.
    void GetAlarmHistory(const char* start, const char* end, int32_t page, callback_m* done);
    void GetAlarmHistoryUnReadCount(callback_m* done);
    void MarkAlarmHistoryAllRead(callback_m* done);
    void MarkAlarmHistroyRead(const char* id, callback_m* done);
    void GetSystemNoticationInfo(const char* start, const char* end, callback_m* done);
    void GetAlarm(const char* id, callback_m* done);
    void DeleteAlarmHistory(const char* id, callback_m* done);
    // Device sharing.
    void GetShareDevice(int32_t page, const char* tags, bool online, callback_m* done);
    void CancelDeviceShare(const char* ids, callback_m* done);
    void UpdateDeviceShare(void* entries, int32_t count, callback_m* done);
    void SetDeviceShare(void* entries, int32_t count, callback_m* done);
    void GetDeviceShareStateById(const char* id, callback_m* done);
    // Administrator operations (management path).
    void AuthenticateByAdmin(const char* name, const char* password, callback_m* done);
    void RegisterUserByAdmin(const char* user, const char* password, callback_m* done);
    void DeleteUserByAdmin(const char* user, callback_m* done);
    void ResetUserPassWordByAdmin(const char* user, callback_m* done);
    void BindDeviceByAdmin(const char* user, const char* sn, const char* password,
                           callback_m* done);
    void UnbindDeviceByAdmin(const char* user, const char* sn, callback_m* done);
    void GetDeviceInfoBySN(const char* sn, callback_m* done);
    // Service records and the push token.
    void SetVASDetailRecord(const char* unused, const char* sn, int32_t start, int32_t end,
                            int32_t time_long, int32_t flow, const char* login_way, const char* ip,
                            const char* destination, callback_m* done);
    void GetVASDetailRecord(const char* sn, const char* ip, const char* login_way, int32_t start,
                            int32_t end, int32_t next_page, callback_m* done);
    void GetVASUserinfo(callback_m* done);
    void SaveDeviceToken(const char* host, uint16_t port, const char* username, int32_t device_type,
                         const char* device_token, int32_t forall, int32_t status,
                         const char* timestamp, const char* start_time, const char* end_time,
                         const char* sn, const char* key, const char* sound, callback_m* done);
    void common_command(const char* action, const char* body, callback_m* done);
    // Groups and devices.
    void AddGroup(const char* name, const char* comment, int32_t parentID, callback_m* done);
    void BindDevice(const char* sn, const char* pass, callback_m* done);
    void ChangeDeviceGroup(int32_t deviceID, int32_t groupID, callback_m* done);
    void DeleteGroup(int32_t groupID, callback_m* done);
    void GetDeviceInfoByIDNew(const char* did, cloud::device_r* device, callback_m* done);
    void GetDeviceList(callback_m* done);
    void GetGroupList(callback_m* done);
    void ModifyGroup(_KXGroupInfo& group, callback_m* done);
    void MoveGroup(int32_t groupID, int32_t parentID, callback_m* done);
    void RenameDevice(int32_t deviceID, const char* newName, callback_m* done);
    void UnbindDevice(int32_t deviceID, callback_m* done);
    void UpdateDeviceConfigForLinkManInfo(const char* unused1, const char* unused2,
                                          int32_t deviceID, const char* linkmanName,
                                          const char* linkmanMobile, const char* linkmanAddress,
                                          callback_m* done);
    // Relay and traversal services.
    void GetTransferServiceInfoEx(callback_m* done);
    void GetDeviceTransferConfig(int32_t deviceID, callback_m* done);

    // Readers (on the transport's strand).
    void on_logout(int code, const char* text, done_t done);
    void on_fault(int code, const char* text);
    void on_status_reply(int code, const char* text, const char* op, done_t done);
    void on_bool_reply(int code, const char* text, const char* op, done_t done);
    void on_common_command(int code, const char* text, done_t done);
    void on_authenticate(int code, const char* text, done_t done);
    void on_authenticate_v2(int code, const char* text, done_t done);
    void on_get_user_info(int code, const char* text, done_t done);
    void on_number_reply(int code, const char* text, const char* op, done_t done);
    void on_code_reply(int code, const char* text, const char* op, done_t done);
    void on_nick_name_exists(int code, const char* text, done_t done);
    void on_kept_text(int code, const char* text, const char* op, char** kept, done_t done);
    void on_vas_user_info(int code, const char* text, done_t done);
    void on_save_token(int code, const char* text, done_t done);
    void on_get_alarm_history(int code, const char* text, done_t done);
    void on_get_system_notification_info(int code, const char* text, done_t done);
    void on_get_alarm_history_unread_count(int code, const char* text, done_t done);
    void on_get_alarm(int code, const char* text, done_t done);
    void on_get_share_device(int code, const char* text, done_t done);
    void on_get_device_share_state(int code, const char* text, done_t done);
    void on_admin_authenticate(int code, const char* text, done_t done);
    void on_admin_number(int code, const char* text, const char* op, done_t done);
    void on_admin_device(int code, const char* text, done_t done);
    void on_add_group(int code, const char* text, int32_t parentID, std::optional<std::string> name,
                      std::optional<std::string> comment, done_t done);
    void on_bind_device(int code, const char* text, done_t done);
    void on_get_device_info_by_id_new(int code, const char* text, node_hold_t device, done_t done);
    void on_get_group_list(int code, const char* text, done_t done);
    void on_get_device_list(int code, const char* text, done_t done);
    // The first step of a refresh: the group list's reply read, the tree untouched, and charged
    // as waiting for its device list; null (and the code to deliver) when it fails or is
    // refused. The second: the device list it asked for, both applied or neither.
    std::shared_ptr<refresh_groups_t> wait_group_list(const char* text, int& code);
    void on_refresh_device_list(int code, const char* text,
                                std::shared_ptr<refresh_groups_t> groups, done_t done);
    void on_get_transfer_service_info_ex(int code, const char* text, done_t done);
    void on_get_device_transfer_config(int code, const char* text, done_t done);
    // The first step of a relay refresh: the transfer services' reply read and charged as
    // waiting for their configurations; null (and the code to deliver) when it fails or is
    // refused. The second: the configurations they asked for, with which the services are kept
    // and given to the devices, or dropped.
    std::shared_ptr<refresh_services_t> wait_transfer_services(const char* text, int& code);
    void on_refresh_transfer_config(int code, const char* text,
                                    std::shared_ptr<refresh_services_t> services, done_t done);

    // Tree updates (on the transport's strand, under the tree's lock).
    void update_group_node(int32_t parentID, int32_t id, const char* name, const char* comment) {
        tree_updates_.update_group_node(parentID, id, name, comment);
    }
    void place_device(int32_t groupID, int32_t deviceID) {
        tree_updates_.place_device(groupID, deviceID);
    }
    void drop_missing_devices() { tree_updates_.drop_missing_devices(); }
    // Applies the kept device transfer configurations to the tree's devices; false when one of
    // the last reply's configurations names a device the tree does not hold. given: what the
    // devices then keep of their relay servers.
    bool apply_transfer_config();
    bool apply_transfer_config(std::size_t& given);
    void clear_transfer_services();
    void clear_device_transfer_configs();
    void clear_vas_info();

    // Kept results, and what they are charged of the client's budget.
    const cloud_reply::kept_budget_t& kept_budget() const { return kept_; }
    const char* describe() const { return describe_.c_str(); }
    bool signed_in() const { return signed_in_.load(); }
    _WebUserInfo* user_info() { return &user_; }
    _VASUserInfo* vas_user_info() { return &vas_user_; }
    alarm_history_list_t* alarm_history() { return &alarm_history_; }
    int32_t alarm_history_count() const { return alarm_count_; }
    sys_noti_list_t* sys_notices() { return &sys_notices_; }
    int32_t sys_notice_count() const { return notice_count_; }
    transfer_service_list_t* transfer_services() { return &transfer_services_; }
    vas_info_list_t* vas_infos() { return &vas_infos_; }
    share_device_list_t* share_devices() { return &share_devices_; }
    const char* server_time() const { return server_time_; }
    const char* server_version() const { return server_version_; }
    // The device tree with one reference added for the caller.
    void* tree_for_caller() const {
        tree_.retain();
        return tree_.get();
    }
    cloud::device_manager_r tree() const { return tree_; }

protected:
    // Encodes doc and hands it to the transport with a completion that calls reader (code, reply,
    // bound values..., done) on the transport's strand.
    template <class Reader, class... B>
    void send(const char* op, xml_cursor& doc, MSG_TYPE_ type, Reader reader, callback_m* done,
              B... bound);
    template <class Reader, class... B>
    void send(request_builder_t& request, Reader reader, callback_m* done, B... bound) {
        send(request.op(), request.doc(), request.type(), reader, done, std::move(bound)...);
    }
    // Parses the reply into the reply document and descends, by name, through "soap:Body",
    // op "Response" and op "Result"; false (the document then unusable) when a level is missing.
    bool open_result(const char* text, const char* op);
    // What a reply's document may take while it is read: the bytes the client's limit leaves
    // beside what it keeps (the document goes once its reader is done).
    std::size_t document_room() const { return kept_.unkept(); }
    static void log_reader_failure(const char* op, int code, bool delivered);
    // The result's "Code" as a number (its "Description" kept when the code is not 0); false
    // when a level, the code or its number is missing.
    bool read_code(const char* text, const char* op, int& status);

    // Replaces the describe text, or empties it when the client has no room left to keep it.
    void keep_describe(std::string text);
    // The current element's text as the describe text (emptied when it has none).
    void keep_describe_of(xml_cursor& at);

private:
    void clear_alarm_lists();
    void clear_share_devices();
    // A group list's reply read, and charged, into into (the tree untouched); the code to deliver
    // when it is not cloud_ok.
    int read_group_list(const char* text, refresh_groups_t& into);
    // A device list's reply read within room and, when it fits, applied to the tree after the
    // refresh's group list (none for a device list asked for alone); the code to deliver.
    int read_device_list(const char* text, const refresh_groups_t* groups, std::size_t room);
    // A configuration list's reply read within the budget and, when it fits, kept and applied
    // to the tree, with the refresh's services kept in place of the kept ones first (none for
    // configurations asked for alone); the code to deliver, and whether all were applied.
    int read_transfer_configs(const char* text, refresh_services_t* services, bool& all);

    ServerImpl* transport_ = nullptr;
    // Everything below that the client keeps between calls is charged here.
    cloud_reply::kept_budget_t kept_;
    // The device tree (this client's reference) and what the list replies do to it.
    cloud::device_manager_r tree_{bio_new};
    cloud::device_tree_updates_t tree_updates_{tree_};
    transfer_config_list_t transfer_configs_;
    _WebUserInfo user_{};
    _VASUserInfo vas_user_{};
    transfer_service_list_t transfer_services_;
    alarm_history_list_t alarm_history_;
    sys_noti_list_t sys_notices_;
    vas_info_list_t vas_infos_;
    share_device_list_t share_devices_;
    char* server_time_ = nullptr;
    char* server_version_ = nullptr;
    std::atomic<bool> signed_in_{false};
    int32_t alarm_count_ = 0;
    int32_t notice_count_ = 0;
    std::string describe_;
    xml_cursor reply_doc_;
};

template <class Reader, class... B>
void ServiceImpl::send(const char* op, xml_cursor& doc, MSG_TYPE_ type, Reader reader,
                       callback_m* done, B... bound) {
    char* request = doc.encode();
    soap_completion_t completion = reader_completion(this, op, reader, done, std::move(bound)...);
    if (!request) {
        completion.i_call(static_cast<unsigned int>(bio_err_not_created), nullptr);
        return;
    }
    transport_->send_message(op, request, std::move(completion), type);
}

template <class Self, class Reader, class... B>
soap_completion_t ServiceImpl::reader_completion(Self* self, const char* op, Reader reader,
                                                 callback_m* done, B... bound) {
    return soap_completion_t(
        [self = make_retained(self), reader, cb = done_t(done), op = std::string(op),
         ... values = std::move(bound)](unsigned int code, const char* text) noexcept {
            bool delivered = false;
            auto read = [&](int c, const char* t) {
                done_t watched = cb;
                watched.watch(&delivered);
                (self.get()->*reader)(c, t, values..., std::move(watched));
                if constexpr (requires { self.get()->forget_reply_document(); })
                    self.get()->forget_reply_document();
            };
            int failed = 0;
            try {
                read(static_cast<int>(code), text);
                return;
            } catch (const std::bad_alloc&) {
                failed = bio_err_not_created;
            } catch (...) {
                failed = cloud_err_malformed;
            }
            log_reader_failure(op.c_str(), failed, delivered);
            if (delivered) return;
            try {
                read(failed, nullptr);
            } catch (...) {
                log_reader_failure(op.c_str(), failed, delivered);
            }
        });
}
