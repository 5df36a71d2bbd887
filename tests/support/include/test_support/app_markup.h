#pragma once
// The labels that show markup the app writes itself, by object name, each with why nothing from
// outside reaches that markup unescaped. Every other label shows its text as written (plain
// text): the screen walks and the main job's tour hold every label they meet to that.
#include <QString>
#include <QStringList>
#include <map>

namespace kx_test {

inline const std::map<QString, QString>& appMarkupLabels() {
    static const std::map<QString, QString> labels{
        {QStringLiteral("signUpNotice"),
         QStringLiteral("the sign-up form's fixed notice with the agreement's name in colour; "
                        "no part of it comes from outside")},
    };
    return labels;
}

inline QStringList appMarkupLabelNames() {
    QStringList names;
    for (const auto& [name, why] : appMarkupLabels()) names << name;
    return names;
}

}  // namespace kx_test
