// The patrol lists with canned web replies: how a reply item becomes a report or a task (the
// misspelt "Unmateched", a comment thread that is no JSON, the pictures, the people, the store),
// the paged model (page 1 on a reload, the page growing only on a non-empty page, the two range
// forms, replies of an earlier reload dropped, the last-fetch mark only rising), the task list's
// one-tap close, and the row layout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "core/group_node.h"
#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_list_model.h"
#include "inspection/patrol_reports.h"
#include "platform/date_formatter.h"
#include "test_app_services.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// `fields` goes in as raw XML, so callers must pass well-formed elements. The two-argument arg()
// replaces both places in one pass, so a "%1" inside `fields` would not be replaced again.
QString patrolItem(const QString& id, const QString& fields) {
    return QStringLiteral("<PatrolReport><ID>%1</ID>%2</PatrolReport>").arg(id, fields);
}

// An item with every field the mapping tests look at, used for reports and tasks alike since the
// kind is chosen by the reader and not by the item. Its ids match the people and the store of
// SetUp: g-me is the signed-in user, g-li a contact and 11 the store. Two items made with the same
// time differ in their ID alone.
QString fullItem(const QString& id, const QString& time = "2026-03-01T10:00:00.123") {
    return patrolItem(
        id, QStringLiteral(
                "<Title>南京路店日常巡店</Title><Status>3</Status><StatusTxt>整改待审核</StatusTxt>"
                "<UserID>g-me</UserID><HandlerID>g-li</HandlerID><Comment>c</Comment>"
                "<AmendComment>a</AmendComment><Matched>2</Matched><Unmateched>5</Unmateched>"
                "<Score>20.5</Score><ShopID>shop-11</ShopID><ShopIntId>11</ShopIntId>"
                "<FormattedComment>[{\"author\":\"王五\",\"time\":\"2026-03-01T09:05:00.000\","
                "\"message\":\"地面\",\"attach\":[\"https://x.test/a.jpg\"]}]</FormattedComment>"
                "<TemplateID>31</TemplateID><TemplateName>日常巡店</TemplateName>"
                "<Dtime>%1</Dtime>"
                "<Images>https://x.test/1.jpg,https://x.test/2.jpg</Images>"
                "<PatrolTypes><PatrolType><ID>311</ID><Name>陈列</Name><Score>10</Score>"
                "<Matched>1</Matched></PatrolType><Other/><PatrolType><ID>312</ID><Name>卫生</Name>"
                "</PatrolType></PatrolTypes>")
                .arg(time));
}

// Gives each test its own app services over a canned transport, a signed-in user, contacts and a
// store tree. A reply set on the transport stays in force for later requests of that operation
// until another is set, so a test can load several times after setting it once.
class PatrolListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_ = std::make_unique<TestAppServices>(dir_.path());
        auto me = std::make_shared<KXUserInfo>();
        me->guid = QStringLiteral("g-me");
        me->nickName = QStringLiteral("张三");
        services_->session.setUserInfo(me);
        auto li = std::make_shared<KXUserInfo>();
        li->guid = QStringLiteral("g-li");
        li->nickName = QStringLiteral("李四");
        // A second contact with the guid of the first, so the mapping test can tell that the
        // lookup takes the first match and not the last.
        auto li2 = std::make_shared<KXUserInfo>();
        li2->guid = QStringLiteral("g-li");
        li2->nickName = QStringLiteral("李四二");
        services_->session.setContactsList({li, li2});
        auto root = std::make_shared<KXGroupNode>();
        auto store = std::make_shared<KXGroupNode>();
        // Matches the ShopIntId of fullItem(). The name of a report's store comes from this tree,
        // since the item itself carries no element for it.
        store->groupId = 11;
        store->groupName = QStringLiteral("南京路店");
        root->groupArray = {store};
        services_->session.setGroupNode(root);
        services_->session.setCredentials(QStringLiteral("zhangsan@kxdemo"),
                                          QStringLiteral("pass"));
    }

    KXReplyDocument reply(const QString& items) {
        return KXReplyDocument::parse(soapReply(QStringLiteral("GetPatrolReports"), items));
    }

    // The tester pages the model by itself (fetchMore), so only the test that checks the model
    // as a whole attaches one; the others count the requests they make.
    std::unique_ptr<KXPatrolListModel> model(KXPatrolKind kind, bool tested = false) {
        auto m = std::make_unique<KXPatrolListModel>(
            kind, services_->context, &KXPatrolImageListView::sizeOfViewWithImageCount);
        // In Fatal mode a broken model rule, such as rows changed without the matching begin and
        // end calls, aborts the test run at once rather than being logged.
        if (tested)
            tester_ = std::make_unique<QAbstractItemModelTester>(
                m.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return m;
    }

    // `count` is the running total since the spy was made, not the number of new pages, so a
    // test's successive waits pass 1, 2, 3. It returns false after five seconds.
    bool waitForPage(QSignalSpy& spy, int count) {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 5000);
    }

    // The task list with the tasks t1 and t2 loaded.
    std::unique_ptr<KXPatrolListModel> loadedTasks() {
        auto m = model(KXPatrolKind::task);
        // The spy must be connected before the reload, or a page that arrives early would be
        // missed.
        QSignalSpy pages(m.get(), &KXPatrolListModel::pageLoaded);
        services_->transport.reply(QStringLiteral("GetPatrolReports"),
                                   fullItem("t1") + fullItem("t2"));
        m->reload(KXRangeForm::exactInstants);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so can't be used in
        // a function that returns one. Callers therefore check the row count themselves before
        // they index rows.
        EXPECT_TRUE(waitForPage(pages, 1));
        return m;
    }

    QString lastBody() const {
        // Needs at least one request to have been sent, as last() may not be called on an empty
        // list.
        return QString::fromUtf8(services_->transport.requests().last().body);
    }

    // Declared before the services so that it is destroyed after them: members go in reverse
    // order, and the folder must outlast the services that were given its path.
    QTemporaryDir dir_;
    std::unique_ptr<TestAppServices> services_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(PatrolListsTest, AReportItemIsMappedFieldByField) {
    const auto read =
        parsePatrolReports(reply(fullItem("r1")), KXPatrolKind::report, services_->session);
    // The result must be tested before it is dereferenced, since a page that can't be read gives
    // no list at all, which differs from an empty list.
    ASSERT_TRUE(read);
    const auto& reports = *read;
    ASSERT_EQ(reports.size(), 1);
    const KXPatrolReport& r = *reports[0];
    EXPECT_EQ(r.guid, "r1");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.statusTxt, "整改待审核");
    EXPECT_EQ(r.matched, 2);
    EXPECT_EQ(r.unmatched, 5);  // the element is spelt "Unmateched"
    EXPECT_DOUBLE_EQ(r.score, 20.5);
    EXPECT_EQ(r.shopIntId, 11);
    EXPECT_EQ(r.shopName, "南京路店");
    // 1 marks a report and 0 a task. The flag sent in the list request runs the other way round,
    // see TheRangeGoesOutInBothForms.
    EXPECT_EQ(r.objectType, 1u);
    ASSERT_EQ(r.formattedComment.size(), 1);
    EXPECT_EQ(r.formattedComment[0].toMap().value("author").toString(), "王五");
    EXPECT_EQ(r.templateInfo->templateId, "31");
    ASSERT_EQ(r.templateInfo->patrolTypes.size(), 2);  // the <Other/> child is skipped
    EXPECT_EQ(r.templateInfo->patrolTypes[0]->score, "10");
    // The milliseconds of Dtime must survive the parsing, because the last-fetch mark is stored
    // with them.
    EXPECT_EQ(r.dayTime.time().msec(), 123);
    ASSERT_EQ(r.imagesArray.size(), 2);
    EXPECT_EQ(r.imagesArray[1]->photoURL().toString(), "https://x.test/2.jpg");
    // True because the item's UserID, g-me, is the guid of the signed-in user. The handler is
    // g-li, so the matching flag for the handler stays false below.
    EXPECT_TRUE(r.isLoginUserIsInspectioner);
    EXPECT_EQ(r.inspectioner->nickName, "张三");
    EXPECT_FALSE(r.isLoginUserIsHandler);
    ASSERT_TRUE(r.handler);
    EXPECT_EQ(r.handler->nickName, "李四");  // the first contact with the guid
}

TEST_F(PatrolListsTest, ATaskItemLeavesTheReportOnlyFieldsEmpty) {
    const auto read =
        parsePatrolReports(reply(fullItem("t1")), KXPatrolKind::task, services_->session);
    ASSERT_TRUE(read);
    const auto& tasks = *read;
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0]->objectType, 0u);
    EXPECT_EQ(tasks[0]->matched, 0);
    EXPECT_EQ(tasks[0]->unmatched, 0);
    EXPECT_EQ(tasks[0]->score, 0.0);
    EXPECT_TRUE(tasks[0]->formattedComment.isEmpty());
    EXPECT_FALSE(tasks[0]->handler);
    EXPECT_EQ(tasks[0]->handlerId, "g-li");
}

// One odd item and what must come of it: the number of pictures and comments read, whether a
// handler was found and the store's name.
struct OddFieldCase {
    const char* name;
    const char* fields;
    int images;
    int comments;
    bool handler;
    const char* shop;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class PatrolOddFields : public PatrolListsTest,
                        public ::testing::WithParamInterface<OddFieldCase> {};

TEST_P(PatrolOddFields, OddFieldsGiveEmptyValuesAndTheReportIsStillListed) {
    const auto read =
        parsePatrolReports(reply(patrolItem("r", QString::fromUtf8(GetParam().fields))),
                           KXPatrolKind::report, services_->session);
    ASSERT_TRUE(read);
    const auto& reports = *read;
    // The report must be listed even when its odd field can't be used. patrolItem() adds an ID, so
    // the row NoFieldsAtAll still has one field that marks it as a report.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0]->imagesArray.size(), GetParam().images);
    EXPECT_EQ(reports[0]->formattedComment.size(), GetParam().comments);
    EXPECT_EQ(bool(reports[0]->handler), GetParam().handler);
    EXPECT_EQ(reports[0]->shopName, QString::fromUtf8(GetParam().shop));
}

INSTANTIATE_TEST_SUITE_P(
    Items, PatrolOddFields,
    ::testing::Values(
        OddFieldCase{"CommentNotJson", "<FormattedComment>{not json</FormattedComment>", 0, 0,
                     false, ""},
        OddFieldCase{"CommentAnObject", "<FormattedComment>{\"a\":1}</FormattedComment>", 0, 0,
                     false, ""},
        OddFieldCase{"EmptyImagesGiveNoPicture", "<Images></Images>", 0, 0, false, ""},
        OddFieldCase{"EmptyPiecesSkipped", "<Images>,https://x.test/a.jpg,,</Images>", 1, 0, false,
                     ""},
        OddFieldCase{"UnknownHandler", "<HandlerID>g-nobody</HandlerID>", 0, 0, false, ""},
        OddFieldCase{"UnknownStore", "<ShopIntId>999</ShopIntId>", 0, 0, false, ""},
        OddFieldCase{"NoFieldsAtAll", "", 0, 0, false, ""}),
    [](const ::testing::TestParamInfo<OddFieldCase>& info) { return info.param.name; });

// Every child of a page is one report or task whatever its name, so each is judged by what it
// holds: a page whose children hold none of a report's fields (unknown elements, another list's
// records, beside a genuine report too) is no page, not even an empty one; a genuine page reads
// whatever its elements are named, and an empty result or blank text is the genuine empty page.
TEST_F(PatrolListsTest, APageIsReadByWhatItsItemsHoldNeverByTheirNames) {
    struct Case {
        const char* what;
        QString result;
        int items;  // -1: the page cannot be read
    };
    // Has an unknown element name and no ID: Title and Status are enough to make it a report.
    const QString genuine =
        QStringLiteral("<Whatever><Title>t</Title><Status>1</Status></Whatever>");
    // In the third case one foreign child makes the whole page unreadable; it is not skipped while
    // the genuine report beside it is kept. The last two cases must give a list of size 0, so that
    // a caller can tell the end of the pages from a bad reply.
    const Case cases[] = {
        {"only elements of no kind", "<Unknown><Other>1</Other></Unknown><Unknown />", -1},
        {"only another list's records", "<UserInfo><Guid>g</Guid><Name>a</Name></UserInfo>", -1},
        {"a report beside an element of no kind", fullItem("r1") + "<Unknown><Other/></Unknown>",
         -1},
        {"genuine reports whatever their names", fullItem("r1") + genuine, 2},
        {"an empty result", "", 0},
        {"blank text", "\n  ", 0},
    };
    for (const KXPatrolKind kind : {KXPatrolKind::report, KXPatrolKind::task}) {
        for (const Case& c : cases) {
            // Names the kind and the case in a failure message, since the assertions are shared by
            // every pass of the two loops.
            SCOPED_TRACE(std::string(kind == KXPatrolKind::task ? "tasks, " : "reports, ") +
                         c.what);
            const auto read = parsePatrolReports(reply(c.result), kind, services_->session);
            if (c.items < 0) {
                EXPECT_FALSE(read) << "a page of no reports was taken for a page";
                continue;
            }
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), c.items);
        }
    }
}

TEST_F(PatrolListsTest, TheRangeGoesOutInBothForms) {
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 15, 30));
    const QDateTime end(QDate(2026, 3, 7), QTime(17, 45, 10));
    KXPatrolQuery query;
    query.start = start;
    query.end = end;
    query.form = KXRangeForm::exactInstants;
    // The parameters are checked by position: 0 is the start, 1 the end, and 4 the flag that is
    // "1" for tasks and "0" for reports. An insertion before them would shift these checks.
    auto op = patrolReportsOperation(KXPatrolKind::task, query, {"u", "k"});
    EXPECT_EQ(op.parameters[0].second, "2026-03-01T08:15:30");
    EXPECT_EQ(op.parameters[1].second, "2026-03-07T17:45:10");
    EXPECT_EQ(op.parameters[4].second, "1");
    EXPECT_TRUE(op.credentials.has_value());
    EXPECT_EQ(op.policy, platform::TrustPolicy::pinned);  // the password goes pinned only
    query.form = KXRangeForm::wholeDays;
    op = patrolReportsOperation(KXPatrolKind::report, query, {"u", "k"});
    // The whole-day form widens the range to full days: 08:15:30 on the 1st goes out as 00:00:00
    // and 17:45:10 on the 7th as 23:59:59. The exact form above sends the same two times
    // unchanged.
    EXPECT_EQ(op.parameters[0].second, "2026-03-01T00:00:00");
    EXPECT_EQ(op.parameters[1].second, "2026-03-07T23:59:59");
    EXPECT_EQ(op.parameters[4].second, "0");
    EXPECT_FALSE(op.credentials.has_value());  // the report list goes by the session cookie
    EXPECT_EQ(op.policy, platform::TrustPolicy::pinned);
    // 518400 seconds are six days of 86400, so an end on 7 March at 17:45:10 gives a start on 1
    // March at the same time. Taken as whole days, that range covers seven calendar days.
    EXPECT_EQ(patrolDefaultRangeStart(end), end.addSecs(-518400));
}

TEST_F(PatrolListsTest, APageGrowsOnlyAfterANonEmptyPage) {
    auto m = model(KXPatrolKind::report);
    QSignalSpy pages(m.get(), &KXPatrolListModel::pageLoaded);
    services_->transport.reply(QStringLiteral("GetPatrolReports"), fullItem("a") + fullItem("b"));
    m->reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(waitForPage(pages, 1));
    EXPECT_TRUE(lastBody().contains("<pageIndex>1</pageIndex>"));
    EXPECT_EQ(m->rowCount(), 2);
    // page() is the page the next load will ask for, not the one just shown: page 1 came with two
    // items, so it now stands at 2.
    EXPECT_EQ(m->page(), 2);
    services_->transport.reply(QStringLiteral("GetPatrolReports"), QString());
    // fetchMore() is the way a view pages the list, and loadMore() below the direct way. Both must
    // ask for the page that page() holds.
    ASSERT_TRUE(m->canFetchMore(QModelIndex()));
    m->fetchMore(QModelIndex());
    ASSERT_TRUE(waitForPage(pages, 2));
    EXPECT_TRUE(lastBody().contains("<pageIndex>2</pageIndex>"));
    EXPECT_EQ(m->page(), 2);  // an empty page leaves it: the next load asks for page 2 again
    m->loadMore();
    ASSERT_TRUE(waitForPage(pages, 3));
    EXPECT_TRUE(lastBody().contains("<pageIndex>2</pageIndex>"));
    // A reload starts again from page 1 with an empty list.
    services_->transport.reply(QStringLiteral("GetPatrolReports"), fullItem("c"));
    // A new status filter goes out with the next reload, where it is sent as reportStatus.
    m->setStatus(3);
    m->reload(KXRangeForm::wholeDays);
    // Checked before any wait: the reload clears the rows at once, without waiting for its reply,
    // so rows of the old filter don't stay on view.
    EXPECT_EQ(m->rowCount(), 0);
    ASSERT_TRUE(waitForPage(pages, 4));
    EXPECT_TRUE(lastBody().contains("<pageIndex>1</pageIndex>"));
    EXPECT_TRUE(lastBody().contains("<reportStatus>3</reportStatus>"));
    EXPECT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->page(), 2);
}

TEST_F(PatrolListsTest, AReplyOfAnEarlierReloadIsDropped) {
    auto m = model(KXPatrolKind::task);
    QSignalSpy pages(m.get(), &KXPatrolListModel::pageLoaded);
    services_->transport.reply(QStringLiteral("GetPatrolReports"), fullItem("old"));
    // Holding the replies keeps the first reload unanswered while the second starts. Without it
    // the first could finish before it was overtaken, and nothing would have to be dropped.
    services_->transport.hold(QStringLiteral("GetPatrolReports"));
    m->reload(KXRangeForm::exactInstants);
    m->reload(KXRangeForm::exactInstants);
    services_->transport.release(QStringLiteral("GetPatrolReports"));
    ASSERT_TRUE(waitForPage(pages, 1));
    // Gives a second, unwanted page time to turn up. Without this pause the count of 1 would prove
    // little, as the wait above ends with the first page.
    QTest::qWait(50);
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(m->rowCount(), 1);  // not two: the first reload's reply went nowhere
    // The dropped reply must not move the page either: had both been counted, it would stand at 3
    // and the next load would skip page 2.
    EXPECT_EQ(m->page(), 2);
}

// The same report, dated 1 March 10:00:00.123, is loaded three times against a mark that is
// missing, later and earlier. The stored mark must end as the later of the two times, so reloading
// old reports can't move it back.
TEST_F(PatrolListsTest, TheLastFetchMarkOnlyRises) {
    auto m = model(KXPatrolKind::report);
    QSignalSpy pages(m.get(), &KXPatrolListModel::pageLoaded);
    const QString key = QLatin1String(kLastReportTimeKey);
    services_->transport.reply(QStringLiteral("GetPatrolReports"),
                               fullItem("a", "2026-03-01T10:00:00.123"));
    m->reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(waitForPage(pages, 1));
    EXPECT_EQ(services_->defaults.string(key), "2026-03-01T10:00:00.123");  // missing: written
    services_->defaults.setString(key, "2026-03-05T00:00:00.000");
    m->reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(waitForPage(pages, 2));
    EXPECT_EQ(services_->defaults.string(key), "2026-03-05T00:00:00.000");  // later: kept
    services_->defaults.setString(key, "2026-02-01T00:00:00.000");
    m->reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(waitForPage(pages, 3));
    EXPECT_EQ(services_->defaults.string(key), "2026-03-01T10:00:00.123");  // earlier: raised
    // Reports and tasks keep separate marks, so loading reports must leave the one for tasks
    // unset.
    EXPECT_FALSE(services_->defaults.contains(QLatin1String(kLastTaskTimeKey)));
}

TEST_F(PatrolListsTest, OneTapCloseSendsTheInspectorAndRemovesTheRowOnlyOnCodeOne) {
    auto m = loadedTasks();
    ASSERT_EQ(m->rowCount(), 2);
    QSignalSpy closed(m.get(), &KXPatrolListModel::rapidProcessed);
    // Fixes the time that goes into the report's title, so the title can be compared as exact text
    // below.
    platform::setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30, 5)); });
    // The guard puts the real clock back on an early return from a failed ASSERT as well.
    const auto realClock = qScopeGuard([] { platform::setClock({}); });
    services_->transport.reply(QStringLiteral("AddPatrolReportByTask"), "<Code>0</Code>");
    m->rapidProcess(m->reportAt(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_FALSE(closed[0][0].toBool());
    EXPECT_FALSE(closed[0][1].toString().isEmpty());  // a refusal is reported
    // A refusal, code 0, leaves both rows in place, so the user can press the same task again, as
    // this test does further down.
    EXPECT_EQ(m->rowCount(), 2);
    const QString body = lastBody();
    EXPECT_TRUE(body.contains("<runId>t2</runId>"));
    EXPECT_TRUE(body.contains("<reportStatus>1</reportStatus>"));
    // The handler sent is the signed-in user, g-me, although the task itself names g-li as its
    // handler.
    EXPECT_TRUE(body.contains("<handlerId>g-me</handlerId>"));
    EXPECT_TRUE(body.contains("<comment>已检查,正常</comment>"));
    // The title is built from the task's title, the store's name and the time as year, month, day,
    // hour, minute and second, joined by underscores: 2 March 2026 at 09:30:05 gives
    // 20260302093005.
    EXPECT_TRUE(body.contains("<title>南京路店日常巡店_南京路店_20260302093005</title>"));
    // Needed for the next check to mean anything: if the element were missing, indexOf() would
    // give -1, which is less than any position, and the order check would pass.
    EXPECT_TRUE(body.contains("deviceGuids"));
    EXPECT_LT(body.indexOf("deviceGuids"), body.indexOf("<images"));
    EXPECT_EQ(services_->transport.requests().last().policy, platform::TrustPolicy::pinned);
    services_->transport.reply(QStringLiteral("AddPatrolReportByTask"), "<Code>1</Code>");
    // The same task again after the refusal. That a second request is answered shows that a failed
    // close doesn't leave the task marked as closing.
    m->rapidProcess(m->reportAt(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 2; }, 5000));
    EXPECT_TRUE(closed[1][0].toBool());
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->reportAt(0)->guid, "t1");
}

// A double click on the close: one request, one outcome. A service that refuses a task already
// closed would otherwise answer the second with a refusal right after the close succeeded. A
// press on another task while the first closes is a close of its own, sent at once.
TEST_F(PatrolListsTest, ADoublePressClosesATaskWithOneRequestAndAnotherTaskClosesBeside) {
    auto m = loadedTasks();
    ASSERT_EQ(m->rowCount(), 2);
    QSignalSpy closed(m.get(), &KXPatrolListModel::rapidProcessed);
    const QString op = QStringLiteral("AddPatrolReportByTask");
    services_->transport.reply(op, "<Code>1</Code>");
    // Keeps the first close unanswered so that the second press falls while it is under way. With
    // an instant reply the task could already be gone from the list.
    services_->transport.hold(op);
    // Both pointers are taken before anything closes, because row numbers shift as rows go. They
    // share ownership, so the tasks can still be asked about after the model has removed them.
    const auto task = m->reportAt(1);
    const auto other = m->reportAt(0);
    m->rapidProcess(task);
    m->rapidProcess(task);
    EXPECT_TRUE(m->isClosing(*task));
    EXPECT_FALSE(m->isClosing(*other));
    // The second press sent nothing: the model tracks closing by task, and this one was already
    // marked. For the same reason the other task, not marked, can be closed below while the first
    // is pending.
    EXPECT_EQ(services_->transport.count(op), 1);
    m->rapidProcess(other);  // "完成巡查" on the second task while the first is closing
    EXPECT_TRUE(m->isClosing(*other));
    ASSERT_EQ(services_->transport.count(op), 2);
    EXPECT_TRUE(lastBody().contains("<runId>" + other->guid + "</runId>"));
    services_->transport.release(op);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 2; }, 5000));
    // Lets an outcome that is already queued be delivered before the exact count is checked, since
    // the wait above stops as soon as the second one arrives.
    QCoreApplication::processEvents();
    ASSERT_EQ(closed.count(), 2);
    EXPECT_TRUE(closed[0][0].toBool());
    EXPECT_TRUE(closed[1][0].toBool());
    // The mark is taken off when the outcome comes in, so nothing stays marked as closing once
    // both replies are handled.
    EXPECT_FALSE(m->isClosing(*task));
    EXPECT_FALSE(m->isClosing(*other));
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(services_->transport.count(op), 2);
}

TEST_F(PatrolListsTest, TheModelStaysConsistentThroughPagesReloadsAndRemovals) {
    // The tester is attached before the first load, so it watches the model from empty through
    // every insertion, removal and reset that follows.
    auto m = model(KXPatrolKind::task, true);
    QSignalSpy pages(m.get(), &KXPatrolListModel::pageLoaded);
    QSignalSpy closed(m.get(), &KXPatrolListModel::rapidProcessed);
    services_->transport.reply(QStringLiteral("GetPatrolReports"), fullItem("t1") + fullItem("t2"));
    services_->transport.reply(QStringLiteral("AddPatrolReportByTask"), "<Code>1</Code>");
    m->reload(KXRangeForm::exactInstants);
    ASSERT_TRUE(waitForPage(pages, 1));
    // The pages after the first are empty: the tester's own fetching then comes to rest.
    services_->transport.reply(QStringLiteral("GetPatrolReports"), QString());
    m->loadMore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->isLoading(); }, 5000));
    // Taken as found and not assumed to be 2: if the tester fetched page 2 while the first reply
    // was still set, t1 and t2 are listed twice and there are four rows. The check after the close
    // is therefore relative to this number.
    const int rows = m->rowCount();
    EXPECT_GE(rows, 2);  // the tester may have fetched the second page itself
    const QModelIndex first = m->index(0, 0);
    // The role gives a whole number rounded up from the layout's height, so a row is never cut
    // short: 120.2 would become 121.
    EXPECT_EQ(first.data(KXPatrolListModel::RowHeightRole).toInt(),
              int(std::ceil(m->frameAt(0)->rowHeight())));
    m->rapidProcess(m->reportAt(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_EQ(m->rowCount(), rows - 1);
    services_->transport.reply(QStringLiteral("GetPatrolReports"), fullItem("t3"));
    m->reload(KXRangeForm::wholeDays);
    EXPECT_EQ(m->rowCount(), 0);
    // Waits for some row rather than for exactly one, because the tester may load further pages by
    // itself, and this reply holds t3 on each of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->rowCount() > 0; }, 5000));
}

// Drives the row layout directly, without a model. The three rounds are a task of the signed-in
// inspector, a task of someone else, and a report of the signed-in inspector. The button needs
// both conditions, so it has a frame in the first round alone.
TEST_F(PatrolListsTest, TheFinishButtonIsLaidOutOnlyForTheSignedInInspectorsTask) {
    auto task = std::make_shared<KXPatrolReport>();
    task->objectType = 0;
    task->isLoginUserIsInspectioner = true;
    task->title = QStringLiteral("标题");
    task->shopName = QStringLiteral("南京路店");
    task->statusTxt = QStringLiteral("待整改");
    task->imagesArray = patrolImagesFromText("https://x.test/a.jpg");
    // The layout gets the picture grid's size through this function, the same one the model is
    // given, so the space kept in the row and the grid drawn there agree.
    KXReportFrame frame(&KXPatrolImageListView::sizeOfViewWithImageCount);
    frame.setReport(task);
    const double w = frame.rowWidth();
    // Below the date and the store's name, which may take lines.
    EXPECT_EQ(frame.rapidBtnFrame(),
              QRectF(w - 63, qMax(frame.time().bottom(), frame.source().bottom()) + 10, 60, 20));
    // Keeps the title clear of the right-hand part of the row: in a row 320 wide it may take at
    // most 195. The button, 60 wide and starting 63 before the right edge, would run there from
    // 257 to 317.
    EXPECT_LE(frame.title().width(), w - 125);
    EXPECT_EQ(frame.statusPicture(), "common_undo.png");
    EXPECT_EQ(frame.captionText(), "巡查人:");
    // The picture starts 10 below whichever of the title and the profile ends lower, so a title of
    // several lines pushes it down, and the line and the row's height follow from there.
    EXPECT_EQ(frame.image().y(), qMax(frame.title().bottom(), frame.profile().bottom()) + 10);
    EXPECT_EQ(frame.image().size(), QSizeF(KXPatrolImageListView::sizeOfViewWithImageCount(1)));
    EXPECT_EQ(frame.line().y(), frame.image().bottom() + 10);
    EXPECT_EQ(frame.rowHeight(), frame.typeText().bottom() + 15);
    task->isLoginUserIsInspectioner = false;
    // The frame is laid out again by setting the report anew after its fields change; the
    // following rounds do the same.
    frame.setReport(task);
    EXPECT_TRUE(frame.rapidBtnFrame().isEmpty());
    task->objectType = 1;
    task->isLoginUserIsInspectioner = true;
    task->status = 3;
    frame.setReport(task);
    // Here the user is the inspector again, so the missing button is due to the object being a
    // report and not a task.
    EXPECT_TRUE(frame.rapidBtnFrame().isEmpty());
    EXPECT_EQ(frame.statusPicture(), "common_doing.png");
    EXPECT_EQ(frame.captionText(), "处理人:");
}

}  // namespace
