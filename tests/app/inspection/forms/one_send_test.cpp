// The folder's screens that send a request on a press, each with an answer that comes back
// between two presses, against the simulated web service: the patrol snapshot report, the task
// form, the report's review, and the task list's one-tap close (the closed task leaves the
// list, and a press that still names it sends nothing). Every other screen of the folder is in
// the table with the reason none of its presses can send one thing twice.
#include "test_support/one_send.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include "core/patrol_report.h"
#include "core/snapshot_files.h"
#include "core/ui/patrol_image_list_view.h"
#include "counting_web_transport.h"
#include "inspection/inspection_events.h"
#include "inspection/patrol_list_model.h"
#include "inspection/patrol_reports.h"
#include "inspection/report_review.h"
#include "inspection/snapshot_report.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/edit_and_browse_image_vc.h"
#include "inspection/ui/inspection_snap_view_controller.h"
#include "inspection/ui/patrol_task_view_controller.h"
#include "patrol_fixture.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"

using namespace kx::app;
using kx_test::one_send_case_t;

namespace {

class InspectionForms;

using FormCase = kx_test::one_send_row_t<InspectionForms>;

class InspectionForms : public kx::test::PatrolFixture,
                        public ::testing::WithParamInterface<FormCase> {
public:
    using PatrolFixture::context_;
    using PatrolFixture::defaults_;
    using PatrolFixture::dir_;
    using PatrolFixture::load;
    using PatrolFixture::session_;
    using PatrolFixture::signIn;
    using PatrolFixture::web_;

    // The fixture's client and context again, over a transport that counts what the screens
    // send as they send it.
    void SetUp() override {
        PatrolFixture::SetUp();
        counting = std::make_unique<kx::test::CountingWebTransport>(transport_);
        client_ = std::make_unique<KXWebServiceClient>(*counting, client_->settings());
        context_ = std::make_unique<KXAppContext>(*session_, *client_, chat_, devices_, *images_,
                                                  *defaults_, http_);
    }
    void TearDown() override {
        window.reset();
        PatrolFixture::TearDown();
    }

    // Shows `screen` as the root of a stack: it stays when it pops itself, as it stays while
    // it is animated away.
    template <class T>
    T* show(T* screen) {
        window = std::make_unique<platform::PhoneWindow>();
        window->setRootScreen(new platform::NavigationController(screen));
        window->show();
        return screen;
    }

    std::function<int()> counted(const QString& operation) {
        return [this, operation] { return counting->count(operation); };
    }

    std::unique_ptr<kx::test::CountingWebTransport> counting;
    std::unique_ptr<platform::PhoneWindow> window;
};

// A signal's count, for `answered`.
std::function<bool()> emitted(std::shared_ptr<QSignalSpy> spy) {
    return [spy] { return spy->count() > 0 && spy->last().value(0).toBool(); };
}

one_send_case_t snapshotReport(InspectionForms& t) {
    t.signIn("wangwu@kxdemo", "wangwu1234", "103");
    auto store = std::make_shared<KXGroupNode>();
    store->groupId = 11;
    store->groupName = QStringLiteral("南京路店");
    auto* screen = new KXInspectionSnapViewController(*t.context_);
    screen->setProperty("groupInfo", QVariant::fromValue(store));
    screen->setProperty("imageCount", qint64(1));
    QSignalSpy templates(screen, &KXInspectionSnapViewController::templatesLoaded);
    t.show(screen);
    EXPECT_TRUE(templates.wait(10000));
    // A snapshot of one camera, announced as a live view does.
    const QString folder = t.dir_.filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    const QString path = snapshotFilePath(folder, QStringLiteral("cam-1"), 0);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(path, "JPEG", 80));
    auto device = std::make_shared<KXDeviceInfo>();
    device->guid = QStringLiteral("cam-1");
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kSnapImageWriteSucceedNotification), path,
        {{QLatin1String(kSnapDeviceInfoKey), QVariant::fromValue(device)}});
    // Remark, handler, the daily template with its first item ticked.
    t.defaults_->setString(QLatin1String(kSnapCommentKey), QStringLiteral("货架缺货"));
    auto handler = std::make_shared<KXUserInfo>();
    handler->guid = QStringLiteral("guid-104");
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kUserSelectedNotification),
                                                       QVariant::fromValue(handler));
    for (const auto& tpl : t.session_->templateList())
        if (tpl->templateId == QLatin1String("31"))
            platform::NotificationCenter::defaultCenter().post(
                QLatin1String(kTemplatesSelectedNotification), QVariant::fromValue(tpl));
    if (screen->templateInfo() && !screen->templateInfo()->patrolTypes.isEmpty())
        screen->templateInfo()->patrolTypes.first()->isSelected = true;
    auto sent = std::make_shared<QSignalSpy>(screen, &KXInspectionSnapViewController::reportSent);
    // Each send the screen starts has a sender of its own (the pictures go before the report,
    // and once sent they are gone from the phone): the senders seen after each press.
    auto senders = std::make_shared<QSet<const void*>>();
    const auto started = [screen, senders] {
        if (screen->sender()) senders->insert(screen->sender());
        return int(senders->size());
    };
    return {screen, [screen] { screen->operationOneButton()->click(); },
            [screen] { screen->sendBtnPressed(); }, started, [sent] { return sent->count() > 0; }};
}

one_send_case_t taskForm(InspectionForms& t) {
    t.signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto task = t.load(KXPatrolKind::task, "t11");
    EXPECT_TRUE(task);
    if (!task) return {};
    auto* form = new KXDetailedTaskViewController(*t.context_);
    form->setTask(task, task->templateInfo, nullptr);
    t.show(form);
    auto finished = std::make_shared<QSignalSpy>(form, &KXDetailedTaskViewController::sendFinished);
    return {form, [form] { form->operationTwoButton()->click(); },
            [form] { form->shareBtnPressed(); }, t.counted("AddPatrolReportByTask"),
            emitted(finished)};
}

one_send_case_t reportReview(InspectionForms& t) {
    t.signIn("sunqi@kxdemo", "sunqi1234", "105");
    const auto report = t.load(KXPatrolKind::report, "r13");
    EXPECT_TRUE(report);
    if (!report) return {};
    auto frame = std::make_shared<KXReportFrame>(&KXPatrolImageListView::sizeOfViewWithImageCount);
    frame->setReport(report);
    auto* detail = new KXDetailedReportController(*t.context_);
    detail->setReportFrame(frame);
    t.show(detail);
    EXPECT_EQ(detail->toolBarButtons().size(), 2);
    t.defaults_->setString(QLatin1String(kReportCommentKey), QStringLiteral("价签已补齐"));
    auto finished = std::make_shared<QSignalSpy>(detail, &KXDetailedReportController::sendFinished);
    return {detail, [detail] { detail->toolBarButtons().value(0)->click(); },
            [detail] { detail->passBtnPressed(); }, t.counted("AddPatrolReportComment"),
            emitted(finished)};
}

one_send_case_t taskListClose(InspectionForms& t) {
    t.signIn("zhangsan@kxdemo", "pass1234", "101");
    auto* list = t.show(new KXPatrolTaskViewController(*t.context_));
    list->setRange(QDateTime(QDate(2026, 2, 25), QTime(0, 0)),
                   QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->listModel()->rowCount() == 3; }, 10000));
    std::shared_ptr<KXReportFrame> frame;
    for (int r = 0; r < list->listModel()->rowCount(); ++r)
        if (list->listModel()->reportAt(r)->guid == "t11") frame = list->listModel()->frameAt(r);
    EXPECT_TRUE(frame);
    auto closed =
        std::make_shared<QSignalSpy>(list->listModel(), &KXPatrolListModel::rapidProcessed);
    // The row's "完成巡查": the press names the row's task, also once the row has gone.
    const auto press = [list, frame] { list->cellDidSelectedInfo(frame); };
    return {list, press, press, t.counted("AddPatrolReportByTask"), emitted(closed)};
}

QImage cameraPhoto(Qt::GlobalColor colour) {
    QImage photo(120, 90, QImage::Format_RGB32);
    photo.fill(colour);
    return photo;
}

std::function<int()> uploads(InspectionForms& t) {
    return [&t] { return int(t.web_->count("/Inspect.aspx")); };
}

// The task closed with an annotated photo: the annotation goes up first.
one_send_case_t taskFormWithAnnotation(InspectionForms& t) {
    one_send_case_t c = taskForm(t);
    auto* form = static_cast<KXDetailedTaskViewController*>(c.screen.data());
    if (!form || !form->report()) return c;
    auto photo = KXPhoto::photoWithURL(QUrl(QStringLiteral("https://pictures.test/t11a.jpg")));
    photo->setUnderlyingImage(cameraPhoto(Qt::darkRed));
    photo->setImageEditted(true);
    form->report()->imagesArray = {photo};
    c.sent = uploads(t);
    return c;
}

// The review with a comment picture taken with the camera.
one_send_case_t reportReviewWithPicture(InspectionForms& t) {
    one_send_case_t c = reportReview(t);
    if (auto* detail = static_cast<KXDetailedReportController*>(c.screen.data()))
        detail->setCommentPicture(cameraPhoto(Qt::darkMagenta));
    c.sent = uploads(t);
    return c;
}

// The single-photo screen writes its picture when the user leaves it: the leave is the press,
// the photo handed back what it "sends".
one_send_case_t annotateLeave(InspectionForms& t) {
    const QString source = t.dir_.filePath(QStringLiteral("image_cam_9.jpg"));
    EXPECT_TRUE(cameraPhoto(Qt::darkGray).save(source, "JPEG", 80));
    auto photo = KXPhoto::photoWithURL(QUrl::fromLocalFile(source));
    auto* opener = t.show(new platform::Screen);
    auto* screen = new KXEditAndBowseImageVC(*t.context_);
    screen->setPhoto(photo);
    screen->setImagesFolder(t.dir_.filePath(QStringLiteral("annotated")));
    auto handedBack = std::make_shared<int>(0);
    screen->setEditFinishBlock([handedBack](std::shared_ptr<KXPhoto>) { ++*handedBack; });
    QSignalSpy loaded(screen, &KXEditAndBowseImageVC::pictureLoaded);
    opener->present(screen, false);
    EXPECT_TRUE(loaded.count() > 0 || loaded.wait(10000));
    return {screen, [screen] { screen->back(); }, [screen] { screen->back(); },
            [handedBack] { return *handedBack; }, [handedBack] { return *handedBack > 0; }};
}

// The screens whose press carries the user's own photo.
const FormCase kPhotoCases[] = {
    {"KXDetailedTaskViewController", &taskFormWithAnnotation},
    {"KXDetailedReportController", &reportReviewWithPicture},
    {"KXEditAndBowseImageVC", &annotateLeave},
};

const FormCase kFormCases[] = {
    {"KXInspectionSnapViewController", &snapshotReport},
    {"KXDetailedTaskViewController", &taskForm},
    {"KXDetailedReportController", &reportReview},
    {"KXPatrolTaskViewController", &taskListClose},
};

// The folder's other screens, and why none of their presses sends one thing twice.
const std::map<QString, QString> kSendsNothingTwice = {
    {"KXPatrolReportController", "the report list: a press filters, pages or opens a report"},
    {"KXTemplatesViewController", "a template picker: a choice goes back to the form"},
    {"KXHandlerListViewController", "a handler picker: reads the handlers, a choice goes back"},
    {"KXImageViewController", "one picture shown; no press sends"},
    {"KXEditAndBowseImageVC", "annotates a picture on the phone; no press sends"},
};

}  // namespace

TEST_P(InspectionForms, AnAnswerBetweenTwoPressesSendsOnce) {
    const one_send_case_t c = GetParam().open(*this);
    ASSERT_TRUE(c.screen);
    kx_test::expect_one_send_around_the_answer(c);
}

INSTANTIATE_TEST_SUITE_P(Screens, InspectionForms, ::testing::ValuesIn(kFormCases),
                         kx_test::screen_case_name{});

class InspectionPhotoForms : public InspectionForms {};

TEST_P(InspectionPhotoForms, ThePhotoIsEncodedOffTheGuiThread) {
    kx_test::expect_the_photo_encoded_off_the_gui_thread(GetParam().open(*this));
}

INSTANTIATE_TEST_SUITE_P(Screens, InspectionPhotoForms, ::testing::ValuesIn(kPhotoCases),
                         kx_test::screen_case_name{});

TEST(InspectionFormsTable, EveryScreenOfTheFolderIsInTheTable) {
    QStringList cases;
    for (const FormCase& c : kFormCases) cases << QString::fromLatin1(c.screen);
    kx_test::expect_every_screen_in_the_table(
        QStringLiteral(KX_SOURCE_DIR), QStringLiteral("inspection"), cases, kSendsNothingTwice);
}
