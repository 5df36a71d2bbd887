// The rules of the report detail and the task form without a server: the mode by role and
// status, the comment's JSON, the thread's layout and texts, the template row's title, the task
// form's check order and the images text with one slot per photo; the template row's title
// against direction marks in the template's name.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_layouts.h"
#include "inspection/report_review.h"
#include "inspection/task_send.h"
#include "inspection/ui/detailed_report_rows.h"
#include "platform/text_sides.h"

using namespace kx::app;

namespace {

// Only the guid is filled in, so the tests that use this person can match a role by guid alone.
std::shared_ptr<KXUserInfo> reviewPerson(const QString& guid) {
    auto user = std::make_shared<KXUserInfo>();
    user->guid = guid;
    return user;
}

// One row of the role table: `handler` and `inspector` say whether the signed-in user holds that
// role in the report, `mode` is the operation type expected for that status.
struct ModeCase {
    const char* name;
    qint64 status;
    bool handler;
    bool inspector;
    quint64 mode;
};

class ReviewModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ReviewModes, TheModeFollowsTheRoleAndTheStatus) {
    const ModeCase& c = GetParam();
    KXPatrolReport report;
    report.status = c.status;
    // A role the user does not hold goes to a person with another guid rather than to nobody, so a
    // refusal here comes from comparing guids. Missing people are tried in their own test below.
    report.handler = reviewPerson(c.handler ? "me" : "other-h");
    report.inspectioner = reviewPerson(c.inspector ? "me" : "other-i");
    const auto me = reviewPerson("me");
    EXPECT_EQ(reportOperationType(report, me.get()), c.mode);
    // The two working modes show seven rows, the read-only one five, so the row count must follow
    // the mode computed above.
    EXPECT_EQ(reportDetailRowCount(c.mode), c.mode == kReportReadOnly ? 5 : 7);
}

// Status 3 asks only for the inspector and status 2 only for the handler: with status 3 a user who
// is just the handler gets kReportReadOnly, with status 2 the same user gets kReportRectify. For 1
// and 4 holding both roles changes nothing. The names become parts of test names, so they must
// stay unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Roles, ReviewModes,
    ::testing::Values(ModeCase{"AwaitingReviewBoth", 3, true, true, kReportReview},
                      ModeCase{"AwaitingReviewInspector", 3, false, true, kReportReview},
                      ModeCase{"AwaitingReviewHandlerOnly", 3, true, false, kReportReadOnly},
                      ModeCase{"AwaitingRectificationBoth", 2, true, true, kReportRectify},
                      ModeCase{"AwaitingRectificationHandler", 2, true, false, kReportRectify},
                      ModeCase{"AwaitingRectificationInspectorOnly", 2, false, true,
                               kReportReadOnly},
                      ModeCase{"FinishedBoth", 1, true, true, kReportReadOnly},
                      ModeCase{"OutsideTheStatuses", 4, true, true, kReportReadOnly},
                      ModeCase{"Neither", 3, false, false, kReportReadOnly}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(ReviewRules, MissingPeopleOrGuidsNeverMatch) {
    KXPatrolReport report;
    // Status 3 would give the review mode to a matching inspector, so read-only here can only come
    // from the failed match.
    report.status = 3;
    EXPECT_EQ(reportOperationType(report, reviewPerson("me").get()), kReportReadOnly);
    // Both guids are empty and equal as strings. A bare comparison would hand the review to a user
    // without a guid on a report whose inspector has none either.
    report.inspectioner = reviewPerson("");
    EXPECT_EQ(reportOperationType(report, reviewPerson("").get()), kReportReadOnly);
    EXPECT_EQ(reportOperationType(report, nullptr), kReportReadOnly);
    report.status = 7;
    // With no user and a status outside the table, rectify can only come from the third argument:
    // a mode passed by the caller goes before role and status.
    EXPECT_EQ(reportOperationType(report, nullptr, kReportRectify), kReportRectify);
}

TEST(ReviewRules, TheCommentCarriesTheRemarkAndTheStoredNames) {
    // The text is parsed back instead of compared, so key order and spacing are free to change.
    const auto none = QJsonDocument::fromJson(reportCommentJson("已整改", {}).toUtf8()).object();
    EXPECT_EQ(none.value("message").toString(), "已整改");
    // toArray() gives an empty array for a missing key as well. Only isArray() tells that `attach`
    // is really sent when there are no pictures.
    ASSERT_TRUE(none.value("attach").isArray());
    EXPECT_TRUE(none.value("attach").toArray().isEmpty());
    const auto one =
        QJsonDocument::fromJson(reportCommentJson("ok", {"img_1.jpg"}).toUtf8()).object();
    ASSERT_EQ(one.value("attach").toArray().size(), 1);
    EXPECT_EQ(one.value("attach").toArray()[0].toString(), "img_1.jpg");
}

TEST(ReviewRules, TheThreadIsLaidOutCommentBelowComment) {
    auto report = std::make_shared<KXPatrolReport>();
    KXDetailedCommentFrame empty(&KXPatrolImageListView::sizeOfViewWithImageCount);
    // The frame is handed the function that sizes a picture grid by its count, so the layout is
    // computed without making any image view.
    empty.setReport(report);
    // A report without comments takes no height at all, not even the outer margin.
    EXPECT_EQ(empty.rowHeight(), 0);
    EXPECT_TRUE(empty.commentsHeights().isEmpty());
    QVariantMap first{{"author", "王五"},
                      {"time", "2016-05-04T12:30:15.123"},
                      {"message", "地面"},
                      {"attach", QVariantList{}}};
    QVariantMap second{{"author", "赵六"},
                       {"time", "2016-05-04T13:00:00.000"},
                       {"message", "已清理"},
                       {"attach", QVariantList{"https://x.test/1.jpg", "https://x.test/2.jpg",
                                               "https://x.test/3.jpg", "https://x.test/4.jpg"}}};
    report->formattedComment = {first, second};
    KXDetailedCommentFrame frame(&KXPatrolImageListView::sizeOfViewWithImageCount);
    frame.setReport(report);
    ASSERT_EQ(frame.commentsHeights().size(), 2);
    const auto& a = frame.commentsHeights()[0];
    // Inside a comment the offsets are fixed down to the message: author 5 below the comment's
    // top, time at 40, message at 60. What follows depends on the message's height, so the later
    // checks are relative.
    EXPECT_EQ(a.authorFrame.y(), 5);
    EXPECT_EQ(a.timeFrame.y(), 40);
    EXPECT_EQ(a.messageFrame.y(), 60);
    EXPECT_EQ(a.imageFrame, a.messageFrame);  // no pictures: the message stands for them
    const auto& b = frame.commentsHeights()[1];
    // Because a comment without pictures lends its message frame to the image frame, the next
    // comment can start 5 below `imageFrame` in both cases.
    EXPECT_EQ(b.authorFrame.y(), a.imageFrame.bottom() + 5);
    // These are floating-point rectangles, whose bottom() is y plus height. With integer QRect it
    // would be one less, and the sums with 5 would be off by one.
    EXPECT_EQ(b.imageFrame.topLeft(), QPointF(5, b.messageFrame.bottom() + 5));
    EXPECT_EQ(b.imageFrame.size(), QSizeF(KXPatrolImageListView::sizeOfViewWithImageCount(4)));
    EXPECT_EQ(frame.rowHeight(), b.imageFrame.bottom() + 5);
}

TEST(ReviewRules, ThreadTimesAndTheTemplateTitle) {
    // The fraction is dropped and the T becomes a space; a text that is no such time comes back
    // unchanged, as "yesterday" does below.
    EXPECT_EQ(patrolCommentTimeText("2016-05-04T12:30:15.123"), "2016-05-04 12:30:15");
    EXPECT_EQ(patrolCommentTimeText("2016-05-04T12:30:15"), "2016-05-04 12:30:15");
    EXPECT_EQ(patrolCommentTimeText("yesterday"), "yesterday");
    // U+2068 and U+2069 isolate the name, so its own direction does not reorder the words and the
    // score around it.
    EXPECT_EQ(patrolTemplateTitle("日常巡店", 0), "巡检模版:\u2068日常巡店\u2069 (得分:0.0)");
    // 87.25 is exact in binary, so one decimal is a true tie; the expected text takes the even
    // digit, 87.2, not 87.3.
    EXPECT_EQ(patrolTemplateTitle("日常巡店", 87.25), "巡检模版:\u2068日常巡店\u2069 (得分:87.2)");
}

TEST(ReviewRules, TheTemplateAndStoreRowsFollowTheirCounts) {
    auto templ = std::make_shared<KXTemplateInfo>();
    KXDetailedPatrolTypeFrame types;
    types.setTempInfo(templ);
    EXPECT_EQ(types.rowHeight(), 40);
    // Five types need a second row. The numbers fit a 40 header and 35 per row: 40 + 2 × 35 = 110,
    // and the second row starts at 40 + 35 = 75. Index 4 stands at its left edge, so a row holds
    // four.
    for (int i = 0; i < 5; ++i) templ->patrolTypes.append(std::make_shared<KXPatrolType>());
    types.setTempInfo(templ);
    EXPECT_EQ(types.rows(), 2);
    EXPECT_EQ(types.rowHeight(), 110);
    EXPECT_EQ(types.typeFrame(4).topLeft(), QPointF(types.typePadding(), 75));
    auto report = std::make_shared<KXPatrolReport>();
    KXDetailedReportFrame store(&KXPatrolImageListView::sizeOfViewWithImageCount);
    store.setReport(report);
    EXPECT_EQ(store.rowHeight(), 75);
    // The photo has no address and no picture: the height follows the number of photos, not what
    // they have loaded. The image area starts where the row ended without it, at 75.
    report->imagesArray = {std::make_shared<KXPhoto>()};
    store.setReport(report);
    EXPECT_EQ(store.imagesFrame().y(), 75);
    EXPECT_EQ(store.rowHeight(), store.imagesFrame().bottom() + 5);
}

// One filling of the form: `handler` and `item` say whether a handler is chosen and whether the
// template's single item is ticked.
struct CheckCase {
    const char* name;
    const char* title;
    const char* remark;
    bool handler;
    bool item;
    const char* failure;  // "" passes
};

class TaskChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(TaskChecks, TheRectificationFormIsCheckedInOrder) {
    const CheckCase& c = GetParam();
    KXTemplateInfo templ;
    auto item = std::make_shared<KXPatrolType>();
    item->isSelected = c.item;
    templ.patrolTypes = {item};
    const auto handler = reviewPerson("h");
    const auto failure =
        checkRectificationForm(QString::fromUtf8(c.title), QString::fromUtf8(c.remark),
                               c.handler ? handler.get() : nullptr, &templ);
    // A passed check gives no failure object; it is turned into an empty text so that one
    // comparison serves both outcomes.
    EXPECT_EQ(failure ? failure->text : QString(), QString::fromUtf8(c.failure));
}

// The first four rows each break one condition. AllBlankStopsAtTheTitle breaks all of them and
// must still report the title, which shows that the title is checked first. Text of spaces, tabs
// or line breaks counts as blank.
INSTANTIATE_TEST_SUITE_P(
    Forms, TaskChecks,
    ::testing::Values(CheckCase{"BlankTitle", "  \n", "r", true, true, "请输入标题"},
                      CheckCase{"BlankRemark", "t", " \t", true, true, "请添加备注"},
                      CheckCase{"NoHandler", "t", "r", false, true, "请选择处理人"},
                      CheckCase{"NoItem", "t", "r", true, false, "至少选择一个巡查项"},
                      CheckCase{"AllBlankStopsAtTheTitle", "", "", false, false, "请输入标题"},
                      CheckCase{"Complete", "t", "r", true, true, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Every photo made here holds a picture, edited or not, so in the tests below the edited flag
// alone decides whether a slot is filled.
std::shared_ptr<KXPhoto> taskPhoto(const QString& address, bool edited) {
    auto photo = KXPhoto::photoWithURL(QUrl(address));
    photo->setImageEditted(edited);
    QImage annotation(4, 3, QImage::Format_RGB32);
    annotation.fill(Qt::red);
    photo->setUnderlyingImage(annotation);
    return photo;
}

// The slots are joined by commas, so n photos give n - 1 commas and a photo's position survives
// even when its slot is empty. One unedited photo therefore gives the same text as none.
TEST(TaskRules, TheImagesTextHasOneSlotPerPhoto) {
    EXPECT_EQ(taskImagesText({}), "");
    EXPECT_EQ(taskImagesText({taskPhoto("https://x.test/a.jpg", false)}), "");
    EXPECT_EQ(taskImagesText({taskPhoto("https://x.test/a.jpg", false),
                              taskPhoto("https://x.test/b.jpg", false)}),
              ",");
    // Slots "", "new" and "" join to ",new,": the edited photo puts its address in the middle, the
    // untouched ones leave theirs blank.
    EXPECT_EQ(taskImagesText({taskPhoto("https://x.test/a.jpg", false), taskPhoto("new", true),
                              taskPhoto("https://x.test/c.jpg", false)}),
              ",new,");
    // Marked edited but holding no picture: nothing to send, so its slot stays empty.
    auto unloaded = KXPhoto::photoWithURL(QUrl(QStringLiteral("new")));
    unloaded->setImageEditted(true);
    EXPECT_FALSE(taskPhotoIsAnnotated(unloaded.get()));
    EXPECT_EQ(taskImagesText({taskPhoto("https://x.test/a.jpg", false), unloaded}), ",");
    // The suffix for success is added to the first title only; the second comes back as it is.
    EXPECT_EQ(taskSuccessText("通知整改"), "通知整改成功");
    EXPECT_EQ(taskSuccessText("完成巡查"), "完成巡查");
}

}  // namespace

// A template is named by a user of the company. The title of the report's template row puts the
// name between the app's words, which keep their places whatever direction marks it carries.
TEST(ReviewRules, ATemplatesNameMovesNoneOfTheWordsOfItsRowsTitle) {
    // Each name opens a direction run it does not close and follows it with a Hebrew letter, which
    // is strongly right-to-left. In the first, a single closing isolate mark after the name would
    // pair with the name's own opener and leave the title's isolate open.
    const QString names[] = {
        QStringLiteral("日\u2067\u05D0常"),  // right-to-left isolate left open
        QStringLiteral("日\u202E\u05D0常"),  // right-to-left override, never popped
        QStringLiteral("日\u202B\u05D0常"),  // right-to-left embedding, never popped
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        auto templ = std::make_shared<KXTemplateInfo>();
        templ->name = name;
        KXDetailedPatrolTypeFrame frame;
        frame.setTempInfo(templ);
        KXPatrolReport report;
        report.score = 87.5;
        KXDetailedPatrolTypesCell row;
        row.setPatrolTypeFrame(frame, report);
        const QString title = row.titleLabel()->text();
        // The name must appear with its marks intact; the check of the sides below also needs it
        // in the title to have something to measure against.
        ASSERT_TRUE(title.contains(name)) << title.toStdString();
        // Direction marks change the order on display, not the order of the stored characters, so
        // comparing strings could not show a word that has moved.
        EXPECT_TRUE(platform::wordsKeepTheirSidesOf(title, name)) << title.toStdString();
    }
}
