/*
 * Sends a client's requests to the web service and turns the replies into callbacks. Logout builds
 * its envelope here, while common_command sends a copy of the caller's body. The readers check the
 * transport's code before they touch the text, and all but the raw one parse it into reply_doc_.
 * Faults come through a separate hook that updates only the describe text. Reply documents and the
 * describe text are both held to the client's kept budget.
 */
#include "service/service_impl.h"

#include <cstdlib>
#include <cstring>

#include "cloud/cloud_codes.h"
#include "cloud/cloud_settings.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"

ServiceImpl::ServiceImpl() : kept_(kx::cloud_settings().kept_limit) {
    transport_ = bio_new_object<ServerImpl>();
    // The hook holds no reference: a counted one would tie client and transport to each other, and
    // neither would ever be destroyed.
    transport_->fault_hook().bind_memfun<&ServiceImpl::on_fault>(this);
}

ServiceImpl::~ServiceImpl() {
    // Every request of this client held a reference on it, so none is left in the transport
    // that could still call the fault hook's plain pointer.
    if (transport_) transport_->release();
    clear_alarm_lists();
    clear_share_devices();
    clear_transfer_services();
    clear_device_transfer_configs();
    clear_vas_info();
    tree_.reset();  // a caller of get_tree may keep the tree longer
    mem_free(server_time_);
    mem_free(server_version_);
    for (char* text :
         {user_.Name, user_.NickName, user_.Tel, user_.Mobile, user_.Address, user_.RegDate,
          user_.LastLoginDate, user_.Email, user_.Roles[0], user_.Roles[1]})
        mem_free(text);
}

// Attributes go to the element created last, so the xmlns that depends on the message type must
// follow new_child(op).
void ServiceImpl::build_envelope(const char* op, xml_cursor& doc, MSG_TYPE_ type) {
    const kx::cloud_settings_t& settings = kx::cloud_settings();
    doc.new_root("soap:Envelope", "1.0", "utf-8", "");
    doc.set_attribute("xmlns:soap", "http://www.w3.org/2003/05/soap-envelope");
    doc.set_attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    doc.set_attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    doc.set_attribute("xmlns:soapenc", "http://schemas.xmlsoap.org/soap/encoding/");
    doc.new_child("soap:Body");
    doc.new_child(op);
    doc.set_attribute("xmlns", type == MSG_TYPE_TOKEN ? settings.token_namespace.c_str()
                                                      : settings.client_namespace.c_str());
}

void ServiceImpl::log_reader_failure(const char* op, int code, bool delivered) {
    kx::log(kx::log_level::warning, "cloud reply %s: the reader failed (0x%x)%s\n", op, code,
            delivered ? " after it delivered" : "; the caller gets the code");
}

bool ServiceImpl::open_result(const char* text, const char* op) {
    return cloud_reply::open_result(reply_doc_, text, op, document_room());
}

void ServiceImpl::forget_reply_document() {
    reply_doc_ = xml_cursor();
}

// ---- Logout ----

void ServiceImpl::Logout(callback_m* done) {
    if (!signed_in_.load()) {
        bas::callback<void(int, bool)> result(done);
        result(cloud_err_not_signed_in, false);
        return;
    }
    xml_cursor doc;
    build_envelope("Logout", doc, MSG_TYPE_CLIENT);
    send("Logout", doc, MSG_TYPE_CLIENT, &ServiceImpl::on_logout, done);
}

void ServiceImpl::on_logout(int code, const char* text, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    if (!open_result(text, "Logout")) {
        result(cloud_err_malformed, false);
        return;
    }
    // A copy does the moving, so reply_doc_ stays on the result element and the search for
    // Description below can start there again.
    xml_cursor at = reply_doc_;
    if (!at.first_child("Code")) {
        // A status without its code is no answer: nothing kept changes.
        result(cloud_err_malformed, false);
        return;
    }
    int status = at.get_int(-1);
    if (status == 1) {
        signed_in_.store(false);
        result(cloud_ok, true);
        return;
    }
    xml_cursor description = reply_doc_;
    if (description.first_child("Description")) {
        signed_in_.store(false);
        keep_describe_of(description);
    }
    result(status, false);
}

// ---- Faults ----

void ServiceImpl::on_fault(int code, const char* text) {
    if (code == 0) return;
    std::string message;
    bool found = false;
    if (cloud_reply::decode_reply(reply_doc_, text, document_room())) {
        reply_doc_.root();
        // Two levels are taken without a name, the body and the fault in SOAP 1.2, before the
        // named ones; a miss at any level leaves found false.
        if (reply_doc_.node() && reply_doc_.first_child(nullptr) &&
            reply_doc_.first_child(nullptr) && reply_doc_.first_child("soap:Reason") &&
            reply_doc_.first_child("soap:Text")) {
            if (char* t = reply_doc_.get_string()) {
                message = t;
                mem_free(t);
                found = !message.empty();
            }
        }
    }
    // No reader completion wraps this hook, so it must release the document itself; message is
    // already a copy.
    forget_reply_document();
    // An empty or absent reason passes null and gets the fixed description, while a message
    // without the expected markers empties the describe text.
    keep_describe(cloud_reply::fault_description(found ? message.c_str() : nullptr));
}

void ServiceImpl::keep_describe(std::string text) {
    using cloud_reply::kept_t;
    // The text in a heap block of its own.
    auto bytes = [](const std::string& t) {
        // Capacity, not length, is what the block costs: a capacity of 100 is charged 101 + 32 =
        // 133 bytes.
        return t.capacity() + 1 + cloud_reply::block_overhead(t.capacity() + 1);
    };
    if (!kept_.fits(kept_t::describe, bytes(text), "describe text")) text = std::string();
    describe_ = std::move(text);
    // Measured again after the move, since describe_'s capacity may differ from the one text had.
    kept_.keep(kept_t::describe, bytes(describe_));
}

void ServiceImpl::keep_describe_of(xml_cursor& at) {
    std::string text;
    cloud_reply::take_text(at, text);
    keep_describe(std::move(text));
}

// ---- Shared readers ----

void ServiceImpl::on_status_reply(int code, const char* text, const char* op, done_t done) {
    auto result = done.result<void(int)>();
    if (code != 0) {
        result(code);
        return;
    }
    if (!open_result(text, op)) {
        result(cloud_err_malformed);
        return;
    }
    xml_cursor at = reply_doc_;
    at.first_child("Code");  // stays on the result element when there is none
    int status = 0;
    // A result without Code is read as the number itself: a result element holding just 0 delivers
    // 0, and one with no number is malformed.
    if (!cloud_reply::read_number(at, status)) {
        result(cloud_err_malformed);
        return;
    }
    // Kept before delivery, so a callback that asks for the describe text finds this reply's;
    // without a Description the earlier text stays.
    if (at.next("Description")) keep_describe_of(at);
    result(status);
}

void ServiceImpl::on_bool_reply(int code, const char* text, const char* op, done_t done) {
    auto result = done.result<void(int, bool)>();
    if (code != 0) {
        result(code, false);
        return;
    }
    if (!open_result(text, op)) {
        result(cloud_err_malformed, false);
        return;
    }
    char* value = reply_doc_.get_string();
    bool yes = value && std::strcmp(value, "false") != 0;
    mem_free(value);
    result(cloud_ok, yes);
}

// ---- Raw command ----

void ServiceImpl::common_command(const char* action, const char* body, callback_m* done) {
    if (!action || !body) {
        bas::callback<void(char*, int)> result(done);
        result(nullptr, 0);
        return;
    }
    char* copy = mem_strdup(body);
    // The retained self keeps the client alive until the completion is gone, however long the
    // reply takes.
    soap_completion_t completion(
        [self = make_retained(this), cb = done_t(done)](unsigned int code, const char* text) {
            self->on_common_command(static_cast<int>(code), text, cb);
        });
    if (!copy) {
        // The failure takes the completion's path too, so the caller still gets its one result,
        // null and 0.
        completion.i_call(static_cast<unsigned int>(bio_err_not_created), nullptr);
        return;
    }
    transport_->send_message(action, copy, std::move(completion), MSG_TYPE_CLIENT);
}

void ServiceImpl::on_common_command(int code, const char* text, done_t done) {
    auto result = done.result<void(char*, int)>();
    if (code != 0 || !text) {
        result(nullptr, 0);
        return;
    }
    // The copy belongs to whoever receives it; with nobody to receive it, it would be lost.
    if (!result.receives()) return;
    char* copy = mem_strdup(text);
    // The length leaves out the terminating zero; a failed copy is delivered as null and 0.
    result(copy, copy ? static_cast<int>(std::strlen(copy)) : 0);
}
