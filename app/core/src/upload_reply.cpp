#include "core/upload_reply.h"

namespace kx::app {

KXUploadReply readUploadReply(const QString& text) {
    KXUploadReply reply;
    const int semicolon = text.indexOf(QLatin1Char(';'));
    const QString head = semicolon < 0 ? text : text.left(semicolon);
    if (semicolon >= 0) reply.shareUrl = text.mid(semicolon + 1);
    const int ampersand = head.indexOf(QLatin1Char('&'));
    reply.status = ampersand < 0 ? head : head.left(ampersand);
    if (ampersand >= 0) {
        reply.name = head.mid(ampersand + 1);
        if (reply.name.endsWith(QLatin1Char(','))) reply.name.chop(1);
    }
    reply.wellFormed = semicolon >= 0 && ampersand >= 0;
    return reply;
}

}  // namespace kx::app
