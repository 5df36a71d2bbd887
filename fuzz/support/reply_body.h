#pragma once
// A reply body as the web service sends it (UTF-8 bytes in one piece), read into the document
// every reader of the app walks.
#include <QByteArray>
#include <string_view>

#include "core/reply_document.h"
#include "core/web_transport.h"

namespace kx::fuzz {

inline kx::app::KXReplyDocument reply_document(std::string_view bytes) {
    kx::app::KXReplyBody body;
    body.pieces = {QByteArray(bytes.data(), int(bytes.size()))};
    body.contentType = "text/xml; charset=utf-8";
    return kx::app::KXReplyDocument::parse(body);
}

}  // namespace kx::fuzz
