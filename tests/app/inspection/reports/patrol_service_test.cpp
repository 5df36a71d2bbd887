// The review chain, the task send and the screens that run them, against the simulated web
// service: a rectification without a picture sends an empty "attach" and then the status, a
// pass with a picture uploads it once and names it, a refused comment sends no status, the
// service's role rules refuse a status change by someone else, a malformed upload reply ends
// with the overlay taken down and an error shown; carrying out a task uploads the annotated
// photo into its slot, a picture the server did not store stops the send, and the task list
// reloads after the form closes; against an impostor, every one of these says that the
// certificate was refused. The texts of a report and a task (titles, comments, the people's and
// the stores' names) show as written in the lists and the detail.
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

#include "core/request_failure.h"
#include "core/sign_in_flow.h"
#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_list_model.h"
#include "inspection/report_review.h"
#include "inspection/ui/detailed_report_controller.h"
#include "inspection/ui/detailed_task_view_controller.h"
#include "inspection/ui/handler_list_view_controller.h"
#include "inspection/ui/patrol_list_setup.h"
#include "inspection/ui/patrol_task_view_controller.h"
#include "patrol_fixture.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/screen_checks.h"
#include "platform/table_view.h"
#include "test_support/hostile_text.h"
#include "test_support/phone_stack.h"
#include "test_support/service_address.h"
#include "test_support/unreadable_replies.h"

using namespace kx::app;
using namespace kx::test;

namespace {

class PatrolServiceTest : public PatrolFixture {
protected:
    void TearDown() override {
        window_.reset();
        PatrolFixture::TearDown();
    }

    // Runs the chain and waits for its end.
    QVariantList review(std::shared_ptr<KXPatrolReport> report, qint64 status,
                        const QImage& picture = QImage()) {
        KXReportReviewSend send(*context_);
        QSignalSpy finished(&send, &KXReportReviewSend::finished);
        EXPECT_TRUE(send.start(std::move(report), status, QStringLiteral("已处理"), picture));
        EXPECT_FALSE(send.start(std::make_shared<KXPatrolReport>(), status, "again", QImage()));
        if (!QTest::qWaitFor([&] { return finished.count() == 1; }, 10000)) return {};
        return finished[0];
    }

    // The task list of an inspector, shown once it holds the model's three tasks (the first load
    // asks for the last days of the clock; the model's tasks are older).
    KXPatrolTaskViewController* taskListOfZhangsan() {
        signIn("zhangsan@kxdemo", "pass1234", "101");
        auto* list = new KXPatrolTaskViewController(*context_);
        show(list);
        list->setRange(QDateTime(QDate(2026, 2, 25), QTime(0, 0)),
                       QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
        if (QTest::qWaitFor([&] { return list->listModel()->rowCount() == 3; }, 10000)) return list;
        ADD_FAILURE() << "the task list did not show its three tasks";
        return nullptr;
    }

    // The detail screen of `report`, as the list opens it (not shown yet).
    KXDetailedReportController* detailOf(std::shared_ptr<KXPatrolReport> report) {
        auto frame =
            std::make_shared<KXReportFrame>(&KXPatrolImageListView::sizeOfViewWithImageCount);
        frame->setReport(std::move(report));
        auto* detail = new KXDetailedReportController(*context_);
        detail->setReportFrame(frame);
        return detail;
    }

    template <class T>
    T* show(T* screen, platform::Screen* root = nullptr) {
        auto* nav = new platform::NavigationController(root ? root : screen);
        if (root) nav->pushScreen(screen, false);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav);
        window_->show();
        return screen;
    }

    std::unique_ptr<platform::PhoneWindow> window_;
};

// An empty list says so, in the middle of its table, once its page came back with nothing; the
// line goes with the rows. The task list as the app shows it, and the report list's table made by
// the same setup.
TEST_F(PatrolServiceTest, AnEmptyListSaysSoUntilItsRowsCome) {
    auto* list = taskListOfZhangsan();
    ASSERT_NE(list, nullptr);
    QLabel* note = list->emptyListNote();
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible()) << "three tasks are listed";
    const QDateTime start = list->listModel()->startDate();
    const QDateTime end = list->listModel()->endDate();
    list->setRange(QDateTime(QDate(2020, 1, 1), QTime(0, 0)),
                   QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, 10000));
    EXPECT_EQ(note->text(), QStringLiteral("暂无巡查任务"));
    EXPECT_EQ(list->listModel()->rowCount(), 0);
    const QRect table = list->tableView()->rect();
    EXPECT_TRUE(table.contains(note->geometry())) << "inside the table";
    EXPECT_NEAR(note->geometry().center().y(), table.center().y(), 1) << "in its middle";
    EXPECT_EQ(platform::clippedTexts(window_.get()), QStringList());
    list->setRange(start, end);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->listModel()->rowCount() == 3; }, 10000));
    EXPECT_FALSE(note->isVisible());

    // The report list's table, set up the same way.
    KXPatrolListModel reports(KXPatrolKind::report, *context_,
                              &KXPatrolImageListView::sizeOfViewWithImageCount);
    reports.setRange(QDateTime(QDate(2020, 1, 1), QTime(0, 0)),
                     QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    const KXPatrolListViews views =
        buildPatrolList(&page, layout, &page, &reports, &reports, *images_, KXPatrolListActions{});
    page.resize(320, 480);
    page.show();
    reports.reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(QTest::qWaitFor([&] { return views.emptyNote->isVisible(); }, 10000));
    EXPECT_EQ(views.emptyNote->text(), QStringLiteral("暂无巡查报告"));
}

TEST_F(PatrolServiceTest, ARectificationWithoutPictureSendsTheCommentThenTheStatus) {
    signIn("sunqi@kxdemo", "sunqi1234", "105");
    const auto report = load(KXPatrolKind::report, "r14");
    ASSERT_TRUE(report);
    EXPECT_EQ(reportOperationType(*report, session_->userInfo().get()), kReportRectify);
    const QVariantList end = review(report, kReportSubmitStatus);
    ASSERT_EQ(end.size(), 2);
    EXPECT_TRUE(end[0].toBool()) << end[1].toString().toStdString();
    EXPECT_EQ(end[1].toString(), "提交审核成功");
    EXPECT_EQ(uploads(), 0u);
    const auto comments = soapRequests("AddPatrolReportComment");
    ASSERT_EQ(comments.size(), 1u);
    const std::string json = comments[0].params.at("comment");
    EXPECT_NE(json.find("\"attach\": ["), std::string::npos) << json;
    EXPECT_NE(json.find("]"), std::string::npos);
    const auto statuses = soapRequests("SetPatrolReportStatus");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].params.at("reportStatus"), "3");
    EXPECT_EQ(statuses[0].params.at("handlerId"), "guid-105");
    EXPECT_EQ(statuses[0].params.at("patrolTypeIds"), "");
    EXPECT_EQ(statuses[0].auth_user, "sunqi@kxdemo");
    EXPECT_EQ(modelReport("r14")->status, 3);
    ASSERT_EQ(modelReport("r14")->comments.size(), 1u);
    EXPECT_NE(modelReport("r14")->comments[0].find("\"attach\":[]"), std::string::npos);
}

TEST_F(PatrolServiceTest, APassWithAPictureUploadsItOnceAndNamesIt) {
    signIn("sunqi@kxdemo", "sunqi1234", "105");
    const auto report = load(KXPatrolKind::report, "r13");
    ASSERT_TRUE(report);
    EXPECT_EQ(reportOperationType(*report, session_->userInfo().get()), kReportReview);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QVariantList end = review(report, kReportPassStatus, picture);
    ASSERT_EQ(end.size(), 2);
    EXPECT_TRUE(end[0].toBool()) << end[1].toString().toStdString();
    EXPECT_EQ(uploads(), 1u);
    const auto* stored = modelReport("r13");
    EXPECT_EQ(stored->status, 1);
    const std::string last = stored->comments.back();
    EXPECT_NE(last.find("\"attach\":[\"http"), std::string::npos) << last;
    EXPECT_EQ(last.find(",\"", last.find("\"attach\":[")), std::string::npos) << last;
    EXPECT_EQ(soapRequests("SetPatrolReportStatus")[0].params.at("patrolTypeIds"),
              "321,322,323,324,325,326,327");
}

TEST_F(PatrolServiceTest, ARefusedCommentSendsNoStatus) {
    signIn("sunqi@kxdemo", "sunqi1234", "105");
    auto report = std::make_shared<KXPatrolReport>();
    report->guid = QStringLiteral("no-such-report");
    const QVariantList end = review(report, kReportSubmitStatus);
    ASSERT_EQ(end.size(), 2);
    EXPECT_FALSE(end[0].toBool());
    EXPECT_EQ(end[1].toString(), "添加备注失败");
    EXPECT_TRUE(soapRequests("SetPatrolReportStatus").empty());
}

TEST_F(PatrolServiceTest, TheServiceRefusesAStatusChangeBySomeoneElse) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto report = load(KXPatrolKind::report, "r13");  // inspector 105, handler 102
    ASSERT_TRUE(report);
    EXPECT_EQ(reportOperationType(*report, session_->userInfo().get()), kReportReadOnly);
    const QVariantList end = review(report, kReportPassStatus);
    ASSERT_EQ(end.size(), 2);
    EXPECT_FALSE(end[0].toBool());
    EXPECT_EQ(end[1].toString(), "提交审核失败");
    EXPECT_EQ(modelReport("r13")->status, 3);
}

TEST_F(PatrolServiceTest, AMalformedUploadReplyEndsWithTheOverlayRemoved) {
    signIn("sunqi@kxdemo", "sunqi1234", "105");
    const auto report = load(KXPatrolKind::report, "r13");
    ASSERT_TRUE(report);
    kx::sim::web_fault_t garbage;
    garbage.status = 200;
    garbage.body = "<html>error</html>";
    web_->set_fault("/Inspect.aspx", garbage);
    auto* detail = detailOf(report);
    show(detail);
    EXPECT_EQ(detail->operationType(), kReportReview);
    EXPECT_EQ(detail->cellCount(), 7);
    ASSERT_EQ(detail->toolBarButtons().size(), 2);
    EXPECT_EQ(detail->toolBarButtons()[0]->text(), "通过审核");
    defaults_->setString("kReportComment", "价签已补齐");
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    detail->setCommentPicture(picture);
    QSignalSpy finished(detail, &KXDetailedReportController::sendFinished);
    detail->toolBarButtons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_FALSE(finished[0][0].toBool());
    auto* overlay = platform::ProgressOverlay::current(detail);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->mode(), platform::ProgressOverlay::Mode::Error);
    EXPECT_FALSE(overlay->blocksTouches());
    EXPECT_TRUE(soapRequests("AddPatrolReportComment").empty());
}

TEST_F(PatrolServiceTest, AReadOnlyReportShowsFiveRowsAndNoToolBar) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto report = load(KXPatrolKind::report, "r13");
    ASSERT_TRUE(report);
    auto* detail = detailOf(report);
    show(detail);
    EXPECT_EQ(detail->cellCount(), 5);
    EXPECT_FALSE(detail->toolBar()->isVisible());
    EXPECT_EQ(detail->heightForRow(0), 70);
    EXPECT_EQ(detail->heightForRow(2), detail->commentFrame().rowHeight());
    EXPECT_EQ(detail->heightForRow(9), 80);
    EXPECT_EQ(detail->commentFrame().commentsHeights().size(), 3);
}

TEST_F(PatrolServiceTest, CarryingOutATaskUploadsTheAnnotatedPhotoAndTheListReloads) {
    auto* list = taskListOfZhangsan();
    ASSERT_NE(list, nullptr);
    int row = -1;
    for (int r = 0; r < list->listModel()->rowCount(); ++r)
        if (list->listModel()->reportAt(r)->guid == "t11") row = r;
    ASSERT_GE(row, 0);
    QSignalSpy opened(list, &KXPatrolTaskViewController::taskOpened);
    list->openRow(row);
    ASSERT_EQ(opened.count(), 1);
    auto* form =
        qobject_cast<KXDetailedTaskViewController*>(opened[0][0].value<platform::Screen*>());
    ASSERT_TRUE(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isAppeared(); }, 5000));
    EXPECT_TRUE(form->toolBar()->isVisible());
    const auto task = form->report();
    ASSERT_EQ(task->imagesArray.size(), 1);
    QImage annotated(30, 30, QImage::Format_RGB32);
    annotated.fill(Qt::green);
    task->imagesArray[0]->setUnderlyingImage(annotated);
    task->imagesArray[0]->setImageEditted(true);
    const size_t listRequests = soapRequests("GetPatrolReports").size();
    QSignalSpy finished(form, &KXDetailedTaskViewController::sendFinished);
    form->operationTwoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    EXPECT_EQ(finished[0][1].toString(), "完成巡查");
    EXPECT_EQ(uploads(), 1u);
    const auto sent = soapRequests("AddPatrolReportByTask");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.size(), 7u);  // no "deviceGuids" from the form
    EXPECT_EQ(sent[0].params.at("handlerId"), "guid-101");
    const std::string name = sent[0].params.at("images");
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find(','), std::string::npos);
    EXPECT_EQ(modelReport("t11")->task, false);
    EXPECT_EQ(modelReport("t11")->images, name);
    // The form went; its disappearing reloads the list from page 1.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return soapRequests("GetPatrolReports").size() > listRequests; }, 10000));
    EXPECT_EQ(soapRequests("GetPatrolReports").back().params.at("pageIndex"), "1");
}

TEST_F(PatrolServiceTest, APictureTheServerDidNotStoreStopsTheTaskSend) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto task = load(KXPatrolKind::task, "t11");
    ASSERT_TRUE(task);
    kx::sim::web_fault_t refused;
    refused.status = 200;
    refused.body = "FAIL&t11a.jpg;https://kx-inspect.test/upload/t11a.jpg";
    web_->set_fault("/Inspect.aspx", refused);
    auto* form = new KXDetailedTaskViewController(*context_);
    form->setTask(task, task->templateInfo, nullptr);
    show(form);
    QImage annotated(30, 30, QImage::Format_RGB32);
    annotated.fill(Qt::green);
    task->imagesArray[0]->setUnderlyingImage(annotated);
    task->imagesArray[0]->setImageEditted(true);
    QSignalSpy finished(form, &KXDetailedTaskViewController::sendFinished);
    form->operationTwoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(finished[0][1].toString(), "上传失败!");
    EXPECT_TRUE(soapRequests("AddPatrolReportByTask").empty());
    auto* overlay = platform::ProgressOverlay::current(form);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->mode(), platform::ProgressOverlay::Mode::Error);
}

// Every list of the inspection screens against a service whose answer to it cannot be read
// (empty, not XML, without its result, cut off inside it, a result of children that are none of
// the list's items): none takes it for an empty list. The
// task list and the report list keep their rows and page and fail with the service's answer
// said to be unreadable (the task list shows it); the handler picker says it beside its empty
// list, which would pass for a store without handlers; the templates reloaded keep the list held.
TEST_F(PatrolServiceTest, AListThatCannotBeReadIsNoEmptyList) {
    const QString unreadable = unreadableReplyText();
    auto* tasks = taskListOfZhangsan();
    ASSERT_TRUE(tasks);
    KXPatrolListModel reports(KXPatrolKind::report, *context_,
                              &KXPatrolImageListView::sizeOfViewWithImageCount);
    reports.setRange(QDateTime(QDate(2026, 2, 25), QTime(0, 0)),
                     QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
    QSignalSpy reportPages(&reports, &KXPatrolListModel::pageLoaded);
    reports.reload(KXRangeForm::wholeDays);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reportPages.count() == 1; }, requestEndBound()));
    ASSERT_GT(reports.rowCount(), 0);
    for (KXPatrolListModel* list : {tasks->listModel(), &reports}) {
        for (const auto& r : unreadableListReplies("GetPatrolReports")) {
            SCOPED_TRACE(std::string(list == &reports ? "reports, " : "tasks, ") + r.what);
            const int rows = list->rowCount();
            QSignalSpy pages(list, &KXPatrolListModel::pageLoaded);
            QSignalSpy failed(list, &KXPatrolListModel::loadFailed);
            platform::ProgressOverlay::dismiss(tasks);
            web_->set_fault("/service/clientex.asmx", r.fault);
            list->loadMore();
            ASSERT_TRUE(QTest::qWaitFor([&] { return pages.count() + failed.count() > 0; },
                                        requestEndBound()));
            ASSERT_EQ(failed.count(), 1) << "a reply that cannot be read was taken as a page";
            EXPECT_EQ(failed[0][0].toString(), unreadable);
            EXPECT_EQ(list->rowCount(), rows);
            EXPECT_TRUE(list->canFetchMore({}));
            if (list == tasks->listModel()) {
                const auto* overlay = platform::ProgressOverlay::current(tasks);
                ASSERT_TRUE(overlay);
                EXPECT_EQ(overlay->text(), unreadable);
            }
            web_->clear_faults();
        }
    }

    auto store = std::make_shared<KXGroupNode>();
    store->groupId = 11;
    for (const auto& r : unreadableListReplies("GetHandlers")) {
        SCOPED_TRACE(std::string("handlers, ") + r.what);
        web_->set_fault("/service/clientex.asmx", r.fault);
        auto* picker = new KXHandlerListViewController(*context_);
        picker->setGroupNode(store);
        QSignalSpy loaded(picker, &KXHandlerListViewController::handlersLoaded);
        show(picker);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 1; }, requestEndBound()));
        EXPECT_EQ(picker->model()->rowCount(), 0);
        const auto* overlay = platform::ProgressOverlay::current(picker);
        ASSERT_TRUE(overlay) << "an empty list that says nothing";
        EXPECT_EQ(overlay->text(), unreadable);
        web_->clear_faults();
    }

    auto earlier = std::make_shared<KXTemplateInfo>();
    earlier->name = QStringLiteral("earlier");
    for (const auto& r : unreadableListReplies("GetPatrolTemplates")) {
        SCOPED_TRACE(std::string("templates, ") + r.what);
        session_->setTemplateList({earlier});
        web_->set_fault("/service/clientex.asmx", r.fault);
        KXSignInFlow flow(*context_);
        QSignalSpy loaded(&flow, &KXSignInFlow::templatesLoaded);
        QSignalSpy failed(&flow, &KXSignInFlow::templatesFailed);
        flow.reloadTemplates();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() + failed.count() > 0; },
                                    requestEndBound()));
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0][0].toString(), unreadable);
        EXPECT_EQ(session_->templateList(), QList<std::shared_ptr<KXTemplateInfo>>{earlier});
        web_->clear_faults();
    }
}

// Every way the inspection screens ask the service, all at once, meeting an impostor on the
// service's host (a certificate the system trusts, the app does not pin): the task list's page,
// the report list's page, a task carried out with its annotated picture, a review passed with a
// picture. Each says that the certificate was refused, not that the network or a picture failed;
// the impostor hears nothing.
TEST_F(PatrolServiceTest, EveryInspectionRequestMeetingAnImpostorSaysTheCertificateWasRefused) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto task = load(KXPatrolKind::task, "t11");
    const auto report = load(KXPatrolKind::report, "r15");  // inspector 101: a review
    ASSERT_TRUE(task && report);
    kx::test::impostor_service_t impostor;
    kx::test::leadServiceTo(*client_, impostor.base());
    const std::string refused = platform::kCertificateRefusedText;

    kx_test::windows_apart_t windows;
    const auto showAlone = [&windows](platform::Screen* screen) { windows.show(screen); };
    // The task list asks for its page as it opens.
    auto* tasks = new KXPatrolTaskViewController(*context_);
    QSignalSpy tasksFailed(tasks->listModel(), &KXPatrolListModel::loadFailed);
    showAlone(tasks);
    // The report list's own page.
    KXPatrolListModel reports(KXPatrolKind::report, *context_,
                              &KXPatrolImageListView::sizeOfViewWithImageCount);
    QSignalSpy reportsFailed(&reports, &KXPatrolListModel::loadFailed);
    reports.reload(KXRangeForm::wholeDays);
    // A task carried out with an annotated picture.
    auto* form = new KXDetailedTaskViewController(*context_);
    form->setTask(task, task->templateInfo, nullptr);
    showAlone(form);
    QImage annotated(30, 30, QImage::Format_RGB32);
    annotated.fill(Qt::green);
    task->imagesArray[0]->setUnderlyingImage(annotated);
    task->imagesArray[0]->setImageEditted(true);
    QSignalSpy formFinished(form, &KXDetailedTaskViewController::sendFinished);
    form->operationTwoButton()->click();
    // A review passed with a picture.
    auto* detail = detailOf(report);
    showAlone(detail);
    ASSERT_EQ(detail->operationType(), kReportReview);
    defaults_->setString("kReportComment", "价签已补齐");
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    detail->setCommentPicture(picture);
    QSignalSpy detailFinished(detail, &KXDetailedReportController::sendFinished);
    detail->toolBarButtons()[0]->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tasksFailed.count() == 1 && reportsFailed.count() == 1 &&
                   formFinished.count() == 1 && detailFinished.count() == 1;
        },
        30000));
    EXPECT_EQ(tasksFailed[0][0].toString().toStdString(), refused) << "the task list's page";
    EXPECT_EQ(reportsFailed[0][0].toString().toStdString(), refused) << "the report list's page";
    EXPECT_EQ(formFinished[0][1].toString().toStdString(), refused) << "the task's picture";
    EXPECT_EQ(detailFinished[0][1].toString().toStdString(), refused) << "the review's picture";
    for (platform::Screen* screen :
         {static_cast<platform::Screen*>(tasks), static_cast<platform::Screen*>(form),
          static_cast<platform::Screen*>(detail)}) {
        const platform::ProgressOverlay* overlay = platform::ProgressOverlay::current(screen);
        ASSERT_TRUE(overlay) << screen->metaObject()->className();
        EXPECT_EQ(overlay->mode(), platform::ProgressOverlay::Mode::Error);
        EXPECT_EQ(overlay->text().toStdString(), refused) << screen->metaObject()->className();
    }
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
}

// A text that looks like HTML, with an inline picture declaring 12,000 x 12,000 pixels, in
// every text of a report and a task that the service gives: the task's and the report's titles,
// the report's comment (author and message), and the names the sign-in loaded (the inspector's,
// the store's).
class PatrolTextsTest : public PatrolServiceTest {
protected:
    void prepareModel(kx::sim::web_model_t& model) override {
        const QString text = hostileText();
        QJsonObject comment;
        comment.insert(QStringLiteral("author"), text);
        comment.insert(QStringLiteral("time"), QStringLiteral("2026-03-01T10:50:00.000"));
        comment.insert(QStringLiteral("message"), text);
        comment.insert(QStringLiteral("attach"), QJsonArray());
        for (auto& r : model.reports) {
            if (r.id != "t11" && r.id != "r13") continue;
            r.title = text.toStdString();
            r.comments.push_back(
                QJsonDocument(comment).toJson(QJsonDocument::Compact).toStdString());
        }
    }
    void SetUp() override {
        PatrolServiceTest::SetUp();
        for (const auto& contact : session_->contactsList())
            if (contact->guid == QLatin1String("guid-101")) contact->nickName = hostileText();
        for (const auto& store : session_->groupNode()->groupArray)
            if (store->groupId == 11) store->groupName = hostileText();
    }

    // Waits for a label under `root` to show the text, then checks the window.
    void expectShownAsWritten(QWidget* root) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QLabel* label : root->findChildren<QLabel*>())
                    if (label->text() == hostileText() && label->isVisible()) return true;
                return false;
            },
            10000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsAsWritten(root, hostileText()));
        EXPECT_EQ(platform::clippedTexts(window_.get()).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(platform::controlsOutside(window_.get()).join(QLatin1Char('\n')).toStdString(),
                  "");
    }
};

TEST_F(PatrolTextsTest, ATasksTextsShowAsWrittenInTheTaskList) {
    auto* list = taskListOfZhangsan();
    ASSERT_NE(list, nullptr);
    expectShownAsWritten(list->tableView());
}

TEST_F(PatrolTextsTest, AReportsTextsShowAsWrittenInItsDetail) {
    signIn("zhangsan@kxdemo", "pass1234", "101");
    const auto report = load(KXPatrolKind::report, "r13");
    ASSERT_TRUE(report);
    auto* detail = detailOf(report);
    show(detail);
    expectShownAsWritten(detail);
    // The comment's message wraps inside its row, however long its words.
    int shown = 0;
    for (QLabel* label : detail->findChildren<QLabel*>())
        if (label->text() == hostileText()) ++shown;
    EXPECT_GE(shown, 3) << "the title, the comment's author and its message";
}

}  // namespace
