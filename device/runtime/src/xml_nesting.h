#pragma once
// TinyXML parses, prints and frees a document recursively, one stack frame per level of
// nesting, so a deeply nested body from a peer could exhaust the stack. The XML module measures
// the nesting of a text before handing it to the parser and refuses texts nested too deeply.

// Deepest element nesting the module accepts; real messages use fewer than ten levels.
inline constexpr int k_xml_max_nesting = 256;

// True when no element of text can be nested deeper than limit. The scan follows TinyXML's
// tokenising and counts conservatively: it may refuse odd texts TinyXML would take, never the
// reverse.
bool xml_nesting_within(const char* text, int limit);
