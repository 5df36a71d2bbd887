#pragma once
// The answers of a broken or hostile web service that are no answer of an operation, as the
// simulated service's faults send them (status 200, an XML content type): an empty body, a text
// that is no XML, an envelope without the operation's result, and a reply cut off inside its
// result after a first item. And a genuine empty answer, the operation's result with nothing in
// it, which is a list with no item (a company without stores) and never a failure.
#include <string>
#include <vector>

#include "sim/web_service.h"

namespace kx::test {

struct unreadable_reply_t {
    const char* what;
    sim::web_fault_t fault;
};

namespace unreadable_detail {

inline constexpr const char* kXml = "text/xml; charset=utf-8";

inline std::string envelopeOpen(const std::string& operation) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           operation + "Response xmlns=\"http://kx-inspect.test/service\">";
}

inline sim::web_fault_t answer(const std::string& operation, std::string body) {
    sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = kXml;
    fault.body = std::move(body);
    fault.operation = operation;
    return fault;
}

}  // namespace unreadable_detail

// Each unreadable answer of `operation`, to every request of it (a case narrows `times`).
inline std::vector<unreadable_reply_t> unreadableReplies(const std::string& operation) {
    using namespace unreadable_detail;
    return {
        {"empty", answer(operation, "")},
        {"not XML", answer(operation, "Service Unavailable")},
        {"without its result",
         answer(operation,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header/>"
                "</soap:Envelope>")},
        {"cut off inside its result",
         answer(operation, envelopeOpen(operation) + "<" + operation +
                               "Result><Item><ID>1</ID><Name>first</Name></Item><Item><ID>2")},
    };
}

// The operation's genuine answer with no item.
inline sim::web_fault_t emptyResult(const std::string& operation) {
    using namespace unreadable_detail;
    return answer(operation, envelopeOpen(operation) + "<" + operation + "Result />" + "</" +
                                 operation + "Response></soap:Body></soap:Envelope>");
}

// The operation's answer whose result holds `inner`.
inline sim::web_fault_t resultHolding(const std::string& operation, const std::string& inner) {
    using namespace unreadable_detail;
    return answer(operation, envelopeOpen(operation) + "<" + operation + "Result>" + inner + "</" +
                                 operation + "Result></" + operation +
                                 "Response></soap:Body></soap:Envelope>");
}

// List results whose children are no items of the list: elements holding none of any list's
// fields (to a reader that takes every child whatever its name, records of nothing), as
// unreadable as a reply without the result; and, where the items are the "UserInfo" children
// (the contacts, the handlers), a result of only other children, and a person naming nobody.
inline std::vector<unreadable_reply_t> resultsOfNoItems(const std::string& operation) {
    std::vector<unreadable_reply_t> replies = {
        {"holding only elements of no kind",
         resultHolding(operation, "<Unknown><Other>1</Other></Unknown><Unknown />")},
        // Words where the items should be (a server's error said in the result), or the items
        // as character data: no element, yet no empty list either.
        {"holding only words", resultHolding(operation, "Server was unable to read the list")},
        {"holding its items as character data",
         resultHolding(operation, "<![CDATA[<Item><ID>1</ID><Name>first</Name></Item>]]>")},
    };
    if (operation == "GetUserList" || operation == "GetHandlers") {
        replies.push_back(
            {"holding only another kind's elements",
             resultHolding(operation, "<Contact><Name>a</Name><ID>1</ID></Contact>")});
        replies.push_back({"holding a person naming nobody",
                           resultHolding(operation,
                                         "<UserInfo><Name>a</Name></UserInfo>"
                                         "<UserInfo><NickName>n</NickName></UserInfo>")});
    }
    return replies;
}

// Every answer of a list operation that is no page of it: the unreadable answers, then the
// results of no items.
inline std::vector<unreadable_reply_t> unreadableListReplies(const std::string& operation) {
    auto replies = unreadableReplies(operation);
    for (auto& r : resultsOfNoItems(operation)) replies.push_back(std::move(r));
    return replies;
}

// User records that say nobody's ("GetUserInfo" whose result names no account): as unreadable
// as a reply without the result.
inline std::vector<unreadable_reply_t> namelessUserRecords() {
    return {
        {"an empty record", emptyResult("GetUserInfo")},
        {"a record naming no account",
         resultHolding("GetUserInfo",
                       "<Guid> </Guid><ID></ID><NickName>nobody</NickName><Actor>0</Actor>"
                       "<PowerValue>0</PowerValue><Department/>")},
    };
}

}  // namespace kx::test
