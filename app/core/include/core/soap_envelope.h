#pragma once
// The one envelope builder of the app's web-service operations: SOAP 1.1, one element per line,
// every line ending with a line feed, the credentials header when the operation takes it. Every
// text inserted (parameter values, the sign-in name and the password) is written as XML
// character data, so a value holding "&" or "<" can neither break the envelope nor change it.
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kx::app {

// The AuthUser header's two fields: the sign-in name "<user>@<company>" and the password.
struct KXSoapCredentials {
    QString userName;
    QString key;
};

// Parameters in the operation's fixed order: element name and value text.
using KXSoapParameters = QList<QPair<QString, QString>>;

// "&", "<" and ">" as XML character references; every other character unchanged.
QString xmlCharacterData(const QString& text);

// The envelope text of `operation` in the namespace `serviceNamespace`.
QString soapEnvelope(const QString& operation, const KXSoapParameters& parameters,
                     const std::optional<KXSoapCredentials>& credentials,
                     const QString& serviceNamespace);

}  // namespace kx::app
