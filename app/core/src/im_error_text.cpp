/*
 * Turns a chat service error into the Chinese text shown to the user. imErrorText() first logs the
 * raw error, then tries three sources from the most to the least specific: the description itself
 * if it has no Latin letter, the table of known English descriptions, and last a general text for
 * the error code. An error therefore gets a text even when its description is empty or new to the
 * table.
 */
#include "core/im_error_text.h"

#include <QHash>
#include <QRegularExpression>

#include "core/app_log.h"
#include "core/localized_strings.h"

namespace kx::app {
namespace {

// The service's descriptions, by the words it writes them in. A description built with a
// variable part (a server's condition, a connection's end) falls back to its code's text.
const QHash<QString, QString>& textsByDescription() {
    // A description must match its key exactly, in case, spacing and final full stop. "No such
    // group." gives 群组不存在; the same words without the full stop miss the table, and under the code
    // notFound the user reads the vaguer 未找到相关内容. So when the service rewords a description, its
    // key here has to change with it, or the text quietly becomes less specific. The table is
    // built on the first call and only read after that.
    static const QHash<QString, QString> table = {
        // Signing in and the connection.
        {QStringLiteral("No usable app key is registered."), QStringLiteral("聊天服务未注册")},
        {QStringLiteral("The app key is not of the form org#app."),
         QStringLiteral("聊天服务的应用标识无效")},
        {QStringLiteral("No chat account."), QStringLiteral("没有聊天账号")},
        {QStringLiteral("No chat password."), QStringLiteral("没有聊天密码")},
        {QStringLiteral("Replaced by a newer sign-in."), QStringLiteral("已被新的登录取代")},
        {QStringLiteral("Signed out."), QStringLiteral("已退出登录")},
        {QStringLiteral("No chat account is signed in."), QStringLiteral("聊天账号未登录")},
        {QStringLiteral("The chat account is not connected."), QStringLiteral("聊天服务未连接")},
        {QStringLiteral("Not connected."), QStringLiteral("聊天服务未连接")},
        {QStringLiteral("The chat service is unavailable."), QStringLiteral("聊天服务不可用")},
        {QStringLiteral("The chat account or its password was refused."),
         QStringLiteral("聊天账号或密码错误")},
        {QStringLiteral("The chat server refused the sign-in."),
         QStringLiteral("聊天服务器拒绝登录")},
        {QStringLiteral("The chat connection cannot be checked."),
         QStringLiteral("无法验证聊天服务器的身份")},
        {QStringLiteral("The chat server closed the connection."),
         QStringLiteral("聊天服务器断开了连接")},
        {QStringLiteral("The chat server stopped answering."), QStringLiteral("聊天服务器无响应")},
        {QStringLiteral("The chat server did not answer in time."),
         QStringLiteral("聊天服务器响应超时")},
        {QStringLiteral("The server did not answer in time."), QStringLiteral("服务器响应超时")},
        {QStringLiteral("The connection was lost."), QStringLiteral("连接已断开")},
        {QStringLiteral("The server refused the request."), QStringLiteral("服务器拒绝了请求")},
        {QStringLiteral("Insufficient rights."), QStringLiteral("权限不足")},
        // Contacts and the profile.
        {QStringLiteral("No such contact."), QStringLiteral("联系人不存在")},
        {QStringLiteral("No such user."), QStringLiteral("用户不存在")},
        {QStringLiteral("The chat server did not send the contacts."),
         QStringLiteral("未能获取联系人")},
        {QStringLiteral("The server refused the profile request."),
         QStringLiteral("服务器拒绝了资料请求")},
        {QStringLiteral("The avatar is too large."), QStringLiteral("头像图片太大")},
        {QStringLiteral("No picture."), QStringLiteral("没有图片")},
        // Messages and attachments.
        {QStringLiteral("Nothing to send, or to nobody."),
         QStringLiteral("没有可发送的内容或接收人")},
        {QStringLiteral("The message contains forbidden words."), QStringLiteral("消息包含敏感词")},
        {QStringLiteral("The server refused the message."), QStringLiteral("服务器拒绝了该消息")},
        {QStringLiteral("No such file."), QStringLiteral("文件不存在")},
        {QStringLiteral("Nothing to download."), QStringLiteral("没有可下载的内容")},
        {QStringLiteral("The server offers no file share."),
         QStringLiteral("服务器不支持文件传输")},
        {QStringLiteral("No upload slot could be asked for."), QStringLiteral("无法申请上传空间")},
        {QStringLiteral("No upload slot in time."), QStringLiteral("申请上传空间超时")},
        {QStringLiteral("The file share refused the file."),
         QStringLiteral("文件服务器拒绝了该文件")},
        {QStringLiteral("The file is larger than the server takes."),
         QStringLiteral("文件太大，服务器无法接收")},
        {QStringLiteral("The file is longer than announced."),
         QStringLiteral("文件大小与声明的不符")},
        {QStringLiteral("The upload failed."), QStringLiteral("上传失败")},
        {QStringLiteral("The cache cannot be written."), QStringLiteral("无法写入本地缓存")},
        {QStringLiteral("The account was left before it came."),
         QStringLiteral("已切换账号，下载已取消")},
        // Groups.
        {QStringLiteral("No such group."), QStringLiteral("群组不存在")},
        {QStringLiteral("Not a member of the group."), QStringLiteral("您不是该群组的成员")},
        {QStringLiteral("The group did not answer in time."), QStringLiteral("群组响应超时")},
        {QStringLiteral("The group is not open."), QStringLiteral("该群组不允许申请加入")},
        {QStringLiteral("The group is your own."), QStringLiteral("这是您自己的群组")},
        {QStringLiteral("The group names no owner to apply to."),
         QStringLiteral("该群组没有群主，无法申请")},
        {QStringLiteral("The group settings could not be read."),
         QStringLiteral("无法读取群组设置")},
        {QStringLiteral("The server refused the change."), QStringLiteral("服务器拒绝了修改")},
        {QStringLiteral("Too many members for the group."), QStringLiteral("群组成员已满")},
        {QStringLiteral("Joined again."), QStringLiteral("已被新的加入请求取代")},
        {QStringLiteral("The group is blocked."), QStringLiteral("该群组已被屏蔽")},
        // Chat rooms.
        {QStringLiteral("No such chat room."), QStringLiteral("聊天室不存在")},
        {QStringLiteral("Already in the chat room."), QStringLiteral("您已在聊天室中")},
        {QStringLiteral("Not in the chat room."), QStringLiteral("您不在该聊天室中")},
        {QStringLiteral("Left the chat room."), QStringLiteral("您已离开聊天室")},
        {QStringLiteral("Put out of the chat room."), QStringLiteral("您已被移出聊天室")},
        {QStringLiteral("Banned from the chat room."), QStringLiteral("您已被禁止进入该聊天室")},
        {QStringLiteral("The chat room is full."), QStringLiteral("聊天室人数已满")},
        {QStringLiteral("The chat room did not answer in time."), QStringLiteral("聊天室响应超时")},
        {QStringLiteral("The room service did not answer in time."),
         QStringLiteral("聊天室服务响应超时")},
    };
    // Each call returns the same static table, which lets imErrorText() compare an iterator taken
    // from one call with the end taken from another.
    return table;
}

// The fallback for descriptions the table does not know. It sees the code alone, so these texts
// have to fit whatever led to that code.
QString textOfCode(ImErrorCode code) {
    // With no default label, a compiler that checks switches over enums can point out a newly
    // added code that has no text here.
    switch (code) {
        // ImService::registerSDK() reports this code with a description that is in the table, so
        // its error reads 聊天服务的应用标识无效. This text is for other descriptions under the same code.
        case ImErrorCode::invalidAppKey:
            return QStringLiteral("聊天服务未注册");
        case ImErrorCode::invalidUsername:
            return QStringLiteral("没有聊天账号");
        case ImErrorCode::invalidPassword:
            return QStringLiteral("聊天密码错误");
        case ImErrorCode::serverNotReachable:
            return QStringLiteral("无法连接聊天服务器");
        case ImErrorCode::serverTimeout:
            return QStringLiteral("聊天服务器响应超时");
        case ImErrorCode::authenticationFailure:
            return QStringLiteral("聊天账号或密码错误");
        // A broad code: ImCallManager also answers with it for a call it does not know. The text
        // therefore says no more than that the request was refused.
        case ImErrorCode::serverError:
            return QStringLiteral("服务器拒绝了请求");
        // The same words stand in localizedString() under "loginAtOtherDevice"; a change to one
        // needs the same change to the other.
        case ImErrorCode::loggedInElsewhere:
            return QStringLiteral("您的账号已在其他设备登录");
        case ImErrorCode::notLoggedIn:
            return QStringLiteral("聊天服务未连接");
        case ImErrorCode::invalidArgument:
            return QStringLiteral("请求无效");
        case ImErrorCode::notFound:
            return QStringLiteral("未找到相关内容");
        case ImErrorCode::fileTooLarge:
            return QStringLiteral("文件太大");
        case ImErrorCode::transferFailed:
            return QStringLiteral("文件传输失败");
        case ImErrorCode::storeFailed:
            return QStringLiteral("无法保存到本地");
        // Taken from the shared table, so the wording for a text that is too long is kept in one
        // place. The key has to exist there: an unknown key would come back as the text itself.
        case ImErrorCode::messageTooLong:
            return localizedString(QStringLiteral("message.tooLong"));
        case ImErrorCode::messageContainsForbiddenWords:
            return QStringLiteral("消息包含敏感词");
        case ImErrorCode::alreadyInChatroom:
            return QStringLiteral("您已在聊天室中");
    }
    // Reached only by a value without a case above, such as a number cast to the enum.
    return QStringLiteral("操作失败");
}

}  // namespace

QString imErrorText(const ImError& error) {
    // Logged before any return, because the text handed back no longer tells the code, nor the
    // English description it was made from.
    qCInfo(kxAppLog) << "chat service error" << int(error.code) << error.description;
    // Parts of the service describe their errors in the app's words already (the calls', a
    // message too long): those are shown as they are.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    // One Latin letter anywhere sends the description on to the table; digits and punctuation do
    // not count as letters. The test for an empty description matters, since it holds no letter
    // either and would be returned as a blank message.
    if (!error.description.isEmpty() && !error.description.contains(latin))
        return error.description;
    // An empty description is not a key, so it ends at the code's text. Under serverTimeout, "No
    // upload slot in time." is found and gives 申请上传空间超时, while a description that is not listed
    // gives 聊天服务器响应超时.
    const auto it = textsByDescription().constFind(error.description);
    return it != textsByDescription().constEnd() ? it.value() : textOfCode(error.code);
}

}  // namespace kx::app
