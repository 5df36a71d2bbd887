// The inspection records: a template's item list is never absent, items read from the template
// list carry no score and no tick, the item-id lists of the forms, and the camera guid of a
// stored snapshot, taken from the file's name only.
#include <gtest/gtest.h>

#include "core/bootstrap_replies.h"
#include "core/image_info.h"
#include "core/patrol_report.h"
#include "core/snapshot_files.h"
#include "core/template_info.h"
#include "inspection/patrol_type_ids.h"

using namespace kx::app;

namespace {

// The item is shared, so a test can still tick it after it has been put into a template's list.
std::shared_ptr<KXPatrolType> item(const char* id, bool ticked) {
    auto type = std::make_shared<KXPatrolType>();
    type->typeId = QString::fromLatin1(id);
    type->isSelected = ticked;
    return type;
}

}  // namespace

// Most strings are checked for null rather than empty: null means no value was set. A `score` or
// `matched` that started as "" would pass an emptiness check and yet no longer read as absent.
TEST(InspectionRecords, CreationDefaults) {
    const KXTemplateInfo empty;
    EXPECT_TRUE(empty.patrolTypes.isEmpty());
    EXPECT_TRUE(empty.name.isNull());

    const KXPatrolType type;
    EXPECT_FALSE(type.isSelected);
    EXPECT_TRUE(type.score.isNull());
    EXPECT_TRUE(type.matched.isNull());

    const KXImageInfo info;
    EXPECT_TRUE(info.imageName.isNull());
    EXPECT_TRUE(info.guid.isNull());
    EXPECT_TRUE(info.image.isNull());

    // A report makes its own empty template, photo list and thread.
    const KXPatrolReport a, b;
    ASSERT_TRUE(a.templateInfo);
    // Compares the pointers, not the contents: if two reports shared one default template, items
    // put into one report's template would show up in the other's.
    EXPECT_NE(a.templateInfo, b.templateInfo);
    EXPECT_TRUE(a.imagesArray.isEmpty());
    EXPECT_TRUE(a.formattedComment.isEmpty());
}

TEST(InspectionRecords, TemplateListItemsHaveNoScoreAndNoTick) {
    // Item 311 carries a Score and a Matched, so the null checks below prove that the reader drops
    // them; item 312 has neither and would pass either way. The first template has an empty
    // PatrolTypes element and must still be counted.
    const auto reply = KXReplyDocument::parse(QStringLiteral(
        "<GetPatrolTemplatesResponse><GetPatrolTemplatesResult>"
        "<PatrolTemplate><Name>空白</Name><ID>30</ID><Comment/><PatrolTypes/></PatrolTemplate>"
        "<PatrolTemplate><Name>日常</Name><ID>31</ID><Comment>每日</Comment><PatrolTypes>"
        "<PatrolType><Name>陈列</Name><ID>311</ID><Score>10</Score><Matched>1</Matched>"
        "</PatrolType><PatrolType><Name>卫生</Name><ID>312</ID></PatrolType></PatrolTypes>"
        "</PatrolTemplate></GetPatrolTemplatesResult></GetPatrolTemplatesResponse>"));
    const auto read = readPatrolTemplates(reply);
    ASSERT_TRUE(read);
    const auto& templates = *read;
    ASSERT_EQ(templates.size(), 2);
    EXPECT_TRUE(templates[0]->patrolTypes.isEmpty());
    ASSERT_EQ(templates[1]->patrolTypes.size(), 2);
    for (const auto& type : templates[1]->patrolTypes) {
        EXPECT_TRUE(type->score.isNull());
        EXPECT_TRUE(type->matched.isNull());
        EXPECT_FALSE(type->isSelected);
    }
    EXPECT_EQ(templates[1]->patrolTypes[0]->typeId, QStringLiteral("311"));
}

TEST(InspectionRecords, FormsSendTheTickedIdsAndTheDetailSendsAll) {
    KXTemplateInfo t;
    // A template without items gives an empty string. QString's == treats null and empty as equal,
    // so either would pass here.
    EXPECT_EQ(selectedPatrolTypeIds(t), QString());
    EXPECT_EQ(allPatrolTypeIds(t), QString());
    // The null entry stands between the ticked 313 and the unticked 314: both functions have to
    // step over it without dereferencing it and without leaving an empty piece, as in "313,,314".
    t.patrolTypes = {item("311", true), item("312", false), item("313", true), nullptr,
                     item("314", false)};
    EXPECT_EQ(selectedPatrolTypeIds(t), QStringLiteral("311,313"));
    EXPECT_EQ(allPatrolTypeIds(t), QStringLiteral("311,312,313,314"));
    // The ticks live in the items: a shared item ticked elsewhere counts here too.
    t.patrolTypes[1]->isSelected = true;
    EXPECT_EQ(selectedPatrolTypeIds(t), QStringLiteral("311,312,313"));
}

struct GuidCase {
    const char* name;
    const char* path;
    const char* guid;  // nullptr: no guid
};

class SnapshotGuid : public testing::TestWithParam<GuidCase> {};

TEST_P(SnapshotGuid, ComesFromTheFileName) {
    const QString guid = cameraGuidFromSnapshotPath(QString::fromUtf8(GetParam().path));
    // A path without a guid must give a null string. Comparing with QString() would let an empty
    // one through, so this case has a check of its own.
    if (!GetParam().guid)
        EXPECT_TRUE(guid.isNull()) << guid.toStdString();
    else
        EXPECT_EQ(guid, QString::fromUtf8(GetParam().guid));
}

// In each row with a guid, the expected value is the piece after the file name's first underscore,
// up to the next underscore or the end of the name. Splitting the whole path would go wrong in the
// second row, where the piece after the first underscore is
// "staff/Documents/Inspection/Images/image". With no second underscore the extension stays on, as
// in "20260301093000.png".
INSTANTIATE_TEST_SUITE_P(
    Paths, SnapshotGuid,
    testing::Values(
        GuidCase{"Snapshot", "/home/u/Documents/Inspection/Images/image_cam-201_0.jpg", "cam-201"},
        GuidCase{"UnderscoreInTheHomeFolder",
                 "/home/store_staff/Documents/Inspection/Images/image_cam-201_3.jpg", "cam-201"},
        GuidCase{"FourViewSnapshot", "/d/Inspection/Images/image_nvr-203_1170.5.jpg", "nvr-203"},
        GuidCase{"AnnotatedPhotoNamesTheTime", "/d/Images/image_20260301093000.png",
                 "20260301093000.png"},
        GuidCase{"NoUnderscoreInTheName", "/home/a_b/Images/photo.jpg", nullptr},
        GuidCase{"Empty", "", nullptr}),
    [](const testing::TestParamInfo<GuidCase>& info) { return std::string(info.param.name); });

TEST(InspectionRecords, StoredPictureRecordTakesTheReplyAndTheFile) {
    // The stored name stands between "&" and ",;", and the share address follows.
    const KXUploadReply reply =
        readUploadReply(QStringLiteral("OK&2026-03-01_1_image_cam_0.jpg,;https://h/u/a.jpg"));
    // The guid comes from the local file, not from the stored name, where the piece after the
    // first underscore would be "1". The underscore in the folder x_y must not count either.
    const KXImageInfo info = imageInfoFromUpload(reply, QStringLiteral("/x_y/image_cam_0.jpg"));
    EXPECT_EQ(info.imageName, QStringLiteral("2026-03-01_1_image_cam_0.jpg"));
    EXPECT_EQ(info.shareUrl, QStringLiteral("https://h/u/a.jpg"));
    EXPECT_EQ(info.localName, QStringLiteral("/x_y/image_cam_0.jpg"));
    EXPECT_EQ(info.guid, QStringLiteral("cam"));
    EXPECT_TRUE(info.image.isNull());
}

// Snapshot files carry the camera guid where the stored-picture record looks for it.
TEST(InspectionRecords, SnapshotFileNamesNameTheirCamera) {
    const QString single =
        snapshotFilePath(QStringLiteral("/d/Inspection/Images"), QStringLiteral("cam-201"), 3);
    EXPECT_EQ(single, QStringLiteral("/d/Inspection/Images/image_cam-201_3.jpg"));
    EXPECT_EQ(cameraGuidFromSnapshotPath(single), QStringLiteral("cam-201"));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    // The 1 runs straight into the milliseconds, giving "11767225600123.000000". The fixed time
    // lets the whole name be compared.
    const QString four =
        fourViewSnapshotFilePath(QStringLiteral("/d"), QStringLiteral("nvr-203"), 1, at);
    EXPECT_EQ(four, QStringLiteral("/d/image_nvr-203_11767225600123.000000.jpg"));
    EXPECT_EQ(cameraGuidFromSnapshotPath(four), QStringLiteral("nvr-203"));
}
