// The generated company of the simulated web service: the same seed gives the same company, any
// size holds together (areas several levels deep, every store under a deepest area, devices on
// known stores, recorders with channels, relay services), names mix scripts, and the service's
// store-tree replies list it whole.
#include "sim/company_generator.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <set>

#include "sim/web_service.h"

using namespace kx::sim;

namespace {

// One size of the parameterised suite. Both numbers go straight into the company_spec_t of the run
// and also form the instance's name, so two cases may not share the same pair.
struct size_case_t {
    size_t devices;
    uint32_t seed;
};

// gtest finds this printer by argument-dependent lookup, so it has to stay in the same namespace
// as size_case_t. Without it a failing case would show its parameter as raw bytes.
void PrintTo(const size_case_t& c, std::ostream* os) {
    *os << c.devices << " devices, seed " << c.seed;
}

class CompanyGenerator : public testing::TestWithParam<size_case_t> {};

TEST_P(CompanyGenerator, AnySizeHoldsTogether) {
    company_spec_t spec;
    spec.devices = GetParam().devices;
    spec.seed = GetParam().seed;
    const web_model_t model = generate_company(spec);

    EXPECT_EQ(model.cameras.size(), spec.devices);
    // Two devices per store on average, but at least one store: 1 device gives max(1, 0) = 1, and
    // 100 devices give 50.
    EXPECT_EQ(model.stores.size(), std::max<size_t>(1, spec.devices / 2));
    ASSERT_FALSE(model.users.empty());  // the built-in accounts sign in

    // Areas: parents known, three levels deep, stores only under the deepest.
    std::map<std::string, int> depth;
    // One pass is enough because a parent has to precede its children: at() throws for a parent
    // not yet seen, which fails the test. A parent_id of "0" marks a top area with depth 1, its
    // child gets 2 and a grandchild 3.
    for (const auto& area : model.areas) {
        if (area.parent_id == "0")
            depth[area.id] = 1;
        else
            depth[area.id] = depth.at(area.parent_id) + 1;  // parents come first
    }
    int deepest = 0;
    for (const auto& [id, d] : depth) deepest = std::max(deepest, d);
    // Exactly three levels are wanted at every size, even for the company with a single device and
    // a single store.
    EXPECT_EQ(deepest, 3);
    std::set<std::string> ids;
    for (const auto& area : model.areas) EXPECT_TRUE(ids.insert(area.id).second);
    bool chinese = false, latin = false;
    for (const auto& store : model.stores) {
        EXPECT_TRUE(ids.insert(store.id).second) << "ids are unique across areas and stores";
        EXPECT_EQ(depth.at(store.area_id), deepest);
        // The first byte tells the script: UTF-8 starts a non-ASCII character with a byte of 0x80
        // or more. The cast is needed because plain char may be signed, which would make the
        // comparison false and a negative argument to isalpha() undefined.
        chinese = chinese || static_cast<unsigned char>(store.name[0]) >= 0x80;
        latin = latin || std::isalpha(static_cast<unsigned char>(store.name[0]));
    }
    // A small company may happen to use one script only. Of the sizes below, 10000 and 100000
    // devices (5000 and 50000 stores) reach this check, while 100 devices give 50 stores and skip
    // it.
    if (model.stores.size() >= 100) {
        EXPECT_TRUE(chinese);
        EXPECT_TRUE(latin);
    }

    std::set<std::string> services;
    for (const auto& service : model.relay_services) services.insert(service.id);
    std::set<long long> device_ids;
    size_t recorders = 0;
    for (const auto& camera : model.cameras) {
        EXPECT_TRUE(device_ids.insert(camera.id).second);
        EXPECT_TRUE(ids.count(camera.store_id)) << camera.store_id;
        // A device may have no relay service or the fixed id "svc-unknown", which need not be in
        // the model's list. Any other id has to belong to a listed service.
        EXPECT_TRUE(camera.service_id.empty() || camera.service_id == "svc-unknown" ||
                    services.count(camera.service_id));
        if (!camera.channels.empty()) {
            ++recorders;
            // A filled channel list has to name more than one channel, so "1,2" would pass and "1"
            // would not.
            EXPECT_NE(camera.channels.find(','), std::string::npos);
        }
    }
    // Below 1000 devices a company without any recorder is accepted.
    if (spec.devices >= 1000) {
        EXPECT_GT(recorders, 0u);
    }
}

TEST(CompanyGeneratorSeed, TheSameSeedGivesTheSameCompany) {
    company_spec_t spec;
    spec.devices = 500;
    spec.seed = 7;
    const web_model_t a = generate_company(spec), b = generate_company(spec);
    // The counts have to match before the loop below uses an index of one company in the other.
    ASSERT_EQ(a.stores.size(), b.stores.size());
    for (size_t i = 0; i < a.stores.size(); ++i) EXPECT_EQ(a.stores[i].name, b.stores[i].name);
    for (size_t i = 0; i < a.cameras.size(); ++i) {
        EXPECT_EQ(a.cameras[i].store_id, b.cameras[i].store_id);
        EXPECT_EQ(a.cameras[i].channels, b.cameras[i].channels);
        // Comparing the update times as well means they have to follow from the spec: a value read
        // from the clock on each call could differ between a and b.
        EXPECT_EQ(a.cameras[i].last_update, b.cameras[i].last_update);
    }
    spec.seed = 8;
    const web_model_t c = generate_company(spec);
    size_t same = 0;
    // Each equal name at the same position adds 1. 500 devices give 250 stores, so fewer than 125
    // names may agree between seeds 7 and 8; a few chance matches are fine.
    for (size_t i = 0; i < a.stores.size(); ++i) same += a.stores[i].name == c.stores[i].name;
    EXPECT_LT(same, a.stores.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompanyGenerator,
                         testing::Values(size_case_t{1, 1}, size_case_t{100, 2},
                                         size_case_t{10000, 3}, size_case_t{100000, 4}),
                         [](const testing::TestParamInfo<size_case_t>& info) {
                             // Gives names such as devices_100_seed_2. gtest accepts only letters,
                             // digits and underscores here, and each name has to be unique in the
                             // suite.
                             return "devices_" + std::to_string(info.param.devices) + "_seed_" +
                                    std::to_string(info.param.seed);
                         });

// Counts by searching again one character after each hit. The callers pass whole opening tags with
// their ">", so closing tags and longer tag names are not counted.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The four store-tree operations over a generated company of 20,000 devices: every area,
// store, device and relay service, each store listing exactly its devices.
TEST(CompanyGeneratorService, StoreTreeRepliesListTheWholeCompany) {
    company_spec_t spec;
    spec.devices = 20000;
    web_config_t config;
    config.model = generate_company(spec);
    // A copy of the generated company, kept as the expected side of the comparisons below.
    const web_model_t model = *config.model;
    web_service_t web(config);
    httplib::Client client("127.0.0.1", web.port());
    client.set_read_timeout(60);
    // Wraps one operation and its parameters in a SOAP envelope that signs in on every call. A
    // failed request or a status other than 200 gives an empty string, so the counts below become
    // 0 and the comparison fails.
    auto post = [&](const std::string& op, const std::string& params = "") {
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soap:Header>\n"
            "<AuthUser xmlns=\"http://kx-inspect.test/service\">\n<UserName>zhangsan@kxdemo"
            "</UserName>\n<Key>pass1234</Key>\n</AuthUser>\n</soap:Header>\n<soap:Body>\n<" +
            op + " xmlns=\"http://kx-inspect.test/service\">" + params + "</" + op +
            ">\n</soap:Body>\n</soap:Envelope>\n";
        auto res = client.Post("/service/clientex.asmx", body, "text/xml; charset=utf-8");
        return res && res->status == 200 ? res->body : std::string();
    };
    const std::string groups = post("GetGroupList");
    // Areas and stores come back as entries of one list, hence the sum.
    EXPECT_EQ(count(groups, "<GroupInfo>"), model.areas.size() + model.stores.size());
    // A device is listed as one <int> under its store, so the total over all groups is the number
    // of devices.
    EXPECT_EQ(count(groups, "<int>"), model.cameras.size());
    // One store's list: its devices in model order.
    const web_store_t& store = model.stores[123];
    std::string expected = "<ID>" + store.id + "</ID>";
    const size_t at = groups.find(expected);
    ASSERT_NE(at, std::string::npos);
    // Both searches start at the store's id, so they find the first device list after it and not
    // one of an earlier group.
    const size_t from = groups.find("<Devices>", at), to = groups.find("</Devices>", at);
    // The cut ends before the closing tag, which is why the wanted text below has none either.
    std::string listed = groups.substr(from, to - from);
    std::string wanted = "<Devices>";
    for (const auto& camera : model.cameras)
        if (camera.store_id == store.id) wanted += "<int>" + std::to_string(camera.id) + "</int>";
    EXPECT_EQ(listed, wanted);

    EXPECT_EQ(count(post("GetDeviceList"), "<DeviceInfo>"), model.cameras.size());
    // The device id -1 asks for the configuration of all devices at once.
    EXPECT_EQ(
        count(post("GetDeviceTransferConfig", "<deviceID>-1</deviceID>"), "<DeviceTransferConfig>"),
        model.cameras.size());
    EXPECT_EQ(count(post("GetTransferServiceInfoEx"), "<TransferServiceInfo>"),
              model.relay_services.size());
}

}  // namespace
