#pragma once
// One announcement, system message or device alarm, as the message lists read them, and the
// reader of one item of their replies.
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

#include "core/photo.h"
#include "core/reply_document.h"

namespace kx::app {

struct KXNoticeObject {
    QString msgId;
    QString title;
    QString content;
    QDateTime dayTime;
    QString imageUrlStr;  // the alarm's picture
    QString sn;           // the alarming device
    QString deviceName;
    qint64 state = 0;                        // the alarm's state code
    QList<std::shared_ptr<KXPhoto>> images;  // empty at creation
};

// Which list an item comes from: the announcements and system messages name the id "MsgID" and
// the text "MsgContent", the alarms "ID" and "Content".
enum class KXNoticeKind { announcement, systemMessage, alarm };

// The record of one list item: "Title", "Dtime" (server date), "ImageUrl", "SN", "DeviceName",
// "State", the id and text by `kind`, and one photo per child of "Images" made from the child's
// text as a web address. Missing elements leave the record's empty values.
std::shared_ptr<KXNoticeObject> noticeFromItem(const KXXmlNode& item, KXNoticeKind kind);

}  // namespace kx::app
