#pragma once
// The service's SOAP operations over its model, apart from the sign-in (which keeps sessions):
// each gets the caller (from the credentials header or the session cookie; none when neither
// names a user) and answers with a reply body or a fault. They run under the service's lock, so
// an operation may change the model.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/web_model.h"
#include "sim/web_service.h"
#include "sim/xml.h"
#include "soap_reply.h"

namespace kx::sim {

struct soap_answer_t {
    int status = 200;
    std::string reason;  // for a status other than 200
    std::string body;
};

struct soap_context_t {
    web_model_t& model;
    web_user_t* caller;  // null: nobody signed in
    const web_request_t& request;
    soap_reply_t reply;
    std::string picture_base;  // "host:port" the service's own pictures are served from
    std::string share_base;    // the public address stored pictures are shared under
    std::string upload_base;   // where the picture upload serves what it stored ("<base>/upload/")

    // The parameter's text; "" when it was not sent.
    std::string param(const std::string& name) const {
        const auto it = request.params.find(name);
        return it == request.params.end() ? std::string() : it->second;
    }
};

using soap_operation_t = std::function<soap_answer_t(soap_context_t&)>;
using soap_operations_t = std::map<std::string, soap_operation_t>;

// The operations of each part of the app: the store tree and the sign-in chain; store and device
// changes; patrol reports and tasks; messages and the account.
void add_session_operations(soap_operations_t& operations);
void add_store_operations(soap_operations_t& operations);
// A store's particulars and adding a store.
void add_shop_operations(soap_operations_t& operations);
void add_inspection_operations(soap_operations_t& operations);
// The patrol lists, carrying out a task, comments and the review's status changes.
void add_patrol_operations(soap_operations_t& operations);
// A new patrol report from the snapshot screen.
void add_patrol_snapshot_operations(soap_operations_t& operations);
void add_account_operations(soap_operations_t& operations);
// Announcements (list and publish), system messages and the device alarm history.
void add_message_operations(soap_operations_t& operations);

// False when the operation is not one of the service's.
bool answer_operation(soap_context_t& context, soap_answer_t& answer);

// Helpers of the operations.
inline std::string element(const std::string& name, const std::string& inner) {
    return "<" + name + ">" + inner + "</" + name + ">";
}

// Appends "<name>text</name>" with the text as character data: the replies of a large company
// are built in one string without a temporary per field.
inline void append_field(std::string& out, std::string_view name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    append_escaped(out, text);
    out += "</";
    out += name;
    out += '>';
}

inline void append_field(std::string& out, std::string_view name, long long number) {
    append_field(out, name, std::string_view(std::to_string(number)));
}

// "<name><item>a</item>...</name>": a nested list of texts.
inline std::string text_list(const std::string& name, const std::vector<std::string>& texts,
                             const std::string& item = "string") {
    std::string inner;
    for (const auto& t : texts) inner += element(item, xml_escape(t));
    return element(name, inner);
}

// Adding stores and binding devices needs this right of the caller.
inline bool may_add_stores_and_devices(const web_user_t& user) {
    return (user.power_value & 0x1000) != 0;
}

inline soap_answer_t ok(std::string body) {
    return {200, "", std::move(body)};
}

// The service refuses an operation that needs a signed-in caller with a SOAP fault.
inline soap_answer_t not_signed_in(const soap_context_t& c) {
    return {500, "Internal Server Error",
            c.reply.fault("soap:Client", "Authentication failed: sign in first.")};
}

inline soap_answer_t bad_parameter(const soap_context_t& c, const std::string& name) {
    return {500, "Internal Server Error",
            c.reply.fault("soap:Client", "Parameter " + name + " is not valid.")};
}

// The current time in the server form "yyyy-MM-ddTHH:mm:ss.SSS" (UTC).
std::string server_time_now();
// The model's "now" when one is set, else the clock's.
inline std::string server_time_now(const web_model_t& model) {
    return model.now.empty() ? server_time_now() : model.now;
}

// A store's picture as the service names it: a full address as it is, a bare name one of the
// service's own pictures (at its own address).
inline std::string icon_address(const soap_context_t& c, const std::string& icon) {
    if (icon.empty() || icon.find("://") != std::string::npos) return icon;
    return c.upload_base + icon;
}

// A whole decimal integer, or false.
bool parse_integer(const std::string& text, long long& value);

// Items `page` (from 1) of `items` at the service's page size.
template <class T>
std::vector<T> page_of(const std::vector<T>& items, long long page) {
    constexpr long long kPageSize = 10;
    std::vector<T> out;
    if (page < 1) return out;
    for (long long i = (page - 1) * kPageSize;
         i < static_cast<long long>(items.size()) && i < page * kPageSize; ++i)
        out.push_back(items[static_cast<size_t>(i)]);
    return out;
}

}  // namespace kx::sim
