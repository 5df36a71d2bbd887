// The announcement list and compose screen, the system messages and the alarm history against
// the simulated web service: paging and marks, the add button's right, publishing with a picture
// (its name sent without the comma), a picture the service did not store, the alarm filter's
// requests, pictures opened in the photo browser, an impostor of the service said as a
// refused certificate on every screen, and the texts the service sets (titles, contents, camera
// names) shown as written on every list.
#include <QTest>

#include "core/reply_document.h"
#include "core/request_failure.h"
#include "messages/notice_operations.h"
#include "messages/ui/add_affiche_view_controller.h"
#include "messages/ui/announcement_view_controller.h"
#include "messages/ui/device_alarm_view_controller.h"
#include "messages/ui/system_notice_view_controller.h"
#include "notices_fixture.h"
#include "platform/alert_controller.h"
#include "platform/date_formatter.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"
#include "platform/refresh_control.h"
#include "platform/screen_checks.h"
#include "platform/table_view.h"
#include "test_support/hostile_text.h"
#include "test_support/phone_stack.h"
#include "test_support/service_address.h"
#include "test_support/unreadable_replies.h"

namespace kx::app {
namespace {

using kx::test::NoticesFixture;

class NoticeScreensTest : public NoticesFixture {
protected:
    void SetUp() override {
        NoticesFixture::SetUp();
        const QDateTime now = kxDateFromText(QString::fromLatin1(kx::test::kNoticesNow));
        platform::setClock([now] { return now; });
    }
    void TearDown() override {
        NoticesFixture::TearDown();
        platform::setClock({});
    }

    static std::shared_ptr<KXUserInfo> userWithRights(qint64 rights) {
        auto user = std::make_shared<KXUserInfo>();
        user->powerValue = rights;
        return user;
    }

    KXAnnouncementViewController* showAnnouncements(qint64 rights) {
        auto* list = show<KXAnnouncementViewController>(
            kAnnouncementScene, [rights](KXAnnouncementViewController* screen) {
                screen->setProperty("afficheUserInfo", QVariant::fromValue(userWithRights(rights)));
            });
        return list;
    }

    // A picture of `side` pixels in `colour`, picked for the announcement.
    static QImage picture(int side, Qt::GlobalColor colour) {
        QImage picture(side, side, QImage::Format_RGB32);
        picture.fill(colour);
        return picture;
    }

    // Publishes an announcement with `title`, the text "今晚盘点" and `picture`, as the user does.
    static void publish(KXAddAfficheViewController* compose, const QImage& picture,
                        const QString& title = QStringLiteral("盘点通知")) {
        compose->didFinishPickingImage(picture);
        compose->titleTextField()->setText(title);
        compose->contentTextView()->setPlainText(QStringLiteral("今晚盘点"));
        compose->sendButton()->click();
    }

    static bool waitSignals(QSignalSpy& spy, int count) {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 15000);
    }

    std::string param(const std::string& operation, size_t index, const std::string& name) {
        const auto requests = soap(operation);
        return index < requests.size() ? requests[index].params.at(name) : std::string("<none>");
    }
};

TEST_F(NoticeScreensTest, AnnouncementsPageAndRaiseTheirMark) {
    auto* list = showAnnouncements(0x2000);
    QSignalSpy shown(list, &KXAnnouncementViewController::noticesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    EXPECT_EQ(shown.at(0).at(0).toInt(), 10);
    EXPECT_EQ(list->tableView()->numberOfSections(), 10);
    EXPECT_EQ(list->tableView()->numberOfRows(0), 1);
    EXPECT_EQ(list->page(), 2);
    // The newest announcement (two hours before "now") is the mark.
    EXPECT_EQ(defaults_->string(QLatin1String(kLastAfficheTimeKey)),
              QStringLiteral("2026-03-02T07:30:00.000"));

    list->loadMoreFooter()->beginRefreshing();
    ASSERT_TRUE(waitSignals(shown, 2));
    EXPECT_EQ(list->tableView()->numberOfSections(), 14);
    EXPECT_EQ(list->page(), 3);
    EXPECT_FALSE(list->loadMoreFooter()->isRefreshing());
    list->loadMoreFooter()->beginRefreshing();  // past the end: nothing, the page stays
    ASSERT_TRUE(waitSignals(shown, 3));
    EXPECT_EQ(list->page(), 3);
    EXPECT_EQ(param("GetNotices", 2, "pageIndex"), "3");

    // A mark later than every announcement stays.
    defaults_->setString(QLatin1String(kLastAfficheTimeKey),
                         QStringLiteral("2027-01-01T00:00:00.000"));
    list->refreshHeader()->beginRefreshing();
    ASSERT_TRUE(waitSignals(shown, 4));
    EXPECT_EQ(list->page(), 2);
    EXPECT_EQ(param("GetNotices", 3, "pageIndex"), "1");
    EXPECT_EQ(defaults_->string(QLatin1String(kLastAfficheTimeKey)),
              QStringLiteral("2027-01-01T00:00:00.000"));
}

TEST_F(NoticeScreensTest, TheAddButtonNeedsThePublishingRight) {
    struct Case {
        qint64 rights;
        bool button;
    };
    for (const Case c :
         {Case{0x2000, true}, Case{0x3fffff, true}, Case{0x1fff, false}, Case{0x8000, false}}) {
        auto* list = showAnnouncements(c.rights);
        EXPECT_EQ(list->hasAddButton(), c.button) << std::hex << c.rights;
        EXPECT_EQ(list->navigationItem()->rightItems().size(), c.button ? 1 : 0);
        window_.reset();
    }
    auto* list = showAnnouncements(0x2000);
    list->addAfficheBarPressed();
    EXPECT_NE(qobject_cast<KXAddAfficheViewController*>(nav_->topScreen()), nullptr);
}

TEST_F(NoticeScreensTest, AThumbnailOpensTheBrowserOnThatAnnouncementsPictures) {
    auto* list = showAnnouncements(0);
    QSignalSpy shown(list, &KXAnnouncementViewController::noticesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    // The third announcement has four pictures.
    const auto notice = list->pager().model().notice(2);
    ASSERT_EQ(notice->images.size(), 4);
    list->tableView()->scrollToRow({2, 0}, platform::TableView::ScrollPosition::Top);
    auto* cell = qobject_cast<KXAfficheTableViewCell*>(list->tableView()->cellForRow({2, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->afficheFrame().rowHeight(),
              66 + cell->afficheFrame().contentFrame().height() + 5 +
                  KXPatrolImageListView::sizeOfViewWithImageCount(4).height() + 5);
    emit cell->image()->thumbnail(1)->selected(1);
    auto* browser = qobject_cast<KXPhotoBrowserController*>(nav_->topScreen());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->currentPhotoIndex(), 1u);
    EXPECT_EQ(browser->numberOfPhotos(), 4);
    EXPECT_EQ(browser->photoAtIndex(3), notice->images.at(3));
    EXPECT_EQ(browser->photoAtIndex(4), nullptr);
    EXPECT_FALSE(list->allPhotosIsNeededEdit(browser));
}

TEST_F(NoticeScreensTest, PublishingWithAPictureSendsItsNameWithoutTheCommaAndReloadsTheList) {
    auto* list = showAnnouncements(0x2000);
    QSignalSpy shown(list, &KXAnnouncementViewController::noticesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    list->addAfficheBarPressed();
    auto* compose = qobject_cast<KXAddAfficheViewController*>(nav_->topScreen());
    ASSERT_NE(compose, nullptr);
    compose->setUploadHashWord(QStringLiteral("kxInspectUpload"));
    QSignalSpy finished(compose, &KXAddAfficheViewController::sendFinished);
    publish(compose, picture(64, Qt::blue), QStringLiteral("<店>&公告"));
    EXPECT_EQ(overlayText(compose), QStringLiteral("正在发送公告"));
    EXPECT_TRUE(platform::ProgressOverlay::current(compose)->blocksTouches());
    ASSERT_TRUE(waitSignals(finished, 1));
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    const auto uploads = web_->service().requests();
    std::string query;
    for (const auto& r : uploads)
        if (r.path == "/Inspect.aspx") query = r.query;
    EXPECT_EQ(query.rfind("ImageType=2&HappenTime=2026-03-02&Hash=", 0), 0u) << query;
    const std::string images = param("AddNotice", 0, "images");
    EXPECT_FALSE(images.empty());
    EXPECT_EQ(images.find(','), std::string::npos) << images;
    EXPECT_EQ(param("AddNotice", 0, "title"), "<店>&公告");  // as typed, read back by the service

    // The compose screen is gone and the list asked page 1 again, the new one first.
    ASSERT_TRUE(waitSignals(shown, 2));
    EXPECT_EQ(nav_->topScreen(), list);
    EXPECT_EQ(list->pager().model().notice(0)->title, QStringLiteral("<店>&公告"));
    EXPECT_EQ(list->pager().model().notice(0)->images.size(), 1);
}

TEST_F(NoticeScreensTest, ComposeRefusalsAndATextOnlyAnnouncement) {
    auto* compose = show<KXAddAfficheViewController>(kAddAfficheScene);
    QSignalSpy finished(compose, &KXAddAfficheViewController::sendFinished);
    compose->titleTextField()->setText(QStringLiteral("公"));
    compose->contentTextView()->setPlainText(QStringLiteral("内"));
    compose->sendButton()->click();
    EXPECT_EQ(overlayText(compose), QStringLiteral("请输入2-50字标题"));
    compose->titleTextField()->setText(QString(50, QChar(0x516c)));
    compose->sendButton()->click();
    EXPECT_EQ(overlayText(compose), QStringLiteral("请输入2-200字的公告内容"));
    compose->contentTextView()->setPlainText(QString(200, QChar(0x5185)));
    compose->sendButton()->click();
    ASSERT_TRUE(waitSignals(finished, 3));
    EXPECT_TRUE(finished.at(2).at(0).toBool());
    EXPECT_EQ(param("AddNotice", 0, "images"), "");
    EXPECT_EQ(web_->service().count("/Inspect.aspx"), 0u);
    EXPECT_EQ(soap("AddNotice").size(), 1u);
}

// The service refuses the announcement: "发送公告失败" replaces the sending overlay, the screen
// stays with its texts, and the next press sends again.
TEST_F(NoticeScreensTest, ARefusedAnnouncementSaysSoAndCanBeSentAgain) {
    auto* compose = show<KXAddAfficheViewController>(kAddAfficheScene);
    QSignalSpy finished(compose, &KXAddAfficheViewController::sendFinished);
    const QString title = QStringLiteral("本周陈列检查");
    const QString content = QStringLiteral("请各门店于周五前完成陈列检查");
    compose->titleTextField()->setText(title);
    compose->contentTextView()->setPlainText(content);
    kx::sim::web_fault_t refused = kx::test::soapResultFault("AddNotice", "<Code>0</Code>");
    refused.times = 1;
    web_->service().set_fault("/service/clientex.asmx", refused);
    compose->sendButton()->click();
    ASSERT_TRUE(waitSignals(finished, 1));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(finished.at(0).at(1).toString(), QStringLiteral("发送公告失败"));
    EXPECT_EQ(overlayText(compose), QStringLiteral("发送公告失败"));
    EXPECT_EQ(nav_->topScreen(), compose);
    EXPECT_EQ(compose->titleTextField()->text(), title);
    EXPECT_EQ(compose->contentTextView()->toPlainText(), content);
    compose->sendButton()->click();
    ASSERT_TRUE(waitSignals(finished, 2));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(soap("AddNotice").size(), 2u);
}

TEST_F(NoticeScreensTest, APictureNotStoredIsToldAndNothingIsSentUntilTheUserAgrees) {
    auto* compose = show<KXAddAfficheViewController>(kAddAfficheScene);
    QSignalSpy asked(compose, &KXAddAfficheViewController::askedToSendWithoutPictures);
    QSignalSpy finished(compose, &KXAddAfficheViewController::sendFinished);
    sim::web_fault_t refusal;
    refusal.status = 200;
    refusal.content_type = "text/plain";
    refusal.body = "ERROR&full;";
    web_->service().set_fault("/Inspect.aspx", refusal);
    const QImage red = picture(32, Qt::red);
    publish(compose, red);
    ASSERT_TRUE(waitSignals(asked, 1));
    EXPECT_EQ(soap("AddNotice").size(), 0u);
    EXPECT_EQ(platform::ProgressOverlay::current(compose), nullptr);  // the overlay is gone
    auto* alert = qobject_cast<platform::AlertController*>(compose->presentedScreen());
    ASSERT_NE(alert, nullptr);
    alert->button(0)->click();  // cancel: nothing goes out
    ASSERT_TRUE(waitSignals(finished, 1));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(soap("AddNotice").size(), 0u);

    compose->sendButton()->click();
    ASSERT_TRUE(waitSignals(asked, 2));
    alert = qobject_cast<platform::AlertController*>(compose->presentedScreen());
    ASSERT_NE(alert, nullptr);
    alert->button(1)->click();  // publish without it
    ASSERT_TRUE(waitSignals(finished, 2));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(param("AddNotice", 0, "images"), "");

    // A failed upload stops the chain with the overlay taken away and an error shown.
    web_->service().clear_faults();
    sim::web_fault_t broken;
    broken.status = 500;
    web_->service().set_fault("/Inspect.aspx", broken);
    auto* again = show<KXAddAfficheViewController>(kAddAfficheScene);
    QSignalSpy stopped(again, &KXAddAfficheViewController::sendFinished);
    publish(again, red);
    ASSERT_TRUE(waitSignals(stopped, 1));
    EXPECT_FALSE(stopped.at(0).at(0).toBool());
    EXPECT_EQ(overlayText(again), QStringLiteral("图片上传失败"));
    EXPECT_EQ(platform::ProgressOverlay::current(again)->mode(),
              platform::ProgressOverlay::Mode::Error);
    EXPECT_FALSE(again->isSending());
    EXPECT_EQ(soap("AddNotice").size(), 1u);
}

// The service's address leads to an impostor on its host (a certificate the system trusts, the
// app does not pin): the announcement list, the system messages and an announcement published
// with a picture, all asking at once, each say that the certificate was refused (the picture
// too: not that it failed to go up), and the impostor hears nothing.
TEST_F(NoticeScreensTest, EveryMessagesRequestMeetingAnImpostorSaysTheCertificateWasRefused) {
    kx::test::impostor_service_t impostor;
    kx::test::leadServiceTo(*client_, impostor.base());
    const std::string refused = platform::kCertificateRefusedText;
    // Each screen in a window of its own, all open together.
    kx_test::windows_apart_t windows;
    const auto open = [&](const QString& scene) {
        return windows.add(board_->instantiate(scene).release());
    };
    auto* announcements = qobject_cast<KXAnnouncementViewController*>(open(kAnnouncementScene));
    auto* messages = qobject_cast<KXSystemNoticeViewController*>(open(kSystemNoticeScene));
    auto* compose = qobject_cast<KXAddAfficheViewController*>(open(kAddAfficheScene));
    ASSERT_TRUE(announcements && messages && compose);
    announcements->setProperty("afficheUserInfo", QVariant::fromValue(userWithRights(0x2000)));
    QSignalSpy announcementsFailed(announcements, &KXAnnouncementViewController::noticesFailed);
    QSignalSpy messagesFailed(messages, &KXSystemNoticeViewController::messagesFailed);
    windows.showAll();
    QSignalSpy composeFinished(compose, &KXAddAfficheViewController::sendFinished);
    publish(compose, picture(32, Qt::red));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return announcementsFailed.count() >= 1 && messagesFailed.count() >= 1 &&
                   composeFinished.count() == 1;
        },
        30000));
    EXPECT_EQ(announcementsFailed.at(0).at(0).toString().toStdString(), refused);
    EXPECT_EQ(messagesFailed.at(0).at(0).toString().toStdString(), refused);
    EXPECT_FALSE(composeFinished.at(0).at(0).toBool());
    EXPECT_EQ(composeFinished.at(0).at(1).toString().toStdString(), refused);
    EXPECT_EQ(overlayText(announcements).toStdString(), refused);
    EXPECT_EQ(overlayText(messages).toStdString(), refused);
    EXPECT_EQ(overlayText(compose).toStdString(), refused);
    EXPECT_EQ(compose->presentedScreen(), nullptr) << "asked to publish without the picture";
    EXPECT_TRUE(impostor.service().requests().empty()) << "a request reached the impostor";
}

TEST_F(NoticeScreensTest, SystemMessagesPageWithThumbnailsThatOpenNothing) {
    auto* list = show<KXSystemNoticeViewController>(kSystemNoticeScene);
    QSignalSpy shown(list, &KXSystemNoticeViewController::messagesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    EXPECT_EQ(list->tableView()->numberOfSections(), 10);
    EXPECT_EQ(list->page(), 2);
    EXPECT_EQ(defaults_->string(QLatin1String(kLastSysMsgTimeKey)),
              QStringLiteral("2026-03-02T06:30:00.000"));
    list->loadMoreFooter()->beginRefreshing();
    ASSERT_TRUE(waitSignals(shown, 2));
    EXPECT_EQ(list->tableView()->numberOfSections(), 12);
    EXPECT_EQ(list->page(), 3);
    auto* cell = qobject_cast<KXAfficheTableViewCell*>(list->tableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    ASSERT_FALSE(cell->image()->isHidden());
    emit cell->image()->thumbnail(0)->selected(0);
    EXPECT_EQ(nav_->topScreen(), list);
}

TEST_F(NoticeScreensTest, AListFailureStopsTheIndicatorsAndShowsTheError) {
    sim::web_fault_t down;
    down.status = 503;
    web_->service().set_fault("/service/clientex.asmx", down);
    auto* list = show<KXSystemNoticeViewController>(kSystemNoticeScene);
    QSignalSpy failed(list, &KXSystemNoticeViewController::messagesFailed);
    ASSERT_TRUE(waitSignals(failed, 1));
    list->loadMoreFooter()->beginRefreshing();
    ASSERT_TRUE(waitSignals(failed, 2));
    EXPECT_FALSE(list->loadMoreFooter()->isRefreshing());
    EXPECT_FALSE(list->refreshHeader()->isRefreshing());
    EXPECT_EQ(platform::ProgressOverlay::current(list)->mode(),
              platform::ProgressOverlay::Mode::Error);
    EXPECT_EQ(list->page(), 1);
}

// Every message list against a service whose page cannot be read (empty, not XML, without its
// result, cut off inside it, a result of children that are no messages): no list takes it for an
// empty page. The rows and the page stay,
// and the list says that the service's answer could not be read; the alarms keep their rows
// through a pull-down too (their reload replaces the rows only with a page it could read).
TEST_F(NoticeScreensTest, APageThatCannotBeReadIsNoEmptyPageOnAnyList) {
    const QString unreadable = unreadableReplyText();
    // One list, shown with its first page: each unreadable answer to its next request.
    const auto walk = [&](const char* operation, QWidget* screen, QSignalSpy& shown,
                          const std::function<int()>& rows, const std::function<qint64()>& page,
                          const std::function<void()>& ask) {
        ASSERT_TRUE(waitSignals(shown, 1));
        ASSERT_GT(rows(), 0) << operation;
        for (const auto& r : kx::test::unreadableListReplies(operation)) {
            SCOPED_TRACE(std::string(operation) + ", " + r.what);
            const int rowsBefore = rows();
            const qint64 pageBefore = page();
            const int shownBefore = int(shown.count());
            platform::ProgressOverlay::dismiss(screen);
            web_->service().set_fault("/service/clientex.asmx", r.fault);
            ask();
            // Its end: a page shown, or the error said.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return shown.count() > shownBefore || !overlayText(screen).isEmpty(); },
                kx::test::requestEndBound()));
            EXPECT_EQ(overlayText(screen), unreadable);
            EXPECT_EQ(shown.count(), shownBefore)
                << "a reply that cannot be read was shown as a page";
            EXPECT_EQ(rows(), rowsBefore);
            EXPECT_EQ(page(), pageBefore);
            web_->service().clear_faults();
        }
    };

    auto* announcements = showAnnouncements(0x2000);
    QSignalSpy announcementsShown(announcements, &KXAnnouncementViewController::noticesShown);
    walk(
        "GetNotices", announcements, announcementsShown,
        [=] { return announcements->tableView()->numberOfSections(); },
        [=] { return announcements->page(); },
        [=] { announcements->loadMoreFooter()->beginRefreshing(); });

    auto* messages = show<KXSystemNoticeViewController>(kSystemNoticeScene);
    QSignalSpy messagesShown(messages, &KXSystemNoticeViewController::messagesShown);
    walk(
        "GetSystemMsg", messages, messagesShown,
        [=] { return messages->tableView()->numberOfSections(); }, [=] { return messages->page(); },
        [=] { messages->loadMoreFooter()->beginRefreshing(); });

    auto* alarms = show<KXDeviceAlarmViewController>(kDeviceAlarmScene);
    QSignalSpy alarmsShown(alarms, &KXDeviceAlarmViewController::alarmsShown);
    walk(
        "GetAlarmHistory", alarms, alarmsShown, [=] { return alarms->pager().model().count(); },
        [=] { return alarms->page(); }, [=] { alarms->refreshHeader()->beginRefreshing(); });
    EXPECT_FALSE(alarms->showsNoData());
}

TEST_F(NoticeScreensTest, AlarmsAskExactTimesFirstThenWholeDaysAndFollowTheStoreFilter) {
    auto* alarms = show<KXDeviceAlarmViewController>(kDeviceAlarmScene);
    QSignalSpy shown(alarms, &KXDeviceAlarmViewController::alarmsShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    EXPECT_EQ(param("GetAlarmHistory", 0, "startTime"), "2026-02-24T09:30:00");
    EXPECT_EQ(param("GetAlarmHistory", 0, "endTime"), "2026-03-02T09:30:00");
    EXPECT_EQ(param("GetAlarmHistory", 0, "SN"), "");
    EXPECT_EQ(param("GetAlarmHistory", 0, "alarmType"), "全部");
    EXPECT_EQ(alarms->pager().model().count(), 10);
    EXPECT_EQ(alarms->page(), 2);
    EXPECT_FALSE(alarms->showsNoData());
    EXPECT_EQ(defaults_->string(QLatin1String(kLastAlarmTimeKey)),
              QStringLiteral("2026-03-02T08:30:00.000"));

    alarms->refreshHeader()->beginRefreshing();
    ASSERT_TRUE(waitSignals(shown, 2));
    EXPECT_EQ(param("GetAlarmHistory", 1, "startTime"), "2026-02-24T00:00:00");
    EXPECT_EQ(param("GetAlarmHistory", 1, "endTime"), "2026-03-02T23:59:59");
    alarms->loadMoreFooter()->beginRefreshing();
    ASSERT_TRUE(waitSignals(shown, 3));
    EXPECT_EQ(param("GetAlarmHistory", 2, "pageIndex"), "2");
    EXPECT_EQ(alarms->pager().model().count(), 20);
    EXPECT_EQ(alarms->page(), 3);

    // The filter bar's button opens the store list as a picker; a store with two cameras.
    ASSERT_NE(alarms->headerView(), nullptr);
    alarms->headerView()->screenButton()->click();
    auto* picker = qobject_cast<kx::test::StorePickerStandIn*>(nav_->topScreen());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->pushType, 3u);
    auto store = std::make_shared<KXGroupNode>();
    store->groupName = QStringLiteral("淮海路店");
    for (const char* sn : {"KX0000000002", "KX0000000003"}) {
        auto camera = std::make_shared<KXDeviceInfo>();
        camera->sn = QString::fromLatin1(sn);
        store->storeDevicesArray.append(camera);
    }
    picker->filtrateSuccessBlock(store);
    ASSERT_TRUE(waitSignals(shown, 4));
    EXPECT_EQ(param("GetAlarmHistory", 3, "SN"), "KX0000000002,KX0000000003");
    EXPECT_EQ(param("GetAlarmHistory", 3, "pageIndex"), "1");
    EXPECT_EQ(alarms->headerView()->storeLabel()->text(),
              QStringLiteral("淮海路店(默认为最近一周)"));

    // A range without alarms empties the list and says so.
    alarms->chooseRange(QDateTime(QDate(2025, 1, 1), QTime(12, 0)),
                        QDateTime(QDate(2025, 1, 2), QTime(12, 0)));
    ASSERT_TRUE(waitSignals(shown, 5));
    EXPECT_EQ(param("GetAlarmHistory", 4, "startTime"), "2025-01-01T00:00:00");
    EXPECT_EQ(param("GetAlarmHistory", 4, "endTime"), "2025-01-02T23:59:59");
    EXPECT_TRUE(alarms->showsNoData());
    EXPECT_EQ(alarms->headerView()->storeLabel()->text(),
              QStringLiteral("淮海路店(2025-01-01至2025-01-02)"));
    alarms->chooseRange(QDateTime(QDate(2026, 2, 20), QTime(12, 0)),
                        QDateTime(QDate(2026, 3, 2), QTime(12, 0)));
    ASSERT_TRUE(waitSignals(shown, 6));
    EXPECT_FALSE(alarms->showsNoData());

    // A store without cameras: an empty list, and nothing asked until a store with cameras.
    const size_t asked = soap("GetAlarmHistory").size();
    auto bare = std::make_shared<KXGroupNode>();
    bare->groupName = QStringLiteral("空店");
    alarms->chooseStore(bare);
    EXPECT_EQ(alarms->pager().model().count(), 0);
    alarms->refreshHeader()->beginRefreshing();
    alarms->loadMoreFooter()->beginRefreshing();
    alarms->chooseRange(QDateTime(QDate(2026, 2, 1), QTime(0, 0)),
                        QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !alarms->refreshHeader()->isRefreshing() &&
                   !alarms->loadMoreFooter()->isRefreshing();
        },
        5000));
    QTest::qWait(200);  // nothing is asked
    EXPECT_EQ(soap("GetAlarmHistory").size(), asked);
    alarms->chooseStore(store);
    ASSERT_TRUE(waitSignals(shown, 7));
    EXPECT_EQ(soap("GetAlarmHistory").size(), asked + 1);
}

TEST_F(NoticeScreensTest, AnAlarmPictureOpensInThePhotoBrowser) {
    auto* alarms = show<KXDeviceAlarmViewController>(kDeviceAlarmScene);
    QSignalSpy shown(alarms, &KXDeviceAlarmViewController::alarmsShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    auto* cell = qobject_cast<KXDeviceAlarmViewCell*>(alarms->tableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    const auto first = alarms->pager().model().notice(0);
    EXPECT_EQ(cell->typeLabel()->text(), first->content);
    EXPECT_EQ(cell->areaLabel()->text(), first->deviceName);
    EXPECT_EQ(cell->dateTimeLabel()->text(), QStringLiteral("2026-03-02 08:30:00"));
    // The alarm's picture (the camera's 320 x 180 view) arrives from the service in place of the
    // placeholder, read at the size a row's thumbnail shows.
    const QSize read = platform::pictureReadSize(
        {320, 180}, platform::pictureLimits(platform::PictureUse::thumbnail));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cell->alarmImageView()->image().size() == read; }, 15000));
    emit cell->alarmImageView()->selected(0);
    auto* browser = qobject_cast<KXPhotoBrowserController*>(nav_->topScreen());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->numberOfPhotos(), 1);
    ASSERT_NE(browser->photoAtIndex(0), nullptr);
    EXPECT_EQ(browser->photoAtIndex(0)->image().size(), read);
    EXPECT_EQ(browser->currentPhotoIndex(), 0u);
}

// The alarm list's header is made for the screen's width at the time; it places its label and
// filter button again when its table gives it another width.
TEST(AlarmHeaderResized, TheHeaderPlacesItsChildrenAgainWhenResized) {
    KXDeviceAlarmHeaderView header(640);
    header.show();
    header.resize(320, KXDeviceAlarmHeaderView::kHeight);
    QCoreApplication::processEvents();
    EXPECT_EQ(platform::controlsOutside(&header), QStringList());
    EXPECT_EQ(platform::viewsOutside(&header), QStringList());
    EXPECT_EQ(header.screenButton()->geometry().right() + 1, 320 - 10);
}

// The newest message of each kind carries a text that looks like HTML, with an inline picture
// declaring 12,000 x 12,000 pixels, in every field the lists show: an announcement's and a
// system message's title and text, an alarm's kind and camera name.
class ServiceTextsTest : public NoticeScreensTest {
protected:
    void prepareModel(sim::web_model_t& model) override {
        const std::string text = kx::test::hostileText().toStdString();
        const std::string now = kx::test::kNoticesNow;
        for (const char* kind : {"notice", "system"}) {
            sim::web_message_t m;
            m.kind = kind;
            m.id = std::string("hostile-") + kind;
            m.title = text;
            m.content = text;
            m.time = sim::server_time_plus(now, -60);
            model.messages.push_back(m);
        }
        ASSERT_FALSE(model.cameras.empty());
        sim::web_message_t alarm;
        alarm.kind = "alarm";
        alarm.id = "hostile-alarm";
        alarm.title = text;
        alarm.content = text;
        alarm.sn = model.cameras.front().serial;
        alarm.device_name = text;
        alarm.time = sim::server_time_plus(now, -60);
        model.messages.push_back(alarm);
    }

    // The list's first row, once it shows: as written, and nothing in the window cut.
    void expectFirstRowAsWritten(platform::TableView* table) {
        platform::TableViewCell* cell = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (cell = table->cellForRow({0, 0})); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(kx::test::showsAsWritten(cell, kx::test::hostileText()));
        EXPECT_EQ(platform::clippedTexts(window_.get()), QStringList());
        EXPECT_EQ(platform::controlsOutside(window_.get()), QStringList());
    }
};

TEST_F(ServiceTextsTest, AnnouncementsShowTheirTitlesAndTextsAsWritten) {
    auto* list = showAnnouncements(0x2000);
    QSignalSpy shown(list, &KXAnnouncementViewController::noticesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    expectFirstRowAsWritten(list->tableView());
}

TEST_F(ServiceTextsTest, SystemMessagesShowTheirTitlesAndTextsAsWritten) {
    auto* list = show<KXSystemNoticeViewController>(kSystemNoticeScene);
    QSignalSpy shown(list, &KXSystemNoticeViewController::messagesShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    expectFirstRowAsWritten(list->tableView());
}

TEST_F(ServiceTextsTest, AlarmsShowTheirKindsAndCameraNamesAsWritten) {
    auto* alarms = show<KXDeviceAlarmViewController>(kDeviceAlarmScene);
    QSignalSpy shown(alarms, &KXDeviceAlarmViewController::alarmsShown);
    ASSERT_TRUE(waitSignals(shown, 1));
    expectFirstRowAsWritten(alarms->tableView());
}

}  // namespace
}  // namespace kx::app
