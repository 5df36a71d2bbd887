/*
 * Builds XML messages under one Message root and reads XML back with its whitespace kept.
 * xml_message_t grows a TinyXML tree that str() prints without indentation or line breaks, while
 * the escaping functions work on plain strings apart from that tree. Parsing goes through
 * parse_as_sent because whitespace handling is a library-wide setting that must be changed before
 * the text is parsed.
 */
#include "sim/xml.h"

namespace kx::sim {

xml_message_t::xml_message_t() {
    doc_.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    // The document owns and deletes what is linked into it, so root_ is a borrowed pointer valid
    // only as long as doc_.
    root_ = static_cast<TiXmlElement*>(doc_.LinkEndChild(new TiXmlElement("Message")));
}

TiXmlElement* xml_message_t::add(std::string_view name, std::string_view text,
                                 TiXmlElement* parent) {
    TiXmlElement* e = add_empty(name, parent);
    // Empty text adds no text node, leaving an element for which GetText() returns null.
    if (!text.empty()) e->LinkEndChild(new TiXmlText(std::string(text).c_str()));
    return e;
}

TiXmlElement* xml_message_t::add(std::string_view name, long long value, TiXmlElement* parent) {
    return add(name, std::to_string(value), parent);
}

TiXmlElement* xml_message_t::add_empty(std::string_view name, TiXmlElement* parent) {
    if (!parent) parent = root_;
    return static_cast<TiXmlElement*>(
        parent->LinkEndChild(new TiXmlElement(std::string(name).c_str())));
}

void append_escaped(std::string& out, std::string_view text) {
    // Quotes pass through unchanged, so the result suits element text, not attribute values.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string xml_message_t::str() const {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc_.Accept(&printer);
    return printer.Str();
}

bool parse_as_sent(TiXmlDocument& doc, const std::string& text) {
    // Read before written, and written only while still on: where the device side shares the
    // library (tests run both in one process) it has turned condensing off already.
    static const bool kept = [] {
        if (TiXmlBase::IsWhiteSpaceCondensed()) TiXmlBase::SetCondenseWhiteSpace(false);
        return true;
    }();
    (void)kept;
    doc.Parse(text.c_str());
    return !doc.Error();
}

std::optional<std::string> root_child_text(const TiXmlDocument& doc, const char* name) {
    const TiXmlElement* root = doc.RootElement();
    if (!root) return std::nullopt;
    const TiXmlElement* e = root->FirstChildElement(name);
    // A missing element gives nullopt, while one without text gives an empty string; callers can
    // tell them apart.
    if (!e) return std::nullopt;
    const char* text = e->GetText();
    return std::string(text ? text : "");
}

}  // namespace kx::sim
