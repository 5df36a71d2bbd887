#pragma once
// Reading helpers shared by every reply reader of the web-service client.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/xml_cursor.h"

namespace cloud_reply {

// Parses text into doc; false when it does not parse or its document would cost too much for
// its size or for room, the bytes its client's limit leaves (document_fits), the document then
// left as it was.
bool decode_reply(xml_cursor& doc, const char* text, std::size_t room = SIZE_MAX);

// Parses text into doc (decode_reply) and descends, by name, through "soap:Body", op + "Response"
// and op + "Result", leaving the result element current. False when the text does not parse or a
// level is missing.
bool open_result(xml_cursor& doc, const char* text, const char* op, std::size_t room = SIZE_MAX);
// The same descent in a document already parsed.
bool descend_to_result(xml_cursor& doc, const char* op);

// Replaces into with the current element's text (empties it when the element has none).
void take_text(xml_cursor& at, std::string& into);

// The current element's text as a decimal integer: optional blanks and sign, then at least one
// digit. False when the element has no text or the text does not begin with a number.
bool read_number(xml_cursor& at, int& out);

// The describe text for a SOAP fault message (null: the fault had none): the reason after the
// last "Exception:" up to four characters before the server platform's word that follows it.
std::string fault_description(const char* message);

}  // namespace cloud_reply
