/*
 * Holds the app's user-visible Chinese texts under short keys and looks them up. One constant
 * table serves the screens, the chat history notices and the call errors, and a key that is not in
 * it is returned as its own text. Some texts carry the placeholders %1 and %2, which come back
 * unfilled: the caller has to put the values in.
 */
#include "core/localized_strings.h"

#include <QHash>

namespace kx::app {

// Matches the key exactly, case included: "ok" gives 确定, but "OK" is not in the table and comes
// back as "OK". The result is a plain template. For "chatroom.join", %1 is whoever joined and %2
// the room, so a caller has to pass them in that order. QString's arg(a, b) fills both in one
// pass; chained arg() calls would also replace a "%2" that happened to be part of the inserted
// name.
QString localizedString(const QString& key) {
    // Built once, on the first call, and only read afterwards, so later calls cost one hash
    // lookup. Keys with the same text, such as "message.image" and "message.image1", are separate
    // entries: changing one leaves the other as it was. A long text may be split over several
    // literals, which the compiler joins, so the "%" and "1" in "chat.store.damaged" make one %1
    // placeholder. Adding a placeholder to a text means changing its callers too, or the user will
    // see the bare "%1".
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
        // The second line of a conversation row in the messages tab.
        {QStringLiteral("message.image1"), QStringLiteral("[图片]")},
        {QStringLiteral("message.video1"), QStringLiteral("[视频]")},
        {QStringLiteral("message.location1"), QStringLiteral("[位置]")},
        {QStringLiteral("message.voice1"), QStringLiteral("[语音]")},
        {QStringLiteral("message.file1"), QStringLiteral("[文件]")},
        {QStringLiteral("loginAtOtherDevice"), QStringLiteral("您的账号已在其他设备登录")},
        {QStringLiteral("loginUserRemoveFromServer"), QStringLiteral("您的账号已被移除")},
        {QStringLiteral("setting.microphoneNoAuthority"), QStringLiteral("无法使用麦克风")},
        {QStringLiteral("setting.microphoneAuthority"),
         QStringLiteral("请在系统设置中允许本应用使用麦克风")},
        // The message screen.
        {QStringLiteral("message.forbiddenWords"), QStringLiteral("消息包含敏感词")},
        // A text the chat server would pass on larger than a receiver takes.
        {QStringLiteral("message.tooLong"), QStringLiteral("消息过长，无法发送")},
        // A message the chat server ended every connection for, right after it was written.
        {QStringLiteral("message.refused"), QStringLiteral("服务器未接受此消息，无法发送")},
        // In place of a received message too large or too intricate to read.
        {QStringLiteral("message.unshown"), QStringLiteral("[一条消息过大或格式异常，无法显示]")},
        // What became of the account's chat history on this phone (the home shows it).
        {QStringLiteral("chat.store.damaged"),
         QStringLiteral("本机的聊天记录已损坏，无法读取。原文件已保留为%"
                        "1，并已新建聊天记录：服务器上仍保存的消息将重新读回。")},
        {QStringLiteral("chat.store.inMemory"),
         QStringLiteral(
             "无法写入本机的聊天记录。消息只保留到应用退出，服务器上仍保存着这些消息。")},
        {QStringLiteral("chat.store.newerLayout"),
         QStringLiteral("本机的聊天记录由更新版本的应用写入，已原样保留：在再次使用该版本之前，消息"
                        "不会保存在本机。")},
        {QStringLiteral("chat.store.writeFailed"),
         QStringLiteral("无法写入本机的聊天记录（存储空间可能已满）。其间收到的消息将在可以写入时从"
                        "服务器重新读取。")},
        {QStringLiteral("message.thumImageFail"), QStringLiteral("缩略图下载失败")},
        {QStringLiteral("message.imageFail"), QStringLiteral("图片下载失败")},
        {QStringLiteral("message.videoFail"), QStringLiteral("视频下载失败")},
        // A photo picked to send that could not be written for sending.
        {QStringLiteral("message.imageSendFail"), QStringLiteral("图片发送失败")},
        {QStringLiteral("message.downloadingImage"), QStringLiteral("正在下载图片...")},
        {QStringLiteral("message.downloadingVideo"), QStringLiteral("正在下载视频...")},
        {QStringLiteral("message.downloadingAudio"), QStringLiteral("正在下载语音，稍后点击")},
        {QStringLiteral("message.startRecordFail"), QStringLiteral("录音失败")},
        // A file message: this app opens no files.
        {QStringLiteral("message.fileNotSupported"), QStringLiteral("暂不支持打开文件")},
        {QStringLiteral("media.timeShort"), QStringLiteral("录音时间太短")},
        {QStringLiteral("receiveCmd"), QStringLiteral("收到命令消息")},
        {QStringLiteral("chatroom.joining"), QStringLiteral("正在加入聊天室...")},
        {QStringLiteral("chatroom.joinFailed"), QStringLiteral("加入聊天室%1失败")},
        {QStringLiteral("chatroom.join"), QStringLiteral("%1加入了聊天室%2")},
        {QStringLiteral("chatroom.leave"), QStringLiteral("%1离开了聊天室%2")},
        {QStringLiteral("chatroom.remove"), QStringLiteral("您已被移出聊天室%1")},
        // The kit's long-press menu.
        {QStringLiteral("copy"), QStringLiteral("复制")},
        {QStringLiteral("delete"), QStringLiteral("删除")},
        // The location screen.
        {QStringLiteral("location.messageType"), QStringLiteral("位置")},
        {QStringLiteral("send"), QStringLiteral("发送")},
        {QStringLiteral("location.ongoning"), QStringLiteral("正在定位...")},
        {QStringLiteral("location.fail"), QStringLiteral("定位失败")},
        // Why a voice or video call cannot be made, was refused or failed (the call service).
        {QStringLiteral("call.error.unavailable"), QStringLiteral("语音和视频通话不可用")},
        {QStringLiteral("call.error.notSignedIn"), QStringLiteral("尚未登录聊天服务")},
        {QStringLiteral("call.error.reconnecting"),
         QStringLiteral("聊天服务正在重新连接，请稍后再试")},
        {QStringLiteral("call.error.anotherCall"), QStringLiteral("正在通话中，无法再发起通话")},
        {QStringLiteral("call.error.noCallee"), QStringLiteral("没有可以呼叫的对象")},
        {QStringLiteral("call.error.toSelf"), QStringLiteral("不能呼叫自己")},
        {QStringLiteral("call.error.cannotCall"), QStringLiteral("无法发起通话")},
        {QStringLiteral("call.error.noAnswer"), QStringLiteral("对方无人接听")},
        {QStringLiteral("call.error.deviceSilent"), QStringLiteral("对方的设备没有响应")},
        {QStringLiteral("call.error.ownServerSilent"),
         QStringLiteral("通话无法接通：本机收不到聊天服务器的回应，请检查网络")},
        {QStringLiteral("call.error.offline"), QStringLiteral("对方不在线")},
        {QStringLiteral("call.error.busy"), QStringLiteral("对方正在通话中")},
        {QStringLiteral("call.error.refused"), QStringLiteral("对方拒绝了通话")},
        {QStringLiteral("call.error.noMediaPath"),
         QStringLiteral("通话无法接通：没有找到传送声音的通路")},
        {QStringLiteral("call.error.noUdp"),
         QStringLiteral("通话无法接通：本机所在的网络不允许UDP通信，没有找到传送声音的通路")},
        {QStringLiteral("call.error.serverSilent"),
         QStringLiteral("通话无法接通：暂时无法连接通话服务器")},
        {QStringLiteral("call.error.mediaLost"),
         QStringLiteral("通话中断：已经有一段时间收不到对方的声音")},
        {QStringLiteral("call.error.notHeardThere"),
         QStringLiteral("通话中断：对方已经有一段时间收不到你的声音")},
        {QStringLiteral("call.error.relayRefused"),
         QStringLiteral("通话无法接通：通话服务器拒绝了本机的中转请求")},
        {QStringLiteral("call.error.relayQuota"),
         QStringLiteral("通话无法接通：通话服务器的中转名额已满，请稍后再试")},
        {QStringLiteral("call.error.relayAddressHeld"),
         QStringLiteral("通话无法接通：通话服务器仍占用着本机之前的中转，请稍后再试")},
        {QStringLiteral("call.error.peerGone"), QStringLiteral("通话结束：对方的连接已断开")},
        {QStringLiteral("call.error.ownConnectionLost"),
         QStringLiteral("通话结束：本机的网络连接已断开")},
        {QStringLiteral("call.error.connectionLost"), QStringLiteral("通话的连接已断开")},
        {QStringLiteral("call.error.remoteFailed"), QStringLiteral("对方那边出现故障，通话失败")},
        {QStringLiteral("call.error.notWaiting"), QStringLiteral("没有等待接听的通话")},
        {QStringLiteral("call.error.noSuchCall"), QStringLiteral("没有这个通话")},
    };
    // The key is also the default value, so a missing entry shows on the screen as its key, for
    // example "message.unknown", where an empty default would leave a blank label or message. A
    // caller therefore cannot tell a missing entry by testing for an empty result; it would have
    // to compare the result with the key.
    return table.value(key, key);
}

}  // namespace kx::app
