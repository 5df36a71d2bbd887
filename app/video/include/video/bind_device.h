#pragma once
// Adding a camera to a store ("BindDevice") and renaming one ("RenameDevice"): the entry
// screens' checks, the text of a camera's QR code, the requests and their answers, and the
// Wi-Fi text the sound-wave set-up plays.
//
// Only a positive "BindDeviceResult" (the new device's id) is a binding; zero, a negative code,
// a missing element or an unreadable reply are refusals. Only the exact text "true" of
// "RenameDeviceResult" is a rename ("True" is not).
#include <QObject>
#include <QString>
#include <optional>

#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace kx::app {

// A camera's QR code holds "<serial number>:<device key>": exactly one ':' splits it; any other
// text gives nothing. The camera reads any QR code held before it, and what it splits goes to the
// service as the camera's serial number and key: a text longer than a camera's code
// (`kMostDeviceCodeLength` characters) or carrying what is no plain text (control and format
// characters such as direction marks and zero-width spaces, line breaks, private or unassigned
// code points, halves of surrogate pairs) gives nothing either.
struct KXDeviceCode {
    QString sn;
    QString key;
};
std::optional<KXDeviceCode> splitDeviceCode(const QString& text);

inline constexpr int kDeviceSnLength = 13;
// A serial number, its ':' and a key of up to 64 characters.
inline constexpr int kMostDeviceCodeLength = kDeviceSnLength + 1 + 64;

// The serial-number screen's check, of the trimmed values in its order: the serial number must be
// 13 characters (of any kind), then a key, then a name; the message, empty when all pass.
QString bindBySnError(const QString& sn, const QString& key, const QString& name);
// The QR screen's check: only the trimmed name is required.
QString bindByCodeError(const QString& name);

// "BindDevice": sn, pass, name (trimmed), gid; the session's credentials.
KXWebOperation bindDeviceOperation(const QString& sn, const QString& pass, const QString& name,
                                   qint64 groupId, const KXSoapCredentials& credentials);
// "RenameDevice": deviceID, newName as typed.
KXWebOperation renameDeviceOperation(qint64 deviceId, const QString& newName,
                                     const KXSoapCredentials& credentials);
// The "BindDeviceResult" number; nothing without the element.
std::optional<qint64> parseBindDeviceResult(const KXReplyDocument& reply);
// The "RenameDeviceResult" text; nothing without the element.
std::optional<QString> parseRenameDeviceResult(const KXReplyDocument& reply);
inline bool bindDeviceSucceeded(const std::optional<qint64>& result) {
    return result && *result > 0;
}
inline bool renameDeviceSucceeded(const std::optional<QString>& result) {
    return result && *result == QLatin1String("true");
}

// The address a camera's details show: the part of "scheme://host:port/" after "//" with one
// trailing '/' dropped; nothing when the text does not split into exactly two parts at "//".
std::optional<QString> deviceAddressText(const QString& ethernetUri);

// Sends one "BindDevice" (the request belongs to this object).
class KXBindDeviceRequest : public QObject {
    Q_OBJECT
public:
    explicit KXBindDeviceRequest(KXWebServiceClient& web, QObject* parent = nullptr);
    void send(const QString& sn, const QString& pass, const QString& name, qint64 groupId,
              const KXSoapCredentials& credentials);

signals:
    void bound(qint64 deviceId);
    // Refused (`description` null), or a transport failure with its description (the screens
    // answer both alike, unless the server's certificate was refused).
    void refused(const QString& description);

private:
    KXWebServiceClient& web_;
};

// Sends one "RenameDevice".
class KXRenameDeviceRequest : public QObject {
    Q_OBJECT
public:
    explicit KXRenameDeviceRequest(KXWebServiceClient& web, QObject* parent = nullptr);
    void send(qint64 deviceId, const QString& newName, const KXSoapCredentials& credentials);

signals:
    void renamed(const QString& newName);
    void refused();
    void failed(const QString& description);

private:
    KXWebServiceClient& web_;
};

// The sound-wave set-up: the text the camera hears, "\"S:<name>\nP:<password>\n\"", name and
// password as typed.
QString wifiInfoText(const QString& name, const QString& password);
// The network screen's check: a name, and a password of 8 to 24 characters; the message, empty
// when both pass.
QString wifiEntryError(const QString& name, const QString& password);

}  // namespace kx::app
