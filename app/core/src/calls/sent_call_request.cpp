/*
 * Picks the ids of the first session-initiate out of the client stream's log of sent messages. The
 * constructor connects to that log and written() parses each sent text until id_ is set, so the
 * object must exist before the call is made.
 */
#include "calls/sent_call_request.h"

#include <QXmppClient.h>
#include <QXmppLogger.h>
#include <QXmppOutgoingClient.h>

#include <QXmlStreamReader>

namespace kx::app::im {

SentCallRequest::SentCallRequest(QXmppClient& client) {
    auto* stream = client.findChild<QXmppOutgoingClient*>();
    if (!stream) return;
    connection_ = QObject::connect(stream, &QXmppLoggable::logMessage,
                                   [this](QXmppLogger::MessageType type, const QString& text) {
                                       if (type == QXmppLogger::SentMessage && id_.isEmpty())
                                           written(text);
                                   });
}

// The log connection captures this and has no context object to end it, so it must be cut before
// the object goes.
SentCallRequest::~SentCallRequest() {
    QObject::disconnect(connection_);
}

// The text search spares other stanzas the XML parse; the action is checked again below, as the
// words may stand elsewhere in a stanza.
void SentCallRequest::written(const QString& text) {
    // "<loggable>(<address>) <iq ...><jingle ... action="session-initiate" sid="...">...".
    if (!text.contains(QLatin1String("session-initiate"))) return;
    const int start = text.indexOf(QLatin1String("<iq"));
    if (start < 0) return;
    QXmlStreamReader xml(text.mid(start));
    QString id;
    // atEnd() is true after a parse error too, so a malformed text ends the loop with nothing
    // noted.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("iq")) {
            id = xml.attributes().value(QLatin1String("id")).toString();
        } else if (xml.name() == QLatin1String("jingle")) {
            const auto attributes = xml.attributes();
            if (attributes.value(QLatin1String("action")) != QLatin1String("session-initiate") ||
                id.isEmpty())
                return;
            id_ = id;
            sid_ = attributes.value(QLatin1String("sid")).toString();
            return;
        }
    }
}

}  // namespace kx::app::im
