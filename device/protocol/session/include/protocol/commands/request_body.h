#pragma once
// Request bodies of the device commands: an XML document with the root "Message" (version
// "1.0", encoding "utf-8", an empty standalone text), sent as its text followed by one NUL byte
// that the header's length counts.
#include <cstdint>

#include "protocol/port_header.h"
#include "protocol/xml_cursor.h"
#include "runtime/buffer.h"
#include "runtime/retained.h"

// Starts a request document in doc (the cursor then stands on the root).
bool start_request(xml_cursor& doc);

// Children of the current node, each followed by a step back to it.
void add_child_int(xml_cursor& doc, const char* name, int value);
void add_child_int64(xml_cursor& doc, const char* name, int64_t value);
void add_child_text(xml_cursor& doc, const char* name, const char* text);

// Encodes doc into a body (text and its NUL) and sets header to {code, text length + 1, 0}.
// False, with nothing set, when the document gives no text or no memory is left.
bool finish_request(xml_cursor& doc, uint32_t code, net::net_port_header_t& header,
                    retained<buffer*>& body);
