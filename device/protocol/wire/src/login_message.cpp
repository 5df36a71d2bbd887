/*
 * Fills an XML cursor with a signed login message. The record is checked and the signature made
 * before the cursor is touched, so a failure there returns null and leaves the document as it was.
 * The signature and the Time element use the same time text, since the digest covers it.
 */
#include "protocol/login_message.h"

#include <cstring>

namespace {

// A text field of the record is usable only when its terminator lies inside the field.
template <size_t N>
bool terminated(const char (&field)[N]) {
    // The search stops at N bytes, so a completely filled field is rejected instead of being read
    // past its end.
    return ::memchr(field, '\0', N) != nullptr;
}

bool record_is_sound(const auth_info_t& info) {
    return terminated(info.user) && terminated(info.password) && terminated(info.sn) &&
           terminated(info.login_key) && terminated(info.web_url) && terminated(info.user_name);
}

void add_text_child(xml_cursor& cursor, const char* name, const char* text) {
    // Stepping back up makes the next element a sibling, not a child of this one.
    cursor.new_child(name, text);
    cursor.parent();
}

}  // namespace

xml_cursor* kx_authentication_message_at(xml_cursor* cursor, const auth_info_t* info,
                                         std::time_t t) {
    if (!cursor || !info || !record_is_sound(*info)) return nullptr;

    char time_text[40] = {};
    char signature[40] = {};
    kx_authentication_time_at(time_text, sizeof time_text, t);
    const int signed_ok =
        info->login_key[0] != '\0'
            ? kx_authentication_digest(signature, info->login_key, nullptr, time_text)
            : kx_authentication_digest(signature, info->user, info->password, time_text);
    if (signed_ok != k_auth_ok) return nullptr;

    if (!cursor->new_root("Message", "1.0", "utf-8", "")) return nullptr;
    add_text_child(*cursor, "Authentication", signature);
    add_text_child(*cursor, "Time", time_text);
    cursor->new_child("Type");
    cursor->set_int(info->auth_type);
    cursor->parent();
    add_text_child(*cursor, "Sn", info->sn);
    add_text_child(*cursor, "Ver", "2.0");
    // UserName and WebUrl are left out when empty, while Sn is written even then.
    if (info->user_name[0] != '\0') add_text_child(*cursor, "UserName", info->user_name);
    if (info->web_url[0] != '\0') add_text_child(*cursor, "WebUrl", info->web_url);
    return cursor;
}

xml_cursor* kx_authentication_message(xml_cursor* cursor, const auth_info_t* info) {
    return kx_authentication_message_at(cursor, info, std::time(nullptr));
}
