#pragma once
// The checks of the account forms, each answering the overlay text of the first check that
// fails (a null text when the form passes), in the order the screens make them. Lengths are
// counted in UTF-16 code units.
#include <QString>

namespace kx::app {

class KXObjectMathes {
public:
    // Exactly 11 code units matching one of the three operators' number plans.
    static bool isMobileNumberValidate(const QString& text);
};

// True when the text holds a character of the CJK Unified Ideographs block (U+4E00..U+9FFF).
bool containsCjkIdeograph(const QString& text);

// The password change: the old password against the stored one (a missing stored password
// never matches), then the new one and its repetition.
QString passwordChangeRefusal(const QString& oldText, const QString& storedPassword,
                              const QString& newText, const QString& repeatText);

struct KXSignUpForm {
    QString company;
    QString userName;
    QString mobile;
    QString captcha;
    QString password;
    QString repeatPassword;
};
QString signUpRefusal(const KXSignUpForm& form);

struct KXResetForm {
    QString mobile;
    QString captcha;
    QString password;
    QString repeatPassword;
};
// Unlike sign-up, the reset does not refuse CJK characters in the new password.
QString resetRefusal(const KXResetForm& form);

// The profile fields the editor changes.
inline constexpr int kEditNickName = 1;
inline constexpr int kEditDepartment = 3;
inline constexpr int kEditPosition = 4;
QString profileFieldRefusal(int editType, const QString& text);

// The number a "tel://" address may carry: digits with an optional leading "+"; a null text
// for anything else (a number from the server could otherwise dial or change what is dialled).
QString dialableNumber(const QString& mobile);

}  // namespace kx::app
