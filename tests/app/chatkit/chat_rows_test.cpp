// The rows of a message screen: time rows around the 60 s edge, pages of older messages merged
// at the front without a doubled time text, and deleting a message with the time row that would
// head an empty group; the service's notice as a text row of its own, which a delete around it
// leaves. Also the service's record read through the kit's message interface.
#include <gtest/gtest.h>

#include "chatkit/vesk_chat_rows.h"
#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_message_model.h"

namespace kx::app {
namespace {

constexpr qint64 kBase = 1'700'000'000'000;

ImMessagePtr message(const QString& id, qint64 ms,
                     ImMessageBodyType type = ImMessageBodyType::text) {
    auto m = std::make_shared<ImMessage>();
    m->messageId = id;
    m->from = QStringLiteral("bob");
    m->timestamp = ms;
    ImMessageBody body;
    body.type = type;
    body.text = id;
    m->bodies.push_back(body);
    return m;
}

VeskChatRowMaker maker() {
    VeskChatRowMaker m;
    // The minute of the message: messages within one minute share a text.
    m.timeText = [](const QDateTime& d) { return QString::number(d.toMSecsSinceEpoch() / 60000); };
    m.makeModel = [](const ImMessagePtr& msg) -> std::shared_ptr<IMessageModel> {
        VeskMessageModelContext context;
        context.loginAccount = QStringLiteral("alice");
        return std::make_shared<VeskMessageModel>(VeskImMessage::wrap(msg), context);
    };
    return m;
}

QStringList shape(const VeskChatRows& rows) {
    QStringList out;
    for (const auto& r : rows) out << (r.isTimeRow() ? QStringLiteral("T") : r.model->messageId());
    return out;
}

struct GapCase {
    const char* name;
    qint64 gapMs;
    QStringList rows;
};

class TimeRows : public ::testing::TestWithParam<GapCase> {};

TEST_P(TimeRows, OneTimeRowPerGroupWithinSixtySeconds) {
    double tag = -1;
    const auto rows =
        maker().format({message("a", kBase), message("b", kBase + GetParam().gapMs)}, tag);
    EXPECT_EQ(shape(rows), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, TimeRows,
    ::testing::Values(GapCase{"fiftyNine", 59'000, {"T", "a", "b"}},
                      GapCase{"exactlySixty", 60'000, {"T", "a", "b"}},
                      GapCase{"sixtyOne", 61'000, {"T", "a", "T", "b"}},
                      GapCase{"olderBySixtyOne", -61'000, {"T", "a", "T", "b"}},
                      GapCase{"olderByFiftyNine", -59'000, {"T", "a", "b"}}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST(TimeRowsTag, GroupsAreMeasuredFromTheGroupsFirstMessage) {
    double tag = -1;
    const auto rows = maker().format(
        {message("a", kBase), message("b", kBase + 40'000), message("c", kBase + 80'000)}, tag);
    EXPECT_EQ(shape(rows), (QStringList{"T", "a", "b", "T", "c"}));
    EXPECT_EQ(tag, static_cast<double>(kBase + 80'000));
}

TEST(TimeRowsTag, AMessageWithoutModelGetsNoRow) {
    VeskChatRowMaker m = maker();
    m.makeModel = [](const ImMessagePtr&) { return std::shared_ptr<IMessageModel>(); };
    double tag = -1;
    EXPECT_EQ(shape(m.format({message("a", kBase)}, tag)), QStringList{"T"});
}

TEST(Paging, TenAtATimeDropsTheRepeatedTimeTextAndKeepsThePlace) {
    // 25 messages 10 s apart: all within a few minutes, so pages share minute texts.
    std::vector<ImMessagePtr> all;
    for (int i = 0; i < 25; ++i)
        all.push_back(message(QStringLiteral("m%1").arg(i), kBase + i * 10'000));
    const VeskChatRowMaker m = maker();

    VeskChatRowList list;
    std::vector<ImMessagePtr> page(all.end() - 10, all.end());
    double tag = -1;
    VeskPageMerge merged = veskMergePage(list, page, m.format(page, tag), false);
    EXPECT_EQ(merged.topRow, static_cast<int>(merged.list.rows.size()) - 1);
    list = merged.list;
    const int shownBefore = static_cast<int>(list.rows.size());
    const QString oldTop = list.rows[1].model->messageId();

    page.assign(all.end() - 20, all.end() - 10);
    tag = -1;
    VeskChatRows pageRows = m.format(page, tag);
    merged = veskMergePage(list, page, pageRows, true);
    list = merged.list;

    ASSERT_EQ(list.messages.size(), 20u);
    EXPECT_EQ(list.messages.front()->messageId, QStringLiteral("m5"));
    // No time text stands twice in a row of groups.
    QStringList texts;
    for (const auto& r : list.rows)
        if (r.isTimeRow()) texts << r.timeText;
    EXPECT_EQ(texts.removeDuplicates(), 0) << texts.join(',').toStdString();
    // The newest row of the new page is scrolled to the top: the old top row is right below it.
    ASSERT_GE(merged.topRow, 0);
    EXPECT_EQ(merged.topRow, static_cast<int>(list.rows.size()) - (shownBefore - 1) - 1);
    EXPECT_EQ(list.rows[merged.topRow].model->messageId(), QStringLiteral("m14"));
    EXPECT_EQ(list.rows[merged.topRow + 1].model->messageId(), oldTop);
    EXPECT_EQ(list.timeTag, static_cast<double>(all.back()->timestamp));
}

TEST(Paging, AnEmptyPageChangesNothingButAFullReloadReplacesAll) {
    VeskChatRowList list;
    double tag = -1;
    std::vector<ImMessagePtr> page{message("x", kBase)};
    list = veskMergePage(list, page, maker().format(page, tag), false).list;
    std::vector<ImMessagePtr> second{message("y", kBase + 1000), message("z", kBase + 2000)};
    tag = -1;
    const auto merged = veskMergePage(list, second, maker().format(second, tag), false);
    EXPECT_EQ(shape(merged.list.rows), (QStringList{"T", "y", "z"}));
    EXPECT_EQ(merged.topRow, 2);
}

struct DeleteCase {
    const char* name;
    QStringList before;  // "T" time rows, other texts messages
    int row;
    std::vector<int> removed;
};

class DeleteRows : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteRows, TheTimeRowGoesWithTheLastMessageOfItsGroup) {
    VeskChatRows rows;
    int i = 0;
    for (const QString& s : GetParam().before) {
        VeskChatRow r;
        if (s == QLatin1String("T")) {
            r.timeText = QStringLiteral("t");
        } else if (s == QLatin1String("N")) {
            r.timeText = QStringLiteral("notice");
            r.notice = true;
        } else
            r.model = maker().makeModel(message(s, kBase + ++i));
        rows.push_back(r);
    }
    EXPECT_EQ(veskRowsToDelete(rows, GetParam().row), GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRows,
    ::testing::Values(DeleteCase{"onlyMessageOfLastGroup", {"T", "a", "T", "b"}, 3, {2, 3}},
                      DeleteCase{"onlyMessageOfFirstGroup", {"T", "a", "T", "b"}, 1, {0, 1}},
                      DeleteCase{"oneOfTwo", {"T", "a", "b"}, 1, {1}},
                      DeleteCase{"secondOfTwo", {"T", "a", "b"}, 2, {2}},
                      DeleteCase{"timeRow", {"T", "a"}, 0, {}},
                      DeleteCase{"aboveANotice", {"T", "a", "N", "T", "b"}, 1, {0, 1}},
                      DeleteCase{"belowANotice", {"T", "a", "N", "b"}, 3, {3}},
                      DeleteCase{"theNotice", {"T", "a", "N", "b"}, 2, {}},
                      DeleteCase{"outOfRange", {"T", "a"}, 5, {}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// The service's notice is a text row of its own, drawn as a time row is: it opens no time group
// (the tag stays the last message's), is never taken for a repeated time text when a page comes
// in, and is never the newest message the next time row is measured from.
TEST(NoticeRows, ANoticeIsATextRowOfItsOwnThatLeavesTheTimeGroupsAlone) {
    const auto notice = [](qint64 ms) {
        auto n = std::make_shared<ImMessage>();
        n->messageId = QStringLiteral("gap");
        n->notice = ImNotice::earlierMayBeMissing;
        n->timestamp = ms;
        return n;
    };
    double tag = -1;
    const VeskChatRows rows =
        maker().format({message("a", kBase), notice(kBase + 10'000), message("b", kBase + 20'000),
                        message("c", kBase + 200'000)},
                       tag);
    QStringList got;
    for (const VeskChatRow& r : rows)
        got << (r.isNoticeRow() ? QStringLiteral("N") + r.timeText
                : r.isTimeRow() ? QStringLiteral("T")
                                : r.model->messageId());
    EXPECT_EQ(got, (QStringList{"T", "a", QStringLiteral("N更早的消息可能已丢失"), "b", "T", "c"}));
    EXPECT_EQ(tag, static_cast<double>(kBase + 200'000));
    VeskChatRowMaker own = maker();
    own.noticeText = [](ImNotice) { return QStringLiteral("own"); };
    double other = -1;
    EXPECT_EQ(own.format({notice(kBase)}, other).at(0).timeText, QStringLiteral("own"));
    EXPECT_EQ(other, -1);

    // A page whose last row is a notice with the text of the table's first row: both stay.
    VeskChatRowList list;
    list.messages = {message("x", kBase + 500'000)};
    list.rows = {VeskChatRow{QStringLiteral("same"), nullptr, true},
                 VeskChatRow{QString(), maker().makeModel(list.messages[0]), false}};
    const std::vector<ImMessagePtr> page{message("p", kBase), notice(kBase + 1)};
    VeskChatRows pageRows = {VeskChatRow{QStringLiteral("T"), nullptr, false},
                             VeskChatRow{QString(), maker().makeModel(page[0]), false},
                             VeskChatRow{QStringLiteral("same"), nullptr, true}};
    const VeskPageMerge merged = veskMergePage(list, page, pageRows, true);
    EXPECT_EQ(merged.list.rows.size(), 5u);
    // Reloaded with a notice last: the tag is the newest message's.
    const VeskPageMerge reload =
        veskMergePage({}, {message("p", kBase), notice(kBase + 90'000)},
                      maker().format({message("p", kBase), notice(kBase + 90'000)}, tag), false);
    EXPECT_EQ(reload.list.timeTag, static_cast<double>(kBase));
}

TEST(FindRow, FirstMessageRowWithTheId) {
    double tag = -1;
    const auto rows = maker().format({message("a", kBase), message("b", kBase + 100'000)}, tag);
    EXPECT_EQ(veskFindMessageRow(rows, QStringLiteral("b")), 3);
    EXPECT_EQ(veskFindMessageRow(rows, QStringLiteral("zz")), -1);
}

TEST(ImMessageAdapter, RowsFollowTheServiceRecord) {
    auto record = message("r1", kBase, ImMessageBodyType::voice);
    record->bodies[0].localPath = QStringLiteral("/tmp/v.amr");
    record->bodies[0].duration = 7;
    record->ext.insert(QStringLiteral("isPlayed"), true);
    const auto kit = VeskImMessage::wrap(record);
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("alice");
    VeskMessageModel model(kit, context);
    EXPECT_EQ(model.bodyType(), VeskMessageBodyType::voice);
    EXPECT_EQ(model.mediaDuration(), 7);
    EXPECT_TRUE(model.isMediaPlayed());
    EXPECT_FALSE(model.isSender());
    EXPECT_EQ(model.messageStatus(), VeskMessageDeliveryState::pending);
    record->deliveryState = ImMessageDeliveryState::failed;
    record->isReadAcked = true;
    EXPECT_EQ(model.messageStatus(), VeskMessageDeliveryState::failed);
    EXPECT_TRUE(model.isMessageRead());
    EXPECT_EQ(VeskImMessage::recordOf(model), record);
    EXPECT_EQ(VeskImMessage::wrap(nullptr), nullptr);
}

}  // namespace
}  // namespace kx::app
