// Loading the store tree from the simulated web service over pinned HTTPS, in reload mode and
// in sign-in mode, and what a failing step leaves behind; a large group list read while the
// main thread keeps turning, and the request sent after it whole while the main thread is held.
#include "core/store_tree_loader.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "core/store_views.h"
#include "core/web_service_client.h"
#include "net_test_support.h"
#include "platform/http_client.h"
#include "sim/company_generator.h"
#include "test_support/unreadable_replies.h"

using namespace kx::app;

using kx::test::pinned_service_t;
using kx::test::requestEndBound;

namespace {

const QString kUser = QStringLiteral("zhangsan@kxdemo");
const QString kPass = QStringLiteral("pass1234");

// A case that tries a large company's sizes, not the phone's time limit, gives its requests ten
// minutes while it runs (a sanitized simulator on a crowded machine writes a large list slower
// than a phone's request is given); the limit is put back when the case ends.
struct RequestsGivenTenMinutes {
    RequestsGivenTenMinutes() { platform::httpTiming().requestTimeout = std::chrono::minutes(10); }
    ~RequestsGivenTenMinutes() { platform::httpTiming() = saved; }
    RequestsGivenTenMinutes(const RequestsGivenTenMinutes&) = delete;
    RequestsGivenTenMinutes& operator=(const RequestsGivenTenMinutes&) = delete;
    platform::HttpTiming saved = platform::httpTiming();
};

// Waits up to `ms` for `done` with the main thread asleep between the events it is handed: it
// looks at `done` once a second. QTest::qWaitFor turns the main thread every 10 ms, which costs
// it processor time in proportion to how long the wait lasts: on a crowded machine, where the
// wait lasts many times longer for the same work, that alone made the main thread's share of a
// read done elsewhere look large.
bool waitAsleep(const std::function<bool()>& done, int ms) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(1000);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

// What the loader showed and handed on, in order.
struct Seen {
    QStringList events;  // "progress 0.5", "dismiss", "fail <text>", "chain <mode>", "block"
    bool ended = false;  // the chain was handed on, or a step failed
};

class StoreTreeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        web_ = std::make_unique<pinned_service_t>(nullptr, "127.0.0.1", config_);
        KXWebServiceSettings settings;
        settings.baseAddress = web_->base();
        client_ = std::make_unique<KXWebServiceClient>(transport_, settings);
        session_ = std::make_unique<KXAppManager>(documents_.path());
        session_->setCredentials(kUser, kPass);
    }
    void TearDown() override {
        client_.reset();
        session_.reset();
    }

    // The session cookie that the operations without the credentials header need.
    void signIn() {
        bool done = false;
        client_->send(
            {QStringLiteral("AuthenticateV2"),
             {{QStringLiteral("name"), kUser}, {QStringLiteral("pass"), kPass}},
             std::nullopt,
             platform::TrustPolicy::pinned},
            &owner_,
            [&](const KXReplyDocument& reply) {
                EXPECT_EQ(statusReplyList(replyResult(reply, QStringLiteral("AuthenticateV2"))),
                          QStringList{QStringLiteral("1")});
                done = true;
            },
            [&](const QString& error) {
                ADD_FAILURE() << error.toStdString();
                done = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }

    std::shared_ptr<KXStoreTreeLoader> loader(const std::shared_ptr<Seen>& seen) {
        KXStoreTreeHooks hooks;
        hooks.progress = [seen](double f) { seen->events << QStringLiteral("progress %1").arg(f); };
        hooks.dismissOverlay = [seen] { seen->events << QStringLiteral("dismiss"); };
        hooks.failure = [seen](const QString& text) {
            seen->events << QStringLiteral("fail ") + text;
            seen->ended = true;
        };
        hooks.continueChain = [seen](int mode) {
            seen->events << QStringLiteral("chain %1").arg(mode);
            seen->ended = true;
        };
        return std::make_shared<KXStoreTreeLoader>(*session_, *client_, &owner_, hooks);
    }

    // Runs a load to its end; the loader itself is dropped at once (pending steps keep it).
    std::shared_ptr<Seen> load(int mode) {
        auto seen = std::make_shared<Seen>();
        loader(seen)->getGroupList(mode, [seen] { seen->events << QStringLiteral("block"); });
        // The steps' requests go one after another, each ended by the client's own time limit;
        // the hand-on is followed by the overlay's last step.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return seen->ended && !seen->events.last().startsWith(QStringLiteral("chain")); },
            requestEndBound(5)));
        return seen;
    }

    QTemporaryDir documents_;
    kx::sim::web_config_t config_;
    std::unique_ptr<pinned_service_t> web_;
    platform::HttpClient http_;
    KXHttpWebTransport transport_{http_};
    std::unique_ptr<KXWebServiceClient> client_;
    std::unique_ptr<KXAppManager> session_;
    QObject owner_;  // owns the requests
};

}  // namespace

// Reload: the tree of the service's model, a two-channel recorder as two camera records, relay
// services joined, "false" offline; the overlay is dismissed by steps 1, 2 and 4; the block
// runs after step 2 has started; the chain goes on in mode 0.
TEST_F(StoreTreeLoaderTest, ReloadBuildsTheTreeWithRecorderChannelsAndRelays) {
    signIn();
    const auto oldRoot = session_->groupNode();
    const auto seen = load(0);
    EXPECT_EQ(seen->events, (QStringList{"dismiss", "block", "dismiss", "chain 0", "dismiss"}));

    const auto root = session_->groupNode();
    ASSERT_NE(root, oldRoot);
    ASSERT_EQ(root->groupArray.size(), 4);  // two areas, two stores
    const auto& devices = root->allDevicesArray;
    ASSERT_EQ(devices.size(), 4);
    EXPECT_EQ(devices[0]->name, QStringLiteral("收银台"));
    EXPECT_TRUE(devices[0]->isOnline);
    EXPECT_FALSE(devices[0]->isDVSDevice);
    EXPECT_EQ(devices[1]->name, QStringLiteral("门口"));
    EXPECT_FALSE(devices[1]->isOnline);
    EXPECT_EQ(devices[2]->name, QStringLiteral("录像机 大厅"));
    EXPECT_EQ(devices[3]->name, QStringLiteral("录像机 仓库"));
    EXPECT_EQ(devices[3]->channelIndex, QStringLiteral("1"));
    EXPECT_TRUE(devices[2]->isDVSDevice && devices[3]->isDVSDevice);
    EXPECT_EQ(devices[2]->deviceId, devices[3]->deviceId);
    EXPECT_EQ(devices[2]->transferConfig, devices[3]->transferConfig);
    for (const auto& d : devices) {
        EXPECT_EQ(d->transferConfig->serviceId, QStringLiteral("T1"));
        EXPECT_EQ(d->transferServiceInfo->relayServerPort, 7100);
        EXPECT_EQ(d->transferServiceInfo->natServerPort2, 7001);
        EXPECT_EQ(d->transferServiceInfo->serverSn, QStringLiteral("KXSRV01"));
    }

    // The stores resolve their devices; the recorder's two channels sit in the second store.
    const auto stores = root->storesList();
    ASSERT_EQ(stores.size(), 2);
    int channels = 0;
    for (const auto& store : stores) channels += store->storeDevicesArray.size();
    EXPECT_EQ(channels, 4);

    // Operations with and without the credentials header, as the table gives them.
    QStringList headers;
    for (const auto& r : web_->service().requests())
        headers << QString::fromStdString(r.operation + (r.auth_user.empty() ? "" : "+h"));
    EXPECT_EQ(headers, (QStringList{"AuthenticateV2", "GetGroupList+h", "GetDeviceList+h",
                                    "GetDeviceTransferConfig", "GetTransferServiceInfoEx+h"}));
    EXPECT_EQ(web_->service().requests()[3].params.at("deviceID"), "-1");
}

// Sign-in mode: the overlay rises to 0.5, 0.8 and 0.9, and the chain goes on in mode 1 (the
// contacts and templates steps) before the last rise.
TEST_F(StoreTreeLoaderTest, SignInModeRaisesTheOverlayAndContinuesTheChain) {
    signIn();
    const auto seen = load(1);
    EXPECT_EQ(seen->events,
              (QStringList{"progress 0.5", "block", "progress 0.8", "chain 1", "progress 0.9"}));
    EXPECT_EQ(session_->groupNode()->allDevicesArray.size(), 4);
}

// A model whose online flags are "True" and "1": offline. Written as a JSON model file.
TEST_F(StoreTreeLoaderTest, OnlineFlagsOtherThanTrueAreOffline) {
    const QString model = documents_.filePath(QStringLiteral("model.json"));
    kx::test::write_text_file(model.toStdString(),
                              R"({"company":"kxdemo",
            "users":[{"id":"101","name":"zhangsan","password":"pass1234"}],
            "stores":[{"id":"11","name":"店","areaId":"0"}],
            "cameras":[{"id":1,"serial":"A","storeId":"11","online":"True"},
                       {"id":2,"serial":"B","storeId":"11","online":"1"},
                       {"id":3,"serial":"C","storeId":"11","online":true}]})");
    config_.model_file = model.toStdString();
    TearDown();
    SetUp();
    signIn();
    load(0);
    const auto& devices = session_->groupNode()->allDevicesArray;
    ASSERT_EQ(devices.size(), 3);
    EXPECT_FALSE(devices[0]->isOnline);
    EXPECT_FALSE(devices[1]->isOnline);
    EXPECT_TRUE(devices[2]->isOnline);
    // No relay service: the empty records stay.
    EXPECT_TRUE(devices[2]->transferServiceInfo->relayServerIp.isNull());
}

// A generated company of 1,000 devices loaded whole (the replies read off the main thread):
// every store, every channel record in the device list's order, each device's relay choice and
// service as the model gives them, and the stores resolving exactly their own devices.
TEST_F(StoreTreeLoaderTest, AGeneratedCompanyLoadsWhole) {
    kx::sim::company_spec_t spec;
    spec.devices = 1000;
    spec.seed = 21;
    config_.model = kx::sim::generate_company(spec);
    const kx::sim::web_model_t model = *config_.model;
    TearDown();
    SetUp();
    signIn();
    const auto seen = load(1);
    EXPECT_EQ(seen->events,
              (QStringList{"progress 0.5", "block", "progress 0.8", "chain 1", "progress 0.9"}));
    const auto root = session_->groupNode();
    ASSERT_EQ(root->groupArray.size(), int(model.areas.size() + model.stores.size()));

    std::map<std::string, const kx::sim::web_relay_service_t*> services;
    for (const auto& service : model.relay_services) services[service.id] = &service;
    std::map<long long, const kx::sim::web_camera_t*> cameras;
    std::map<std::string, QDateTime> dates;  // each distinct text read once
    int at = 0;
    const auto& devices = root->allDevicesArray;
    for (const auto& camera : model.cameras) {
        cameras[camera.id] = &camera;
        const int records =
            camera.channels.empty()
                ? 1
                : int(std::count(camera.channels.begin(), camera.channels.end(), ',')) + 1;
        for (int r = 0; r < records; ++r, ++at) {
            ASSERT_LT(at, devices.size());
            const auto& device = *devices.at(at);
            ASSERT_EQ(device.deviceId, camera.id);
            ASSERT_EQ(device.sn.toStdString(), camera.serial);
            auto date = dates.find(camera.last_update);
            if (date == dates.end())
                date = dates
                           .emplace(camera.last_update,
                                    kxDateFromText(QString::fromStdString(camera.last_update)))
                           .first;
            ASSERT_EQ(device.lastUpdateDate, date->second);
            ASSERT_EQ(device.transferConfig->serviceId.toStdString(), camera.service_id);
            const auto service = services.find(camera.service_id);
            if (service == services.end()) {
                ASSERT_TRUE(device.transferServiceInfo->transferServiceId.isNull());
            } else {
                ASSERT_EQ(device.transferServiceInfo->relayServerPort, service->second->relay_port);
                ASSERT_EQ(device.transferServiceInfo->serverSn.toStdString(),
                          service->second->server_sn);
            }
        }
    }
    EXPECT_EQ(at, devices.size());

    const auto stores = root->storesList();
    ASSERT_EQ(stores.size(), int(model.stores.size()));
    int listed = 0;
    for (const auto& store : stores) {
        for (const auto& device : store->storeDevicesArray) {
            ASSERT_EQ(cameras.at(device->deviceId)->store_id, std::to_string(store->groupId));
            ++listed;
        }
    }
    EXPECT_EQ(listed, devices.size());
}

// The largest genuine company a client meets, 100,000 devices in 100,000 stores: its replies
// (a device list of 51 MB, a group list of 18 MB, transfer configurations of 17 MB) are each
// within its operation's bound, and the sign-in's tree loading takes them whole.
TEST_F(StoreTreeLoaderTest, TheLargestGenuineCompanyLoadsWholeWithinTheReplyBounds) {
    // What is tried here is the replies' sizes, not the phone's time limit: the simulator writes
    // a device list of 51 MB, and in a sanitized build on a crowded machine that alone may take
    // longer than a phone's request is given.
    const RequestsGivenTenMinutes timing;
    kx::sim::company_spec_t spec;
    spec.devices = 100000;
    spec.stores = 100000;
    spec.seed = 8;
    config_.model = kx::sim::generate_company(spec);
    const size_t nodes = config_.model->areas.size() + config_.model->stores.size();
    size_t records = 0;
    for (const auto& camera : config_.model->cameras)
        records +=
            camera.channels.empty()
                ? 1
                : size_t(std::count(camera.channels.begin(), camera.channels.end(), ',')) + 1;
    TearDown();
    SetUp();
    signIn();
    auto seen = std::make_shared<Seen>();
    loader(seen)->getGroupList(1, [seen] { seen->events << QStringLiteral("block"); });
    // A request's own time limit ends each step; the reading of a reply off the main thread
    // ends with it, however large (the load waits as long as the steps keep coming).
    // The hand-on is followed by the overlay's last step.
    const auto over = [&] {
        return seen->ended && !seen->events.last().startsWith(QStringLiteral("chain"));
    };
    int steps = -1;
    while (!over() && steps != seen->events.size()) {
        steps = seen->events.size();
        (void)QTest::qWaitFor([&] { return over() || seen->events.size() != steps; },
                              requestEndBound(2));
    }
    ASSERT_TRUE(over()) << seen->events.join('|').toStdString();
    EXPECT_TRUE(seen->events.contains(QStringLiteral("chain 1")))
        << seen->events.join('|').toStdString();
    const auto root = session_->groupNode();
    EXPECT_EQ(root->groupArray.size(), int(nodes));
    EXPECT_EQ(root->allDevicesArray.size(), int(records));
    EXPECT_EQ(root->storesList().size(), int(spec.stores));
}

// Failures: the group list failing keeps the old root and runs no block; at sign-in the device
// list failing leaves the new root without devices after the block ran (a reload keeps the tree
// shown, below); each shows its description.
TEST_F(StoreTreeLoaderTest, AFailingStepEndsTheChainWhereItStands) {
    signIn();
    const std::string path = "/service/clientex.asmx";
    const auto oldRoot = session_->groupNode();
    web_->service().set_fault(path, {500, "Internal Server Error", "text/xml", "", false, 0, 1});
    auto seen = load(0);
    EXPECT_EQ(seen->events, QStringList{"fail 请求失败：服务器出错（500）"});
    EXPECT_EQ(session_->groupNode(), oldRoot);

    web_->service().set_fault(path, {500, "Internal Server Error", "text/xml", "", false, 1, 1});
    seen = load(1);
    EXPECT_EQ(seen->events,
              (QStringList{"progress 0.5", "block", "fail 请求失败：服务器出错（500）"}));
    EXPECT_NE(session_->groupNode(), oldRoot);
    EXPECT_EQ(session_->groupNode()->groupArray.size(), 4);
    EXPECT_TRUE(session_->groupNode()->allDevicesArray.isEmpty());
}

// A reload keeps the tree shown, every store with its cameras and relays, unless every step has
// come: any step whose connection closes, that answers HTTP 500 or a SOAP fault, or whose reply
// is empty, not XML or without its result ends the reload there with its failure (an unreadable
// reply with "门店列表刷新失败"), and nothing later is asked for. A whole reload replaces it.
TEST_F(StoreTreeLoaderTest, AReloadKeepsTheTreeShownUnlessEveryStepComes) {
    signIn();
    ASSERT_TRUE(load(0)->events.contains(QStringLiteral("chain 0")));
    const auto shown = session_->groupNode();
    ASSERT_EQ(shown->groupArray.size(), 4);
    ASSERT_EQ(shown->allDevicesArray.size(), 4);
    const std::string path = "/service/clientex.asmx";
    const char* xml = "text/xml; charset=utf-8";
    const std::string soapFault =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
        "<faultcode>soap:Server</faultcode><faultstring>Server was unable to process request."
        "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
    struct Fault {
        const char* name;
        kx::sim::web_fault_t fault;
        bool unreadable;  // answered, but not with the operation's result
    };
    kx::sim::web_fault_t closed{200, "", xml, "<R/>"};
    closed.cut = true;
    const Fault faults[] = {
        {"connection closed", closed, false},
        {"HTTP 500", {500, "Internal Server Error", "text/plain", "boom"}, false},
        {"SOAP fault", {500, "Internal Server Error", xml, soapFault}, false},
        {"empty", {200, "", xml, ""}, true},
        {"not XML", {200, "", xml, "Service Unavailable"}, true},
        {"without its result",
         {200, "", xml,
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
          "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header/>"
          "</soap:Envelope>"},
         true},
    };
    const char* steps[] = {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                           "GetTransferServiceInfoEx"};
    for (size_t step = 0; step < std::size(steps); ++step) {
        std::vector<Fault> stepFaults(std::begin(faults), std::end(faults));
        // A reply cut off inside its result, after an item: the items read until then are no
        // list, an empty one least.
        for (const auto& r : kx::test::unreadableReplies(steps[step]))
            if (std::string(r.what) == "cut off inside its result")
                stepFaults.push_back({r.what, r.fault, true});
        for (const Fault& f : stepFaults) {
            SCOPED_TRACE(std::string(steps[step]) + ", " + f.name);
            web_->service().clear_requests();
            kx::sim::web_fault_t fault = f.fault;
            fault.times = 1;
            fault.operation = steps[step];
            web_->service().set_fault(path, fault);
            const auto seen = load(0);
            ASSERT_FALSE(seen->events.isEmpty());
            EXPECT_FALSE(seen->events.contains(QStringLiteral("chain 0")));
            EXPECT_TRUE(seen->events.last().startsWith(QStringLiteral("fail ")));
            if (f.unreadable) {
                EXPECT_EQ(seen->events.last(),
                          QStringLiteral("fail ") + QString::fromUtf8(kTreeRefreshFailedText));
            }
            EXPECT_EQ(session_->groupNode(), shown);
            EXPECT_EQ(shown->groupArray.size(), 4);
            ASSERT_EQ(shown->allDevicesArray.size(), 4);
            for (const auto& d : shown->allDevicesArray)
                EXPECT_EQ(d->transferServiceInfo->relayServerPort, 7100);
            EXPECT_EQ(web_->service().count(path), step + 1) << "nothing later is asked for";
            web_->service().clear_faults();
        }
    }
    // A whole reload replaces it.
    EXPECT_TRUE(load(0)->events.contains(QStringLiteral("chain 0")));
    EXPECT_NE(session_->groupNode(), shown);
    EXPECT_EQ(session_->groupNode()->allDevicesArray.size(), 4);
}

// At sign-in too, a step's reply that cannot be read (empty, not XML, without its result, cut
// off inside it, a result of elements holding none of the list's fields) is a failure said as such,
// and nothing later is asked for: it is no company without stores, cameras or relays. A group list
// that fails so leaves the session's tree as it was. A genuine empty answer of each step is a list
// with nothing in it, and the chain goes on.
TEST_F(StoreTreeLoaderTest, ASignInTakesNoUnreadableReplyForAnEmptyCompany) {
    signIn();
    const std::string path = "/service/clientex.asmx";
    const QString unreadable = QStringLiteral("fail ") + unreadableReplyText();
    const char* steps[] = {"GetGroupList", "GetDeviceList", "GetDeviceTransferConfig",
                           "GetTransferServiceInfoEx"};
    for (size_t step = 0; step < std::size(steps); ++step) {
        auto replies = kx::test::unreadableReplies(steps[step]);
        for (const auto& r : kx::test::resultsOfNoItems(steps[step])) replies.push_back(r);
        for (const auto& r : replies) {
            SCOPED_TRACE(std::string(steps[step]) + ", " + r.what);
            const auto before = session_->groupNode();
            web_->service().clear_requests();
            web_->service().set_fault(path, r.fault);
            const auto seen = load(1);
            ASSERT_FALSE(seen->events.isEmpty());
            EXPECT_EQ(seen->events.last(), unreadable) << seen->events.join('|').toStdString();
            EXPECT_FALSE(seen->events.contains(QStringLiteral("chain 1")));
            EXPECT_EQ(web_->service().count(path), step + 1) << "nothing later is asked for";
            if (step == 0) {
                EXPECT_EQ(session_->groupNode(), before);
                EXPECT_FALSE(seen->events.contains(QStringLiteral("block")));
            }
            web_->service().clear_faults();
        }
    }
    // Genuine empty answers (a result with nothing in it, or only blank text): a company
    // without stores signs in to an empty tree.
    for (size_t answer = 0; answer < 2 * std::size(steps); ++answer) {
        const size_t step = answer / 2;
        const bool blank = answer % 2 == 1;
        SCOPED_TRACE(std::string(steps[step]) + (blank ? " with blank text" : " with no item"));
        web_->service().set_fault(path, blank ? kx::test::resultHolding(steps[step], "\n  \n")
                                              : kx::test::emptyResult(steps[step]));
        const auto seen = load(1);
        EXPECT_TRUE(seen->events.contains(QStringLiteral("chain 1")))
            << seen->events.join('|').toStdString();
        for (const QString& e : seen->events) EXPECT_FALSE(e.startsWith(QStringLiteral("fail ")));
        if (step == 0) {
            EXPECT_TRUE(session_->groupNode()->groupArray.isEmpty());
        }
        if (step == 1) {
            EXPECT_EQ(session_->groupNode()->groupArray.size(), 4);
            EXPECT_TRUE(session_->groupNode()->allDevicesArray.isEmpty());
        }
        web_->service().clear_faults();
    }
}

// Without a session cookie the service refuses the operation sent without the credentials
// header: at sign-in the devices stay with their empty relay choices.
TEST_F(StoreTreeLoaderTest, RelayChoicesNeedTheSignedInSession) {
    const auto seen = load(1);
    ASSERT_FALSE(seen->events.isEmpty());
    EXPECT_TRUE(seen->events.last().startsWith(QStringLiteral("fail 请求失败：")));
    const auto& devices = session_->groupNode()->allDevicesArray;
    ASSERT_EQ(devices.size(), 4);
    for (const auto& d : devices) EXPECT_TRUE(d->transferConfig->serviceId.isNull());
}

// The sections computed on the global queue reach the main thread as sectionArray() gives them,
// with each store's devices and section key set there.
TEST(StoreSectionsOffMain, TheSameSectionsAsOnTheMainThread) {
    kx::sim::company_spec_t spec;
    spec.devices = 2000;
    const kx::sim::web_model_t model = kx::sim::generate_company(spec);
    auto root = std::make_shared<KXGroupNode>();
    std::map<std::string, std::shared_ptr<KXGroupNode>> stores;
    for (const auto& s : model.stores) {
        auto node = std::make_shared<KXGroupNode>();
        node->groupId = std::stoll(s.id);
        node->groupName = QString::fromStdString(s.name);
        node->groupType = 1;
        stores[s.id] = node;
        root->groupArray.append(node);
    }
    QList<std::shared_ptr<KXDeviceInfo>> devices;
    for (const auto& c : model.cameras) {
        stores.at(c.store_id)->devicesArray << QString::number(c.id);
        auto device = std::make_shared<KXDeviceInfo>();
        device->deviceId = c.id;
        devices.append(device);
    }
    root->setAllDevices(devices);

    const auto expected = root->sectionArray();
    for (const auto& node : root->groupArray) {
        node->firstLetter.clear();
        node->storeDevicesArray.clear();
    }
    std::optional<QList<QList<std::shared_ptr<KXGroupNode>>>> sections;
    requestSectionArray(root, nullptr, [&](const auto& result) {
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        sections = result;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sections.has_value(); }, 20000));
    EXPECT_EQ(*sections, expected);
    int listed = 0;
    for (const auto& section : *sections)
        for (const auto& store : section) {
            EXPECT_FALSE(store->firstLetter.isEmpty());
            listed += store->storeDevicesArray.size();
        }
    EXPECT_GT(listed, 0);
}

// A large group list is read off the main thread: while it is read, the main thread does a
// small share of the process's work (reading it there, the main thread did half of it). The
// share is of processor time, which a slow or crowded machine stretches alike for every thread.
// Right after the step that takes its records the main thread is held, as a busy phone's is
// (another app's work, a screen drawing): the device list's request, sent by that step, reaches
// the service whole, its body with its headers, while the main thread does not turn at all.
TEST_F(StoreTreeLoaderTest, TheRequestAfterALargeGroupListGoesWholeWhileTheMainThreadIsHeld) {
    const RequestsGivenTenMinutes timing;
    kx::sim::company_spec_t spec;
    spec.devices = 20000;
    spec.seed = 5;
    config_.model = kx::sim::generate_company(spec);
    const size_t nodes = config_.model->areas.size() + config_.model->stores.size();
    TearDown();
    SetUp();
    signIn();
    const auto cpuNs = [](clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    const auto bodyCame = [&] {
        for (const auto& r : web_->service().requests())
            if (r.operation == "GetDeviceList") return true;  // named by the body, read whole
        return false;
    };
    auto seen = std::make_shared<Seen>();
    double mainShare = -1;
    bool wholeWhileHeld = false;
    auto tree = loader(seen);
    const double mainBefore = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    tree->getGroupList(1, [&] {
        // The step that took the group list's records: the device list's request is sent.
        const double process = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        if (process > 0) mainShare = (cpuNs(CLOCK_THREAD_CPUTIME_ID) - mainBefore) / process;
        // The request's body comes within the request's own time limit, or never.
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(requestEndBound());
        while (!(wholeWhileHeld = bodyCame()) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
    });
    // The main thread sleeps but for what it is handed: its share counts the work, not the wait.
    ASSERT_TRUE(waitAsleep([&] { return seen->ended; }, requestEndBound(2)));
    EXPECT_EQ(seen->events.value(seen->events.size() - 2), QStringLiteral("chain 1"))
        << seen->events.join('|').toStdString();
    EXPECT_EQ(session_->groupNode()->groupArray.size(), int(nodes));
    // Read off the main thread its share was about 1 %; read on it, 45 % (GCC) to 65 % (ASan).
    EXPECT_GE(mainShare, 0.0);
    EXPECT_LT(mainShare, 0.2) << "the main thread did much of the work of reading the group list";
    EXPECT_TRUE(wholeWhileHeld) << "the device list's body waited for the main thread";
}
