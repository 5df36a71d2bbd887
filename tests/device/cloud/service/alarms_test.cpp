// Alarms and notices: the kept lists reuse their records, texts are cut to their fields, one
// alarm arrives as an independent copy, and the mark-read codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// Builds n history items numbered from 0: alarms(2, "e") gives IDs e0 and e1, SNs SN0 and SN1, and
// States 10 and 11. With with_state false the State element is left out altogether rather than
// sent empty, and with n of 0 the text is empty, which history() turns into an empty_result reply.
std::string alarms(int n, const std::string& tag, bool with_state = true) {
    std::string xml;
    for (int i = 0; i < n; ++i) {
        xml += "<AlarmHistoryInfo><ID>" + tag + std::to_string(i) + "</ID><SN>SN" +
               std::to_string(i) + "</SN>" +
               (with_state ? "<State>" + std::to_string(10 + i) + "</State>" : "") +
               "</AlarmHistoryInfo>";
    }
    return xml;
}

class CloudAlarms : public client_fixture {
protected:
    // Scripts one GetAlarmHistory reply, makes the call and waits for its callback, so the kept
    // list can be read as soon as this returns. If no result arrives, it returns (-99, false),
    // which matches no expected tuple, instead of indexing an empty vector.
    std::tuple<int, bool> history(const std::string& result_xml) {
        cloud_reply_t reply;
        reply.kind = result_xml.empty() ? cloud_reply_t::empty_result : cloud_reply_t::normal;
        reply.result_xml = result_xml;
        sim_.script("GetAlarmHistory", reply);
        results_t<int, bool> results;
        ws_.call(&W::get_alarm_history, "2016-05-01T00:00:00", "2016-05-04T23:59:59", 2,
                 results.callback().get());
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and can't be
        // used in a function that returns one.
        EXPECT_TRUE(results.wait_for(1));
        return results.size() ? results.items()[0] : std::make_tuple(-99, false);
    }
};

TEST_F(CloudAlarms, TheHistoryReusesItsRecords) {
    ASSERT_EQ(history(alarms(5, "a")), std::make_tuple(0, true));
    // Fetched once and read again after each later reply, so the test also relies on the list
    // object itself staying in place.
    alarm_history_list_t* list = ws_.get(&W::get_alarm_history_list);
    ASSERT_EQ(list->size(), 5u);
    _AlarmHistoryInfo* first_records[5];
    for (int i = 0; i < 5; ++i) first_records[i] = (*list)[i];

    // Three items after five: the count drops to 3 while the list keeps its 5 records, so the
    // count, not the size, tells how many entries belong to the latest reply.
    ASSERT_EQ(history(alarms(3, "b", false)), std::make_tuple(0, true));
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 3);
    ASSERT_EQ(list->size(), 5u);
    EXPECT_STREQ((*list)[0]->ID, "b0");
    EXPECT_EQ((*list)[0]->State, 10);    // a reused record keeps its State when none is sent
    EXPECT_STREQ((*list)[3]->ID, "a3");  // beyond the count: left from the earlier reply

    // Four items refill the record at index 3, which still held a3. The address checks then show
    // that records were overwritten in place, not replaced.
    ASSERT_EQ(history(alarms(4, "c")), std::make_tuple(0, true));
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 4);
    EXPECT_STREQ((*list)[3]->ID, "c3");
    for (int i = 0; i < 5; ++i) EXPECT_EQ((*list)[i], first_records[i]);

    // One item more than the five records held, so the list has to grow by one.
    ASSERT_EQ(history(alarms(6, "d")), std::make_tuple(0, true));
    EXPECT_EQ(list->size(), 6u);

    ASSERT_EQ(history(""), std::make_tuple(0, true));
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 0);

    // A malformed reply changes nothing kept.
    ASSERT_EQ(history(alarms(2, "e")), std::make_tuple(0, true));
    cloud_reply_t missing;
    missing.kind = cloud_reply_t::missing_level;
    sim_.script("GetAlarmHistory", missing);
    results_t<int, bool> results;
    // Null times are accepted and go out as empty strings, which the check of the last request's
    // startTime below confirms.
    ws_.call(&W::get_alarm_history, nullptr, nullptr, 1, results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.items()[0], std::make_tuple(cloud_err_malformed, false));
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 2);
    EXPECT_STREQ((*list)[1]->ID, "e1");

    // Requests are in sending order: the first is the first history() call, with page 2, and the
    // last is the call with null times.
    auto requests = sim_.requests_of("GetAlarmHistory");
    EXPECT_EQ(requests[0].params[2], std::make_pair(std::string("pageIndex"), std::string("2")));
    EXPECT_EQ(requests.back().params[0], std::make_pair(std::string("startTime"), std::string("")));
    for (auto& r : requests) EXPECT_EQ(r.problem, "");
}

TEST_F(CloudAlarms, AReplyAskingForMoreThanItCarriesIsRefused) {
    ASSERT_EQ(history(alarms(2, "a")), std::make_tuple(0, true));
    alarm_history_list_t* list = ws_.get(&W::get_alarm_history_list);
    // 100,000 empty entries: 400 KB asking for 176 MB of records, past the 48 bytes a byte that
    // any reply may take.
    std::string empty;
    // Each entry is 4 bytes, so the body is 400,000 bytes; at 48 bytes a byte the reply may take
    // about 19.2 MB, far less than its records need.
    for (int i = 0; i < 100000; ++i) empty += "<a/>";
    EXPECT_EQ(history(empty), std::make_tuple(cloud_err_over_budget, false));
    // The kept history is left as it was.
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 2);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_STREQ((*list)[1]->ID, "a1");

    // The same body through the notices call meets the same limit. No notices were fetched before,
    // so the count stays 0.
    cloud_reply_t notices;
    notices.result_xml = empty;
    sim_.script("GetSystemNoticationInfo", notices);
    results_t<int, bool> results;
    ws_.call(&W::get_system_notification_info, "2016-05-01", "2016-05-04",
             results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    EXPECT_EQ(results.items()[0], std::make_tuple(cloud_err_over_budget, false));
    EXPECT_EQ(ws_.get(&W::get_sys_noti_info_count), 0);
}

// A reply with an instruction (which no SOAP reply holds) is left by the lean reader to the XML
// module's document, which reads it the same way, and refuses it for its size the same way.
TEST_F(CloudAlarms, AHistoryNotOfThePlainShapeIsReadTheSameWay) {
    // The character reference &#49; stands for the digit 1, so the first ID must read as a1. The
    // instruction sits between two fields to show that State after it is still read.
    ASSERT_EQ(history("<AlarmHistoryInfo><ID>a&#49;</ID><?note?><State>3</State></AlarmHistoryInfo>"
                      "<AlarmHistoryInfo><ID>a2</ID></AlarmHistoryInfo>"),
              std::make_tuple(0, true));
    alarm_history_list_t* list = ws_.get(&W::get_alarm_history_list);
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 2);
    ASSERT_GE(list->size(), 2u);
    EXPECT_STREQ((*list)[0]->ID, "a1");
    EXPECT_EQ((*list)[0]->State, 3);
    EXPECT_STREQ((*list)[1]->ID, "a2");
    // A single instruction in the first entry is enough to take the whole oversized reply down
    // this other path; the two items kept above must survive its refusal.
    std::string empty = "<a><?note?></a>";
    for (int i = 0; i < 100000; ++i) empty += "<a/>";
    EXPECT_EQ(history(empty), std::make_tuple(cloud_err_over_budget, false));
    EXPECT_EQ(ws_.get(&W::get_alarm_history_count), 2);
}

TEST_F(CloudAlarms, OneAlarmIsCutToItsFieldsAndCopied) {
    // The lengths are picked around the field limits: 2000 characters overflow Content, which
    // keeps 1023, while 60 fit the single alarm's ID but not the history item's, which keeps 49.
    std::string content(2000, 'x');
    std::string id(60, 'i');
    cloud_reply_t reply;
    reply.result_xml = "<ID>" + id + "</ID><Content>" + content + "</Content><State></State>";
    sim_.script("GetAlarm", reply);
    results_t<int, _AlarmInfo> results;
    ws_.call(&W::get_alarm, "a1", results.callback().get());
    ASSERT_TRUE(results.wait_for(1));
    auto [code, alarm] = results.items()[0];
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(alarm.ID), id);
    EXPECT_EQ(std::string(alarm.Content), content.substr(0, 1023));
    const int state = alarm.State;  // packed record: read by value
    // An empty State element reads as -1, while the SN the reply never mentions reads as an empty
    // string.
    EXPECT_EQ(state, -1);
    EXPECT_STREQ(alarm.SN, "");

    // Kept history items are cut to their narrower ID.
    ASSERT_EQ(history("<AlarmHistoryInfo><ID>" + id + "</ID></AlarmHistoryInfo>"),
              std::make_tuple(0, true));
    EXPECT_EQ(std::string((*ws_.get(&W::get_alarm_history_list))[0]->ID), id.substr(0, 49));

    cloud_reply_t gone;
    gone.kind = cloud_reply_t::html_404;
    sim_.script("GetAlarm", gone);
    ws_.call(&W::get_alarm, "a1", results.callback().get());
    // The same results object serves both GetAlarm calls, so the failed one is the second entry,
    // at index 1.
    ASSERT_TRUE(results.wait_for(2));
    auto [failed, empty] = results.items()[1];
    EXPECT_EQ(failed, cloud_err_http_status);
    const _AlarmInfo zero{};
    // The byte comparison covers the whole record: after a failure State is 0 too, not the -1 of
    // an empty element, and nothing of the earlier alarm shows through.
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
}

TEST_F(CloudAlarms, NoticesAndCounts) {
    results_t<int, bool> lists;
    // Nothing is scripted yet, so the simulator's own reply provides the single notice whose title
    // the second reply must leave in place.
    ws_.call(&W::get_system_notification_info, "a", "b", lists.callback().get());
    ASSERT_TRUE(lists.wait_for(1));
    EXPECT_EQ(ws_.get(&W::get_sys_noti_info_count), 1);
    EXPECT_STREQ((*ws_.get(&W::get_sys_noti_info_list))[0]->title, "notice");
    // A reused notice record keeps a title the new item lacks.
    cloud_reply_t no_title;
    no_title.result_xml = "<SysNotiInfo><ID>n2</ID></SysNotiInfo>";
    sim_.script("GetSystemNoticationInfo", no_title);
    ws_.call(&W::get_system_notification_info, "a", "b", lists.callback().get());
    ASSERT_TRUE(lists.wait_for(2));
    EXPECT_STREQ((*ws_.get(&W::get_sys_noti_info_list))[0]->ID, "n2");
    EXPECT_STREQ((*ws_.get(&W::get_sys_noti_info_list))[0]->title, "notice");

    results_t<int, int> codes;
    cloud_reply_t marked;
    marked.result_xml = "<Code>2</Code><Description>x</Description>";
    sim_.script("MarkAlarmHistroyRead", marked);
    // The three calls are issued without waiting in between, and their results are told apart by
    // position only, so the checks below rely on completions arriving in call order.
    ws_.call(&W::mark_alarm_history_read, "a1", codes.callback().get());
    ws_.call(&W::mark_alarm_history_all_read, codes.callback().get());
    ws_.call(&W::get_alarm_history_unread_count, codes.callback().get());
    ASSERT_TRUE(codes.wait_for(3));
    // The first value is the client's own result and the second the number from the reply: the
    // service's Code of 2 is passed on and doesn't turn the call into a failure.
    EXPECT_EQ(codes.items()[0], std::make_tuple(0, 2));
    EXPECT_EQ(codes.items()[1], std::make_tuple(0, 0));
    EXPECT_EQ(codes.items()[2], std::make_tuple(0, 7));
    // This is the Description scripted for the first call, read after two more calls have
    // completed.
    EXPECT_STREQ(ws_.get_describe(), "x");
    for (auto& r : sim_.requests()) EXPECT_EQ(r.problem, "") << r.operation;
}

}  // namespace
