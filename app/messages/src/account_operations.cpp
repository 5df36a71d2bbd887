/*
 * Builds the SOAP requests for an account's life cycle and reads two kinds of answer to them. Each
 * builder hands a name, an ordered list of named texts and optional credentials to one local
 * helper, which fills in the KXWebOperation and its trust policy. Nothing is transmitted here; the
 * caller gets a value to send. Requests for a user who is already known carry credentials, while
 * captcha, registration and reset go without them, since the user cannot sign in yet.
 */
#include "messages/account_operations.h"

namespace kx::app {

namespace {

// The single place where the pinned trust policy is set, so a builder that bypasses this helper
// has to set it itself.
KXWebOperation operation(const QString& name, KXSoapParameters parameters,
                         std::optional<KXSoapCredentials> credentials) {
    KXWebOperation op;
    op.name = name;
    op.parameters = std::move(parameters);
    op.credentials = std::move(credentials);
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

// A text the envelope always writes, as the empty text when unset.
QString sent(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

KXWebOperation getUserInfoOperation(const KXSoapCredentials& credentials) {
    return operation(QStringLiteral("GetUserInfo"), {}, credentials);
}

KXWebOperation updateProfileOperation(const KXSoapCredentials& credentials, const QString& nickName,
                                      const QString& department, const QString& position,
                                      const QString& imageFile) {
    return operation(QStringLiteral("UpdateProfile"),
                     {{QStringLiteral("nickName"), sent(nickName)},
                      {QStringLiteral("department"), sent(department)},
                      {QStringLiteral("position"), sent(position)},
                      {QStringLiteral("imageFile"), sent(imageFile)}},
                     credentials);
}

// The stored password goes out twice, as the oldPass parameter and inside the credentials, so both
// must be the same text.
KXWebOperation modifyPasswordOperation(const QString& signInName, const QString& storedPassword,
                                       const QString& newPassword) {
    return operation(QStringLiteral("ModifyPassword"),
                     {{QStringLiteral("oldPass"), sent(storedPassword)},
                      {QStringLiteral("newPass"), sent(newPassword)}},
                     KXSoapCredentials{signInName, storedPassword});
}

KXWebOperation requestCaptchaOperation(const QString& name, const QString& mobile) {
    return operation(
        QStringLiteral("RequestMobileCaptcha"),
        {{QStringLiteral("name"), sent(name)}, {QStringLiteral("mobile"), sent(mobile)}},
        std::nullopt);
}

// The account name joins user and company: "li" and "acme" give "li@acme". The joined text is
// never null because of the "@", so it needs no sent().
KXWebOperation registerUserOperation(const QString& userName, const QString& company,
                                     const QString& password, const QString& mobile,
                                     const QString& captcha) {
    return operation(QStringLiteral("RegisterUserWithMobile"),
                     {{QStringLiteral("name"), userName + QLatin1Char('@') + company},
                      {QStringLiteral("pass"), sent(password)},
                      {QStringLiteral("mobile"), sent(mobile)},
                      {QStringLiteral("captcha"), sent(captcha)}},
                     std::nullopt);
}

// The mobile number doubles as the account name and is written under both keys.
KXWebOperation resetPasswordOperation(const QString& mobile, const QString& newPassword,
                                      const QString& captcha) {
    return operation(QStringLiteral("ResetPasswordByMobile"),
                     {{QStringLiteral("name"), sent(mobile)},
                      {QStringLiteral("newpass"), sent(newPassword)},
                      {QStringLiteral("mobile"), sent(mobile)},
                      {QStringLiteral("captcha"), sent(captcha)}},
                     std::nullopt);
}

QString replyCode(const KXReplyDocument& reply, const QString& operation) {
    return replyResult(reply, operation).field(QStringLiteral("Code"));
}

// Gives a null string when the reply has no result node, which keeps that case apart from a node
// that is present.
QString modifyPasswordResult(const KXReplyDocument& reply) {
    const KXXmlNode r = replyResult(reply, QStringLiteral("ModifyPassword"));
    return r ? r.text() : QString();
}

QString base64WithLineBreaks(const QByteArray& bytes) {
    const QByteArray plain = bytes.toBase64();
    QString out;
    // Two more characters per 64 is size / 32. For 100 bytes the base64 is 136 characters: 142 are
    // reserved, 140 used.
    out.reserve(plain.size() + plain.size() / 32 + 2);
    for (int i = 0; i < plain.size(); i += 64) {
        // The break goes before each line but the first, so the text never ends in one.
        if (i > 0) out += QStringLiteral("\r\n");
        out += QString::fromLatin1(plain.mid(i, 64));
    }
    return out;
}

}  // namespace kx::app
