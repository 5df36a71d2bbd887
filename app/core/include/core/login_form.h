#pragma once
// The sign-in form's checks and clean-up. Lengths count UTF-16 code units of the text as typed
// (untrimmed); the text sent is trimmed of blanks at both ends (the Unicode space separators,
// the ideographic space among them, and tabs; line breaks stay).
#include <QString>

namespace kx::app {

// The first failing check's message ("企业账号必须为3-24位", "用户名必须为2-24位",
// "密码必须为6-24位"), or a null text when the form passes.
QString loginFormError(const QString& companyAccount, const QString& userName,
                       const QString& password);

QString trimLoginField(const QString& text);

}  // namespace kx::app
