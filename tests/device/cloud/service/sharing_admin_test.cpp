// Device sharing (the kept share list, share entries, share state) and the administrator
// operations on the management path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "client_fixture.h"
#include "cloud/cloud_codes.h"
#include "cloud/web_service.h"
#include "cloud_test_support.h"
#include "sim/cloud_service_sim.h"

namespace {

using namespace cloud_test;
using kx::sim::cloud_reply_t;
using kx::sim::cloud_service_sim_t;
using W = websvc_intf_t;

// Share list tests go through share_list, which scripts the simulator's reply before making the
// call, since the request may be answered as soon as it is sent. The list itself is not returned:
// tests read it from the client through device_info_new_list.
class CloudSharing : public client_fixture {
protected:
    // Asks for the share list, answered with xml as the result; the call's result.
    std::tuple<int, bool> share_list(const std::string& xml) {
        cloud_reply_t reply;
        reply.result_xml = xml;
        sim_.script("GetShareDevice", reply);
        results_t<int, bool> results;
        ws_.call(&W::get_share_device, 1, "t", true, results.callback().get());
        // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(results.wait_for(1));
        // If no result came, -99 is returned, which no test here expects, so the caller's
        // comparison fails instead of an empty collection being indexed.
        return results.size() ? results.items()[0] : std::make_tuple(-99, false);
    }
};

TEST_F(CloudSharing, TheShareListIsRebuiltFromEveryReply) {
    cloud_reply_t reply;
    // The first entry probes the conversions: texts longer than their fields, an empty number, a
    // boolean given as a digit, and three tags. The second has only what is needed to show "FALSE"
    // read without regard to case and an empty tag list.
    reply.result_xml =
        "<ShareDeviceInfo><ID>d1</ID><SN>" + std::string(20, 'S') + "</SN><LoginKey>" +
        std::string(60, 'k') +
        "</LoginKey><MediaType></MediaType><is_Online>0</is_Online><Upgrade>4</Upgrade>"
        "<Tags><string>a</string><string>b</string><string>c</string></Tags></ShareDeviceInfo>"
        "<ShareDeviceInfo><ID>d2</ID><is_Online>FALSE</is_Online><Tags/></ShareDeviceInfo>";
    sim_.script("GetShareDevice", reply);
    results_t<int, bool> results;
    // The null text and the false flag are chosen for the request check below: they must go out as
    // an empty parameter and as "0".
    ws_.call(&W::get_share_device, 2, static_cast<const char*>(nullptr), false,
             results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.items()[0], std::make_tuple(0, true));
    // The pointer is taken once and used again after the failed call further down, so the client
    // has to refill and empty this same list object, not replace it.
    share_device_list_t* list = ws_.get(&W::device_info_new_list);
    ASSERT_EQ(list->size(), 2u);
    const _ShareDeviceInfo* d1 = (*list)[0];
    // Overlong texts are cut to their field, not refused: 20 characters of SN become 13 and 60 of
    // LoginKey become 49.
    EXPECT_EQ(std::string(d1->SN), std::string(13, 'S'));
    EXPECT_EQ(std::string(d1->LoginKey), std::string(49, 'k'));
    EXPECT_EQ(+d1->MediaType, -1);  // packed fields: compared by value
    EXPECT_TRUE(d1->is_Online);     // "0" reads as online: only "false" is false
    EXPECT_EQ(+d1->Upgrade, 4);
    ASSERT_EQ(+d1->tag_count, 3);
    EXPECT_STREQ(d1->tags[2], "c");
    EXPECT_FALSE((*list)[1]->is_Online);
    // An empty Tags element yields no block at all, so the count has to be checked before tags is
    // followed.
    EXPECT_EQ(+(*list)[1]->tag_count, 0);
    EXPECT_TRUE((*list)[1]->tags == nullptr);

    auto request = sim_.requests_of("GetShareDevice").at(0);
    EXPECT_EQ(request.problem, "");
    EXPECT_EQ(request.params[0].second, "2");
    EXPECT_EQ(request.params[1].second, "");
    // The parameter name is compared letter for letter as it goes over the wire, so this spelling
    // is part of what the service is sent.
    EXPECT_EQ(request.params[2], std::make_pair(std::string("isOnlie"), std::string("0")));

    // A failed call empties the kept list (ASan: the records and tags are freed once).
    cloud_reply_t gone;
    gone.kind = cloud_reply_t::html_404;
    sim_.script("GetShareDevice", gone);
    ws_.call(&W::get_share_device, 1, "t", true, results.callback().get());
    // The collector still holds the first call's result, so the wait is for two in total and the
    // new one is at index 1.
    ASSERT_TRUE(results.wait_for(2));
    EXPECT_EQ(results.items()[1], std::make_tuple(cloud_err_http_status, false));
    EXPECT_TRUE(list->empty());
}

TEST_F(CloudSharing, AReplyAskingForMoreThanItCarriesIsRefused) {
    share_device_list_t* list = ws_.get(&W::device_info_new_list);
    // 40,000 empty entries: 160 KB asking for 148 MB of records, past the 48 bytes a byte that
    // any reply may take.
    std::string entries;
    // The element's name does not matter for the size asked for: an <a/> counts as an entry like
    // any other, so four bytes of reply ask for a whole record of about 3.7 KB (148 MB over
    // 40,000).
    for (int i = 0; i < 40000; ++i) entries += "<a/>";
    EXPECT_EQ(share_list(entries), std::make_tuple(cloud_err_over_budget, false));
    EXPECT_TRUE(list->empty());

    // The first entry is complete and small, and the excess comes only with the second one's tags,
    // 1 KB for each four-byte element. This makes the refusal happen after a record has already
    // been read.
    std::string tags = "<ShareDeviceInfo><ID>d1</ID></ShareDeviceInfo><ShareDeviceInfo><Tags>";
    for (int i = 0; i < 140000; ++i) tags += "<t/>";  // 560 KB asking for 143 MB of tags
    tags += "</Tags></ShareDeviceInfo>";
    EXPECT_EQ(share_list(tags), std::make_tuple(cloud_err_over_budget, false));
    EXPECT_TRUE(list->empty());  // nothing of it is kept (ASan: the first entry is freed)

    // A list of the same number of entries that carries them (26 MB for 148 MB of records) is
    // read.
    std::string carried;
    // The 600 characters of description are what make the difference from the refused list above:
    // an entry now brings some 670 bytes for its 3.7 KB record, where <a/> brought four.
    for (int i = 0; i < 40000; ++i)
        carried += "<ShareDeviceInfo><ID>" + std::to_string(i) + "</ID><Description>" +
                   std::string(600, 'd') + "</Description></ShareDeviceInfo>";
    EXPECT_EQ(share_list(carried), std::make_tuple(0, true));
    // This has to be an ASSERT, as the next line indexes the last entry.
    ASSERT_EQ(list->size(), 40000u);
    EXPECT_STREQ((*list)[39999]->ID, "39999");
}

// A list with an instruction (which no SOAP reply holds) is left by the lean reader to the XML
// module's document, which reads it the same way, and refuses it for its size the same way.
TEST_F(CloudSharing, AListNotOfThePlainShapeIsReadTheSameWay) {
    share_device_list_t* list = ws_.get(&W::device_info_new_list);
    // The instruction comes after the ID, when part of the entry has already been passed. The size
    // of one below shows that changing readers midway does not leave the entry in the list twice.
    EXPECT_EQ(share_list("<ShareDeviceInfo><ID>d1</ID><?note?><Tags><string>a</string>"
                         "<string>b</string></Tags></ShareDeviceInfo>"),
              std::make_tuple(0, true));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_STREQ((*list)[0]->ID, "d1");
    ASSERT_EQ(+(*list)[0]->tag_count, 2);
    EXPECT_STREQ((*list)[0]->tags[1], "b");

    // 31,000 empty entries and 20,000 empty tags: 204 KB asking for 135 MB.
    std::string tags =
        "<ShareDeviceInfo><ID>d&#49;</ID><?note?><Tags><t>a</t></Tags></ShareDeviceInfo>"
        "<ShareDeviceInfo><Tags>";
    for (int i = 0; i < 20000; ++i) tags += "<t/>";
    tags += "</Tags></ShareDeviceInfo>";
    // Neither part is too much alone: the tags take about 20 MB and the records about 115 MB, both
    // under the 128 MiB (134 MB) floor. Only their sum of 135 MB passes it, so the refusal depends
    // on records and tags drawing on one budget.
    for (int i = 0; i < 31000; ++i) tags += "<a/>";
    EXPECT_EQ(share_list(tags), std::make_tuple(cloud_err_over_budget, false));
    EXPECT_TRUE(list->empty());
}

TEST_F(CloudSharing, ShareEntriesAndState) {
    // Zeroing the array makes every field not filled below an empty string; these are the fields
    // expected as self-closed elements in the request.
    _DeviceShareSetting entries[2]{};
    std::strcpy(entries[0].DeviceID, "d1");
    std::strcpy(entries[0].Tags, "front");
    std::strcpy(entries[1].DeviceID, "d2");
    std::strcpy(entries[1].Description, "back door");
    results_t<int> status;
    // The entries travel as an untyped pointer and a count, so the compiler checks neither: the
    // array must really hold _DeviceShareSetting records, and at least as many as the count says.
    ws_.call(&W::set_device_share, static_cast<void*>(entries), 2, status.callback().get());
    // A null array with a count of zero is a valid call: it still sends a request, whose entry
    // parameter is empty.
    ws_.call(&W::update_device_share, static_cast<void*>(nullptr), 0, status.callback().get());
    ws_.call(&W::cancel_device_share, "d1,d2", status.callback().get());
    ASSERT_TRUE(status.wait_for(3));
    // The three calls share one collector, and as the same status is expected of each, the order
    // in which they finish does not matter.
    for (auto& s : status.items()) EXPECT_EQ(std::get<0>(s), 1);
    auto set = sim_.requests_of("SetDeviceShare").at(0);
    EXPECT_EQ(set.problem, "");
    EXPECT_EQ(set.params[0].second,
              "<DeviceShare><DeviceID>d1</DeviceID><Tags>front</Tags><Description/>"
              "</DeviceShare><DeviceShare><DeviceID>d2</DeviceID><Tags/><Description>back "
              "door</Description></DeviceShare>");
    EXPECT_EQ(sim_.requests_of("UpdateDeviceShare").at(0).params[0].second, "");

    results_t<int, int> state;
    cloud_reply_t words;
    words.result_xml = "<Code>1</Code><Description>on</Description>";
    ws_.call(&W::get_device_share_state_by_id, "d1", state.callback().get());
    // The first answer is awaited before the next reply is scripted, so that the simulator's own
    // reply serves the first call and the scripted one the second.
    ASSERT_TRUE(state.wait_for(1));
    sim_.script("GetDeviceShareStateById", words);
    ws_.call(&W::get_device_share_state_by_id, "d1", state.callback().get());
    ASSERT_TRUE(state.wait_for(2));
    EXPECT_EQ(state.items()[0], std::make_tuple(1, 3));
    // The state is read as a number from the description. "on" holds no digits, so it comes out as
    // 0 while the code of 1 still stands.
    EXPECT_EQ(state.items()[1], std::make_tuple(1, 0));
}

TEST_F(CloudSharing, AdministratorOperationsGoToTheManagementPath) {
    results_t<int, bool> signed_in;
    ws_.call(&W::authenticate_by_admin, "root", "pw", signed_in.callback().get());
    ASSERT_TRUE(signed_in.wait_for(1));
    EXPECT_EQ(signed_in.items()[0], std::make_tuple(0, true));
    cloud_reply_t refused;
    // A result of "True" is no acceptance for this operation: it has to end in the refusal code,
    // not in a success carrying false.
    refused.result_xml = "True";
    // The "Manage/" prefix keeps this script apart from the ordinary Authenticate operation, which
    // has the same name on another path.
    sim_.script("Manage/Authenticate", refused);
    ws_.call(&W::authenticate_by_admin, "root", "pw", signed_in.callback().get());
    ASSERT_TRUE(signed_in.wait_for(2));
    EXPECT_EQ(signed_in.items()[1], std::make_tuple(cloud_err_admin_refused, false));

    results_t<int, int> numbers;
    ws_.call(&W::register_user_by_admin, "u", "p", numbers.callback().get());
    ws_.call(&W::delete_user_by_admin, "u", numbers.callback().get());
    ws_.call(&W::reset_user_password_by_admin, "u", numbers.callback().get());
    ws_.call(&W::bind_device_to_user_by_admin, "u", "SN1", "dp", numbers.callback().get());
    ws_.call(&W::unbind_device_from_user_by_admin, "u", "SN1", numbers.callback().get());
    ASSERT_TRUE(numbers.wait_for(5));
    for (auto& n : numbers.items()) EXPECT_EQ(n, std::make_tuple(0, 1));

    cloud_reply_t long_name;
    // Both texts exceed their fields: 300 characters of Name are cut to 255, and 20 of
    // RelayServerIP to 15, the length of the longest dotted IPv4 address.
    long_name.result_xml = "<Name>" + std::string(300, 'n') +
                           "</Name><MediaType></MediaType><RelayServerIP>" + std::string(20, '1') +
                           "</RelayServerIP><ServerStatus>3</ServerStatus>";
    sim_.script("Manage/GetDeviceInfoBySN", long_name);
    results_t<int, _KXNetAlarmDeviceInfo> devices;
    ws_.call(&W::get_device_by_sn_admin, "SN9", devices.callback().get());
    ASSERT_TRUE(devices.wait_for(1));
    auto [code, d] = devices.items()[0];
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(d.Name), std::string(255, 'n'));
    EXPECT_EQ(std::string(d.RelayServerIP), std::string(15, '1'));
    // An element that is there but empty reads as -1, whereas ID, which the reply lacks
    // altogether, stays 0 as checked below.
    EXPECT_EQ(d.MediaType, -1);
    EXPECT_EQ(d.ServerStatus, 3);
    EXPECT_EQ(d.ID, 0);

    // The loop takes in the whole test's requests, both sign-ins included, so an operation added
    // above must also belong to the management path.
    for (auto& r : sim_.requests()) {
        EXPECT_EQ(r.path, "/Service/Manage.asmx") << r.operation;
        EXPECT_EQ(r.problem, "") << r.operation;
    }
}

}  // namespace
