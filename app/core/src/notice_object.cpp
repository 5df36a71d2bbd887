/*
 * Turns one XML item of a reply into a notice record; alarms differ from other kinds in the fields
 * that hold their id and content.
 */
#include "core/notice_object.h"

#include "core/server_date_reader.h"
#include "item_fields.h"

namespace kx::app {

namespace {

// Each value is the position of its name in names(), so change both lists together.
enum { MsgID, ID, Title, MsgContent, Content, Dtime, ImageUrl, SN, DeviceName, State, Images };

const KXFieldNames& names() {
    static const KXFieldNames n{"MsgID",    "ID", "Title",      "MsgContent", "Content", "Dtime",
                                "ImageUrl", "SN", "DeviceName", "State",      "Images"};
    return n;
}

}  // namespace

std::shared_ptr<KXNoticeObject> noticeFromItem(const KXXmlNode& item, KXNoticeKind kind) {
    const KXItemFields f(item, names());
    const bool alarm = kind == KXNoticeKind::alarm;
    auto notice = std::make_shared<KXNoticeObject>();
    notice->msgId = f.text(alarm ? ID : MsgID);
    notice->title = f.text(Title);
    notice->content = f.text(alarm ? Content : MsgContent);
    // Text the standard formatter cannot read leaves a null date.
    notice->dayTime = kxDateFromText(f.text(Dtime));
    notice->imageUrlStr = f.text(ImageUrl);
    notice->sn = f.text(SN);
    notice->deviceName = f.text(DeviceName);
    notice->state = f.integer(State);
    // photoWithURL only records the address; no picture is loaded here.
    for (const QString& address : f.list(Images))
        notice->images.append(KXPhoto::photoWithURL(QUrl(address)));
    return notice;
}

}  // namespace kx::app
