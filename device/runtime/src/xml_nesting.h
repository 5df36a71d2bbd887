#pragma once
#include "runtime/xml.h"

// TinyXML parses, prints and frees a document recursively, one stack frame per level of
// nesting, so a deeply nested body from a peer could exhaust the stack; and it looks every new
// attribute up among the ones its element already has, so an element with very many attributes
// costs time that grows with their square. The XML module measures the nesting and the
// attributes of a text before handing it to the parser and refuses texts beyond its limits.

// Most attributes the module accepts on one element (real messages carry a handful) and in one
// text: together they keep the parser's attribute work linear in the text's length.
inline constexpr int k_xml_max_element_attributes = 128;
inline constexpr long k_xml_max_text_attributes = 1L << 20;

// True when no element of text can be nested deeper than limit, no element carries more than
// element_attributes attributes and the whole text no more than text_attributes. The scan
// follows TinyXML's tokenising and counts conservatively: it may refuse odd texts TinyXML would
// take, never the reverse.
bool xml_nesting_within(const char* text, int limit,
                        int element_attributes = k_xml_max_element_attributes,
                        long text_attributes = k_xml_max_text_attributes);
