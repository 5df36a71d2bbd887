#pragma once
// Reads a request body the camera received: the root's children in order, as (name, text).
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

namespace kx::test {

using xml_children_t = std::vector<std::pair<std::string, std::string>>;

// An element's text as a device reads it: the printer indents an element that holds more than
// one text node (an "Expand" made empty and then given its text), and devices condense white
// space (runs to one space, none at either end).
inline std::string condensed(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

inline xml_children_t xml_children(const std::string& body) {
    xml_children_t out;
    TiXmlDocument doc;
    doc.Parse(body.c_str());
    const TiXmlElement* root = doc.RootElement();
    if (!root) return out;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
        out.emplace_back(e->Value(), condensed(e->GetText() ? e->GetText() : ""));
    return out;
}

// The body as sent: XML text followed by exactly one NUL, counted in the header's length.
inline bool is_text_with_one_nul(const std::string& body, uint32_t length) {
    return !body.empty() && body.size() == length && body.back() == '\0' &&
           body.find('\0') == body.size() - 1;
}

}  // namespace kx::test
