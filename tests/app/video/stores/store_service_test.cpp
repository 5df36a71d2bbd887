// The store operations against the simulated web service over pinned HTTPS: particulars whose
// "City" is filled, empty or missing; a store added with a name that needs escaping, read back
// by the service as typed and found in the reloaded tree; a refusal that adds nothing; a reload
// whose device list fails keeps the tree shown and says so.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "core/web_service_client.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "sim/store_tree_sample.h"
#include "test_support/unreadable_replies.h"
#include "video/add_shop.h"
#include "video/shop_info.h"

using namespace kx::app;

namespace {

class StoreServiceTest : public ::testing::Test {
protected:
    void start(std::optional<long long> scripted = std::nullopt) {
        kx::sim::web_config_t config;
        config.model = kx::sim::default_web_model();
        kx::sim::add_store_tree_sample(*config.model);
        config.model->add_shop_result = scripted;
        web_ = std::make_unique<kx::test::pinned_service_t>(nullptr, "127.0.0.1", config);
        KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<KXWebServiceClient>(transport_, settings);
        session_ = std::make_unique<KXAppManager>(documents_.path());
        session_->setCredentials("zhangsan@kxdemo", "pass1234");
        signIn();
    }

    // The session cookie of the sign-in, which the tree's relay choices are asked for with.
    void signIn() {
        KXWebOperation op;
        op.name = QStringLiteral("AuthenticateV2");
        op.parameters = {{QStringLiteral("name"), QStringLiteral("zhangsan@kxdemo")},
                         {QStringLiteral("pass"), QStringLiteral("pass1234")}};
        bool done = false;
        QObject owner;
        client_->send(
            op, &owner, [&](const KXReplyDocument&) { done = true; },
            [&](const QString& error) {
                ADD_FAILURE() << error.toStdString();
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }

    std::shared_ptr<KXGroupNode> reloadedTree() {
        QSignalSpy changed(session_.get(), &KXAppManager::groupNodeChanged);
        reloadStoreTree(*session_, *client_);
        EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 10000));
        return session_->groupNode();
    }

    std::shared_ptr<KXGroupNode> node(const std::shared_ptr<KXGroupNode>& root, qint64 id) {
        for (const auto& n : root->groupArray)
            if (n->groupId == id) return n;
        return nullptr;
    }

    QTemporaryDir documents_;
    std::unique_ptr<kx::test::pinned_service_t> web_;
    platform::HttpClient http_;
    KXHttpWebTransport transport_{http_};
    std::unique_ptr<KXWebServiceClient> client_;
    std::unique_ptr<KXAppManager> session_;
};

}  // namespace

TEST_F(StoreServiceTest, ParticularsWithAFilledAnEmptyAndAMissingCity) {
    start();
    const auto root = reloadedTree();
    const std::pair<qint64, QString> cases[] = {
        {401, "福田区"}, {403, ""}, {402, "南山区"}};  // filled, empty, missing
    for (const auto& [id, region] : cases) {
        KXShopInfoRequest request(*client_, session_->credentials());
        QSignalSpy loaded(&request, &KXShopInfoRequest::loaded);
        request.start(id);
        ASSERT_TRUE(loaded.wait(10000)) << id;
        const auto info = loaded.at(0).at(0).value<KXShopInfo>();
        EXPECT_EQ(info.guid, id);
        const auto store = node(root, id);
        ASSERT_TRUE(store);
        EXPECT_EQ(shopRegionText(info, *root, *store), region) << id;
    }
}

// A store's particulars answered with what cannot be read (empty, not XML, without its result,
// cut off inside it): a failure said as such, never an empty record taken for a store without
// particulars.
TEST_F(StoreServiceTest, ParticularsThatCannotBeReadAreAFailure) {
    start();
    for (const auto& r : kx::test::unreadableReplies("GetShopInfo")) {
        SCOPED_TRACE(r.what);
        web_->service().set_fault("/service/clientex.asmx", r.fault);
        KXShopInfoRequest request(*client_, session_->credentials());
        QSignalSpy loaded(&request, &KXShopInfoRequest::loaded);
        QSignalSpy failed(&request, &KXShopInfoRequest::failed);
        request.start(401);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() + failed.count() > 0; },
                                    kx::test::requestEndBound()));
        EXPECT_EQ(loaded.count(), 0) << "an empty record was taken from it";
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), unreadableReplyText());
        web_->service().clear_faults();
    }
}

TEST_F(StoreServiceTest, AnAddedStoreKeepsItsNameAsTypedAndJoinsTheTree) {
    start();
    KXAddShopForm form;
    form.area = std::make_shared<KXGroupNode>();
    form.area->groupId = 301;
    form.shopNo = "S900";
    form.name = "A&B <1>";
    form.shopType = "快闪店";
    form.phone = "0755-1";
    form.address = "深南大道 1 号";
    form.openTime = "10-22";
    form.floorArea = "80";
    form.imageFile = "/9j/4AAQ";
    KXAddShopRequest request(*client_);
    QSignalSpy added(&request, &KXAddShopRequest::added);
    request.send(form, session_->credentials());
    ASSERT_TRUE(added.wait(10000));
    const qint64 id = added.at(0).at(0).toLongLong();
    EXPECT_GT(id, 0);

    bool seen = false;
    for (const auto& r : web_->service().requests())
        if (r.operation == "AddShop") {
            seen = true;
            EXPECT_EQ(r.params.at("name"), "A&B <1>");
            EXPECT_EQ(r.params.at("address"), "深南大道 1 号");
            EXPECT_EQ(r.params.at("parentID"), "301");
            EXPECT_EQ(r.auth_user, "zhangsan@kxdemo");
        }
    EXPECT_TRUE(seen);
    const auto store = node(reloadedTree(), id);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->groupName, "A&B <1>");
    EXPECT_EQ(store->groupParentId, 301);
}

TEST_F(StoreServiceTest, ARefusalAddsNothing) {
    start(-3);
    KXAddShopForm form;
    form.area = std::make_shared<KXGroupNode>();
    form.name = "被拒店";
    KXAddShopRequest request(*client_);
    QSignalSpy refused(&request, &KXAddShopRequest::refused);
    request.send(form, session_->credentials());
    ASSERT_TRUE(refused.wait(10000));
    for (const auto& n : reloadedTree()->groupArray) EXPECT_NE(n->groupName, "被拒店");
}

// After a store is added or a camera bound, the tree loads again. A reload whose device list
// fails (the connection closed, HTTP 500, an empty reply, one that is not XML, a SOAP fault)
// keeps the tree shown, every store with its cameras, and gives the user "门店列表刷新失败".
TEST_F(StoreServiceTest, AReloadWhoseDeviceListFailsKeepsTheTreeAndSaysSo) {
    start();
    const auto shown = reloadedTree();
    // The whole tree, its cameras with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->allDevicesArray.isEmpty(); }, 10000));
    const qsizetype cameras = shown->allDevicesArray.size();
    const char* xml = "text/xml; charset=utf-8";
    kx::sim::web_fault_t closed{200, "", xml, "<R/>"};
    closed.cut = true;
    const std::pair<const char*, kx::sim::web_fault_t> cases[] = {
        {"connection closed", closed},
        {"HTTP 500", {500, "Internal Server Error", "text/plain", "boom"}},
        {"empty", {200, "", xml, ""}},
        {"not XML", {200, "", xml, "<html>Service Unavailable"}},
        {"SOAP fault",
         {500, "Internal Server Error", xml,
          "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
          "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>boom</faultstring>"
          "</soap:Fault></soap:Body></soap:Envelope>"}},
    };
    for (const auto& [what, fault] : cases) {
        SCOPED_TRACE(what);
        kx::sim::web_fault_t once = fault;
        once.operation = "GetDeviceList";
        once.times = 1;
        web_->service().set_fault("/service/clientex.asmx", once);
        auto told = std::make_shared<QString>();
        reloadStoreTree(*session_, *client_, [told](const QString& text) { *told = text; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !told->isNull(); }, 10000));
        EXPECT_EQ(*told, QStringLiteral("门店列表刷新失败"));
        EXPECT_EQ(session_->groupNode(), shown);
        EXPECT_EQ(session_->groupNode()->allDevicesArray.size(), cameras);
        web_->service().clear_faults();
    }
}
