/*
 * Builds the XML text of a SOAP request: an optional header with credentials, then a body with one
 * operation element and a child for each parameter. Values and the namespace pass through the
 * escape first, while the operation and parameter names are written as they are, so callers must
 * give valid XML names.
 */
#include "core/soap_envelope.h"

namespace kx::app {

QString xmlCharacterData(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Working character by character keeps the escape from touching its own output: "a<b&c"
        // becomes "a&lt;b&amp;c".
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString soapEnvelope(const QString& operation, const KXSoapParameters& parameters,
                     const std::optional<KXSoapCredentials>& credentials,
                     const QString& serviceNamespace) {
    // The namespace is a setting, so it goes through the escape as well (inside quotes).
    QString ns = xmlCharacterData(serviceNamespace);
    // Must follow the escape above; the other way round, the "&" of "&quot;" would itself be
    // escaped.
    ns.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n");
    // Without credentials the whole header element is left out, not written empty.
    if (credentials) {
        text += QLatin1String("<soap:Header>\n<AuthUser xmlns=\"") + ns + QLatin1String("\">\n");
        text += QLatin1String("<UserName>") + xmlCharacterData(credentials->userName) +
                QLatin1String("</UserName>\n");
        text +=
            QLatin1String("<Key>") + xmlCharacterData(credentials->key) + QLatin1String("</Key>\n");
        text += QLatin1String("</AuthUser>\n</soap:Header>\n");
    }
    text += QLatin1String("<soap:Body>\n");
    if (parameters.isEmpty()) {
        text += QLatin1Char('<') + operation + QLatin1String(" xmlns=\"") + ns +
                QLatin1String("\" />\n");
    } else {
        // The default namespace set here also covers the parameter elements, which carry no
        // prefix.
        text +=
            QLatin1Char('<') + operation + QLatin1String(" xmlns=\"") + ns + QLatin1String("\">\n");
        for (const auto& [name, value] : parameters)
            text += QLatin1Char('<') + name + QLatin1Char('>') + xmlCharacterData(value) +
                    QLatin1String("</") + name + QLatin1String(">\n");
        text += QLatin1String("</") + operation + QLatin1String(">\n");
    }
    text += QLatin1String("</soap:Body>\n</soap:Envelope>\n");
    return text;
}

}  // namespace kx::app
