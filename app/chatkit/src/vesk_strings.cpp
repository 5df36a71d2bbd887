/*
 * Turns string keys into the Chinese texts shown to the user, from one hash table held in memory.
 * A lookup that misses yields the caller's default, so an unknown key is no error. Some texts are
 * finished words, others are templates with %1 or date patterns that the caller still has to fill
 * in or format.
 */
#include "chatkit/vesk_strings.h"

#include <QHash>

namespace kx::app {

namespace {

// Date formats are ICU patterns: literal words are quoted.
const QHash<QString, QString>& table() {
    // Built on the first call and only read afterwards; the language guarantees a single
    // initialisation even when several threads arrive together. The two kinds of time text are not
    // interchangeable: "昨天 %1" takes an already formatted time through arg(), while "'昨天' HH:mm"
    // goes to a date formatter, which would read unquoted letters as fields.
    static const QHash<QString, QString> texts{
        {QStringLiteral("NSDateCategory.text1"), QStringLiteral("刚刚")},
        {QStringLiteral("NSDateCategory.text2"), QStringLiteral("%1分钟前")},
        {QStringLiteral("NSDateCategory.text3"), QStringLiteral("%1小时前")},
        {QStringLiteral("NSDateCategory.text4"), QStringLiteral("%1天前")},
        {QStringLiteral("NSDateCategory.text5"), QStringLiteral("MM-dd HH:mm")},
        {QStringLiteral("NSDateCategory.text6"), QStringLiteral("%1年前")},
        {QStringLiteral("NSDateCategory.text7"), QStringLiteral("昨天 %1")},
        {QStringLiteral("NSDateCategory.text8"), QStringLiteral("'昨天' HH:mm")},
        {QStringLiteral("NSDateCategory.text9"), QStringLiteral("'凌晨' h:mm")},
        {QStringLiteral("NSDateCategory.text10"), QStringLiteral("'上午' h:mm")},
        {QStringLiteral("NSDateCategory.text11"), QStringLiteral("'下午' h:mm")},
        {QStringLiteral("NSDateCategory.text12"), QStringLiteral("'晚上' h:mm")},
        {QStringLiteral("NSDateCategory.text13"), QStringLiteral("'昨天' a h:mm")},
        {QStringLiteral("NSDateCategory.text14"), QStringLiteral("今天 %1")},
        {QStringLiteral("message.image1"), QStringLiteral("[图片]")},
        {QStringLiteral("message.video1"), QStringLiteral("[视频]")},
        {QStringLiteral("message.location1"), QStringLiteral("[位置]")},
        {QStringLiteral("message.voice1"), QStringLiteral("[语音]")},
        {QStringLiteral("message.file1"), QStringLiteral("[文件]")},
        // The app's notice in a conversation whose earlier messages the server no longer kept.
        {QStringLiteral("message.earlierMayBeMissing"), QStringLiteral("更早的消息可能已丢失")},
        {QStringLiteral("error.recordTooShort"), QStringLiteral("录音时间太短")},
        {QStringLiteral("error.initRecorderFail"), QStringLiteral("录音失败")},
        {QStringLiteral("error.recordStoping"), QStringLiteral("正在停止录音")},
        {QStringLiteral("error.recordNotBegin"), QStringLiteral("录音尚未开始")},
        {QStringLiteral("error.recordConvertFail"), QStringLiteral("录音转换失败")},
        {QStringLiteral("error.notFound"), QStringLiteral("文件不存在")},
        {QStringLiteral("error.initPlayerFail"), QStringLiteral("播放失败")},
        {QStringLiteral("error.palyFail"), QStringLiteral("播放失败")},
        {QStringLiteral("hasRead"), QStringLiteral("已读")},
        {QStringLiteral("send"), QStringLiteral("发送")},
        {QStringLiteral("message.toolBar.inputPlaceHolder"), QStringLiteral("输入新消息")},
        {QStringLiteral("message.toolBar.record.touch"), QStringLiteral("按住 说话")},
        {QStringLiteral("message.toolBar.record.send"), QStringLiteral("松开 发送")},
        {QStringLiteral("message.toolBar.record.upCancel"), QStringLiteral("手指上滑，取消发送")},
        {QStringLiteral("message.toolBar.record.loosenCancel"),
         QStringLiteral("松开手指，取消发送")},
    };
    return texts;
}

}  // namespace

// Keys match exactly, including case and spelling, so renaming one in the table without its
// callers silently turns their text into defaultValue. The result is a copy, independent of the
// table.
QString veskLocalizedString(const QString& key, const QString& defaultValue) {
    const auto& texts = table();
    const auto it = texts.constFind(key);
    return it == texts.constEnd() ? defaultValue : *it;
}

}  // namespace kx::app
