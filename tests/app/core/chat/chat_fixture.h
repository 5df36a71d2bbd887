#pragma once
// Chat peers for the tests: one prosody server on loopback for the whole test program, fresh
// accounts for every test case, and per peer one chat service with the test's own data folder and
// a recorder of every event it hears.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/im_service.h"
#include "sim/prosody_server.h"
#include "xmpp_chat_manager.h"

namespace kx::test {

// The domain of the tests' servers (of the app key the peers register).
inline const QString kChatDomain = QStringLiteral("store.kxinspect");

// What the server's work on `elements` XML elements (a contact of a list it loads and sends, a
// child of a stanza it reads, keeps and passes on) may add to a wait for what comes after them.
// The server handles each in Lua: about 0.15 ms apiece on an idle machine, up to 2 ms with the
// test, the server and six busy loops on one core. A bound against a hang, five times that.
inline std::chrono::milliseconds serverWorkFor(std::size_t elements) {
    return std::chrono::milliseconds(10) * elements;
}

// Bounds against a hang, each drawn from the service's own limit on what is waited for: the
// service answers by its limit at the latest, and its answer reaches the test's event loop a
// little later on a loaded machine.
inline constexpr std::chrono::milliseconds kAnswerGrace{5000};
// A request to the chat server (a group made, a room joined, the call servers asked for).
inline std::chrono::milliseconds requestBound(const app::ImServiceOptions& o) {
    return o.requestTimeout + kAnswerGrace;
}
// Stored messages read back: the store's reading, bounded as a request is.
inline std::chrono::milliseconds storeReadBound(const app::ImServiceOptions& o) {
    return requestBound(o);
}
// A call asked for is handed out (ringing) or refused: a callee whose device is not there is
// asked again for a while, and the other party's device answers the request within the call's
// request limit, else the call fails.
inline std::chrono::milliseconds callPlacedBound(const app::ImServiceOptions& o) {
    return o.callTiming.calleeReconnectWait + o.callTiming.requestTimeout + kAnswerGrace;
}
// An answered call talks, or fails, within the media limit from the answer.
inline std::chrono::milliseconds callTalkingBound(const app::ImServiceOptions& o) {
    return o.callTiming.requestTimeout + o.callTiming.mediaTimeout + kAnswerGrace;
}
// A call ended (or failed) is over on both sides: the end request is answered or given up within
// the call's request limit, and the relays are given back within their own.
inline std::chrono::milliseconds callOverBound(const app::ImServiceOptions& o) {
    return o.callTiming.requestTimeout + o.callTiming.relayReleaseTimeout + kAnswerGrace;
}
// A message, receipt or presence passed on by the chat server to the other party: a round trip
// to the server, bounded as a request is.
inline std::chrono::milliseconds deliveryBound(const app::ImServiceOptions& o) {
    return requestBound(o);
}
// A talking call's sound, or its silence, heard at the other end: the sound comes within the media
// loss limit (else the call fails), and what is played is judged over as long again.
inline std::chrono::milliseconds callSoundBound(const app::ImServiceOptions& o) {
    return 2 * o.callTiming.mediaLossTimeout + kAnswerGrace;
}
// A message with an attachment delivered: the upload slot asked for and the file put, each a
// request, then the message passed on.
inline std::chrono::milliseconds attachmentSentBound(const app::ImServiceOptions& o) {
    return 2 * o.requestTimeout + deliveryBound(o);
}
// A sign-out is done, or given up, within the service's sign-out limit.
inline std::chrono::milliseconds signOutBound(const app::ImServiceOptions& o) {
    return o.logoffTimeout + kAnswerGrace;
}
// A connection lost without the server ending it is noticed by the latest of its checks: a
// message not acknowledged in time, or an idle connection's check not answered.
inline std::chrono::milliseconds lossNoticedBound(const app::ImServiceOptions& o) {
    const app::ImConnectionTiming& t = o.connectionTiming;
    return std::max<std::chrono::milliseconds>(t.ackTimeout,
                                               t.keepAliveInterval + t.keepAliveTimeout) +
           kAnswerGrace;
}
// A connection closed under the service made again and caught up: the delay before it is made
// again, the sign-in, and the catch-up's request.
inline std::chrono::milliseconds reconnectedBound(const app::ImServiceOptions& o) {
    return o.reconnectDelay + o.loginTimeout + requestBound(o);
}
inline int waitMs(std::chrono::milliseconds bound) {
    return int(bound.count());
}

struct ChatRecorder : app::ImChatManagerDelegate {
    std::vector<app::ImMessagePtr> received;
    std::vector<app::ImMessagePtr> commands;
    std::vector<std::vector<app::ImMessagePtr>> offlineBatches;
    std::vector<std::pair<app::ImMessagePtr, std::optional<app::ImError>>> sent;
    std::vector<std::pair<QString, app::ImError>> refused;
    std::vector<std::shared_ptr<app::ImReceipt>> receipts;
    std::vector<app::ImMessagePtr> attachmentEvents;
    std::vector<std::optional<app::ImError>> attachmentErrors;  // beside attachmentEvents
    std::vector<QStringList> blocked;
    std::vector<std::pair<QString, QString>> buddyRequests;
    int offlineStarts = 0;
    int offlineEnds = 0;
    int elsewhere = 0;
    int unreadChanges = 0;

    void didReceiveMessage(const app::ImMessagePtr& m) override { received.push_back(m); }
    void didReceiveCmdMessage(const app::ImMessagePtr& m) override { commands.push_back(m); }
    void willReceiveOfflineMessages() override { ++offlineStarts; }
    void didReceiveOfflineMessages(const std::vector<app::ImMessagePtr>& list) override {
        offlineBatches.push_back(list);
    }
    void didFinishedReceiveOfflineMessages() override { ++offlineEnds; }
    void didSendMessage(const app::ImMessagePtr& m, const std::optional<app::ImError>& e) override {
        sent.emplace_back(m, e);
    }
    void didReceiveMessageId(const QString& id, const QString&,
                             const std::optional<app::ImError>& e) override {
        if (e) refused.emplace_back(id, *e);
    }
    void didReceiveHasReadResponse(const std::shared_ptr<app::ImReceipt>& r) override {
        receipts.push_back(r);
    }
    void didMessageAttachmentsStatusChanged(const app::ImMessagePtr& m,
                                            const std::optional<app::ImError>& e) override {
        attachmentEvents.push_back(m);
        attachmentErrors.push_back(e);
    }
    void didUpdateBlockedList(const QStringList& list) override { blocked.push_back(list); }
    void didReceiveBuddyRequest(const QString& who, const QString& text) override {
        buddyRequests.emplace_back(who, text);
    }
    void loggedInElsewhere() override { ++elsewhere; }
    void didUnreadMessagesCountChanged() override { ++unreadChanges; }
};

struct ChatPeer {
    QString user;
    QString password;
    std::unique_ptr<app::ImService> service;
    ChatRecorder events;

    ~ChatPeer();
    app::ImChatManager& chat() { return service->chatManager(); }
    app::XmppChatManager& xmpp() { return static_cast<app::XmppChatManager&>(chat()); }
    // Signs in and waits until the catch-up after it ended; false on failure. The sign-in's
    // completion is awaited as long as the service's own limit on it and a little more; the
    // catch-up as long as an ordinary round of the server's answers, plus `serverWork` (see
    // `serverWorkFor`) for a case that gives the server more to do before it answers (a
    // company's contact list, which the server loads at the sign-in and sends before it answers
    // the catch-up: such a case gives the service a sign-in limit longer by as much).
    bool signIn(std::chrono::milliseconds serverWork = {});
    // Signs in without waiting for the catch-up after it (which a case may hold up); false on
    // failure, within the sign-in's own limit and a little more.
    bool signInOnly();
    // Ends the service as the app's end would (the store stays on disk): the session ended as the
    // protocol says, when the connection is up.
    void quit();
    // Ends the service as the app's shell does once its event loop has ended (the window closed):
    // the app's end is told, the service goes, and nothing more is handled (the process ends),
    // also not what the server sent and the app has not read yet.
    void quitAfterTheEventLoop();
    // Ends the service as a kill would: nothing more is written, the server keeps the session
    // for a resumption (by the next peer of the account, the app started again).
    void kill();
};

// Test cases share the program's server and stay apart by names: every case gets its own accounts
// (see `account`), so cases pass alone, shuffled and repeated. A case that must stop or restart a
// server starts one of its own.
class ChatTest : public ::testing::Test {
public:
    // The program's server, started by the first suite that needs it and ended with the program.
    static kx::sim::prosody_server_t& sharedServer();

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    // The test's account for `role` ("alice", "bob", ...): the role and a number no other test
    // of the program has, registered on first use with the name and "-pass" as its password.
    QString account(const QString& role);
    QStringList accounts(const QStringList& roles);
    // A name (of a room, say) with the case's number: no other case of the program uses it.
    QString unique(const QString& name) const { return name + QString::number(caseNumber_); }
    // For a case that needs a server no other case touched (it checks everything the server
    // lists) or one it may stop: starts a server of the case's own, used from then on by the
    // case's accounts and peers. Call before making any. `stanzaSizeLimit`: the largest stanza
    // it takes from a client (0: the server's default); `tls` false: a server without TLS.
    void startOwnServer(std::size_t stanzaSizeLimit = 0, bool tls = true);
    // The same, with `adjust` changing the server's options first (a TURN server to announce).
    void startOwnServer(const std::function<void(kx::sim::prosody_options_t&)>& adjust);
    // A peer of the role's account, its data in the test's folder; `port` 0: the server's own.
    std::unique_ptr<ChatPeer> makePeer(const QString& role, quint16 port = 0);
    // The same with options of the case's own (from `options`, changed).
    std::unique_ptr<ChatPeer> makePeer(const QString& role, const app::ImServiceOptions& options);
    // A peer of the role's account on another phone, with a store of its own: peers made by
    // `makePeer` share the case's folder, as the same phone started again does, and no two
    // phones ever share a store.
    std::unique_ptr<ChatPeer> makeAnotherDevice(const QString& role, quint16 port = 0);
    std::unique_ptr<ChatPeer> makeAnotherDevice(const QString& role, app::ImServiceOptions options);
    app::ImServiceOptions options(quint16 port) const;

    kx::sim::prosody_server_t* server = nullptr;
    QTemporaryDir data;

private:
    int caseNumber_ = 0;
    std::unique_ptr<kx::sim::prosody_server_t> ownServer_;
    std::map<QString, QString> accounts_;
    std::vector<std::unique_ptr<QTemporaryDir>> otherDevices_;  // their stores
};

app::ImMessagePtr textMessage(const QString& to, const QString& text, const QVariantMap& ext = {});
// A group of at most 50 that `owner` makes with `members` invited; nothing when making it failed.
std::shared_ptr<app::ImGroup> makeGroup(ChatPeer& owner, const QString& subject,
                                        const QStringList& members);
// `peer` enters the chat room `id` as its screen would; the error it met, if any.
std::optional<app::ImError> joinChatroom(ChatPeer& peer, const QString& id);
// Every message of the conversation in `peer`'s store, oldest first.
std::vector<app::ImMessagePtr> stored(ChatPeer& peer, const QString& chatter);

}  // namespace kx::test
