#include "core/localized_strings.h"

#include <QHash>

namespace kx::app {

QString localizedString(const QString& key) {
    static const QHash<QString, QString> table = {
        {QStringLiteral("ok"), QStringLiteral("确定")},
        {QStringLiteral("error"), QStringLiteral("错误")},
        {QStringLiteral("prompt"), QStringLiteral("提示")},
        {QStringLiteral("open"), QStringLiteral("打开")},
        {QStringLiteral("receiveMessage"), QStringLiteral("您有一条新消息")},
        {QStringLiteral("message.image"), QStringLiteral("[图片]")},
        {QStringLiteral("message.video"), QStringLiteral("[视频]")},
        {QStringLiteral("message.location"), QStringLiteral("[位置]")},
        {QStringLiteral("message.voice"), QStringLiteral("[语音]")},
        {QStringLiteral("loginAtOtherDevice"), QStringLiteral("您的账号已在其他设备登录")},
        {QStringLiteral("loginUserRemoveFromServer"), QStringLiteral("您的账号已被移除")},
        {QStringLiteral("setting.microphoneNoAuthority"), QStringLiteral("无法使用麦克风")},
        {QStringLiteral("setting.microphoneAuthority"),
         QStringLiteral("请在系统设置中允许本应用使用麦克风")},
    };
    return table.value(key, key);
}

}  // namespace kx::app
