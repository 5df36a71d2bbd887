#include "commands/command_support.h"

#include <algorithm>
#include <cstring>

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

uint32_t present_numbered_count(xml_cursor& cur, uint32_t stated, uint32_t limit,
                                const char* prefix, uint32_t from) {
    cur.root();
    const int children = cur.child_count();
    uint32_t bound = std::min(stated, limit);
    bound = std::min(bound, static_cast<uint32_t>(std::max(children, 0)));
    uint32_t count = 0;
    for (uint32_t i = 0; i < bound; ++i) {
        cur.root();
        if (cur.first_child(numbered_name(prefix, from + i).c_str())) count = i + 1;
    }
    cur.root();
    return count;
}

}  // namespace commands
