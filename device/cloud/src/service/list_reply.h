#pragma once
// The large list replies (groups, devices, transfer services, transfer configurations) are read
// by the lean reader when their text is of its plain shape, and through the XML module's
// document otherwise; one reader, written for either cursor, does the work.
#include "protocol/xml_cursor.h"
#include "service/lean_reply.h"
#include "service/reply_reading.h"

namespace cloud_reply {

// Calls read(cursor, levels) with the cursor on op's result element (levels false, the cursor
// then unusable, when a level is missing or the text does not parse) and returns its result.
// reply_doc is the XML module's document the fallback reads into.
template <class Read>
auto read_list_reply(xml_cursor& reply_doc, const char* text, const char* op, Read read) {
    lean_document_t lean;
    if (lean.parse(text)) {
        lean_cursor_t doc(lean);
        const bool levels = open_result(doc, op);
        return read(doc, levels);
    }
    const bool levels = open_result(reply_doc, text, op);
    return read(reply_doc, levels);
}

}  // namespace cloud_reply
