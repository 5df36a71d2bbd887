/*
 * Gives the contact screens their display texts by key. A key is looked up in the table here first
 * and, if it is not found, passed on to chatText, so callers need not know which of the two tables
 * holds a text.
 */
#include "chat/ui/contact_texts.h"

#include <QHash>

#include "chat/ui/chat_texts.h"

namespace kx::app {

// An entry here hides one with the same key in chatText. Texts with %1 come back unfilled and the
// caller completes them: contactText("friend.repeat").arg("bob") gives "bob 已经是你的好友了".
QString contactText(const QString& key) {
    // Built once, on the first call, and only read afterwards. Keys must match exactly, case
    // included, as in "title.contactlist". Some texts stand under several keys, such as
    // "sendingApply", "friend.sendApply" and "group.sendingApply", so rewording one leaves the
    // others as they were.
    static const QHash<QString, QString> table = {
        {QStringLiteral("prompt"), QStringLiteral("提示")},
        {QStringLiteral("ok"), QStringLiteral("确定")},
        {QStringLiteral("wait"), QStringLiteral("请稍候...")},
        {QStringLiteral("add"), QStringLiteral("添加")},
        {QStringLiteral("accept"), QStringLiteral("接受")},
        {QStringLiteral("reject"), QStringLiteral("拒绝")},
        {QStringLiteral("searching"), QStringLiteral("搜索中...")},
        {QStringLiteral("notFound"), QStringLiteral("未找到")},
        {QStringLiteral("noMore"), QStringLiteral("没有更多了")},
        {QStringLiteral("loadDataFailed"), QStringLiteral("加载失败")},
        {QStringLiteral("saySomething"), QStringLiteral("说点什么吧")},
        {QStringLiteral("sendingApply"), QStringLiteral("正在发送申请...")},
        {QStringLiteral("acceptFail"), QStringLiteral("接受失败")},
        {QStringLiteral("rejectFail"), QStringLiteral("拒绝失败")},
        {QStringLiteral("deleteFailed"), QStringLiteral("删除失败：%1")},
        {QStringLiteral("title.contactlist"), QStringLiteral("通讯录")},
        {QStringLiteral("title.apply"), QStringLiteral("申请与通知")},
        {QStringLiteral("title.groupApply"), QStringLiteral("群组申请")},
        {QStringLiteral("title.mychatroom"), QStringLiteral("我的聊天室")},
        {QStringLiteral("title.robotlist"), QStringLiteral("机器人")},
        {QStringLiteral("title.publicGroup"), QStringLiteral("公开群组")},
        {QStringLiteral("friend.add"), QStringLiteral("添加好友")},
        {QStringLiteral("friend.inputNameToSearch"), QStringLiteral("输入要查找的好友")},
        {QStringLiteral("friend.notAddSelf"), QStringLiteral("不能添加自己为好友")},
        {QStringLiteral("friend.notChatSelf"), QStringLiteral("不能和自己聊天")},
        {QStringLiteral("friend.notDeleteSelf"), QStringLiteral("不能删除自己")},
        {QStringLiteral("friend.repeatInvite"), QStringLiteral("%1 已经向你发送了好友申请")},
        {QStringLiteral("friend.repeat"), QStringLiteral("%1 已经是你的好友了")},
        {QStringLiteral("friend.repeatApply"), QStringLiteral("已经向 %1 发送过申请")},
        {QStringLiteral("friend.somebodyInvite"), QStringLiteral("%1 请求加你为好友")},
        {QStringLiteral("friend.sendApply"), QStringLiteral("正在发送申请...")},
        {QStringLiteral("friend.sendApplyFail"), QStringLiteral("发送申请失败")},
        {QStringLiteral("friend.sendApplySuccess"), QStringLiteral("发送申请成功")},
        {QStringLiteral("group.owner"), QStringLiteral("群主")},
        {QStringLiteral("group.describe"), QStringLiteral("简介")},
        {QStringLiteral("group.join"), QStringLiteral("加入群组")},
        {QStringLiteral("group.joined"), QStringLiteral("已加入")},
        {QStringLiteral("group.join.ongoing"), QStringLiteral("正在加入...")},
        {QStringLiteral("group.join.fail"), QStringLiteral("加入群组失败")},
        {QStringLiteral("group.sendingApply"), QStringLiteral("正在发送申请...")},
        {QStringLiteral("group.sendApplyRepeat"), QStringLiteral("申请已发送")},
        {QStringLiteral("chatroom.notExist"), QStringLiteral("聊天室不存在")},
    };
    // One lookup serves both the test and the value. A key such as "title.group", which has no
    // entry above, ends up in chatText, and that function then decides the result.
    const auto it = table.constFind(key);
    return it != table.constEnd() ? it.value() : chatText(key);
}

}  // namespace kx::app
