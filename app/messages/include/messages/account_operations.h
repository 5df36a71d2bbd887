#pragma once
// The web-service operations of the account screens, and the readers of their replies. Every
// operation is sent under the pinned certificates with the host name checked, also those the
// phone sent with the host-name check off: they carry passwords.
#include <QByteArray>
#include <QString>
#include <memory>

#include "core/reply_document.h"
#include "core/user_info.h"
#include "core/web_service_client.h"

namespace kx::app {

KXWebOperation getUserInfoOperation(const KXSoapCredentials& credentials);
KXWebOperation updateProfileOperation(const KXSoapCredentials& credentials, const QString& nickName,
                                      const QString& department, const QString& position,
                                      const QString& imageFile);
// The header's key and the old password are both the stored password.
KXWebOperation modifyPasswordOperation(const QString& signInName, const QString& storedPassword,
                                       const QString& newPassword);
// Sign-up asks with an empty "name", the reset with the number itself.
KXWebOperation requestCaptchaOperation(const QString& name, const QString& mobile);
KXWebOperation registerUserOperation(const QString& userName, const QString& company,
                                     const QString& password, const QString& mobile,
                                     const QString& captcha);
KXWebOperation resetPasswordOperation(const QString& mobile, const QString& newPassword,
                                      const QString& captcha);

// What the profile page says when a change was made ("UpdateProfile" answered 1) and the
// record could not be fetched again after it: the page still shows the record from before.
inline constexpr const char* kProfileReloadFailedText = "修改已保存，但个人信息刷新失败";

// The first "Code" of "<operation>Result" (a null text when there is none).
QString replyCode(const KXReplyDocument& reply, const QString& operation);
// The text of "ModifyPasswordResult" itself.
QString modifyPasswordResult(const KXReplyDocument& reply);

// Base64 of `bytes` with a carriage return and line feed after every 64 characters (none after
// the last line).
QString base64WithLineBreaks(const QByteArray& bytes);

}  // namespace kx::app
