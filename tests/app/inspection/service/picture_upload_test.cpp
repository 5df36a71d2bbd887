// The picture upload against the simulated web service over HTTPS: the service accepts the
// hash of the batch's one day and refuses a wrong one; a batch reports 1/3, 2/3, 3/3 and then
// completes, an empty one completes at the next turn, and a picture that is not stored (server
// error, refusal, malformed reply) either leaves a failed entry or stops the batch with its
// error; a stored picture is served back at its share address; a batch whose owner is gone
// says nothing more.
#include "core/picture_upload.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <memory>

#include "net_test_support.h"
#include "platform/date_formatter.h"
#include "platform/image_loader.h"

using namespace kx::app;
using kx::test::pinned_service_t;
using kx::test::requestEndBound;

namespace {

// What one batch reported. The signal handlers share its ownership, so a signal that comes after
// run() has returned still writes to live memory.
struct Outcome {
    std::vector<std::pair<int, int>> progress;
    QList<KXUploadResult> results;
    QString error;
    // Counted rather than flagged, so that a second completion is noticed.
    int completions = 0;
};

// Name, size and bytes all depend on the index: picture(1) is 501 bytes of 'b', picture(2) 502 of
// 'c'. A mix-up shows, and calling it again with the same index gives an equal picture to compare
// with.
KXUploadPicture picture(int index, const char* part = "image[]") {
    KXUploadPicture p;
    p.file = {QString::fromLatin1(part), QStringLiteral("image_cam-%1_0.jpg").arg(index),
              QStringLiteral("image/jpeg"), QByteArray(500 + index, char('a' + index))};
    p.tag = QStringLiteral("/pictures/image_cam-%1_0.jpg").arg(index);
    return p;
}

class PictureUpload : public testing::Test {
protected:
    // The clock and the default time zone are shared by the whole process. Without this reset, a
    // test that sets them would leave its day to the tests that follow.
    ~PictureUpload() override {
        platform::setClock({});
        platform::setDefaultTimeZone({});
    }

    KXWebServiceSettings settings() const {
        KXWebServiceSettings s;
        s.baseAddress = web.base();
        return s;
    }

    // Runs one batch to its completion.
    std::shared_ptr<Outcome> run(
        QList<KXUploadPicture> pictures,
        KXPictureUpload::OnFailure onFailure = KXPictureUpload::OnFailure::keepGoing,
        const QString& hashWord = QString()) {
        auto outcome = std::make_shared<Outcome>();
        const int count = int(pictures.size());
        auto* upload = new KXPictureUpload(client, settings(), &owner);
        // A null word, the default, leaves the upload's own word in place; the test is isNull(),
        // so an empty but non-null word would be set.
        if (!hashWord.isNull()) upload->setHashWord(hashWord);
        // Both handlers are connected before start(), so nothing the batch says can be missed, not
        // even a completion inside the call, which the check after start() would catch.
        QObject::connect(upload, &KXPictureUpload::progress, [outcome](int finished, int total) {
            EXPECT_EQ(outcome->completions, 0) << "progress after the completion";
            outcome->progress.emplace_back(finished, total);
        });
        QObject::connect(upload, &KXPictureUpload::completed,
                         [outcome](const QList<KXUploadResult>& results, const QString& error) {
                             outcome->results = results;
                             outcome->error = error;
                             ++outcome->completions;
                         });
        upload->start(kInspectionImageType, std::move(pictures), onFailure);
        // Callers may rely on start() returning before the completion, for the empty batch too.
        EXPECT_EQ(outcome->completions, 0) << "completed inside start()";
        // The pictures go one after another, each ended by the client's own time limit.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return outcome->completions > 0; }, requestEndBound(count + 1)));
        QTest::qWait(50);  // nothing more comes
        EXPECT_EQ(outcome->completions, 1);
        return outcome;
    }

    // Members are destroyed in reverse order: first the owner with what hangs on it, then the
    // client the uploads use, then the service. Keep this order when adding members.
    pinned_service_t web;
    platform::HttpClient client;
    QObject owner;
};

// Lets `skip` requests pass and spoils the next one only: with skip 1 the second upload fails and
// the third goes through. The fault is taken by value, so the parameter table stays as it is and
// its own skip and times do not count.
void failNth(pinned_service_t& web, int skip, kx::sim::web_fault_t fault) {
    fault.skip = skip;
    fault.times = 1;
    web.service().set_fault("/Inspect.aspx", fault);
}

}  // namespace

TEST_F(PictureUpload, ThreePicturesReportProgressThenCompleteWithOneDay) {
    // Built a moment before midnight: the day is taken once, for the whole batch.
    ASSERT_TRUE(platform::setDefaultTimeZone("Asia/Shanghai"));
    const QDateTime beforeMidnight(QDate(2026, 12, 13), QTime(23, 59, 59, 999),
                                   QTimeZone("Asia/Shanghai"));
    // The clock stands still at one millisecond before midnight until the timer below replaces it.
    platform::setClock([beforeMidnight] { return beforeMidnight; });
    auto* later = new QTimer(&owner);  // the clock passes midnight while the batch runs
    QObject::connect(later, &QTimer::timeout, [] {
        platform::setClock([] {
            return QDateTime(QDate(2026, 12, 14), QTime(0, 0, 1), QTimeZone("Asia/Shanghai"));
        });
    });
    later->setSingleShot(true);
    // A zero timer fires only when the event loop turns, which run() does in its wait after
    // start(). The batch thus starts on the 13th and its replies arrive on the 14th; a day read
    // anew for each picture would differ.
    later->start(0);

    const auto outcome = run({picture(1), picture(2), picture(3)});
    EXPECT_EQ(outcome->progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(outcome->error.isNull());
    ASSERT_EQ(outcome->results.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const KXUploadResult& r = outcome->results[i];
        EXPECT_TRUE(r.stored()) << r.replyText.toStdString();
        // Results come in the order of the pictures, each with the tag it was given, which is how
        // a caller finds the picture a reply belongs to.
        EXPECT_EQ(r.tag, picture(i + 1).tag);
        EXPECT_TRUE(r.reply.name.startsWith(QStringLiteral("2026-12-13_")));
        EXPECT_FALSE(r.reply.name.endsWith(QLatin1Char(',')));
        EXPECT_TRUE(r.reply.name.endsWith(picture(i + 1).file.fileName));
    }
    const auto requests = web.service().requests();
    ASSERT_EQ(requests.size(), 3u);
    // The hash covers the word, the image type and the day, joined without separators: type 1 and
    // 2026-12-13 run together as "12026-12-13". The same query is expected of all three requests,
    // so the day must agree in HappenTime and in the hash.
    const std::string query =
        "ImageType=1&HappenTime=2026-12-13&Hash=" + kx::sim::md5_hex("kxInspectUpload12026-12-13");
    for (const auto& r : requests) {
        EXPECT_EQ(r.query, query);
        EXPECT_EQ(r.files, 1u);
        // rfind with position 0 is a starts-with test; the boundary after it is left unchecked.
        EXPECT_EQ(r.content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    }
}

TEST_F(PictureUpload, EveryPartNameOfTheCallersIsStored) {
    const auto outcome = run({picture(1, "image[]"), picture(2, "editImage"),
                              picture(3, "afficheImage"), picture(4, "checkImage")});
    ASSERT_EQ(outcome->results.size(), 4);
    for (const auto& r : outcome->results) EXPECT_TRUE(r.stored()) << r.replyText.toStdString();
}

TEST_F(PictureUpload, AWrongHashIsRefused) {
    // Under keepGoing the refusal of the first picture does not hold back the second, so both
    // entries are there to look at.
    const auto outcome = run({picture(1), picture(2)}, KXPictureUpload::OnFailure::keepGoing,
                             QStringLiteral("notTheWord12345"));
    ASSERT_EQ(outcome->results.size(), 2);
    for (const auto& r : outcome->results) {
        EXPECT_TRUE(r.error.isNull());  // the server answered...
        EXPECT_FALSE(r.stored());       // ...that it stored nothing
        EXPECT_EQ(r.reply.status, QStringLiteral("ERROR"));
    }
}

TEST_F(PictureUpload, EmptyBatchCompletesAtTheNextTurnWithNothing) {
    const auto outcome = run({});
    EXPECT_TRUE(outcome->progress.empty());
    EXPECT_TRUE(outcome->results.isEmpty());
    EXPECT_TRUE(outcome->error.isNull());
    // No request goes out for an empty batch; its completion comes from the upload itself.
    EXPECT_EQ(web.service().count("/Inspect.aspx"), 0u);
}

// One way for a picture to be not stored, with the text the batch must end with under
// OnFailure::stop. Under keepGoing the batch's error stays null.
struct FaultCase {
    const char* name;
    kx::sim::web_fault_t fault;
    const char* error;  // the batch's error when it stops there
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class PictureUploadFault : public PictureUpload, public testing::WithParamInterface<FaultCase> {};

TEST_P(PictureUploadFault, LeavesAFailedEntryOrStopsTheBatch) {
    // Going on: the second picture is not stored, the others are.
    failNth(web, 1, GetParam().fault);
    auto outcome = run({picture(1), picture(2), picture(3)});
    ASSERT_EQ(outcome->results.size(), 3);
    EXPECT_TRUE(outcome->results[0].stored());
    EXPECT_FALSE(outcome->results[1].stored());
    EXPECT_TRUE(outcome->results[2].stored());
    EXPECT_TRUE(outcome->error.isNull());
    // Progress counts pictures that are done with, not pictures stored, so the failed one is
    // reported too.
    EXPECT_EQ(outcome->progress.size(), 3u);

    // Stopping: nothing after the second picture is sent; the error says why.
    web.service().clear_requests();
    // The first fault was good for one request and is spent, so it is set again. The request log
    // is cleared before it, so that the count of 2 at the end belongs to this batch alone.
    failNth(web, 1, GetParam().fault);
    outcome = run({picture(1), picture(2), picture(3)}, KXPictureUpload::OnFailure::stop);
    ASSERT_EQ(outcome->results.size(), 2);
    EXPECT_TRUE(outcome->results[0].stored());
    EXPECT_FALSE(outcome->results[1].stored());
    EXPECT_EQ(outcome->error, QString::fromUtf8(GetParam().error));
    // The failed picture still reports 2/3 and the total stays 3; a stopped batch never reaches
    // 3/3, so its end is known from `completed`, not from progress.
    EXPECT_EQ(outcome->progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(web.service().count("/Inspect.aspx"), 2u);
}

// ServerError fails by its HTTP status, and the status appears in the text. The other two answer
// 200 and fail by their body. Malformed even begins with OK but carries no share address, so
// looking at the first word alone would take it for stored.
INSTANTIATE_TEST_SUITE_P(
    Faults, PictureUploadFault,
    testing::Values(FaultCase{"ServerError",
                              {500, "Internal Server Error", "text/plain", "boom", false, 0, 1},
                              "请求失败：服务器出错（500）"},
                    FaultCase{"NotOk",
                              {200, "", "text/plain", "ERROR&full;", false, 0, 1},
                              "图片上传失败，服务器未能保存图片"},
                    FaultCase{"Malformed",
                              {200, "", "text/plain", "OK&no-share-address,", false, 0, 1},
                              "图片上传失败，服务器未能保存图片"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(PictureUpload, StoredPictureIsServedBackAtItsShareAddress) {
    const auto outcome = run({picture(7)});
    ASSERT_EQ(outcome->results.size(), 1);
    const KXUploadReply reply = outcome->results[0].reply;
    ASSERT_TRUE(reply.stored());
    EXPECT_EQ(reply.shareUrl, web.base() + QStringLiteral("/upload/") + reply.name);

    platform::HttpResult fetched;
    bool done = false;
    client.run(QNetworkRequest(QUrl(reply.shareUrl)), "GET", {}, platform::TrustPolicy::pinned,
               [&](platform::HttpResult r) {
                   fetched = std::move(r);
                   done = true;
               });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    EXPECT_TRUE(fetched.ok()) << fetched.error.toStdString();
    // Comparing the bytes shows that the multipart body was cut correctly, with nothing of the
    // boundary or headers left in the stored picture.
    EXPECT_EQ(fetched.body, picture(7).file.data);
}

TEST_F(PictureUpload, BatchOfAnOwnerThatIsGoneSaysNothingMore) {
    // The first request is held at the server until the owner is gone.
    kx::sim::web_fault_t stall;
    stall.stall = true;
    stall.times = 1;
    web.service().set_fault("/Inspect.aspx", stall);
    // This local owner hides the fixture's member of the same name, so the batch can be ended in
    // the middle of the test.
    auto owner = std::make_unique<QObject>();
    auto* upload = new KXPictureUpload(client, settings(), owner.get());
    int heard = 0;
    QObject::connect(upload, &KXPictureUpload::progress, [&] { ++heard; });
    QObject::connect(upload, &KXPictureUpload::completed, [&] { ++heard; });
    upload->start(kInspectionImageType, {picture(1), picture(2)});
    // Waiting until the request has reached the service makes sure the batch is under way when its
    // owner goes, not still waiting to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.service().count("/Inspect.aspx") >= 1; },
                                requestEndBound()));
    // The owner goes before the stall is lifted; the other way round the answer could arrive first
    // and be reported rightly.
    owner.reset();
    web.service().clear_faults();
    QTest::qWait(300);  // nothing comes
    EXPECT_EQ(heard, 0);
    // The second picture is never sent: with its owner gone, the batch does not move on from the
    // first.
    EXPECT_LE(web.service().count("/Inspect.aspx"), 1u);
}
