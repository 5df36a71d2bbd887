// The single-camera page's rules that need no device: the ninth of the video a tap falls in and
// the movements it sends, the audio table, the recording file's name and which camera's a file
// is, the snapshot file's name, the video area's layout, the camera a swipe goes to, and where
// the playback screen's turned picture goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include "core/snapshot_files.h"
#include "video/landscape_fit.h"
#include "video/live_operations.h"
#include "video/single_screen_layout.h"

using namespace kx::app;

namespace {

// Calls the page's rule functions with fixed inputs and compares their whole results. The tap and
// audio rules run as parameterised suites, one test per table row, while the other rules keep
// their cases inside a test. A tap passes through pointIndexInArea and then touchDirection.
// Recording names involve three functions that must agree on how a camera name is rewritten:
// localRecordingPath, reserveLocalRecordingPath and isRecordingOfCamera. The reserving test
// creates real files, so it works in a temporary folder.
struct GridCase {
    const char* name;
    QPointF tap;
    int index;
    QList<int> directions;
};

class MovementGrid : public ::testing::TestWithParam<GridCase> {};

// A 300 x 210 view whose middle rectangle is (100, 70, 100, 70).
const QSizeF kView(300, 210);
// Cuts the view into columns at x = 100 and 200 and rows at y = 70 and 140. Ninths count row by
// row, index = row * 3 + column, so the tap (10, 200) gives 2 * 3 + 0 = 6.
const QRectF kCentral(100, 70, 100, 70);

TEST_P(MovementGrid, TapGivesItsNinthAndDirections) {
    const GridCase& c = GetParam();
    const int index = pointIndexInArea(c.tap, kView, kCentral);
    EXPECT_EQ(index, c.index);
    // QList compares in order, so a diagonal must list its two movements as the table does:
    // kPtzLeft before kPtzUp at the top left, but kPtzDown before kPtzRight at the bottom right.
    EXPECT_EQ(touchDirection(index), c.directions);
}

// The border belongs to the view: x = 300 is still the right column, while x = -1 and y = 211 give
// -1. The centre also moves nothing, but with a valid index, 4. GoogleTest needs the generated
// names to be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Ninths, MovementGrid,
    ::testing::Values(GridCase{"TopLeft", {10, 10}, 0, {kPtzLeft, kPtzUp}},
                      GridCase{"TopMiddle", {150, 10}, 1, {kPtzUp}},
                      GridCase{"TopRight", {290, 10}, 2, {kPtzRight, kPtzUp}},
                      GridCase{"MiddleLeft", {10, 100}, 3, {kPtzLeft}},
                      GridCase{"Centre", {150, 100}, 4, {}},
                      GridCase{"MiddleRight", {290, 100}, 5, {kPtzRight}},
                      GridCase{"BottomLeft", {10, 200}, 6, {kPtzLeft, kPtzDown}},
                      GridCase{"BottomMiddle", {150, 200}, 7, {kPtzDown}},
                      GridCase{"BottomRight", {290, 200}, 8, {kPtzDown, kPtzRight}},
                      // Edge taps choose the cell they fall in.
                      GridCase{"LeftEdgeMiddleRow", {0.05, 100}, 3, {kPtzLeft}},
                      GridCase{"TopEdgeMiddle", {150, 0.0}, 1, {kPtzUp}},
                      GridCase{"RightEdge", {300, 100}, 5, {kPtzRight}},
                      GridCase{"OutsideLeft", {-1, 100}, -1, {}},
                      GridCase{"OutsideBelow", {150, 211}, -1, {}}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// A tap outside the view gives -1, and 9 is the first number past the last ninth, so both ends of
// the range are covered.
TEST(MovementGridCodes, UnknownIndexesSendNothing) {
    for (int index : {-3, -1, 9, 42}) EXPECT_TRUE(touchDirection(index).isEmpty()) << index;
}

struct AudioCase {
    const char* name;
    int type;
    int channels;
    int silence;
    int decode;
};

class AudioTable : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioTable, ChannelsPrimingAndDecodeBuffer) {
    const AudioCase& c = GetParam();
    const KXAudioPlayback p = audioPlaybackFor(c.type);
    EXPECT_EQ(p.playbackChannels, c.channels);
    EXPECT_EQ(p.silenceBytes, c.silence);
    EXPECT_EQ(p.decodeBytes, c.decode);
    EXPECT_EQ(p.logLength, c.type == 0 || c.type == 4);
}

// Types 1, 3, 7 and -1 share one fallback: one channel, 200 bytes of silence, no decode buffer.
// Type 2 differs from it only by its 320 byte buffer, so the silence size does not tell whether a
// type is decoded.
INSTANTIATE_TEST_SUITE_P(
    Types, AudioTable,
    ::testing::Values(AudioCase{"LinearPcm", 0, 1, 320, 320},
                      AudioCase{"Type1NotDecoded", 1, 1, 200, 0},
                      AudioCase{"Speex", 2, 1, 200, 320},
                      AudioCase{"Type3NotDecoded", 3, 1, 200, 0},
                      AudioCase{"AacStereo", 4, 2, 320, 4096},
                      AudioCase{"G711ALaw", 5, 1, 160, 640}, AudioCase{"G711MuLaw", 6, 1, 160, 640},
                      AudioCase{"Unknown", 7, 1, 200, 0}, AudioCase{"Negative", -1, 1, 200, 0}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

TEST(RecordingName, TimeAndCameraNameInTheRecordingsFolder) {
    const QDateTime time(QDate(2016, 5, 1), QTime(9, 30, 5));
    EXPECT_EQ(localRecordingPath(QStringLiteral("/docs/LocalVideo"), time, QStringLiteral("Door")),
              QStringLiteral("/docs/LocalVideo/2016-05-01_09:30:05_Door.kxv"));
}

// Both '_' and '/' become '-', and a newline is dropped. A name that is empty or just ".." has
// nothing usable left and becomes "camera"; dots inside a longer name stay.
TEST(RecordingName, NamesThatWouldBreakTheListOrLeaveTheFolderAreMadeSafe) {
    const QDateTime time(QDate(2016, 5, 1), QTime(9, 30, 5));
    const QString folder = QStringLiteral("/docs/LocalVideo");
    const QString prefix = folder + QStringLiteral("/2016-05-01_09:30:05_");
    EXPECT_EQ(localRecordingPath(folder, time, QStringLiteral("Back_Door")),
              prefix + QStringLiteral("Back-Door.kxv"))
        << "one '_' between the time and the name, so the list can split them";
    EXPECT_EQ(localRecordingPath(folder, time, QStringLiteral("../../etc/x")),
              prefix + QStringLiteral("..-..-etc-x.kxv"))
        << "no separator, so the file stays in the folder";
    EXPECT_EQ(localRecordingPath(folder, time, QString()), prefix + QStringLiteral("camera.kxv"));
    EXPECT_EQ(localRecordingPath(folder, time, QStringLiteral("..")),
              prefix + QStringLiteral("camera.kxv"));
    EXPECT_EQ(localRecordingPath(folder, time, QStringLiteral("门口\n1")),
              prefix + QStringLiteral("门口1.kxv"));
}

// Reserving creates the file it names, which is what makes the next call for the same second and
// camera move on. The first name carries no number, so counting starts at #2.
TEST(RecordingName, AFurtherRecordingOfTheSameSecondIsNumberedAndKeepsTheFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime time(QDate(2016, 5, 1), QTime(9, 30, 5));
    const QString prefix = dir.path() + QStringLiteral("/2016-05-01_09:30:05_Door");
    EXPECT_EQ(reserveLocalRecordingPath(dir.path(), time, QStringLiteral("Door")),
              prefix + QStringLiteral(".kxv"));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral(".kxv"))) << "the name is taken";
    EXPECT_EQ(reserveLocalRecordingPath(dir.path(), time, QStringLiteral("Door")),
              prefix + QStringLiteral("#2.kxv"));
    EXPECT_EQ(reserveLocalRecordingPath(dir.path(), time, QStringLiteral("Door")),
              prefix + QStringLiteral("#3.kxv"));
    // A folder that is not there: a free name, for the writer to fail on.
    const QString missing = dir.path() + QStringLiteral("/missing");
    const QString path = reserveLocalRecordingPath(missing, time, QStringLiteral("Door"));
    EXPECT_EQ(path, missing + QStringLiteral("/2016-05-01_09:30:05_Door.kxv"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

struct CameraPartCase {
    const char* filePart;
    const char* camera;
    bool matches;
};

// The camera name is rewritten as for recording, then '#' and a number may follow. A '#' in the
// camera's own name turns into '-', so "Door#2.kxv" belongs to Door and never to a camera called
// Door#2. The number must be digits and of limited length: #12 passes, #12345 does not. The
// comparison covers the whole name and its case, which keeps Cam1 apart from Cam10.
TEST(RecordingName, TheListKnowsACamerasFilesByTheRecordersName) {
    const CameraPartCase cases[] = {
        {"Door.kxv", "Door", true},
        {"Door#2.kxv", "Door", true},
        {"Door#12.kxv", "Door", true},
        {"Back-Door.kxv", "Back_Door", true},
        {"Back-Door#2.kxv", "Back_Door", true},
        {"..-etc.kxv", "../etc", true},
        {"camera.kxv", "", true},
        {"Door-2.kxv", "Door#2", true},
        {"Door#2.kxv", "Door#2", false},
        {"Door#.kxv", "Door", false},
        {"Door#x.kxv", "Door", false},
        {"Door#12345.kxv", "Door", false},
        {"Door.mp4", "Door", false},
        {"Cam10.kxv", "Cam1", false},
        {"Cam1.kxv", "Cam10", false},
        {"Door.kxv", "door", false},
    };
    for (const CameraPartCase& c : cases)
        EXPECT_EQ(isRecordingOfCamera(QString::fromUtf8(c.filePart), QString::fromUtf8(c.camera)),
                  c.matches)
            << c.filePart << " of " << c.camera;
}

TEST(SnapshotName, AGuidFromTheWebServiceNeverLeavesTheImagesFolder) {
    const QString folder = QStringLiteral("/docs/Inspection/Images");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1462066205123, QTimeZone::utc());
    struct Case {
        const char* guid;
        const char* part;
    };
    // The "%1%2" guid catches a path built with chained arg() calls, where a number filled in
    // after the guid would land in the guid's own %1. The expected text uses one arg() call for
    // that reason.
    const Case cases[] = {
        {"guid-a", "guid-a"}, {"../../x", "..-..-x"}, {"a/b\\c", "a-b-c"}, {"..", "camera"},
        {"", "camera"},       {"tab\tin", "tabin"},   {"%1%2", "%1%2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guid);
        const QString guid = QString::fromUtf8(c.guid);
        const QString single = snapshotFilePath(folder, guid, 3);
        EXPECT_EQ(single,
                  folder + QStringLiteral("/image_%1_3.jpg").arg(QString::fromUtf8(c.part)));
        const QString four = fourViewSnapshotFilePath(folder, guid, 1, at);
        EXPECT_EQ(QFileInfo(four).path(), folder);
        // cleanPath leaves a path unchanged only if it has no ".." segment or doubled slash; the
        // dots of "..-..-x" are part of a file name.
        EXPECT_EQ(QDir::cleanPath(four), four);
        EXPECT_TRUE(QFileInfo(four).fileName().startsWith(
            QStringLiteral("image_%1_1").arg(QString::fromUtf8(c.part))));
    }
}

TEST(LandscapeFit, TheTurnedPictureKeepsItsAspectCentred) {
    struct Case {
        int width, height;
        QSize picture;
        QRect area;
    };
    // A quarter turn swaps the sides, so 1280 x 720 is fitted as 720 x 1280. On 320 x 480 the
    // scale is min(320 / 720, 480 / 1280) = 0.375, which gives 270 x 480 and a left margin of 50 /
    // 2 = 25. In the third case the margin (120 - 45) / 2 = 37.5 is cut to 37. A zero side gives
    // an empty rectangle.
    const Case cases[] = {
        // 16:9 on a 320 x 568 screen, turned: 320 across, 568.9 along, so the length decides.
        {320, 568, QSize(1280, 720), QRect(0, 0, 320, 568)},
        {320, 480, QSize(1280, 720), QRect(25, 0, 270, 480)},
        {120, 90, QSize(40, 20), QRect(37, 0, 45, 90)},
        {100, 1000, QSize(100, 100), QRect(0, 450, 100, 100)},
        {0, 90, QSize(40, 20), QRect()},
        {120, 90, QSize(0, 20), QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quarterTurnedPictureArea(c.width, c.height, c.picture), c.area)
            << c.width << "x" << c.height << " for " << c.picture.width() << "x"
            << c.picture.height();
}

// The height is 0.7 of the width: 320 * 0.7 = 224. Buttons 43 wide with gaps of 3 start at 3, 49
// and 95, and the time label follows at 141, centred on them: 188 + 7.5 = 174 + 21.5.
TEST(DisplayFrame, A320PointScreen) {
    KXSingleScreenDisplayFrame frame(320);
    frame.setInfo({{QStringLiteral("k"), 1}});
    EXPECT_EQ(frame.info().value(QStringLiteral("k")).toInt(), 1);
    EXPECT_DOUBLE_EQ(frame.rowWidth(), 320);
    EXPECT_DOUBLE_EQ(frame.rowHeight(), 224);
    EXPECT_EQ(frame.displayViewFrame(), QRectF(0, 0, 320, 224));
    EXPECT_EQ(frame.listenFrame(), QRectF(3, 174, 43, 43));
    EXPECT_EQ(frame.talkFrame(), QRectF(49, 174, 43, 43));
    EXPECT_EQ(frame.recordGifFrame(), QRectF(95, 174, 43, 43));
    EXPECT_EQ(frame.recordTimeFrame(), QRectF(141, 188, 70, 15));
}

// Each camera stands at the position of its flag, so an expected index can be read straight off
// the flag list.
QList<std::shared_ptr<KXDeviceInfo>> cameras(std::initializer_list<bool> online) {
    QList<std::shared_ptr<KXDeviceInfo>> list;
    int i = 0;
    for (bool on : online) {
        auto d = std::make_shared<KXDeviceInfo>();
        d->name = QStringLiteral("cam%1").arg(i++);
        d->isOnline = on;
        list << d;
    }
    return list;
}

TEST(SwipeOrder, WrapsAndSkipsOfflineCameras) {
    // Cameras 0, 2 and 3 are online. From 3 a left swipe passes the offline 4 and wraps to 0; from
    // 0 a right swipe wraps to 4, passes it and stops at 3.
    const auto list = cameras({true, false, true, true, false});
    EXPECT_EQ(swipeTargetIndex(list, 0, kSwipeLeft), 2) << "the next online one";
    EXPECT_EQ(swipeTargetIndex(list, 3, kSwipeLeft), 0) << "past the end to the first";
    EXPECT_EQ(swipeTargetIndex(list, 0, kSwipeRight), 3) << "before the first to the last online";
    EXPECT_EQ(swipeTargetIndex(list, 2, kSwipeRight), 0);
    EXPECT_EQ(swipeTargetIndex(list, 0, 0), -1);
    EXPECT_EQ(swipeTargetIndex(list, 7, kSwipeLeft), -1);
}

// The search must end after one round of the list. In the second case it comes back to camera 1,
// the current one, which does not count as a target.
TEST(SwipeOrder, EndsWhenNoOtherCameraIsOnline) {
    EXPECT_EQ(swipeTargetIndex(cameras({false, false, false}), 1, kSwipeLeft), -1);
    EXPECT_EQ(swipeTargetIndex(cameras({false, true, false}), 1, kSwipeRight), -1);
    EXPECT_EQ(swipeTargetIndex(cameras({true}), 0, kSwipeLeft), -1);
    EXPECT_EQ(swipeTargetIndex({}, 0, kSwipeLeft), -1);
}

}  // namespace
