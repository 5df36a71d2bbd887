// Store particulars: the reply read into the record (missing, empty and filled "City", a date
// without milliseconds, a reply without the result), the region text of the details, and the
// request with the session's credentials.
#include "video/shop_info.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fake_web_transport.h"
#include "store_tree_fixture.h"
#include "test_app_services.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Reads store replies into a KXShopInfo and derives the region text from it. replyOf wraps bare
// elements as a GetShopInfo answer, so the parsing tests need no transport; the last test sends a
// request through the scripted one. The difference between a missing and an empty City has to
// survive parsing, because shopRegionText looks into the store tree only for a missing one.
KXReplyDocument replyOf(const QString& result) {
    return KXReplyDocument::parse(soapReply(QStringLiteral("GetShopInfo"), result));
}

}  // namespace

TEST(ShopInfo, TheReplyFillsTheRecord) {
    const auto info = parseShopInfo(replyOf(
        "<GroupId>12</GroupId><City>黄浦区</City><ShopNo>SH002</ShopNo><ShopType>标准店</ShopType>"
        "<Phone>021-1</Phone><Address>淮海中路 2 号</Address><OpenTime>9-22</OpenTime>"
        "<Dtime>2026-01-01T08:00:00.250</Dtime><Icon>https://x/a.jpg</Icon><Area>320</Area>"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->guid, 12);
    EXPECT_EQ(info->city, "黄浦区");
    EXPECT_EQ(info->shopNo, "SH002");
    EXPECT_EQ(info->openTime, "9-22");
    EXPECT_TRUE(info->dtime.isValid());
    EXPECT_EQ(info->icon, "https://x/a.jpg");
    EXPECT_EQ(info->area, "320");

    const auto noMillis = parseShopInfo(replyOf("<Dtime>2026-01-01T08:00:00</Dtime>"));
    ASSERT_TRUE(noMillis);
    // The time is read only with its milliseconds; without them the record still loads, with an
    // invalid time.
    EXPECT_FALSE(noMillis->dtime.isValid());
    // A missing element leaves a null string, which the region text relies on to tell it from an
    // empty one.
    EXPECT_TRUE(noMillis->shopNo.isNull());

    // Without a result there is no record at all, unlike a result with elements missing, and text
    // that is not XML ends the same way.
    EXPECT_FALSE(parseShopInfo(
        KXReplyDocument::parse(soapReplyWithoutResult(QStringLiteral("GetShopInfo")))));
    EXPECT_FALSE(parseShopInfo(KXReplyDocument::parse(QStringLiteral("not xml"))));
}

TEST(ShopInfo, RegionTextFromTheCityOrTheTree) {
    SampleTree tree;
    const auto withCity = [](const QString& result) {
        return parseShopInfo(replyOf(result)).value();
    };
    // A missing City: the parent region, or "无区域" at the top.
    EXPECT_EQ(shopRegionText(withCity("<ShopNo>1</ShopNo>"), *tree.root, *tree.nanjingRoad),
              "上海");
    EXPECT_EQ(shopRegionText(withCity("<ShopNo>1</ShopNo>"), *tree.root, *tree.hq), "无区域");
    // An empty City element shows empty; a filled one shows itself.
    const KXShopInfo empty = withCity("<City></City>");
    // QString compares null and empty as equal, so only isNull can tell this City from a missing
    // one.
    EXPECT_FALSE(empty.city.isNull());
    EXPECT_EQ(shopRegionText(empty, *tree.root, *tree.nanjingRoad), "");
    EXPECT_EQ(shopRegionText(withCity("<City/>"), *tree.root, *tree.hq), "");
    EXPECT_EQ(shopRegionText(withCity("<City>浦东</City>"), *tree.root, *tree.hq), "浦东");
    // A reply without a result: the tree's region.
    EXPECT_EQ(shopRegionText(KXShopInfo{}, *tree.root, *tree.lujiazui), "浦东");
    EXPECT_EQ(findParentNode(*tree.root, *tree.trial), tree.cities.first());
}

TEST(ShopInfo, TheRequestCarriesTheStoreAndTheSessionsCredentials) {
    QTemporaryDir folder;
    TestAppServices services(folder.path());
    // Set before the request is made, since the constructor is handed the credentials.
    services.session.setCredentials("zhangsan@kxdemo", "p&ss<1>");
    services.transport.reply("GetShopInfo", "<City>黄浦区</City>");
    KXShopInfoRequest request(services.web, services.session.credentials());
    QSignalSpy loaded(&request, &KXShopInfoRequest::loaded);
    request.start(12);
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(loaded.at(0).at(0).value<KXShopInfo>().city, "黄浦区");
    const auto sent = services.transport.requests().last();
    EXPECT_EQ(sent.operation, "GetShopInfo");
    EXPECT_EQ(sent.userName, "zhangsan@kxdemo");
    // The key reaches the transport already escaped, so '&' and '<' in a password cannot break the
    // XML.
    EXPECT_EQ(sent.key, "p&amp;ss&lt;1&gt;");
    EXPECT_TRUE(sent.body.contains("<gid>12</gid>"));

    services.transport.fail("GetShopInfo", "请求失败：服务器拒绝了请求（404）");
    // The same request object is started again, so it must be reusable after a finished load.
    QSignalSpy failed(&request, &KXShopInfoRequest::failed);
    request.start(12);
    ASSERT_TRUE(failed.wait(5000));
    // Still the one load from before: the failure emitted no record.
    EXPECT_EQ(loaded.count(), 1);
}
