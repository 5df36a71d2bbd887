#include "commands/command_support.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace commands {

std::string body_text(const retained<buffer*>& body) {
    std::string text;
    if (!body) return text;
    buffer_iterator it(body.get(), 0);
    while (!it.at_end()) {
        char* data = nullptr;
        int len = 0;
        it.segment(&data, &len);
        if (!data || len <= 0) break;
        text.append(data, static_cast<size_t>(len));
        it.advance(len);
    }
    // A body is text: anything after its first NUL is not part of it.
    text.resize(std::strlen(text.c_str()));
    return text;
}

int answer_status(uint32_t header_status, const std::string& text, bool parsed) {
    if (header_status == 0 && !text.empty() && !parsed) return kx_err_answer_unreadable;
    return static_cast<int>(header_status);
}

int answer_status(uint32_t header_status, const char* text) {
    if (header_status != 0 || text == nullptr || *text == 0) return static_cast<int>(header_status);
    xml_cursor doc;
    return doc.decode(text) == 0 ? 0 : kx_err_answer_unreadable;
}

void copy_text(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = 0;
    if (text) {
        while (n + 1 < size && text[n]) ++n;
        std::memcpy(out, text, n);
    }
    std::memset(out + n, 0, size - n);
}

std::optional<int> read_root_int(xml_cursor& cur, const char* name, int def) {
    cur.root();
    if (!cur.first_child(name)) return std::nullopt;
    return cur.get_int(def);
}

std::string numbered_name(const char* prefix, uint32_t n) {
    return prefix + std::to_string(n);
}

namespace {

// The number after prefix in an element name as numbered_name writes it (decimal digits, no
// sign, no leading zero), or nothing.
std::optional<uint32_t> number_after(const char* name, std::string_view prefix) {
    if (!name) return std::nullopt;
    const std::string_view n(name);
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view digits = n.substr(prefix.size());
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<void*> numbered_children(xml_cursor& cur, uint32_t stated, uint32_t limit,
                                     const char* prefix, uint32_t from, bool* beyond) {
    std::vector<void*> slots;
    if (beyond) *beyond = false;
    const uint32_t bound = std::min(stated, limit);
    cur.root();
    if (!prefix || (bound == 0 && !beyond)) return slots;
    std::vector<void*> found(bound, nullptr);
    uint32_t count = 0;
    for (bool more = cur.first_element(); more; more = cur.next_element()) {
        const std::optional<uint32_t> n = number_after(cur.name(), prefix);
        if (!n || *n < from) continue;
        if (*n - from >= bound) {
            // Held but not handed out: past the limit, or past a count that says less than the
            // answer holds (a count of 0, or one that is no number, included).
            if (beyond) *beyond = true;
            continue;
        }
        const uint32_t i = *n - from;
        if (found[i]) continue;  // the first of a repeated name counts, as a look-up by name
        found[i] = cur.node();
        count = std::max(count, i + 1);
    }
    cur.root();
    found.resize(count);
    return found;
}

}  // namespace commands
