// Any peer text through the XML module: the nesting guard, the parse, every getter on every
// element and the print. The text reaches the module as the port hands bodies on: a C string.
// The guard is also held to its promise on its own, at small limits: a text it admits never
// gives TinyXML elements nested deeper, or carrying more attributes, than those.
#include <tinyxml.h>

#include <cstdlib>
#include <string>

#include "runtime/memory.h"
#include "runtime/xml.h"
#include "xml_nesting.h"

namespace {

void drop(char* text) {
    if (text) mem_free(text);
}

// The parse admitted at most the module's nesting; the walk may go one level further than that.
void walk(const xml_r& doc, void* node, int depth) {
    if (!node || depth > 300) return;
    const char* name = doc.get_name(node);
    (void)doc.get_int(node, 0);
    (void)doc.get_int64(node, 0);
    (void)doc.get_double(node, 0);
    (void)doc.get_bool(node, false);
    drop(doc.get_string(node));
    drop(doc.get_all_attribute(node));
    if (name) {
        drop(doc.get_attribute(node, name));  // an attribute named like its element
        (void)doc.get_attribute_int(node, name, 0);
        (void)doc.get_attribute_int64(node, name, 0);
        (void)doc.get_attribute_double(node, name, 0);
    }
    (void)doc.child_count(node);
    for (void* c = doc.first_child(node, nullptr); c; c = doc.next_sibling(c, nullptr))
        walk(doc, c, depth + 1);
    if (name) {
        // The resumable search, as the lists of the answers use it.
        void* at = node;
        void* start = nullptr;
        void* next = nullptr;
        for (int i = 0; i < 64 && at; ++i) at = doc.find_all(at, name, &start, &next);
    }
}

int element_depth(const TiXmlNode* node, int limit) {
    int deepest = 0;
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
        if (!c->ToElement()) continue;
        const int d = 1 + (limit > 0 ? element_depth(c, limit - 1) : 1);
        if (d > deepest) deepest = d;
    }
    return deepest;
}

// The most attributes of one element below node, and their sum into total.
int most_attributes(const TiXmlNode* node, int depth, long& total) {
    int most = 0;
    for (const TiXmlNode* c = node->FirstChild(); c && depth < 300; c = c->NextSibling()) {
        const TiXmlElement* e = c->ToElement();
        if (!e) continue;
        int n = 0;
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++n;
        total += n;
        if (n > most) most = n;
        const int below = most_attributes(c, depth + 1, total);
        if (below > most) most = below;
    }
    return most;
}

// The guard at a nesting limit of 2 to 6 and attribute limits of 1 to 4 per element and 3 to 9
// per text (from the text's length), against TinyXML's own parse of the text with the module's
// padding. Even a failed parse leaves what it built.
void check_guard(const std::string& text) {
    const int limit = 2 + static_cast<int>(text.size() % 5);
    const int per_element = 1 + static_cast<int>(text.size() % 4);
    const long per_text = 3 + static_cast<long>(text.size() % 7);
    if (!xml_nesting_within(text.c_str(), limit, per_element, per_text)) return;
    std::string padded(text.c_str());
    padded.append(8, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (element_depth(&doc, limit + 1) > limit) std::abort();  // admitted, and deeper than allowed
    long total = 0;
    if (most_attributes(&doc, 0, total) > per_element || total > per_text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_guard(text);
    xml_r doc(bio_new);
    if (doc.decode_string(text.c_str()) == 0) {
        walk(doc, doc.get_root(), 0);
        char* printed = doc.encode_string();
        if (printed) {
            // What the module printed is read back (a parsed document's own print).
            xml_r again(bio_new);
            (void)again.decode_string(printed);
            again.reset();
        }
        drop(printed);
    }
    doc.reset();
    return 0;
}
