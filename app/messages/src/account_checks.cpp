/*
 * Validates account form input by plain string tests and returns the first refusal as display
 * text. Each refusal function is a chain of early returns, so the order of its tests decides which
 * message a user with several mistakes sees. Sign-up and reset share the mobile number test,
 * sign-up and password change the ideograph scan. No function keeps state between calls, apart
 * from regular expressions built once on first use.
 */
#include "messages/account_checks.h"

#include <QRegularExpression>

namespace kx::app {

bool KXObjectMathes::isMobileNumberValidate(const QString& text) {
    if (text.size() != 11) return false;
    // Each alternative takes three digits between the leading 1 and the last seven: 13491234567
    // fails the first pattern, whose 34 branch stops at 8, and matches the third through 349.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^1(34[0-8]|(3[5-9]|5[017-9]|8[2378])\\d|705)\\d{7}$")),
        QRegularExpression(QStringLiteral("^1((3[0-2]|5[256]|8[56])\\d|709)\\d{7}$")),
        QRegularExpression(QStringLiteral("^1((33|53|8[09])\\d|349|700)\\d{7}$")),
    };
    for (const auto& p : patterns) {
        // Wholly matched, as "SELF MATCHES" does: "$" would also accept a final line feed.
        const auto m = p.match(text, 0, QRegularExpression::NormalMatch,
                               QRegularExpression::AnchoredMatchOption);
        if (m.hasMatch() && m.capturedLength() == text.size()) return true;
    }
    return false;
}

bool containsCjkIdeograph(const QString& text) {
    // Surrogate halves lie outside the range, so ideographs beyond the basic plane pass, as does
    // Chinese punctuation such as U+3002.
    for (const QChar ch : text)
        if (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF) return true;
    return false;
}

QString passwordChangeRefusal(const QString& oldText, const QString& storedPassword,
                              const QString& newText, const QString& repeatText) {
    // Without the emptiness test, an empty old password would equal a missing stored one.
    if (storedPassword.isEmpty() || oldText != storedPassword)
        return QStringLiteral("原始密码错误");
    if (newText.isEmpty()) return QStringLiteral("请输入新密码");
    // Tested before the length, so three ideographs get the character message; sign-up tests
    // length first and calls them too short.
    if (containsCjkIdeograph(newText)) return QStringLiteral("新密码不可使用中文字符");
    if (newText.size() < 6 || newText.size() > 24) return QStringLiteral("密码长度为6-24位");
    if (repeatText != newText) return QStringLiteral("确认密码与新密码必须一致");
    return {};
}

QString signUpRefusal(const KXSignUpForm& f) {
    if (!KXObjectMathes::isMobileNumberValidate(f.mobile)) return QStringLiteral("手机号不合法");
    if (f.company.isEmpty()) return QStringLiteral("企业账号不能为空");
    if (f.userName.isEmpty()) return QStringLiteral("姓名不能为空");
    if (f.password.size() < 6) return QStringLiteral("密码过短");
    if (f.password.size() > 24) return QStringLiteral("密码过长");
    if (containsCjkIdeograph(f.password)) return QStringLiteral("新密码不可使用中文字符");
    if (f.repeatPassword != f.password) return QStringLiteral("密码不一致");
    return {};
}

QString resetRefusal(const KXResetForm& f) {
    if (!KXObjectMathes::isMobileNumberValidate(f.mobile))
        return QStringLiteral("请输入正确的手机号");
    if (f.password.size() < 6) return QStringLiteral("输入的密码过短");
    if (f.password.size() > 24) return QStringLiteral("输入的密码过长");
    if (f.repeatPassword != f.password) return QStringLiteral("密码不一致");
    return {};
}

QString profileFieldRefusal(int editType, const QString& text) {
    if (editType == kEditNickName)
        return text.size() < 2 || text.size() > 24 ? QStringLiteral("姓名输入范围为2-24位")
                                                   : QString();
    // Every other edit type lands here, and empty text passes.
    return text.size() > 13 ? QStringLiteral("字符长度不超过13") : QString();
}

QString dialableNumber(const QString& mobile) {
    static const QRegularExpression plan(QStringLiteral("^\\+?[0-9]+$"));
    const auto m = plan.match(mobile);
    // "$" also matches before a final line feed: "123\n" captures 3 of 4 characters and is
    // refused.
    return m.hasMatch() && m.capturedLength() == mobile.size() ? mobile : QString();
}

}  // namespace kx::app
