#pragma once
// Small helpers over TinyXML (classic API) for the bodies the simulators build and read. Bodies
// are always built through a document, so text is escaped.
#include <tinyxml.h>

#include <optional>
#include <string>
#include <string_view>

namespace kx::sim {

// A document with the declaration version "1.0", encoding "utf-8" and the root "Message".
class xml_message_t {
public:
    xml_message_t();
    TiXmlElement* root() { return root_; }
    // Appends <name>text</name> under parent (the root by default) and returns it.
    TiXmlElement* add(std::string_view name, std::string_view text, TiXmlElement* parent = nullptr);
    TiXmlElement* add(std::string_view name, long long value, TiXmlElement* parent = nullptr);
    // Appends an empty element.
    TiXmlElement* add_empty(std::string_view name, TiXmlElement* parent = nullptr);
    // The printed document, without line breaks.
    std::string str() const;

private:
    TiXmlDocument doc_;
    TiXmlElement* root_;
};

// Appends text as element character data: '&', '<' and '>' become entities (the simulators put
// no text in attributes, so quotes stay as they are).
void append_escaped(std::string& out, std::string_view text);
// The same, as a new string.
std::string escaped(std::string_view text);

// Parses text into doc with element texts kept as sent (TinyXML condenses white space unless
// told otherwise, a switch of the whole library). False when the text does not parse.
bool parse_as_sent(TiXmlDocument& doc, const std::string& text);

// Text of the first child element `name` of the document's root; nullopt when absent.
std::optional<std::string> root_child_text(const TiXmlDocument& doc, const char* name);

}  // namespace kx::sim
