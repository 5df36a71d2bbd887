/*
 * Opens a reply, finds an operation's result element in it and reads texts and numbers from there,
 * or cuts the reason out of a fault message. Strings from get_string are heap copies, which the
 * helpers release with mem_free.
 */
#include "service/reply_reading.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "runtime/memory.h"
#include "service/reply_budget.h"

namespace cloud_reply {
namespace {
constexpr const char k_invalid_description[] = "Invalid Error Description";
constexpr std::string_view k_exception = "Exception:";
constexpr std::string_view k_platform_word = "Quillmont";
}  // namespace

bool decode_reply(xml_cursor& doc, const char* text, std::size_t room) {
    return document_fits(text, room) && doc.decode(text) == 0;
}

bool open_result(xml_cursor& doc, const char* text, const char* op, std::size_t room) {
    return text && op && decode_reply(doc, text, room) && descend_to_result(doc, op);
}

// For "Logout" the path is soap:Body, LogoutResponse, LogoutResult; on false, doc may be left
// partway down it.
bool descend_to_result(xml_cursor& doc, const char* op) {
    if (!op) return false;
    doc.root();
    if (!doc.node() || !doc.first_child("soap:Body")) return false;
    std::string name(op);
    return doc.first_child((name + "Response").c_str()) &&
           doc.first_child((name + "Result").c_str());
}

void take_text(xml_cursor& at, std::string& into) {
    into.clear();
    if (char* text = at.get_string()) {
        into = text;
        mem_free(text);
    }
}

// The text is checked first because get_int(0) alone could not tell a real 0 from a missing
// number; out changes only on true.
bool read_number(xml_cursor& at, int& out) {
    char* text = at.get_string();
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '+' || *p == '-') ++p;
    bool number = std::isdigit(static_cast<unsigned char>(*p)) != 0;
    mem_free(text);
    if (!number) return false;
    out = at.get_int(0);
    return true;
}

std::string fault_description(const char* message) {
    if (!message) return k_invalid_description;
    std::string_view m(message);
    std::size_t a = m.rfind(k_exception);
    if (a == std::string_view::npos) return {};
    std::size_t b = m.find(k_platform_word, a);
    if (b == std::string_view::npos) return {};
    // In "Exception:Bad name at " followed by the platform's word, a is 0 and b is 22, which
    // yields the 8 characters from 10, "Bad name"; when nothing is left between the two, the fixed
    // description is returned.
    if (a + 10 < b - 4 && b >= 4) return std::string(m.substr(a + 10, b - 4 - (a + 10)));
    return k_invalid_description;
}

}  // namespace cloud_reply
