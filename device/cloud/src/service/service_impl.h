#pragma once
// ServiceImpl: the client state behind one websvc_t. Builders run on the caller's thread and hand
// their request to the client's transport; readers run on the transport's strand, one at a time,
// and deliver each operation's one result through the caller's callback record.
#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>

#include "cloud/cloud_codes.h"
#include "cloud/msg_type.h"
#include "cloud/web_records.h"
#include "cloud/web_service.h"
#include "protocol/xml_cursor.h"
#include "runtime/object.h"
#include "runtime/retained.h"
#include "service/auto_wrapper.h"
#include "transport/server_impl.h"

class ServiceImpl : public bio_base_t<ServiceImpl> {
public:
    using done_t = auto_wrapper_t<callback_m*>;

    ServiceImpl();
    ~ServiceImpl();

    ServerImpl* transport() const { return transport_; }

    // Writes the declaration, the envelope, the body and the operation element into the fresh
    // document doc and leaves the operation element current.
    static void build_envelope(const char* op, xml_cursor& doc, MSG_TYPE_ type);

    // Operations.
    void Logout(callback_m* done);
    void common_command(const char* action, const char* body, callback_m* done);

    // Readers (on the transport's strand).
    void on_logout(int code, const char* text, done_t done);
    void on_fault(int code, const char* text);
    void on_status_reply(int code, const char* text, const char* op, done_t done);
    void on_bool_reply(int code, const char* text, const char* op, done_t done);
    void on_common_command(int code, const char* text, done_t done);

    // Kept results.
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

protected:
    // Encodes doc and hands it to the transport with a completion that calls reader (code, reply,
    // bound values..., done) on the transport's strand.
    template <class... B>
    void send(const char* op, xml_cursor& doc, MSG_TYPE_ type,
              void (ServiceImpl::*reader)(int, const char*, B..., done_t), callback_m* done,
              B... bound);
    // Parses the reply into the reply document and descends, by name, through "soap:Body",
    // op "Response" and op "Result"; false (the document then unusable) when a level is missing.
    bool open_result(const char* text, const char* op);

private:
    ServerImpl* transport_ = nullptr;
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
    std::set<int32_t> placed_ids_;
    std::set<int32_t> listed_ids_;
};

template <class... B>
void ServiceImpl::send(const char* op, xml_cursor& doc, MSG_TYPE_ type,
                       void (ServiceImpl::*reader)(int, const char*, B..., done_t),
                       callback_m* done, B... bound) {
    char* request = doc.encode();
    soap_completion_t completion(
        [self = make_retained(this), reader, cb = done_t(done), ... values = std::move(bound)](
            unsigned int code, const char* text) {
            (self.get()->*reader)(static_cast<int>(code), text, values..., cb);
        });
    if (!request) {
        completion.i_call(static_cast<unsigned int>(bio_err_not_created), nullptr);
        return;
    }
    transport_->send_message(op, request, std::move(completion), type);
}
