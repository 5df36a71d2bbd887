// The message lists' models and services: the operations and their readers, the last-fetch
// marks, the pager (paging, dropped replies of superseded reloads, failures) over a fake web
// transport, the rows model, the compose checks and picture names, and the alarm filter.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/date_formatter_manager.h"
#include "core/request_failure.h"
#include "messages/affiche_compose.h"
#include "messages/alarm_filter.h"
#include "messages/notice_operations.h"
#include "messages/notice_pager.h"
#include "test_app_services.h"

namespace kx::app {
namespace {

QString noticeItem(const QString& id, const QString& time, int pictures) {
    QString images;
    for (int i = 0; i < pictures; ++i)
        images += QStringLiteral("<string>https://pictures.test/%1-%2.png</string>").arg(id).arg(i);
    // The three-argument arg fills all markers in one pass, so a percent sign and digit inside a
    // value is not taken for a marker. %1 stands twice and takes the id both times.
    return QStringLiteral(
               "<MsgInfo><MsgID>%1</MsgID><Title>标题%1</Title>"
               "<MsgContent>内容</MsgContent><Dtime>%2</Dtime><Images>%3</Images>"
               "</MsgInfo>")
        .arg(id, time, images);
}

TEST(NoticeOperations, RequestsCarryTheirParametersInOrderWithTypedTextAsCharacterData) {
    const KXSoapCredentials who{QStringLiteral("zhangsan@kxdemo"), QStringLiteral("pass")};
    const auto notices = getNoticesOperation(who, 3);
    EXPECT_EQ(notices.name, QStringLiteral("GetNotices"));
    EXPECT_EQ(notices.parameters.value(0).second, QStringLiteral("3"));
    EXPECT_EQ(notices.policy, platform::TrustPolicy::pinned);
    ASSERT_TRUE(notices.credentials);
    EXPECT_EQ(getSystemMsgOperation(who, 1).name, QStringLiteral("GetSystemMsg"));

    // The caller passes no alarm type, yet one is sent: alarmType comes fourth with the fixed text
    // "全部", between the page and the serial numbers. The names are gathered into a list so that
    // one comparison checks both their presence and their order.
    const auto alarms =
        getAlarmHistoryOperation(who, QStringLiteral("2026-03-01T00:00:00"),
                                 QStringLiteral("2026-03-02T23:59:59"), 2, QStringLiteral("A,B"));
    QStringList names;
    for (const auto& p : alarms.parameters) names << p.first;
    EXPECT_EQ(names, (QStringList{"startTime", "endTime", "pageIndex", "alarmType", "SN"}));
    EXPECT_EQ(alarms.parameters.at(3).second, QStringLiteral("全部"));
    EXPECT_EQ(alarms.parameters.at(4).second, QStringLiteral("A,B"));

    // A title with XML's reserved characters cannot change the envelope.
    QTemporaryDir dir;
    kx::test::TestAppServices services(dir.path());
    // The check reads the finished request body rather than the operation's parameters, because
    // the escaping has to show in the envelope itself. The tags and the ampersand of "<b>A&B</b>"
    // must all arrive as entities, leaving title with no child elements.
    const QByteArray body = services.web.body(addNoticeOperation(
        who, QStringLiteral("<b>A&B</b>"), QStringLiteral("正文"), QStringLiteral("x.jpg")));
    EXPECT_TRUE(body.contains("<title>&lt;b&gt;A&amp;B&lt;/b&gt;</title>")) << body.toStdString();
    EXPECT_TRUE(body.contains("<images>x.jpg</images>"));
}

TEST(NoticeOperations, RepliesReadTheirItemsPicturesAndCode) {
    // Three messages with 0, 1 and 9 pictures. The last also has a time that cannot be parsed: it
    // must stay in the list with an invalid dayTime, so one bad field costs neither the message
    // nor the page.
    const auto reply = KXReplyDocument::parse(kx::test::soapReply(
        QStringLiteral("GetNotices"), noticeItem("n1", "2026-03-01T09:00:00.000", 0) +
                                          noticeItem("n2", "2026-03-01T08:00:00.000", 1) +
                                          noticeItem("n3", "bad time", 9)));
    const auto read =
        noticesFromReply(reply, QStringLiteral("GetNotices"), KXNoticeKind::announcement);
    // The result has two layers: unset means the reply was no page, while a set but empty list
    // means a page without messages. It has to be asserted before it is dereferenced, and items
    // refers into read, so read must stay alive.
    ASSERT_TRUE(read);
    const auto& items = *read;
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->msgId, QStringLiteral("n1"));
    EXPECT_EQ(items[0]->images.size(), 0);
    EXPECT_EQ(items[1]->images.size(), 1);
    EXPECT_EQ(items[1]->images[0]->photoURL(),
              QUrl(QStringLiteral("https://pictures.test/n2-0.png")));
    EXPECT_EQ(items[2]->images.size(), 9);
    EXPECT_FALSE(items[2]->dayTime.isValid());
    // Another operation's result, or no XML at all, is no page (not even an empty one); an
    // empty result is.
    EXPECT_FALSE(
        noticesFromReply(reply, QStringLiteral("GetSystemMsg"), KXNoticeKind::systemMessage));
    EXPECT_FALSE(noticesFromReply(KXReplyDocument::parse(QStringLiteral("<html")),
                                  QStringLiteral("GetNotices"), KXNoticeKind::announcement));
    const auto empty = noticesFromReply(
        KXReplyDocument::parse(kx::test::soapReply(QStringLiteral("GetNotices"), {})),
        QStringLiteral("GetNotices"), KXNoticeKind::announcement);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    // The code is taken from the result's Code element. A reply without a result gives 0, the same
    // number as a reply that says 0, so a missing result cannot be mistaken for the 1 read here.
    EXPECT_EQ(addNoticeCode(KXReplyDocument::parse(kx::test::soapReply(
                  QStringLiteral("AddNotice"), QStringLiteral("<Code>1</Code>")))),
              1);
    EXPECT_EQ(addNoticeCode(KXReplyDocument::parse(
                  kx::test::soapReplyWithoutResult(QStringLiteral("AddNotice")))),
              0);
}

// Every child of a page is one message whatever its name, so each is judged by what it holds:
// a page whose children hold none of their kind's fields (unknown elements, another list's
// records, beside a genuine message too) is no page, not even an empty one; a genuine page reads
// whatever its elements are named, and an empty result or blank text is the genuine empty page.
TEST(NoticeOperations, APageIsReadByWhatItsItemsHoldNeverByTheirNames) {
    struct List {
        const char* operation;
        KXNoticeKind kind;
        const char* item;  // a genuine message, its element named as no service names it
    };
    // Each genuine item holds only part of its kind's fields: a system message with nothing but
    // its content still counts, as does an announcement without content or time. A reader that
    // demanded the full set would turn these pages into unreadable ones.
    const List lists[] = {
        {"GetNotices", KXNoticeKind::announcement,
         "<Whatever><MsgID>m1</MsgID><Title>t</Title></Whatever>"},
        {"GetSystemMsg", KXNoticeKind::systemMessage,
         "<Anything><MsgContent>c</MsgContent></Anything>"},
        {"GetAlarmHistory", KXNoticeKind::alarm, "<Other><ID>a1</ID><SN>sn</SN></Other>"},
    };
    // One result text serves all three lists: %1 is replaced by the list's own message. "%1%1"
    // therefore yields the same message twice and expects 2 items, so messages with equal ids are
    // not merged.
    struct Case {
        const char* what;
        const char* result;  // %1: the list's genuine message
        int items;           // -1: the page cannot be read
    };
    const Case cases[] = {
        {"only elements of no kind", "<Unknown><Other>1</Other></Unknown><Unknown />", -1},
        {"only another list's records", "<UserInfo><Guid>g</Guid><Name>a</Name></UserInfo>", -1},
        {"a message beside an element of no kind", "%1<Unknown><Other>1</Other></Unknown>", -1},
        {"genuine messages whatever their names", "%1%1", 2},
        {"an empty result", "", 0},
        {"blank text", "\n  ", 0},
    };
    for (const List& list : lists) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(list.operation) + ", " + c.what);
            // Uses replace instead of arg because several of the results have no marker, and arg
            // prints a warning when it finds none to fill.
            const QString result = QString::fromUtf8(c.result).replace(
                QStringLiteral("%1"), QString::fromUtf8(list.item));
            const auto read = noticesFromReply(
                KXReplyDocument::parse(kx::test::soapReply(QLatin1String(list.operation), result)),
                QLatin1String(list.operation), list.kind);
            // A page that must not be read ends its round here, before the dereference below,
            // which needs a set value.
            if (c.items < 0) {
                EXPECT_FALSE(read) << "a page of no messages was taken for a page";
                continue;
            }
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), c.items);
        }
    }
}

// One run of the mark test: the text stored beforehand, the text of the newest time, and the exact
// text that must be stored afterwards.
struct MarkCase {
    const char* name;
    const char* stored;  // null: no mark stored
    const char* newest;
    const char* expected;
};

class LastFetchMark : public ::testing::TestWithParam<MarkCase> {};

// Each run has its own folder and so starts with no mark. A null stored text skips the write,
// which keeps "no mark at all" apart from "a mark that cannot be read". The result is compared as
// text, so the format counts too: the .123 of the first case must survive being written.
TEST_P(LastFetchMark, OnlyRises) {
    const MarkCase c = GetParam();
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.plist")));
    if (c.stored) defaults.setString(QLatin1String(kLastAlarmTimeKey), QString::fromUtf8(c.stored));
    const QDateTime newest = kxDateFromText(QString::fromUtf8(c.newest));
    raiseLastFetchMark(defaults, kLastAlarmTimeKey, newest);
    EXPECT_EQ(defaults.string(QLatin1String(kLastAlarmTimeKey)), QString::fromUtf8(c.expected));
}

// The mark moves only to a later time. A stored text that is no date gives way to any valid time,
// whereas an invalid newest time ("no time") leaves the mark alone. The lambda's names become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Marks, LastFetchMark,
    ::testing::Values(
        MarkCase{"absent", nullptr, "2026-03-01T09:00:00.123", "2026-03-01T09:00:00.123"},
        MarkCase{"earlier", "2016-01-01T00:00:00.000", "2026-03-01T09:00:00.000",
                 "2026-03-01T09:00:00.000"},
        MarkCase{"equal", "2026-03-01T09:00:00.000", "2026-03-01T09:00:00.000",
                 "2026-03-01T09:00:00.000"},
        MarkCase{"later", "2026-04-01T00:00:00.000", "2026-03-01T09:00:00.000",
                 "2026-04-01T00:00:00.000"},
        MarkCase{"unreadable_stored", "yesterday", "2026-03-01T09:00:00.000",
                 "2026-03-01T09:00:00.000"},
        MarkCase{"unset_newest", "2016-01-01T00:00:00.000", "no time", "2016-01-01T00:00:00.000"}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

class NoticePagerTest : public ::testing::Test {
protected:
    NoticePagerTest()
        : services_(dir_.path()),
          pager_(services_.context, QStringLiteral("GetNotices"), KXNoticeKind::announcement,
                 kLastAfficheTimeKey, KXNoticeListModel::Shape::sectionPerItem,
                 [](qint64 page) { return getNoticesOperation({}, page); }) {
        // The height depends on the picture count so that a test can tell which notice it was
        // computed from: a notice with 4 pictures gives 71 + 4 = 75.
        pager_.model().setRowHeight(
            [](const KXNoticeObject& n) { return 71 + int(n.images.size()); });
    }

    // The reply stays in force until another is set, so a single call may serve several requests.
    // The paging test relies on this both for its two empty pages and for the reload after n4.
    void answer(const QString& items) {
        services_.transport.reply(QStringLiteral("GetNotices"), items);
    }
    // Cuts the page number out of a recorded request body; 11 is the length of "<pageIndex>".
    // Requests count from 0, so askedPage(1) is the second one. An index beyond the requests made
    // gives an empty text, which fails the comparison.
    QString askedPage(int request) const {
        const QByteArray body = services_.transport.requests().value(request).body;
        const int at = body.indexOf("<pageIndex>") + 11;
        return QString::fromUtf8(body.mid(at, body.indexOf("</pageIndex>") - at));
    }
    // The count is a running total since the spy was made, not the number of new signals, so
    // callers pass 1, 2, 3 and so on. Signals that already came satisfy it at once.
    bool waitLoaded(QSignalSpy& spy, int count) {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 5000);
    }

    // Members are built in this order and destroyed in reverse. The services need the folder's
    // path and the pager needs the services' context, so the pager stands last and goes first.
    QTemporaryDir dir_;
    kx::test::TestAppServices services_;
    KXNoticePager pager_;
};

// page() is the page to be asked next, not the one shown: the first reload asks 1 and leaves 2. An
// empty page still emits loaded but does not advance, which is why requests 1 and 2 both ask for
// page 2. The model tester aborts the run if the model's signals and its rows disagree at any
// step.
TEST_F(NoticePagerTest, PagesGrowOnlyAfterItemsAndTheMarkRises) {
    QAbstractItemModelTester tester(&pager_.model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy loaded(&pager_, &KXNoticePager::loaded);
    answer(noticeItem("n1", "2026-03-01T09:00:00.000", 0) +
           noticeItem("n2", "2026-02-01T09:00:00.000", 1) +
           noticeItem("n3", "2026-01-01T09:00:00.000", 4));
    pager_.reload();
    ASSERT_TRUE(waitLoaded(loaded, 1));
    EXPECT_EQ(pager_.model().rowCount(), 3);                            // three sections
    EXPECT_EQ(pager_.model().rowCount(pager_.model().index(1, 0)), 1);  // of one row each
    EXPECT_EQ(pager_.model()
                  .index(0, 0, pager_.model().index(2, 0))
                  .data(KXNoticeListModel::rowHeightRole),
              75);
    EXPECT_EQ(pager_.page(), 2);
    EXPECT_EQ(services_.defaults.string(QLatin1String(kLastAfficheTimeKey)),
              QStringLiteral("2026-03-01T09:00:00.000"));

    answer(QString());  // the next page is empty: the page stays
    pager_.loadMore();
    ASSERT_TRUE(waitLoaded(loaded, 2));
    pager_.loadMore();
    ASSERT_TRUE(waitLoaded(loaded, 3));
    EXPECT_EQ(pager_.page(), 2);
    EXPECT_EQ(askedPage(1), QStringLiteral("2"));
    EXPECT_EQ(askedPage(2), QStringLiteral("2"));

    // n4 is dated later than n1 on purpose. It is appended as the fourth row, so the first row is
    // still n1 and the mark must not move.
    answer(noticeItem("n4", "2026-03-05T09:00:00.000", 0));
    pager_.loadMore();
    ASSERT_TRUE(waitLoaded(loaded, 4));
    EXPECT_EQ(pager_.model().count(), 4);  // appended
    EXPECT_EQ(pager_.page(), 3);
    // The mark follows the first row, not the newest item of the page.
    EXPECT_EQ(services_.defaults.string(QLatin1String(kLastAfficheTimeKey)),
              QStringLiteral("2026-03-01T09:00:00.000"));

    pager_.clearAndReload();  // emptied at once, page 1 asked
    EXPECT_EQ(pager_.model().count(), 0);
    ASSERT_TRUE(waitLoaded(loaded, 5));
    EXPECT_EQ(askedPage(4), QStringLiteral("1"));
    EXPECT_EQ(pager_.model().count(), 1);
}

TEST_F(NoticePagerTest, AReplyOvertakenByAReloadIsDropped) {
    QAbstractItemModelTester tester(&pager_.model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy loaded(&pager_, &KXNoticePager::loaded);
    answer(noticeItem("old", "2026-01-01T09:00:00.000", 0));
    // Holding the replies keeps both requests open at once, so the reload really does overtake the
    // earlier request. Without it the first reply could be applied before the reload starts.
    services_.transport.hold(QStringLiteral("GetNotices"));
    pager_.loadMore();  // page 1 of the old list, held
    pager_.reload();    // a fresh start before it came
    answer(noticeItem("new", "2026-03-01T09:00:00.000", 0));
    services_.transport.release(QStringLiteral("GetNotices"));
    ASSERT_TRUE(waitLoaded(loaded, 1));
    // The wait above returns at the first signal, so this pause gives a second reply time to show
    // itself. Had both been applied, loaded would count 2 and the page would have moved on twice.
    // The dropped reply must still leave the pending count, which therefore ends at 0.
    QTest::qWait(50);
    EXPECT_EQ(loaded.count(), 1);  // only the reload's reply was applied
    ASSERT_EQ(pager_.model().count(), 1);
    EXPECT_EQ(pager_.model().notice(0)->msgId, QStringLiteral("new"));
    EXPECT_EQ(pager_.page(), 2);
    EXPECT_EQ(pager_.pending(), 0);
}

// Four failures in a row, counted as a running total. The reply without a result stays set from
// the second on, so the two reloads at the end fail for the same reason as the loadMore before
// them. loaded must stay at 1 throughout, since a failure is never also announced as a page.
TEST_F(NoticePagerTest, AFailureIsReportedAndKeepsRowsAndPage) {
    QSignalSpy loaded(&pager_, &KXNoticePager::loaded);
    QSignalSpy failed(&pager_, &KXNoticePager::failed);
    answer(noticeItem("n1", "2026-03-01T09:00:00.000", 0));
    pager_.reload();
    ASSERT_TRUE(waitLoaded(loaded, 1));
    services_.transport.fail(QStringLiteral("GetNotices"),
                             QStringLiteral("请求失败：服务器出错（500）"));
    pager_.loadMore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, 5000));
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("请求失败：服务器出错（500）"));
    EXPECT_EQ(pager_.model().count(), 1);
    EXPECT_EQ(pager_.page(), 2);
    // A reply without the result is no empty page: a failure too.
    services_.transport.replyWithoutResult(QStringLiteral("GetNotices"));
    pager_.loadMore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 2; }, 5000));
    EXPECT_EQ(failed.at(1).at(0).toString(), unreadableReplyText());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(pager_.model().count(), 1);
    EXPECT_EQ(pager_.page(), 2);
    // A reload that fails keeps the rows it would have replaced, and their page.
    pager_.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 3; }, 5000));
    EXPECT_EQ(pager_.model().count(), 1);
    EXPECT_EQ(pager_.page(), 2);
    // A pull-down's reload empties the rows first: its failure leaves page 1.
    pager_.clearAndReload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 4; }, 5000));
    EXPECT_EQ(pager_.model().count(), 0);
    EXPECT_EQ(pager_.page(), 1);
}

// In the flat shape a notice is itself a top-level row with no children, so the row count under
// row 0 is 0, where the sectioned shape of the pager tests gives 1. Replacing with an empty list
// runs under the model tester too, which covers the step from rows to none.
TEST(NoticeListModel, FlatRowsForTheAlarmList) {
    KXNoticeListModel model(KXNoticeListModel::Shape::flat);
    model.setRowHeight([](const KXNoticeObject&) { return 90; });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto alarm = [](const QString& content) {
        auto n = std::make_shared<KXNoticeObject>();
        n->content = content;
        return n;
    };
    model.replace({alarm(QStringLiteral("a")), alarm(QStringLiteral("b"))});
    model.append({alarm(QStringLiteral("c"))});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.index(2, 0).data().toString(), QStringLiteral("c"));
    EXPECT_EQ(model.index(1, 0).data(KXNoticeListModel::rowHeightRole).toInt(), 90);
    model.replace({});
    EXPECT_TRUE(model.isEmpty());
}

// Lengths are given in UTF-16 units, as QString::size counts them, not in visible characters. With
// a unit of two they must be even.
struct FormCase {
    const char* name;
    int titleLength;
    int contentLength;
    const char16_t* unit;  // what the texts are made of
    const char* refusal;   // null: accepted
};

class AfficheForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(AfficheForm, LengthsInUtf16Units) {
    const FormCase c = GetParam();
    const QString unit = QString::fromUtf16(c.unit);
    // The length is divided by the unit's own size to get the number of copies: 50 / 1 gives 50 of
    // "公", 50 / 2 gives 25 emoji. An odd title length with an emoji would come out one unit short,
    // and the assertion below would stop the run.
    const QString title = unit.repeated(c.titleLength / unit.size());
    const QString content = unit.repeated(c.contentLength / unit.size());
    ASSERT_EQ(title.size(), c.titleLength);
    const QString refusal = afficheFormError(title, content);
    if (c.refusal)
        EXPECT_EQ(refusal, QString::fromUtf8(c.refusal));
    else
        EXPECT_TRUE(refusal.isNull()) << refusal.toStdString();
}

// Both limits are inclusive: titles of 2 and 50 pass while 1 and 51 are refused, and contents of 2
// and 200 pass while 1 and 201 are refused. When both texts are too short the title's message is
// the one returned, so the title is judged first.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AfficheForm,
    ::testing::Values(FormCase{"title_2", 2, 2, u"公", nullptr},
                      FormCase{"title_50", 50, 200, u"公", nullptr},
                      FormCase{"title_1", 1, 10, u"公", "请输入2-50字标题"},
                      FormCase{"title_51", 51, 10, u"a", "请输入2-50字标题"},
                      FormCase{"content_1", 10, 1, u"告", "请输入2-200字的公告内容"},
                      FormCase{"content_201", 10, 201, u"告", "请输入2-200字的公告内容"},
                      FormCase{"title_before_content", 1, 1, u"a", "请输入2-50字标题"},
                      // An emoji is two units: 25 of them fill the title, 26 are too many.
                      FormCase{"emoji_title_50", 50, 2, u"\U0001F600", nullptr},
                      FormCase{"emoji_title_52", 52, 2, u"\U0001F600", "请输入2-50字标题"},
                      FormCase{"emoji_content_200", 2, 200, u"\U0001F600", nullptr}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Makes an upload's outcome from its raw reply text. The parsed reply is derived from that same
// text, so the two cannot disagree. A null text stays a null string, as for an upload that got no
// answer, while "" is an answer with nothing in it.
KXUploadResult uploadResult(const char* text, const char* error = nullptr) {
    KXUploadResult r;
    r.replyText = text ? QString::fromUtf8(text) : QString();
    r.error = error ? QString::fromUtf8(error) : QString();
    r.reply = readUploadReply(r.replyText);
    return r;
}

TEST(AffichePictures, StoredNamesLoseTheirCommaAndFailuresAreCounted) {
    auto one = affichePictures({uploadResult("OK&abc.jpg,;https://s.test/abc.jpg")});
    EXPECT_EQ(one.images, QStringLiteral("abc.jpg"));
    EXPECT_EQ(one.notStored, 0);
    EXPECT_FALSE(one.broken);

    auto two = affichePictures({uploadResult("OK&a.jpg,;u"), uploadResult("OK&b.jpg;u")});
    EXPECT_EQ(two.images, QStringLiteral("a.jpg,b.jpg"));

    // A refusal by the service is counted in notStored and is not broken. The two must stay apart,
    // because the compose screen offers to publish without a refused picture but stops with an
    // error on a broken upload.
    auto refused = affichePictures({uploadResult("ERROR&hash;")});
    EXPECT_EQ(refused.notStored, 1);
    EXPECT_FALSE(refused.broken);
    EXPECT_TRUE(refused.images.isEmpty());
    EXPECT_FALSE(refused.images.isNull());

    EXPECT_TRUE(affichePictures({uploadResult(nullptr, "请求失败：服务器出错（500）")}).broken);
    EXPECT_TRUE(affichePictures({uploadResult("OK&a.jpg")}).broken);      // no address
    EXPECT_TRUE(affichePictures({uploadResult("OK&a.jpg;u;v")}).broken);  // three pieces
    EXPECT_TRUE(affichePictures({uploadResult("")}).broken);

    auto none = affichePictures({});
    // Qt treats a null and an empty string as equal, so this comparison cannot tell them apart;
    // the separate isNull check is what requires an empty, non-null text.
    EXPECT_EQ(none.images, QStringLiteral(""));
    EXPECT_FALSE(none.images.isNull());
}

class AlarmFilterTest : public ::testing::Test {
protected:
    static QDateTime at(const char* text) {
        return QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate);
    }
    static std::shared_ptr<KXDeviceInfo> camera(const char* sn) {
        auto d = std::make_shared<KXDeviceInfo>();
        d->sn = QString::fromUtf8(sn);
        return d;
    }
};

// The filter is given its "now", so the dates are fixed: 8 March less six days is 2 March, seven
// calendar days with both ends counted. firstRequestSent is what switches the texts from exact
// times to whole days, so it has to be called after the first request's times have been read.
TEST_F(AlarmFilterTest, ExactTimesFirstThenWholeDays) {
    KXAlarmFilter filter(at("2026-03-08T15:20:30"));
    EXPECT_EQ(filter.startTimeText(), QStringLiteral("2026-03-02T15:20:30"));  // six days back
    EXPECT_EQ(filter.endTimeText(), QStringLiteral("2026-03-08T15:20:30"));
    EXPECT_EQ(filter.headerText(), QStringLiteral("所有门店(默认为最近一周)"));
    EXPECT_EQ(filter.snString(), QStringLiteral(""));
    EXPECT_FALSE(filter.snString().isNull());
    filter.firstRequestSent();
    EXPECT_EQ(filter.startTimeText(), QStringLiteral("2026-03-02T00:00:00"));
    EXPECT_EQ(filter.endTimeText(), QStringLiteral("2026-03-08T23:59:59"));

    // The times of day in a chosen range are dropped: 10:00 on the first day becomes 00:00:00 and
    // 09:00 on the last becomes 23:59:59, so both days are covered in full.
    EXPECT_TRUE(filter.chooseRange(at("2026-02-01T10:00:00"), at("2026-02-03T09:00:00")));
    EXPECT_EQ(filter.headerText(), QStringLiteral("所有门店(2026-02-01至2026-02-03)"));
    EXPECT_EQ(filter.startTimeText(), QStringLiteral("2026-02-01T00:00:00"));
    EXPECT_EQ(filter.endTimeText(), QStringLiteral("2026-02-03T23:59:59"));
}

TEST_F(AlarmFilterTest, AStoreSendsItsCamerasSerialNumbersAndOneWithoutCamerasStops) {
    KXAlarmFilter filter(at("2026-03-08T15:20:30"));
    KXGroupNode store;
    store.groupName = QStringLiteral("南京路店");
    store.storeDevicesArray = {camera("KX01"), camera("KX02")};
    EXPECT_TRUE(filter.chooseStore(store));
    EXPECT_EQ(filter.snString(), QStringLiteral("KX01,KX02"));
    EXPECT_EQ(filter.headerText(), QStringLiteral("南京路店(默认为最近一周)"));

    KXGroupNode empty;
    empty.groupName = QStringLiteral("空店");
    // A store without cameras is refused, yet its name still goes into the header while the serial
    // numbers remain those of the store before. While flag() is false snString() therefore does
    // not belong to the store shown, and must not be used for a request.
    EXPECT_FALSE(filter.chooseStore(empty));
    EXPECT_FALSE(filter.flag());
    EXPECT_EQ(filter.headerText(), QStringLiteral("空店(默认为最近一周)"));
    EXPECT_EQ(filter.snString(), QStringLiteral("KX01,KX02"));  // left as it was
    // A new range does not lift the stop: chooseRange returns false until a store with cameras is
    // chosen, as the next one does.
    EXPECT_FALSE(filter.chooseRange(at("2026-02-01T10:00:00"), at("2026-02-03T09:00:00")));

    KXGroupNode one;
    one.groupName = QStringLiteral("淮海路店");
    one.storeDevicesArray = {camera("KX09")};
    EXPECT_TRUE(filter.chooseStore(one));
    EXPECT_TRUE(filter.flag());
    EXPECT_EQ(filter.snString(), QStringLiteral("KX09"));
}

}  // namespace
}  // namespace kx::app
