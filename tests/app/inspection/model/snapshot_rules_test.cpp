// The snapshot report's rules without a screen: the six sending checks in their order and the
// two of sharing; how the stored pictures are joined ("," within one camera, ";" between
// cameras) and the cameras listed once each; the request's eight parameters without
// credentials; the reply's code; the https share address.
#include <gtest/gtest.h>

#include "inspection/snapshot_report.h"

using kx::app::KXImageInfo;
using kx::app::KXSnapshotCheck;

namespace {

// Leaves `shareUrl` and the other fields at their defaults; a test that needs an address sets it
// on the returned record.
KXImageInfo storedPicture(const QString& name, const QString& guid) {
    KXImageInfo info;
    info.imageName = name;
    info.guid = guid;
    return info;
}

struct SendCase {
    const char* name;
    int passed;  // how many of the six conditions hold, in order
    KXSnapshotCheck::Overlay overlay;
    const char* text;
};

class SnapshotSendChecks : public testing::TestWithParam<SendCase> {};

}  // namespace

// Each case meets the first `passed` conditions only: the next one is what the user is told.
TEST_P(SnapshotSendChecks, TheFirstFailingCheckIsTold) {
    const SendCase& c = GetParam();
    auto templ = std::make_shared<kx::app::KXTemplateInfo>();
    auto item = std::make_shared<kx::app::KXPatrolType>();
    item->typeId = QStringLiteral("311");
    // The first item is never ticked, so with all six conditions met the check has to look past it
    // to find 311.
    templ->patrolTypes = {std::make_shared<kx::app::KXPatrolType>(), item};
    // With `passed` at 5 the template is there and has items, but none is ticked, which sets this
    // failure apart from a missing template.
    item->isSelected = c.passed >= 6;
    // A title of blanks counts as missing, while " 标题 " with blanks around it is accepted. With
    // `passed` at 2, the title and remark are given but the template and handler are null and the
    // picture count is 0: three checks could fail, and only "请选择模版" may be told. The handler is a
    // default record without a guid, so being there is enough.
    const KXSnapshotCheck check = kx::app::checkSnapshotSend(
        c.passed >= 1 ? QStringLiteral(" 标题 ") : QStringLiteral(" \n\t"),
        c.passed >= 2 ? QStringLiteral("备注") : QString(), c.passed >= 3 ? templ : nullptr,
        c.passed >= 4 ? std::make_shared<kx::app::KXUserInfo>() : nullptr, c.passed >= 5 ? 4 : 0);
    EXPECT_EQ(check.overlay, c.overlay);
    EXPECT_EQ(check.text, QString::fromUtf8(c.text));
    // Ties `passed()` to the overlay and text above: it may be true only in the row that shows no
    // message.
    EXPECT_EQ(check.passed(), c.passed == 6);
}

// The missing tick is the one failure shown as `info`; the five before it are shown as `error`.
// The rows run from 0 to 6, so each check is reached once with all earlier ones met.
INSTANTIATE_TEST_SUITE_P(
    InOrder, SnapshotSendChecks,
    testing::Values(SendCase{"Title", 0, KXSnapshotCheck::Overlay::error, "请输入标题"},
                    SendCase{"Remark", 1, KXSnapshotCheck::Overlay::error, "请输入备注"},
                    SendCase{"Template", 2, KXSnapshotCheck::Overlay::error, "请选择模版"},
                    SendCase{"Handler", 3, KXSnapshotCheck::Overlay::error, "请选择处理人"},
                    SendCase{"Photos", 4, KXSnapshotCheck::Overlay::error, "没有图片"},
                    SendCase{"Items", 5, KXSnapshotCheck::Overlay::info, "至少选择一个巡查项"},
                    SendCase{"AllMet", 6, KXSnapshotCheck::Overlay::none, ""}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST(SnapshotChecks, AnEmptyTemplateFromAnEmptyListStopsAtTheItems) {
    // A template without items is not the same as no template: it gets past the third check, and
    // the handler and the single picture satisfy the next two.
    const KXSnapshotCheck check = kx::app::checkSnapshotSend(
        QStringLiteral("t"), QStringLiteral("r"), std::make_shared<kx::app::KXTemplateInfo>(),
        std::make_shared<kx::app::KXUserInfo>(), 1);
    EXPECT_EQ(check.text, QStringLiteral("至少选择一个巡查项"));
}

TEST(SnapshotChecks, SharingNeedsATitleAndAPictureButNoRemark) {
    // The same missing title is an `error` when sending but only an `info` when sharing. Three
    // pictures are given here, so the title alone can be the cause.
    KXSnapshotCheck check = kx::app::checkSnapshotShare(QStringLiteral("   "), 3);
    EXPECT_EQ(check.overlay, KXSnapshotCheck::Overlay::info);
    EXPECT_EQ(check.text, QStringLiteral("请输入标题"));
    check = kx::app::checkSnapshotShare(QStringLiteral("t"), 0);
    EXPECT_EQ(check.overlay, KXSnapshotCheck::Overlay::error);
    EXPECT_EQ(check.text, QStringLiteral("没有图片"));
    EXPECT_TRUE(kx::app::checkSnapshotShare(QStringLiteral("t"), 1).passed());
}

namespace {

struct JoinCase {
    const char* name;
    QList<KXImageInfo> stored;
    // Given separately from the guids in `stored`, and can be longer: in "ThreeOfFourStored" four
    // cameras go with three stored pictures.
    QStringList cameras;
    const char* images;
    const char* guids;
};

class SnapshotJoin : public testing::TestWithParam<JoinCase> {};

}  // namespace

TEST_P(SnapshotJoin, NamesAndCamerasOfTheRequest) {
    const JoinCase& c = GetParam();
    const auto lists = kx::app::loadDevicesGuidsAndImagesIds(c.stored, c.cameras);
    EXPECT_EQ(lists.imagesInfoString, QString::fromUtf8(c.images));
    EXPECT_EQ(lists.deviceGuids, QString::fromUtf8(c.guids));
}

// In the mixed row, a (c1) is compared with the last picture c (c1) and gets ",", b matches a and
// gets ",", p differs from b and gets ";", and c differs from p. The mark after the last picture
// is dropped, leaving "a,b,p;c". The camera list keeps the order of first appearance, so cam-10,
// cam-1, cam-10 gives "cam-10,cam-1". With nothing stored it is empty, even though two cameras are
// passed in.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SnapshotJoin,
    testing::Values(
        JoinCase{"SingleViewJoinsWithCommas",
                 {storedPicture("a0", "cam"), storedPicture("a1", "cam"),
                  storedPicture("a2", "cam"), storedPicture("a3", "cam")},
                 {"cam", "cam", "cam", "cam"},
                 "a0,a1,a2,a3",
                 "cam"},
        JoinCase{"FourViewJoinsWithSemicolons",
                 {storedPicture("a", "c1"), storedPicture("b", "c2"), storedPicture("c", "c3"),
                  storedPicture("d", "c4")},
                 {"c1", "c2", "c3", "c4"},
                 "a;b;c;d",
                 "c1,c2,c3,c4"},
        JoinCase{
            "ThreeOfFourStored",
            {storedPicture("a0", "cam"), storedPicture("a1", "cam"), storedPicture("a3", "cam")},
            {"cam", "cam", "cam", "cam"},
            "a0,a1,a3",
            "cam"},
        // The mark after a picture tells whether it came from the camera of the one before (the
        // first is compared with the last); an annotated picture names no camera.
        JoinCase{"MixedCamerasAndAnAnnotatedPicture",
                 {storedPicture("a", "c1"), storedPicture("b", "c1"),
                  storedPicture("p", "1765700000000.000000.png"), storedPicture("c", "c1")},
                 {"c1", "c1", "c1", "c1"},
                 "a,b,p;c",
                 "c1"},
        JoinCase{"OnePicture", {storedPicture("a", "c1")}, {"c1"}, "a", "c1"},
        // A guid inside another is still its own camera.
        JoinCase{"GuidsAreComparedWhole",
                 {storedPicture("a", "cam-10"), storedPicture("b", "cam-1")},
                 {"cam-10", "cam-1", "cam-10"},
                 "a;b",
                 "cam-10,cam-1"},
        JoinCase{"NothingStored", {}, {"c1", "c2"}, "", ""}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(SnapshotRequest, EightParametersInOrderWithoutCredentials) {
    kx::app::KXPatrolReportRequest request;
    request.shopId = 11;
    request.title = QStringLiteral("t");
    request.comment = QStringLiteral("c");
    request.deviceGuids = QStringLiteral("cam");
    request.patrolTypeIds = QStringLiteral("311,312");
    request.images = QStringLiteral("a,b");
    request.handlerId = QStringLiteral("guid-104");
    request.templateId = QStringLiteral("31");
    const kx::app::KXWebOperation op = kx::app::addPatrolReportOperation(request);
    EXPECT_EQ(op.name, QStringLiteral("AddPatrolReport"));
    EXPECT_FALSE(op.credentials.has_value());
    EXPECT_EQ(op.policy, platform::TrustPolicy::system);
    // Names and values are collected in the order the operation holds them, so the comparisons
    // below fail on a swapped pair as well as on a missing or extra parameter.
    QStringList names, values;
    for (const auto& [name, value] : op.parameters) {
        names << name;
        values << value;
    }
    // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the list at its commas into several macro arguments.
    EXPECT_EQ(names, (QStringList{"shopID", "title", "comment", "deviceGuids", "patrolTypeIDs",
                                  "images", "handlerID", "templateID"}));
    EXPECT_EQ(values, (QStringList{"11", "t", "c", "cam", "311,312", "a,b", "guid-104", "31"}));
}

TEST(SnapshotRequest, TheReplyCodeIsTheResultsFirstCode) {
    // %1 is the operation's name, used in both the Response and the Result element, and %2 is the
    // first code. The second Code is always 9, so a reader that took the last one would fail every
    // comparison below.
    const char* envelope =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<%1Response xmlns=\"x\"><%1Result><Code>%2</Code><Code>9</Code></%1Result>"
        "</%1Response></soap:Body></soap:Envelope>";
    auto code = [&](const char* op, const char* value) {
        return kx::app::patrolReplyCode(kx::app::KXReplyDocument::parse(
            QString::fromLatin1(envelope).arg(QLatin1String(op), QLatin1String(value))));
    };
    EXPECT_EQ(code("AddPatrolReport", "1"), QStringLiteral("1"));
    EXPECT_EQ(code("AddPatrolReport", "0"), QStringLiteral("0"));
    EXPECT_EQ(code("SetPatrolReportStatus", "1"), QStringLiteral("1"));
    // The envelope has the same shape and a code of 1, yet the answer is null: the operation's
    // name decides whether the code is read. Text that is not XML also ends in null, which keeps
    // both apart from a real "0".
    EXPECT_TRUE(code("GetHandlers", "1").isNull());
    EXPECT_TRUE(kx::app::patrolReplyCode(kx::app::KXReplyDocument::parse("not xml")).isNull());
}

TEST(SnapshotRequest, TheShareAddressIsTheFirstStoredPictureOrTheHttpsBase) {
    kx::app::KXWebServiceSettings settings;
    settings.baseAddress = QStringLiteral("http://kx-inspect.test");
    // With no stored picture the base address is used, and its http scheme is turned into https.
    EXPECT_EQ(kx::app::snapshotShareAddress({}, settings),
              QStringLiteral("https://kx-inspect.test"));
    KXImageInfo first = storedPicture("a", "c");
    first.shareUrl = QStringLiteral("https://kx-inspect.test/upload/a.jpg");
    // The second picture has no share address, so taking any but the first would not give the
    // expected one.
    EXPECT_EQ(kx::app::snapshotShareAddress({first, storedPicture("b", "c")}, settings),
              first.shareUrl);
}
