/*
 * Checks the lengths of the three sign-in fields and trims blanks from their ends.
 */
#include "core/login_form.h"

namespace kx::app {

namespace {

bool lengthIn(const QString& text, int least, int most) {
    return text.size() >= least && text.size() <= most;  // UTF-16 code units
}

// Separator_Space includes the no-break and the full-width space; a line break is a control
// character and is kept.
bool isTrimmed(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

QString loginFormError(const QString& companyAccount, const QString& userName,
                       const QString& password) {
    // Only the first field out of range is reported. Success is a null string, which
    // loginBtnPressed() tests with isNull().
    if (!lengthIn(companyAccount, 3, 24)) return QStringLiteral("企业账号必须为3-24位");
    if (!lengthIn(userName, 2, 24)) return QStringLiteral("用户名必须为2-24位");
    if (!lengthIn(password, 6, 24)) return QStringLiteral("密码必须为6-24位");
    return QString();
}

QString trimLoginField(const QString& text) {
    int begin = 0;
    int end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    // Inner blanks stay: " a b " gives "a b". An all-blank text gives an empty one.
    return text.mid(begin, end - begin);
}

}  // namespace kx::app
