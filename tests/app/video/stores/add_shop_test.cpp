// Adding a store: the check of the form in its order, the request (values as typed, escaped,
// the length in UTF-8 bytes, the session's credentials) and its answer (only a positive id is a
// success).
#include "video/add_shop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fake_web_transport.h"
#include "store_tree_fixture.h"
#include "test_app_services.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Takes a new store from the filled form to the server's answer. filledForm gives a form that
// passes the check, and the tests change single values of it, so a result can be traced to that
// change. addShopFormError is tested alone; addShopOperation is turned into a body and a request
// by the services' web object; KXAddShopRequest is run against a scripted transport and reports
// through exactly the signals added, refused and failed that the spies watch.
KXAddShopForm filledForm() {
    KXAddShopForm form;
    form.area = region(2, QStringLiteral("上海"), 1);
    form.shopNo = "SH9";
    form.name = "新店";
    form.shopType = "标准店";
    form.phone = "021-1";
    form.address = "路 1 号";
    form.openTime = "9-22";
    form.floorArea = "100";
    form.imageFile = "AAAA";
    return form;
}

// One way to spoil a filled form, with the message expected for it; clear changes the test's own
// copy of the form.
struct Missing {
    const char* name;
    std::function<void(KXAddShopForm&)> clear;
    const char* message;
};

class AddShopFormCheck : public ::testing::TestWithParam<Missing> {};

}  // namespace

TEST_P(AddShopFormCheck, TheFirstMissingValueIsTold) {
    KXAddShopForm form = filledForm();
    GetParam().clear(form);
    EXPECT_EQ(addShopFormError(form), QString::fromUtf8(GetParam().message));
}

// Cases that spoil two values fix the order of the check: without area and name the area is told,
// and without address and name the name is told, although the address was cleared first. Values
// are not trimmed, so a phone of three spaces counts as filled.
INSTANTIATE_TEST_SUITE_P(
    InFormOrder, AddShopFormCheck,
    ::testing::Values(
        Missing{"area", [](KXAddShopForm& f) { f.area = nullptr; }, "请选择一个区域"},
        Missing{"areaFirstOfMany",
                [](KXAddShopForm& f) {
                    f.area = nullptr;
                    f.name.clear();
                },
                "请选择一个区域"},
        Missing{"shopNo", [](KXAddShopForm& f) { f.shopNo.clear(); }, "请输入门店编号"},
        Missing{"nameBeforeAddress",
                [](KXAddShopForm& f) {
                    f.address.clear();
                    f.name.clear();
                },
                "请输入门店名称"},
        Missing{"shopType", [](KXAddShopForm& f) { f.shopType.clear(); }, "请输入门店类型"},
        Missing{"phone", [](KXAddShopForm& f) { f.phone.clear(); }, "请输入联系电话"},
        Missing{"address", [](KXAddShopForm& f) { f.address.clear(); }, "请输入地址"},
        Missing{"openTime", [](KXAddShopForm& f) { f.openTime.clear(); }, "请输入门店营业时间"},
        Missing{"floorArea", [](KXAddShopForm& f) { f.floorArea.clear(); }, "请输入门店面积"},
        Missing{"icon", [](KXAddShopForm& f) { f.imageFile.clear(); }, "请输入门店图标"},
        Missing{"spacesCountAsFilled", [](KXAddShopForm& f) { f.phone = "   "; }, ""}),
    [](const ::testing::TestParamInfo<Missing>& info) { return std::string(info.param.name); });

TEST(AddShop, TheBodyCarriesTheValuesEscapedInOrderAndItsLengthInBytes) {
    QTemporaryDir folder;
    TestAppServices services(folder.path());
    KXAddShopForm form = filledForm();
    form.name = "A&B <1>";
    const KXWebOperation operation =
        addShopOperation(form, {QStringLiteral("zhangsan@kxdemo"), QStringLiteral("pw")});
    const QByteArray body = services.web.body(operation);
    const QString text = QString::fromUtf8(body);
    EXPECT_TRUE(text.contains("<name>A&amp;B &lt;1&gt;</name>"));
    // Holds the position of each element's opening tag in the body, in the order the server is to
    // get them.
    QStringList order;
    for (const char* element : {"parentID", "shopNo", "name", "shopType", "phone", "address",
                                "openTime", "area", "imageFile"})
        order << QString::number(text.indexOf(QStringLiteral("<%1>").arg(element)));
    // The positions are texts, so they are compared as numbers; as text, "1000" would sort before
    // "200".
    QStringList sorted = order;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(order, sorted);
    // A missing element has position -1. If it were the first one, the list would still be sorted,
    // so the order check alone would not notice.
    EXPECT_FALSE(order.contains("-1"));
    // The chosen region is sent by its own id, 2, and not by that of its parent, 1.
    EXPECT_TRUE(text.contains("<parentID>2</parentID>"));
    // Each Chinese character counts three bytes.
    const QNetworkRequest request = services.web.request(operation, body);
    EXPECT_EQ(request.header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
    // Shows that the body really holds multi-byte text; with plain ASCII the two sizes would be
    // equal and a length counted in characters would pass.
    EXPECT_GT(body.size(), text.size());
}

// The parser hands on any number, 0 and -3 included, and is empty only without a result. Telling
// success from refusal is left to KXAddShopRequest, which adds for 8 and refuses -3, 0 and "junk".
TEST(AddShop, OnlyAPositiveIdIsASuccess) {
    const auto result = [](const QString& inner) {
        return parseAddShopResult(KXReplyDocument::parse(soapReply("AddShop", inner)));
    };
    EXPECT_EQ(result("57"), 57);
    EXPECT_EQ(result("0"), 0);
    EXPECT_EQ(result("-3"), -3);
    EXPECT_FALSE(parseAddShopResult(KXReplyDocument::parse(soapReplyWithoutResult("AddShop"))));

    QTemporaryDir folder;
    TestAppServices services(folder.path());
    KXAddShopRequest request(services.web);
    QSignalSpy added(&request, &KXAddShopRequest::added);
    QSignalSpy refused(&request, &KXAddShopRequest::refused);
    QSignalSpy failed(&request, &KXAddShopRequest::failed);
    for (const char* answer : {"8", "-3", "0", "junk"}) {
        services.transport.reply("AddShop", answer);
        request.send(filledForm(), services.session.credentials());
        // Waits for either signal, so a wrong one shows up in the next check instead of as a
        // timeout. The spies are cleared after each answer to keep the counts per answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() + refused.count() > 0; }, 5000));
        EXPECT_EQ(added.count(), QByteArray(answer) == "8" ? 1 : 0) << answer;
        added.clear();
        refused.clear();
    }
    services.transport.fail("AddShop", "请求失败：服务器出错（500）");
    request.send(filledForm(), services.session.credentials());
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(failed.at(0).at(0).toString(), "请求失败：服务器出错（500）");
}

TEST(AddShop, TheIconIsAJpegInBase64LinesOf64) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    QString text = encodeShopIcon(image);
    const QStringList lines = text.split("\r\n");
    // With a single line the loop below would check nothing. The last line is left out of it
    // because it may be shorter than 64.
    ASSERT_GT(lines.size(), 1);
    for (int i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines.at(i).size(), 64);
    // remove changes text itself, which is harmless here because lines was split off before.
    const QByteArray jpeg = QByteArray::fromBase64(text.remove("\r\n").toLatin1());
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
    EXPECT_FALSE(QImage::fromData(jpeg, "JPEG").isNull());
}
