// The kit's conversation list: newest first with a fixed order for equal times, conversations
// without a message last, the latest message's text by its kind, its date with the calendar year
// (also in the last days of December), a data source's own models and texts, and deleting.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "chatkit/vesk_conversation_list_model.h"
#include "chatkit/vesk_strings.h"
#include "fake_chat_manager.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Assigning list tells the model nothing; the rows follow at the next reload() or when fire()
// sends an event to the registered delegates. The base class does not know this list, so deleting
// a conversation leaves it as it was.
class ConversationsChat : public FakeChatManager {
public:
    std::vector<std::shared_ptr<ImConversation>> list;
    std::vector<std::shared_ptr<ImConversation>> conversations() const override { return list; }
    void fire(const std::function<void(ImChatManagerDelegate&)>& e) { notifyDelegates(e); }
};

// A negative time makes a conversation without a latest message, while 0 still makes one. The time
// is stored as given, so the caller picks seconds or milliseconds.
std::shared_ptr<ImConversation> conversation(const QString& chatter, qint64 time,
                                             ImMessageBodyType kind = ImMessageBodyType::text,
                                             const QString& text = {}) {
    auto c = std::make_shared<ImConversation>();
    c->chatter = chatter;
    if (time >= 0) {
        auto m = std::make_shared<ImMessage>();
        m->timestamp = time;
        ImMessageBody b;
        b.type = kind;
        b.text = text;
        m->bodies.push_back(b);
        c->latestMessage = m;
    }
    return c;
}

QStringList chatters(const VeskConversationListModel& model) {
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r).data(VeskConversationListModel::ChatterRole).toString();
    return out;
}

// Covers the sort order, its independence from the service's order, the blank texts of a
// conversation without a message, and a delete that takes effect in both the service and the
// model.
TEST(ConversationListTest, NewestFirstEqualTimesByChatterAndEmptyOnesLast) {
    ConversationsChat chat;
    VeskConversationListModel model(chat);
    // Watches the model's signals from here on and aborts the run on an inconsistency, so reloads
    // and deletes must announce their row changes properly. It has to be attached before the first
    // reload to see them all.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // b stands before a with the same time 2000, so a sort that merely kept the input order for
    // equal times would give b, a and fail here. After the reversal below a comes first, and the
    // result must not change.
    chat.list = {conversation("empty", -1), conversation("b", 2000), conversation("old", 1000),
                 conversation("a", 2000), conversation("new", 3000)};
    model.reload();
    EXPECT_EQ(chatters(model), QStringList({"new", "a", "b", "old", "empty"}));
    // The same order however the service lists them.
    std::reverse(chat.list.begin(), chat.list.end());
    // No reload() is called this time: the event alone has to make the model read the service
    // again.
    chat.fire([](ImChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
    EXPECT_EQ(chatters(model), QStringList({"new", "a", "b", "old", "empty"}));
    EXPECT_EQ(model.index(4).data(VeskConversationListModel::LatestMessageTitleRole).toString(),
              "");
    EXPECT_EQ(model.index(4).data(VeskConversationListModel::LatestMessageTimeRole).toString(), "");

    // Row 0 is "new". The service's list still holds five conversations afterwards, so a count of
    // 4 shows that the model took the row out itself and did not just read the list again.
    model.removeConversation(0);
    EXPECT_EQ(chat.removedConversations, QStringList({"new"}));
    EXPECT_EQ(model.rowCount(), 4);
}

struct TitleCase {
    const char* name;
    ImMessageBodyType kind;
    const char* text;
    QString expected;
};

class ConversationTitleTest : public ::testing::TestWithParam<TitleCase> {};

// The title function is static and needs only the conversation, so no model or service is set up.
// The time 1 just has to be non-negative, so that a latest message exists.
TEST_P(ConversationTitleTest, LatestMessageTextByItsKind) {
    const auto c = conversation("a", 1, GetParam().kind, GetParam().text);
    EXPECT_EQ(VeskConversationListModel::latestMessageTitle(*c), GetParam().expected);
}

// The typed code [:D] must come out as the emoji, written here as its UTF-8 bytes. Image, voice
// and file are compared with the string table's entry, so a changed wording does not break them.
// The command carries the text "refresh", yet its title must be blank.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConversationTitleTest,
    ::testing::Values(
        TitleCase{"text", ImMessageBodyType::text, "hello [:D]",
                  QString::fromUtf8("hello \xF0\x9F\x98\x83")},
        TitleCase{"image", ImMessageBodyType::image, "", veskLocalizedString("message.image1")},
        TitleCase{"voice", ImMessageBodyType::voice, "", veskLocalizedString("message.voice1")},
        TitleCase{"file", ImMessageBodyType::file, "", veskLocalizedString("message.file1")},
        TitleCase{"command", ImMessageBodyType::command, "refresh", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversationTimeTest, CalendarYearAndSecondsOrMilliseconds) {
    const QTimeZone utc = QTimeZone::utc();
    // 2024-12-30 is in the first week of 2025: the date keeps 2024.
    const qint64 newYearsEve = QDateTime(QDate(2024, 12, 30), QTime(12, 0), utc).toSecsSinceEpoch();
    // The instant is 1735560000 seconds. A format using the week-based year would print 2025-12-30
    // here.
    EXPECT_EQ(VeskConversationListModel::latestMessageTime(*conversation("a", newYearsEve), utc),
              "2024-12-30");
    // The same instant as 1735560000000. No unit is passed along, so the function has to tell
    // milliseconds from seconds by the value itself.
    EXPECT_EQ(
        VeskConversationListModel::latestMessageTime(*conversation("a", newYearsEve * 1000), utc),
        "2024-12-30");
    // The device's zone decides the day.
    const QTimeZone shanghai("Asia/Shanghai");
    // 20:00 UTC is 04:00 the next morning in Shanghai, eight hours ahead, so day, month and year
    // all change.
    const qint64 lateUtc = QDateTime(QDate(2026, 12, 31), QTime(20, 0), utc).toMSecsSinceEpoch();
    EXPECT_EQ(VeskConversationListModel::latestMessageTime(*conversation("a", lateUtc), shanghai),
              "2027-01-01");
}

// A data source may replace the model and single texts; what it leaves unset falls back to the
// model's own rules.
TEST(ConversationListTest, DataSourceMakesModelsSkipsAndGivesTexts) {
    ConversationsChat chat;
    VeskConversationListModel model(chat);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    VeskConversationListDataSource source;
    source.modelForConversation =
        [](const std::shared_ptr<ImConversation>& c) -> std::shared_ptr<IConversationModel> {
        // A null model leaves the conversation out of the rows. "skip" is the newer of the two, so
        // it would otherwise be row 0.
        if (c->chatter == "skip") return nullptr;
        auto m = std::make_shared<VeskConversationModel>(std::make_shared<VeskImConversation>(c));
        m->setTitle("Title " + c->chatter);
        return m;
    };
    // Only the time text is supplied. The title text is left unset, so the "hi" expected below
    // comes from the default for a text message.
    source.latestMessageTime = [](const IConversationModel&) { return QStringLiteral("now"); };
    model.setDataSource(source);
    chat.list = {conversation("skip", 5), conversation("kept", 4, ImMessageBodyType::text, "hi")};
    // The source is set while the list is still empty, so the row checked below comes from this
    // event. It also shows that a group list update rebuilds the rows, as an unread-count change
    // does.
    chat.fire([](ImChatManagerDelegate& d) { d.didUpdateGroupList({}, std::nullopt); });
    ASSERT_EQ(model.rowCount(), 1);
    // data() without a role asks for the display role, which must give the title set on the
    // source's own model.
    EXPECT_EQ(model.index(0).data().toString(), "Title kept");
    EXPECT_EQ(model.index(0).data(VeskConversationListModel::LatestMessageTitleRole).toString(),
              "hi");
    EXPECT_EQ(model.index(0).data(VeskConversationListModel::LatestMessageTimeRole).toString(),
              "now");
}

}  // namespace
