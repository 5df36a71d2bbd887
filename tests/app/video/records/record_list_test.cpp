// The recording list's records: the source choice of the three buttons, the local ".kxv" files
// of a camera and a range (three name parts, the camera's whole name, whole seconds cut toward
// zero, unreadable times), device answers split into recorder and camera entries newest first,
// repeated names, and the builder's publications for each source choice (an offline camera
// makes no query; the sessions go with the builder).
#include "video/record_list.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

using namespace kx::app;

namespace {

// Limit in milliseconds for QTest::qWaitFor. The wait returns as soon as its condition holds, so a
// passing test does not take this long; a condition that stays false fails after 20 s.
constexpr int kBound = 20000;

// fromString reads the text as local time; setTimeSpec then keeps the date and clock digits and
// relabels them as UTC, so "10:00:00.500" stays 10:00:00.500 whatever the machine's time zone is.
// The text must carry its milliseconds, or the format does not match and the time is invalid.
QDateTime at(const QString& text) {
    auto t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    t.setTimeSpec(Qt::UTC);
    return t;
}

// One row of the table: the three flags stand in the order in which recordTypeForSources takes
// them, so a row can be read as the call itself.
struct SourcesCase {
    const char* name;
    bool local, camera, recorder;
    int expected;
};

class SourceChoice : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(SourceChoice, GivesTheListsChoice) {
    const auto& c = GetParam();
    EXPECT_EQ(recordTypeForSources(c.local, c.camera, c.recorder), c.expected);
}

// All eight combinations of the three flags. The choice is a plain number and not a sum of bits:
// local is 1 and camera is 2, yet both together give 4, while 3 is the recorder alone. The builder
// tests below pass these same numbers to searchFileList. The last argument turns the row's name
// into the test's name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Buttons, SourceChoice,
                         ::testing::Values(SourcesCase{"none", false, false, false, 0},
                                           SourcesCase{"local", true, false, false, 1},
                                           SourcesCase{"camera", false, true, false, 2},
                                           SourcesCase{"recorder", false, false, true, 3},
                                           SourcesCase{"localCamera", true, true, false, 4},
                                           SourcesCase{"localRecorder", true, false, true, 5},
                                           SourcesCase{"cameraRecorder", false, true, true, 6},
                                           SourcesCase{"all", true, true, true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A single file name and whether the filter should keep it for the camera and range set in the
// test below.
struct LocalCase {
    const char* name;
    const char* file;
    bool kept;
};

class LocalFilter : public ::testing::TestWithParam<LocalCase> {};

// The range 2016-05-01 10:00:00.000 to 2016-05-01 12:00:00.000, camera "Cam1".
TEST_P(LocalFilter, KeepsFilesOfTheCameraInTheRange) {
    const auto& c = GetParam();
    // One name goes in per case, so the size of the result alone tells the decision. No such file
    // is on disk here: localRecordsOf judges the name and nothing else.
    const auto kept = localRecordsOf({QString::fromUtf8(c.file)}, QStringLiteral("Cam1"),
                                     at(QStringLiteral("2016-05-01 10:00:00.000")),
                                     at(QStringLiteral("2016-05-01 12:00:00.000")));
    // ASSERT and not EXPECT, because kept[0] is read next and would be out of range if the filter
    // had wrongly dropped the name.
    ASSERT_EQ(kept.size(), c.kept ? 1 : 0);
    if (c.kept) {
        EXPECT_EQ(kept[0].fileName, QString::fromUtf8(c.file));
        EXPECT_EQ(kept[0].fileShowName, QString::fromUtf8(c.file));
        // A local record is told from a device's by type 0 and an empty session pointer; device
        // entries carry type 1 or 2 and share a session.
        EXPECT_EQ(kept[0].recordType, 0u);
        EXPECT_FALSE(kept[0].userId);
    }
}

// The name is cut at its underscores and must give exactly date, time and camera: "Cam_1" yields a
// fourth part and is refused even though its time fits. "Cam10" and "XCam1" both contain "Cam1",
// so a prefix or substring match would wrongly keep them. Both ends of the range belong to it, as
// 10:00:00 and 12:00:00 show, while one whole second outside either end is enough to be dropped.
INSTANTIATE_TEST_SUITE_P(
    Names, LocalFilter,
    ::testing::Values(
        LocalCase{"threeParts", "2016-05-01_11:00:00_Cam1.kxv", true},
        LocalCase{"fourParts", "2016-05-01_11:00:00_Cam_1.kxv", false},
        LocalCase{"twoParts", "2016-05-01_Cam1.kxv", false},
        LocalCase{"otherCameraWithLongerName", "2016-05-01_11:00:00_Cam10.kxv", false},
        LocalCase{"otherCameraContainingName", "2016-05-01_11:00:00_XCam1.kxv", false},
        LocalCase{"nameCaseDiffers", "2016-05-01_11:00:00_cam1.kxv", false},
        LocalCase{"atStart", "2016-05-01_10:00:00_Cam1.kxv", true},
        LocalCase{"atEnd", "2016-05-01_12:00:00_Cam1.kxv", true},
        LocalCase{"oneSecondBeforeStart", "2016-05-01_09:59:59_Cam1.kxv", false},
        LocalCase{"oneSecondAfterEnd", "2016-05-01_12:00:01_Cam1.kxv", false},
        LocalCase{"invalidDate", "2016-13-45_11:00:00_Cam1.kxv", false},
        LocalCase{"invalidTime", "2016-05-01_xx:00:00_Cam1.kxv", false},
        LocalCase{"otherExtension", "2016-05-01_11:00:00_Cam1.mp4", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The range's ends carry fractions of a second: a file half a second past the end counts as
// 0 s past (kept), one and a half seconds past counts as 1 s (not kept); the same at the start.
TEST(LocalFilterTruncation, CutsWholeSecondsTowardZero) {
    const QString cam = QStringLiteral("Cam1");
    // The start shows why the direction of the cut matters: 10:00:00 lies 500 ms before it, and
    // -500 / 1000 cut toward zero is 0, so the file is kept. Rounding down would give -1 and drop
    // it.
    const auto start = at(QStringLiteral("2016-05-01 10:00:00.500"));
    const auto end = at(QStringLiteral("2016-05-01 11:59:59.500"));
    const QStringList names{QStringLiteral("2016-05-01_12:00:00_Cam1.kxv"),   // +0.5 s past end
                            QStringLiteral("2016-05-01_12:00:01_Cam1.kxv"),   // +1.5 s past end
                            QStringLiteral("2016-05-01_10:00:00_Cam1.kxv"),   // 0.5 s before start
                            QStringLiteral("2016-05-01_09:59:59_Cam1.kxv")};  // 1.5 s before
    const auto kept = localRecordsOf(names, cam, start, end);
    ASSERT_EQ(kept.size(), 2);
    // The two survivors come back in the order in which their names went in; the filter itself
    // does not sort.
    EXPECT_EQ(kept[0].fileName, names[0]);
    EXPECT_EQ(kept[1].fileName, names[2]);
}

TEST(LocalFilterFolder, ListsOnlyKxvFilesOfTheFolderAndSurvivesBadNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three of these five must go, each for another reason: "Cam_2" makes four name parts,
    // "garbage_name_Cam1" has three parts but no readable date or time, and the ".txt" file has
    // the wrong extension. The files stay empty, so the decision cannot come from their contents.
    for (const char* name :
         {"2016-05-01_10:00:00_Cam1.kxv", "2016-05-01_10:00:00_Cam_2.kxv", "garbage_name_Cam1.kxv",
          "2016-05-01_10:30:00_Cam1.txt", "2016-05-01_10:40:00_Cam1.kxv"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto kept = localFileList(QStringLiteral("kxv"), dir.path(), QStringLiteral("Cam1"),
                                    at(QStringLiteral("2016-05-01 00:00:00.000")),
                                    at(QStringLiteral("2016-05-01 23:59:59.000")));
    QStringList names;
    for (const auto& r : kept) names << r.fileName;
    // Sorted here so that the test does not depend on the order in which the folder is listed.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("2016-05-01_10:00:00_Cam1.kxv"),
                                  QStringLiteral("2016-05-01_10:40:00_Cam1.kxv")}));
    // A folder that does not exist gives an empty list, even with invalid times for both ends of
    // the range.
    EXPECT_TRUE(localFileList(QStringLiteral("kxv"), dir.filePath(QStringLiteral("missing")),
                              QStringLiteral("Cam1"), QDateTime(), QDateTime())
                    .isEmpty());
}

// Makes one device answer. The type 7 is neither the 1 nor the 2 expected later, so a
// recordsOfEntries that merely passed the device's type through would fail the tests.
KXDeviceRecordEntry entry(const char* start, const char* file) {
    KXDeviceRecordEntry e;
    e.startTime = QString::fromUtf8(start);
    e.endTime = e.startTime;
    e.fileName = QString::fromUtf8(file);
    e.recordType = 7;
    return e;
}

TEST(DeviceEntries, RecorderEntriesFirstEachNewestFirstSharingTheSession) {
    const QList<KXDeviceRecordEntry> entries{
        entry("2015-03-01 01:00:00", "a.dat"), entry("2015-03-01 03:00:00", "/nvs/b.dat"),
        entry("2015-03-01 02:00:00", "c.dat"), entry("2015-03-01 00:30:00", "/nvs/d.dat")};
    // The session is never logged in. It serves as a pointer to compare, since splitting the
    // entries needs no connection.
    const auto session = std::make_shared<KXRecordSession>();
    // With the recorder flag set, a name starting with "/nvs/" becomes a recorder entry of type 2
    // and the others become camera entries of type 1. Sorting happens inside each group: d.dat of
    // 00:30 is the oldest of all four, yet stands before c.dat of 02:00 because its group comes
    // first.
    const auto split = recordsOfEntries(entries, 3, true, session);
    ASSERT_EQ(split.size(), 4);
    const QStringList order{split[0].fileName, split[1].fileName, split[2].fileName,
                            split[3].fileName};
    EXPECT_EQ(order, (QStringList{QStringLiteral("/nvs/b.dat"), QStringLiteral("/nvs/d.dat"),
                                  QStringLiteral("c.dat"), QStringLiteral("a.dat")}));
    EXPECT_EQ(split[0].recordType, 2u);
    EXPECT_EQ(split[2].recordType, 1u);
    for (const auto& r : split) {
        // Compares the pointers, not the contents: the records must share this one session,
        // because it has to live as long as a record that may still be played.
        EXPECT_EQ(r.userId, session);
        EXPECT_EQ(r.channelId, 3);
        EXPECT_EQ(r.fileShowName, r.startTime);
    }
    // A camera query keeps every entry a camera entry, "/nvs/" or not.
    const auto camera = recordsOfEntries(entries, 0, false, session);
    ASSERT_EQ(camera.size(), 4);
    for (const auto& r : camera) EXPECT_EQ(r.recordType, 1u);
    // With a single group the newest start overall, 03:00, leads the list.
    EXPECT_EQ(camera[0].fileName, QStringLiteral("/nvs/b.dat"));
}

// Makes a record whose shown name equals its file name, so that tests can tell records apart by
// name and type alone.
KXRecordObject rec(const char* file, quint64 type) {
    KXRecordObject r;
    r.fileName = QString::fromUtf8(file);
    r.fileShowName = r.fileName;
    r.recordType = type;
    return r;
}

TEST(RepeatedNames, TheEarliestEntryOfANameStays) {
    // Only the names count as the key: the second "a" has another type and is still a repetition.
    // Seven entries shrink to x, a, b, c, in the order of their first appearance.
    QList<KXRecordObject> list{rec("x", 0), rec("a", 1), rec("b", 1), rec("a", 2),
                               rec("c", 2), rec("b", 1), rec("a", 1)};
    removeRepeatedFileNames(list);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].fileName, QStringLiteral("a"));
    // Type 1 proves that the first "a" stayed; the one of type 2 came later in the list.
    EXPECT_EQ(list[1].recordType, 1u);
    EXPECT_EQ(list[3].fileName, QStringLiteral("c"));
}

// Camera and recorder answers made up by the test; counts the queries and the closes.
class FakeSources : public KXRecordSources {
public:
    // The name "shared" is in both answers, which makes visible whether a choice removes repeated
    // names (7) or leaves them in (6).
    QList<KXRecordObject> camera{rec("cam-new", 1), rec("shared", 1)};
    QList<KXRecordObject> recorder{rec("/nvs/r1", 2), rec("shared", 1)};
    bool cameraIncomplete = false;  // the camera listed more than it handed over
    // The counters sit behind shared pointers because the builder owns its sources and may destroy
    // them before the test looks. A copied FakeSources counts into the same counters as its
    // original. They are atomic so that the count is right whichever thread makes the query.
    std::shared_ptr<std::atomic<int>> cameraQueries = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> recorderQueries = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);

    KXFoundRecords cameraRecords(const KXDeviceInfo&, const QDateTime&, const QDateTime&) override {
        ++*cameraQueries;
        return {camera, cameraIncomplete};
    }
    KXFoundRecords recorderRecords(const KXDeviceInfo&, const QDateTime&,
                                   const QDateTime&) override {
        ++*recorderQueries;
        return {recorder};
    }
    void closeSessions() override { ++*closes; }
};

QStringList namesOf(const QList<KXRecordObject>& list) {
    QStringList out;
    for (const auto& r : list) out << r.fileName;
    return out;
}

class BuilderTest : public ::testing::Test {
protected:
    // The one local file is empty; its time lies inside the day that the builder tests search, and
    // its third name part must equal the device name set below, or the local source would find
    // nothing.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile f(dir.filePath(QStringLiteral("2016-05-01_10:00:00_Cam1.kxv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        device->name = QStringLiteral("Cam1");
        device->isOnline = true;
    }

    // Runs a build and returns each publication's names.
    QList<QStringList> build(int choice, FakeSources* sources = nullptr) {
        // The builder takes ownership, so it gets a copy of the caller's sources. The assignment
        // copies the counter pointers too, which leaves the caller's object and the copy counting
        // together.
        auto owned = std::make_unique<FakeSources>();
        if (sources) *owned = *sources;
        // Kept in the fixture before the move: afterwards "owned" is null, and the builder is gone
        // when this method returns.
        cameraQueries = owned->cameraQueries;
        recorderQueries = owned->recorderQueries;
        closes = owned->closes;
        KXRecordListBuilder builder(std::move(owned), dir.path());
        // Both spies are attached before the search starts, so no early signal is missed.
        QSignalSpy published(&builder, &KXRecordListBuilder::published);
        QSignalSpy finished(&builder, &KXRecordListBuilder::finished);
        builder.searchFileList(device, at(QStringLiteral("2016-05-01 00:00:00.000")),
                               at(QStringLiteral("2016-05-02 00:00:00.000")), choice);
        // Waits for finished and not for a publication, because some choices publish nothing and
        // must still finish.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kBound));
        QList<QStringList> out;
        // The first argument of the signal is the record list; the second, which this helper
        // leaves out, is the incomplete flag.
        for (const auto& args : published)
            out << namesOf(args.at(0).value<QList<KXRecordObject>>());
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<KXDeviceInfo> device = std::make_shared<KXDeviceInfo>();
    // Replaced by each call of build(), so they tell about the latest build only.
    std::shared_ptr<std::atomic<int>> cameraQueries, recorderQueries, closes;
};

TEST_F(BuilderTest, EachChoicePublishesItsSourcesInOrder) {
    const QString local = QStringLiteral("2016-05-01_10:00:00_Cam1.kxv");
    EXPECT_EQ(build(1), (QList<QStringList>{{local}}));
    EXPECT_EQ(build(2), (QList<QStringList>{{"cam-new", "shared"}}));
    EXPECT_EQ(build(3), (QList<QStringList>{{"/nvs/r1", "shared"}}));
    EXPECT_EQ(build(4), (QList<QStringList>{{local, "cam-new", "shared"}}));
    // Choices 5 to 7 publish twice: first what is at hand, then with the recorder's entries.
    EXPECT_EQ(build(5), (QList<QStringList>{{local}, {local, "/nvs/r1", "shared"}}));
    // Choice 6 joins the two answers as they are, so "shared" appears twice; choice 7 below
    // removes the recorder's repetition.
    EXPECT_EQ(build(6), (QList<QStringList>{{"cam-new", "shared"},
                                            {"cam-new", "shared", "/nvs/r1", "shared"}}));
    EXPECT_EQ(build(7), (QList<QStringList>{{local, "cam-new", "shared"},
                                            {local, "cam-new", "shared", "/nvs/r1"}}));
    // Numbers outside 1 to 7 publish nothing, yet the builder still reports that it has finished,
    // which build() checks.
    EXPECT_TRUE(build(0).isEmpty());
    EXPECT_TRUE(build(8).isEmpty());
}

TEST_F(BuilderTest, ChoiceSevenKeepsTheCameraEntryOfARepeatedName) {
    FakeSources sources;
    // The recorder's "shared" gets type 2 here so that the surviving entry shows where it came
    // from. The final list is the local file, "cam-new", "shared", hence index 2 below.
    sources.recorder = {rec("shared", 2)};
    KXRecordListBuilder builder(std::make_unique<FakeSources>(sources), dir.path());
    QSignalSpy published(&builder, &KXRecordListBuilder::published);
    builder.searchFileList(device, at(QStringLiteral("2016-05-01 00:00:00.000")),
                           at(QStringLiteral("2016-05-02 00:00:00.000")), 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return published.count() == 2; }, kBound));
    const auto last = published.last().at(0).value<QList<KXRecordObject>>();
    ASSERT_EQ(last.size(), 3);
    EXPECT_EQ(last[2].fileName, QStringLiteral("shared"));
    EXPECT_EQ(last[2].recordType, 1u) << "the camera's entry stays";
}

TEST_F(BuilderTest, ChoiceFiveWithAnEmptyRecorderPublishesOnce) {
    FakeSources sources;
    sources.recorder = {};
    EXPECT_EQ(build(5, &sources).size(), 1);
    // The recorder was asked; its empty answer is why no second publication follows the local one.
    EXPECT_EQ(recorderQueries->load(), 1);
}

TEST_F(BuilderTest, AnOfflineCameraMakesNoQuery) {
    device->isOnline = false;
    const QString local = QStringLiteral("2016-05-01_10:00:00_Cam1.kxv");
    EXPECT_EQ(build(7), (QList<QStringList>{{local}}));
    // Reads the counters of the build(7) just made; the next build replaces them.
    EXPECT_EQ(cameraQueries->load() + recorderQueries->load(), 0);
    EXPECT_TRUE(build(3).isEmpty()) << "nothing to show: not even reloaded";
    EXPECT_EQ(recorderQueries->load(), 0);
}

// A device that listed more than it handed over makes every publication from its answer on say
// so.
TEST_F(BuilderTest, AnIncompleteAnswerIsPublishedAsIncomplete) {
    FakeSources sources;
    sources.cameraIncomplete = true;
    KXRecordListBuilder builder(std::make_unique<FakeSources>(sources), dir.path());
    QSignalSpy published(&builder, &KXRecordListBuilder::published);
    QSignalSpy finished(&builder, &KXRecordListBuilder::finished);
    builder.searchFileList(device, at(QStringLiteral("2016-05-01 00:00:00.000")),
                           at(QStringLiteral("2016-05-02 00:00:00.000")), 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kBound));
    // Choice 6 publishes the camera's entries first and then adds the recorder's. The recorder's
    // answer carries no flag of its own, so the second publication must carry the camera's on.
    ASSERT_EQ(published.count(), 2);
    for (const auto& args : published) EXPECT_TRUE(args.at(1).toBool());
    // The first builder works on its own copy, so this change reaches only the builder made next.
    sources.cameraIncomplete = false;
    KXRecordListBuilder whole(std::make_unique<FakeSources>(sources), dir.path());
    QSignalSpy publishedWhole(&whole, &KXRecordListBuilder::published);
    whole.searchFileList(device, at(QStringLiteral("2016-05-01 00:00:00.000")),
                         at(QStringLiteral("2016-05-02 00:00:00.000")), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return publishedWhole.count() == 1; }, kBound));
    EXPECT_FALSE(publishedWhole.first().at(1).toBool());
}

TEST_F(BuilderTest, TheSessionsGoWithTheBuilder) {
    // The builder lives inside build() and is destroyed on return. The count is read through the
    // shared pointer, and the wait allows the closing to happen after the destructor has returned.
    build(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closes->load() == 1; }, kBound));
}

TEST(RecordListModel, ShowsEachEntrysTextAndCountsThemInTheHeader) {
    KXRecordListModel model;
    // Attached before the first change, the tester checks the model's signals and indexes on every
    // change that follows and aborts at the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.headerText(), QStringLiteral("共0个录像文件"));
    KXRecordObject a = rec("a.dat", 1);
    a.fileShowName = QStringLiteral("2015-03-01 00:00:00");
    model.setRecords({a, rec("b.kxv", 0)});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("2015-03-01 00:00:00"));
    EXPECT_EQ(model.index(1).data(KXRecordListModel::recordTypeRole).toULongLong(), 0u);
    EXPECT_EQ(model.headerText(), QStringLiteral("共2个录像文件"));
    model.setRecords({});
    EXPECT_EQ(model.rowCount(), 0);
    // The second argument marks the list as incomplete, and the header then adds a note asking for
    // a shorter time range. The call without it further down must clear the flag again, not keep
    // the old one.
    model.setRecords({a}, true);
    EXPECT_TRUE(model.incomplete());
    EXPECT_EQ(model.headerText(),
              QStringLiteral("共1个录像文件(录像过多未全部列出，请缩短时间段)"));
    model.setRecords({a});
    EXPECT_EQ(model.headerText(), QStringLiteral("共1个录像文件"));
}

}  // namespace
