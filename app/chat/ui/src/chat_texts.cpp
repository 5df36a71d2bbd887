/*
 * Turns a text key into the Chinese wording that the chat screens show. Keys found in a fixed
 * table are answered from there; the rest are passed on to localizedString, so callers use one
 * function for both sources. The table is read-only after its first use, and entries with %1 or %2
 * come back as patterns that the caller still has to fill.
 */
#include "chat/ui/chat_texts.h"

#include <QHash>

#include "core/localized_strings.h"

namespace kx::app {

// Keys are matched exactly, including case and dots. A pattern is returned unfilled:
// chatText("doneWithCount") gives "确定(%1)", and the caller's .arg(3) makes it "确定(3)".
// group.somebodyInvite needs two arguments, the inviter first and the group second, because its
// wording places %1 before %2.
QString chatText(const QString& key) {
    // Built once, on the first call, and shared by later calls; C++ makes that first
    // initialisation thread-safe, and the const table is only read afterwards. A key must be
    // listed once, since a QHash keeps a single value per key and a repeated entry would replace
    // the earlier one. Changing %1 or %2 in a wording also means changing the callers that fill
    // it.
    static const QHash<QString, QString> table = {
        {QStringLiteral("search"), QStringLiteral("搜索")},
        {QStringLiteral("searchResults"), QStringLiteral("搜索结果")},
        {QStringLiteral("cancel"), QStringLiteral("取消")},
        {QStringLiteral("delete"), QStringLiteral("删除")},
        {QStringLiteral("copy"), QStringLiteral("复制")},
        {QStringLiteral("transpond"), QStringLiteral("转发")},
        {QStringLiteral("message.noMessage"), QStringLiteral("没有聊天记录")},
        {QStringLiteral("save"), QStringLiteral("保存")},
        {QStringLiteral("loadData"), QStringLiteral("加载中...")},
        {QStringLiteral("sureToDelete"), QStringLiteral("确定清空聊天记录吗？")},
        {QStringLiteral("choose"), QStringLiteral("选择")},
        {QStringLiteral("down"), QStringLiteral("完成")},
        {QStringLiteral("doneWithCount"), QStringLiteral("确定(%1)")},
        {QStringLiteral("friend.block"), QStringLiteral("加入黑名单")},
        {QStringLiteral("title.chooseContact"), QStringLiteral("选择联系人")},
        {QStringLiteral("transponding"), QStringLiteral("正在转发...")},
        {QStringLiteral("transpondFail"), QStringLiteral("转发失败")},
        {QStringLiteral("title.group"), QStringLiteral("群组")},
        {QStringLiteral("title.createGroup"), QStringLiteral("创建群组")},
        {QStringLiteral("title.groupSetting"), QStringLiteral("群设置")},
        {QStringLiteral("title.groupSubjectChanging"), QStringLiteral("修改群名称")},
        {QStringLiteral("title.groupBlackList"), QStringLiteral("群黑名单")},
        {QStringLiteral("title.chatroomlist"), QStringLiteral("聊天室列表")},
        {QStringLiteral("group.create.group"), QStringLiteral("新建群组")},
        {QStringLiteral("group.create.join"), QStringLiteral("加入公开群")},
        {QStringLiteral("group.create.addOccupant"), QStringLiteral("添加成员")},
        {QStringLiteral("group.create.inputName"), QStringLiteral("请输入群组名称")},
        {QStringLiteral("group.create.inputDescribe"), QStringLiteral("请输入群组简介")},
        {QStringLiteral("group.create.groupPermission"), QStringLiteral("群组类型")},
        {QStringLiteral("group.create.private"), QStringLiteral("私有群")},
        {QStringLiteral("group.create.public"), QStringLiteral("公开群")},
        {QStringLiteral("group.create.occupantPermissions"), QStringLiteral("成员权限")},
        {QStringLiteral("group.create.occupantJoinPermissions"), QStringLiteral("加入权限")},
        {QStringLiteral("group.create.allowedOccupantInvite"), QStringLiteral("允许成员邀请")},
        {QStringLiteral("group.create.unallowedOccupantInvite"), QStringLiteral("不允许成员邀请")},
        {QStringLiteral("group.create.open"), QStringLiteral("随意加入")},
        {QStringLiteral("group.create.needApply"), QStringLiteral("需要申请")},
        {QStringLiteral("group.create.ongoing"), QStringLiteral("正在创建群组...")},
        {QStringLiteral("group.create.fail"), QStringLiteral("创建群组失败")},
        {QStringLiteral("group.create.success"), QStringLiteral("创建群组成功")},
        {QStringLiteral("group.maxUserCount"), QStringLiteral("超过群组人数上限")},
        {QStringLiteral("group.somebodyInvite"), QStringLiteral("%1 邀请你加入群组\"%2\"")},
        {QStringLiteral("group.id"), QStringLiteral("群组ID")},
        {QStringLiteral("group.occupantCount"), QStringLiteral("群组人数")},
        {QStringLiteral("group.fetchInfoFail"), QStringLiteral("获取群组详情失败")},
        {QStringLiteral("group.addingOccupant"), QStringLiteral("正在添加成员...")},
        {QStringLiteral("group.removingOccupant"), QStringLiteral("正在移除成员...")},
        {QStringLiteral("group.removeAllMessages"), QStringLiteral("清空聊天记录")},
        {QStringLiteral("group.destroy"), QStringLiteral("解散群组")},
        {QStringLiteral("group.leave"), QStringLiteral("退出群组")},
        {QStringLiteral("group.destroyFail"), QStringLiteral("解散群组失败")},
        {QStringLiteral("group.leaveFail"), QStringLiteral("退出群组失败")},
        {QStringLiteral("group.ban.adding"), QStringLiteral("正在加入黑名单...")},
        {QStringLiteral("group.ban.fetching"), QStringLiteral("正在获取黑名单...")},
        {QStringLiteral("group.ban.fetchFail"), QStringLiteral("获取黑名单失败：%1")},
        {QStringLiteral("group.ban.removing"), QStringLiteral("正在移出黑名单...")},
        {QStringLiteral("group.setting.receiveAndPrompt"), QStringLiteral("接收并提示群消息")},
        {QStringLiteral("group.setting.receiveAndUnprompt"), QStringLiteral("接收但不提示群消息")},
        {QStringLiteral("group.setting.blockMessage"), QStringLiteral("屏蔽群消息")},
        {QStringLiteral("group.setting.save"), QStringLiteral("正在保存...")},
        {QStringLiteral("group.setting.fail"), QStringLiteral("保存失败")},
        {QStringLiteral("group.setting.success"), QStringLiteral("保存成功")},
        {QStringLiteral("group.setting.subject"), QStringLiteral("请输入群组名称")},
        {QStringLiteral("group.renameFail"), QStringLiteral("修改群名称失败")},
    };
    // constFind looks the key up without inserting it, and the end iterator means the table lacks
    // it. "delete" is found and gives "删除", while "prompt" and "ok", which the chat screen asks
    // for in its clearing question, are not listed and go to localizedString. A key present in
    // both places takes the table's wording.
    const auto it = table.constFind(key);
    return it != table.constEnd() ? it.value() : localizedString(key);
}

}  // namespace kx::app
