#pragma once
// What the commands share: binding their response handler with a reference on themselves, and
// reading answer texts into fixed fields. (Request bodies: protocol/commands/request_body.h.)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/port_command.h"
#include "protocol/session_codes.h"
#include "protocol/xml_cursor.h"
#include "runtime/buffer.h"
#include "runtime/memory.h"

namespace commands {

// Binds command->f_parse_response as the response handler. The handler holds a reference on the
// command, so a command in flight keeps itself alive; command_detach clears the handler and
// with it that reference.
template <class Command>
void bind_response(Command* command) {
    command->set_on_response(net::net_port_command_t::frame_callback(
        [self = retained<Command*>(command)](net::net_port_header_t h, retained<buffer*> body) {
            self->f_parse_response(h, std::move(body));
        }));
}

// The answer's body as text, copied out of the buffer (empty without a body).
std::string body_text(const retained<buffer*>& body);

// The status an answer reports: the header's, or kx_err_answer_unreadable when the header says
// 0 but the body text is there and is no document.
int answer_status(uint32_t header_status, const std::string& text, bool parsed);
int answer_status(uint32_t header_status, const char* text);

// Copies at most size - 1 bytes of text into out and terminates it; null text gives "".
void copy_text(char* out, size_t size, const char* text);
template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    copy_text(out, N, text);
}

// The text of the current element (get_string) or of one of its attributes, into a field.
template <size_t N>
void read_text(xml_cursor& cur, char (&out)[N]) {
    char* text = cur.get_string();
    copy_text(out, text);
    mem_free(text);
}
template <size_t N>
void read_attribute(xml_cursor& cur, const char* name, char (&out)[N]) {
    char* text = cur.get_attribute(name);
    copy_text(out, text);
    mem_free(text);
}

// From the root: the text of child `name` into out, when the child exists.
template <size_t N>
bool read_root_text(xml_cursor& cur, const char* name, char (&out)[N]) {
    cur.root();
    if (!cur.first_child(name)) return false;
    read_text(cur, out);
    return true;
}
// From the root: the integer text of child `name` (def when it has no number); nothing when
// the child is absent. (A value, not an out-reference: records are packed.)
std::optional<int> read_root_int(xml_cursor& cur, const char* name, int def);

// The element name prefix followed by n in decimal ("Channel%d", "FileInfo%d").
std::string numbered_name(const char* prefix, uint32_t n);

// The elements of a numbered list under the root (prefix from, prefix from+1, ...), found in
// one walk over the root's children: slot i holds the first element named prefix (from + i), or
// null where the list has a gap. The peer's stated count is cut to what is there: at most
// `limit` slots, and none past the last element actually present. The cursor is left at the
// root. `beyond`, when given, says whether the answer holds an element of the list numbered past
// the slots (past `limit`, or past a stated count that is less than what the answer holds): the
// list holds more than the slots.
std::vector<void*> numbered_children(xml_cursor& cur, uint32_t stated, uint32_t limit,
                                     const char* prefix, uint32_t from, bool* beyond = nullptr);

}  // namespace commands
