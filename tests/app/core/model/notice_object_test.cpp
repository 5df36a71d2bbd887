// The announcement, system-message and alarm record: its creation defaults and the reader of one
// list item for each kind of list.
#include "core/notice_object.h"

#include <gtest/gtest.h>

using namespace kx::app;

namespace {

TEST(NoticeObject, CreationDefaults) {
    KXNoticeObject notice;
    // Null, not merely empty: QString tells a string that was never set from "", so initialising
    // these fields with an empty text would fail here.
    EXPECT_TRUE(notice.msgId.isNull());
    EXPECT_TRUE(notice.content.isNull());
    EXPECT_FALSE(notice.dayTime.isValid());
    EXPECT_EQ(notice.state, 0);
    EXPECT_TRUE(notice.images.isEmpty());

    KXPhoto empty;
    EXPECT_TRUE(empty.emptyImage());
    EXPECT_TRUE(empty.photoURL().isEmpty());
    EXPECT_FALSE(empty.imageEditted());
    const auto photo = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://x.test/a.jpg")));
    // A URL alone makes a photo count as non-empty, even while underlyingImage() is still null.
    EXPECT_FALSE(photo->emptyImage());
    EXPECT_EQ(photo->photoURL(), QUrl(QStringLiteral("https://x.test/a.jpg")));
    EXPECT_TRUE(photo->underlyingImage().isNull());
}

// The text's root element is itself the list item, so no envelope goes around it. itemXml must be
// well formed: EXPECT_FALSE records a failure without leaving the helper, and the next line
// dereferences the reader's result.
KXNoticeObject read(const char* itemXml, KXNoticeKind kind) {
    const auto document = KXReplyDocument::parse(QString::fromUtf8(itemXml));
    EXPECT_FALSE(document.isNull());
    return *noticeFromItem(document.root(), kind);
}

// Every element both kinds of list may send: the id and text under both names.
constexpr const char* kItem =
    "<Notice><MsgID>m-7</MsgID><ID>a-9</ID><Title>门店通知</Title>"
    "<MsgContent>请于周五前 &amp; 完成</MsgContent><Content>移动侦测</Content>"
    "<Dtime>2026-03-01T08:30:15.250</Dtime><ImageUrl>https://x.test/alarm.jpg</ImageUrl>"
    "<SN>KX000000042</SN><DeviceName>门口 1</DeviceName><State>3</State>"
    "<Images><string>https://x.test/1.jpg</string><string>https://x.test/2.jpg</string>"
    "</Images><Title>second title, never read</Title></Notice>";

TEST(NoticeObject, AnnouncementsAndSystemMessagesReadMsgIdAndMsgContent) {
    // kItem carries both sets of names, so each pass also shows that "a-9" from ID and the text of
    // Content are not picked up.
    for (const KXNoticeKind kind : {KXNoticeKind::announcement, KXNoticeKind::systemMessage}) {
        const KXNoticeObject notice = read(kItem, kind);
        EXPECT_EQ(notice.msgId, QStringLiteral("m-7"));
        EXPECT_EQ(notice.title, QStringLiteral("门店通知"));  // the first "Title"
        EXPECT_EQ(notice.content, QStringLiteral("请于周五前 & 完成"));
        // Two invalid dates compare equal, so this check alone would pass if both reads failed;
        // isValid() below rules that out.
        EXPECT_EQ(notice.dayTime, kxDateFromText(QStringLiteral("2026-03-01T08:30:15.250")));
        EXPECT_TRUE(notice.dayTime.isValid());
        EXPECT_EQ(notice.imageUrlStr, QStringLiteral("https://x.test/alarm.jpg"));
        EXPECT_EQ(notice.sn, QStringLiteral("KX000000042"));
        EXPECT_EQ(notice.deviceName, QStringLiteral("门口 1"));
        EXPECT_EQ(notice.state, 3);
        // ASSERT leaves the test on a wrong count, which keeps at(0) and at(1) in range.
        ASSERT_EQ(notice.images.size(), 2);
        EXPECT_EQ(notice.images.at(0)->photoURL(), QUrl(QStringLiteral("https://x.test/1.jpg")));
        EXPECT_EQ(notice.images.at(1)->photoURL(), QUrl(QStringLiteral("https://x.test/2.jpg")));
        EXPECT_FALSE(notice.images.at(0)->emptyImage());
    }
}

TEST(NoticeObject, AlarmsReadIdAndContent) {
    // The item is the same as above, so the kind alone switches the reader to ID and Content.
    const KXNoticeObject alarm = read(kItem, KXNoticeKind::alarm);
    EXPECT_EQ(alarm.msgId, QStringLiteral("a-9"));
    EXPECT_EQ(alarm.content, QStringLiteral("移动侦测"));
    EXPECT_EQ(alarm.state, 3);
}

TEST(NoticeObject, MissingAndMalformedFieldsKeepTheEmptyValues) {
    // The fields fail in different ways: Dtime has a space where "T" belongs, State is no number,
    // Images has no children, and the id, text and SN are absent.
    const KXNoticeObject notice = read(
        "<Notice><Title>t</Title><Dtime>2026-03-01 08:30:15</Dtime><State>x</State>"
        "<Images/></Notice>",
        KXNoticeKind::announcement);
    EXPECT_EQ(notice.title, QStringLiteral("t"));
    EXPECT_TRUE(notice.msgId.isNull());
    EXPECT_TRUE(notice.content.isNull());
    EXPECT_FALSE(notice.dayTime.isValid());  // not the server form
    EXPECT_EQ(notice.state, 0);
    EXPECT_TRUE(notice.images.isEmpty());
    EXPECT_TRUE(notice.sn.isNull());
}

}  // namespace
