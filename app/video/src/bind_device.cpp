/*
 * Prepares and sends the two web operations that bind a device to an account and rename it, and
 * checks what the user typed beforehand. The free functions keep no state: some split or check
 * input, some build a KXWebOperation, some read the reply. A request object's send() joins them:
 * it builds the operation, gives it to the web client with one handler for a reply and one for a
 * failure, and turns the outcome into a signal.
 */
#include "video/bind_device.h"

#include <QStringList>

#include "video/video_log.h"

namespace kx::app {

namespace {

// Judges whole characters rather than UTF-16 units: a surrogate pair is joined first, so a
// character outside the basic plane is classed by its own category. A surrogate without its
// partner stays Other_Surrogate and is refused. Empty text passes.
bool isPlainText(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            // The low half was used above; read again on its own, it would be refused as a lone
            // surrogate.
            ++i;
        }
        switch (QChar::category(c)) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Other_Surrogate:
            case QChar::Other_PrivateUse:
            case QChar::Other_NotAssigned:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

std::optional<KXDeviceCode> splitDeviceCode(const QString& text) {
    // Length is tested first, so an over-long text is neither scanned nor split.
    if (text.size() > kMostDeviceCodeLength || !isPlainText(text)) return std::nullopt;
    const QStringList parts = text.split(QLatin1Char(':'));
    // Exactly one colon is accepted: "A:B" gives two parts, "A" one and "A:B:C" three. Either part
    // may be empty, as in ":B", so a returned code does not promise a filled sn or key.
    if (parts.size() != 2) return std::nullopt;
    KXDeviceCode code;
    code.sn = parts.at(0);
    code.key = parts.at(1);
    return code;
}

// Reports the first problem in the order sn, key, name; an empty string means that nothing is
// wrong. Spaces around a value do not count towards its length.
QString bindBySnError(const QString& sn, const QString& key, const QString& name) {
    if (sn.trimmed().size() != kDeviceSnLength)
        return QStringLiteral("SN输入错误,长度为13的字母和数字组合");
    if (key.trimmed().isEmpty()) return QStringLiteral("请输入设备Key");
    return bindByCodeError(name);
}

QString bindByCodeError(const QString& name) {
    return name.trimmed().isEmpty() ? QStringLiteral("请输入设备名称") : QString();
}

KXWebOperation bindDeviceOperation(const QString& sn, const QString& pass, const QString& name,
                                   qint64 groupId, const KXSoapCredentials& credentials) {
    KXWebOperation operation;
    operation.name = QStringLiteral("BindDevice");
    // The name is trimmed here because bindByCodeError judges it trimmed. The group id travels as
    // decimal text.
    operation.parameters = {{QStringLiteral("sn"), sn},
                            {QStringLiteral("pass"), pass},
                            {QStringLiteral("name"), name.trimmed()},
                            {QStringLiteral("gid"), QString::number(groupId)}};
    operation.credentials = credentials;
    // The request carries the account's password and the camera's key: only the service's own
    // certificates are trusted.
    operation.policy = platform::TrustPolicy::pinned;
    return operation;
}

KXWebOperation renameDeviceOperation(qint64 deviceId, const QString& newName,
                                     const KXSoapCredentials& credentials) {
    KXWebOperation operation;
    operation.name = QStringLiteral("RenameDevice");
    operation.parameters = {{QStringLiteral("deviceID"), QString::number(deviceId)},
                            {QStringLiteral("newName"), newName}};
    operation.credentials = credentials;
    // This request carries the account's credentials too, hence the same policy as for binding.
    operation.policy = platform::TrustPolicy::pinned;
    return operation;
}

std::optional<qint64> parseBindDeviceResult(const KXReplyDocument& reply) {
    const KXXmlNode result = replyResult(reply, QStringLiteral("BindDevice"));
    if (result.isNull()) return std::nullopt;
    return kxIntegerFromText(result.text());
}

// nullopt stands for a reply without a RenameDevice result; a result's text is returned unjudged,
// and renameDeviceSucceeded decides what it means.
std::optional<QString> parseRenameDeviceResult(const KXReplyDocument& reply) {
    const KXXmlNode result = replyResult(reply, QStringLiteral("RenameDevice"));
    if (result.isNull()) return std::nullopt;
    return result.text();
}

std::optional<QString> deviceAddressText(const QString& ethernetUri) {
    const QStringList parts = ethernetUri.split(QStringLiteral("//"));
    if (parts.size() != 2) return std::nullopt;
    QString address = parts.at(1);
    if (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

KXBindDeviceRequest::KXBindDeviceRequest(KXWebServiceClient& web, QObject* parent)
    : QObject(parent), web_(web) {}

// Ends in bound or refused. A reply that does not count as success emits refused with an empty
// description, while a failed request passes its description on, so a receiver can tell the two
// apart.
void KXBindDeviceRequest::send(const QString& sn, const QString& pass, const QString& name,
                               qint64 groupId, const KXSoapCredentials& credentials) {
    web_.send(
        bindDeviceOperation(sn, pass, name, groupId, credentials), this,
        [this](const KXReplyDocument& reply) {
            const std::optional<qint64> id = parseBindDeviceResult(reply);
            // The id is dereferenced on success, so bindDeviceSucceeded must stay false for
            // nullopt.
            if (bindDeviceSucceeded(id))
                emit bound(*id);
            else
                emit refused({});
        },
        [this](const QString& description) {
            qCWarning(kxVideoLog) << "device not bound:" << description;
            emit refused(description);
        });
}

KXRenameDeviceRequest::KXRenameDeviceRequest(KXWebServiceClient& web, QObject* parent)
    : QObject(parent), web_(web) {}

// Keeps two bad outcomes apart: refused when a reply came but does not count as success, failed
// when the request itself failed. The new name is captured because renamed reports the name that
// was asked for, not the reply's text.
void KXRenameDeviceRequest::send(qint64 deviceId, const QString& newName,
                                 const KXSoapCredentials& credentials) {
    web_.send(
        renameDeviceOperation(deviceId, newName, credentials), this,
        [this, newName](const KXReplyDocument& reply) {
            if (renameDeviceSucceeded(parseRenameDeviceResult(reply)))
                emit renamed(newName);
            else
                emit refused();
        },
        [this](const QString& description) { emit failed(description); });
}

// The double quotes and line breaks belong to the result: name "home" and password "12345678" give
// a quote and S:home, then P:12345678, then a closing quote on a third line.
QString wifiInfoText(const QString& name, const QString& password) {
    return QStringLiteral("\"S:") + name + QStringLiteral("\nP:") + password +
           QStringLiteral("\n\"");
}

// A missing network name is reported before the password is looked at. Lengths 8 and 24 are both
// accepted, and an empty result means no error.
QString wifiEntryError(const QString& name, const QString& password) {
    if (name.isEmpty()) return QStringLiteral("请确认手机接入了wifi网络");
    if (password.size() < 8 || password.size() > 24)
        return QStringLiteral("wifi密码长度应为8--24位");
    return {};
}

}  // namespace kx::app
