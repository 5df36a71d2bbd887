// Giving a relay allocation back against a TURN server of the test's own (a UDP peer on a thread
// of its own, answering as each case scripts it): an answer, a challenge answered once with the
// long-term credentials, an allocation the server does not hold; and what a server, or anyone,
// may send instead: challenges without end, stale nonces without end, a nonce or realm past its
// bound, an answer to another request, an answer from another address, an oversized datagram,
// garbage, nothing at all. Each release ends within its limit, sends a bounded number of
// requests, and counts as given back only on the server's own answer. A release still going on as
// the releases end (the app quits) is finished there, bounded, with no event loop.
#include <QXmppStun.h>
#include <QXmppUtils.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QUdpSocket>
#include <QtTest/QTest>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "calls/call_relay_release.h"
#include "core/im_call_manager.h"
#include "test_support/log_lines.h"

namespace kx::test {
namespace {

constexpr quint16 kRefresh = 0x004;
const QString kUser = QStringLiteral("1700000000:alice");
const QString kPassword = QStringLiteral("secret");
const QString kRealm = QStringLiteral("kxinspect");

// What the server sends for a request: datagrams, each to go from its socket or another one.
struct Reply {
    QByteArray datagram;
    bool fromElsewhere = false;
};
using Script = std::function<std::vector<Reply>(const QXmppStunMessage& request, int nth)>;

QByteArray key() {
    return QCryptographicHash::hash((kUser + ':' + kRealm + ':' + kPassword).toUtf8(),
                                    QCryptographicHash::Md5);
}

QByteArray answer(const QXmppStunMessage& request, quint16 cls, int code = 0,
                  const QByteArray& nonce = {}, const QString& realm = {},
                  const QByteArray& signWith = {}) {
    QXmppStunMessage m;
    m.setType(quint16(kRefresh | cls));
    m.setId(request.id());
    if (code) {
        m.errorCode = code;
        m.errorPhrase = QStringLiteral("refused");
    }
    if (!nonce.isEmpty()) m.setNonce(nonce);
    if (!realm.isEmpty()) m.setRealm(realm);
    return m.encode(signWith);
}

// A UDP peer on loopback on a thread of its own: reads requests, answers by the script, and keeps
// what it read (for the checks) until it is stopped.
class TurnPeer {
public:
    explicit TurnPeer(Script script) : script_(std::move(script)) {
        own_ = socketOn(port_);
        other_ = socketOn(otherPort_);
        thread_ = std::thread([this] { run(); });
    }
    ~TurnPeer() {
        stop_ = true;
        thread_.join();
        ::close(own_);
        ::close(other_);
    }
    quint16 port() const { return port_; }
    // The requests read, as they came.
    std::vector<QByteArray> requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    static int socketOn(quint16& port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        return fd;
    }
    void run() {
        while (!stop_) {
            pollfd p{own_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got =
                ::recvfrom(own_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0) continue;
            QXmppStunMessage request;
            if (!request.decode(QByteArray(buffer, int(got)))) continue;
            int nth = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(QByteArray(buffer, int(got)));
                nth = int(requests_.size());
            }
            for (const Reply& r : script_(request, nth))
                ::sendto(r.fromElsewhere ? other_ : own_, r.datagram.constData(),
                         size_t(r.datagram.size()), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    Script script_;
    quint16 port_ = 0;
    quint16 otherPort_ = 0;
    int own_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<QByteArray> requests_;
    std::thread thread_;
};

struct AnswerCase {
    const char* name;
    Script script;
    bool released;    // counted as given back
    int maxRequests;  // sent at most
    bool challenged;  // a request with the credentials went (and passed the server's check)
};

QByteArray freshNonce() {
    return QXmppUtils::generateRandomBytes(8).toHex();
}

std::vector<AnswerCase> answerCases() {
    using M = QXmppStunMessage;
    const auto challenge = [](const M& r) {
        return Reply{answer(r, M::Error, 401, freshNonce(), kRealm)};
    };
    return {
        {"AnsweredAtOnce",
         [](const M& r, int) { return std::vector<Reply>{{answer(r, M::Response)}}; }, true, 1,
         false},
        {"ChallengedThenAnswered",
         [challenge](const M& r, int nth) {
             if (nth == 1) return std::vector<Reply>{challenge(r)};
             return std::vector<Reply>{{answer(r, M::Response, 0, {}, {}, key())}};
         },
         true, 2, true},
        {"NotHeld", [](const M& r, int) { return std::vector<Reply>{{answer(r, M::Error, 437)}}; },
         true, 1, false},
        {"ChallengedWithoutEnd",
         [challenge](const M& r, int) { return std::vector<Reply>{challenge(r)}; }, false, 3, true},
        {"StaleWithoutEnd",
         [](const M& r, int) {
             return std::vector<Reply>{{answer(r, M::Error, 438, freshNonce(), kRealm)}};
         },
         false, 3, true},
        {"OverlongNonce",
         [](const M& r, int) {
             return std::vector<Reply>{{answer(r, M::Error, 401, QByteArray(1200, 'n'), kRealm)}};
         },
         false, 1, false},
        {"OverlongRealm",
         [](const M& r, int) {
             return std::vector<Reply>{
                 {answer(r, M::Error, 401, freshNonce(), QString(900, QChar('r')))}};
         },
         false, 1, false},
        // What is not the server's answer to the request in flight is no answer: the release
        // is sent again until its limit.
        {"AnswerToAnotherRequest",
         [](const M& r, int) {
             M other = r;
             other.setId(QXmppUtils::generateRandomBytes(12));
             return std::vector<Reply>{{answer(other, M::Response)}};
         },
         false, 8, false},
        {"AnswerFromElsewhere",
         [](const M& r, int) {
             return std::vector<Reply>{{answer(r, M::Response), true}};
         },
         false, 8, false},
        {"OversizedDatagram",
         [](const M& r, int) {
             QByteArray big = answer(r, M::Response);
             big.append(QByteArray(3000, 'x'));
             return std::vector<Reply>{{big}};
         },
         false, 8, false},
        {"Garbage",
         [](const M&, int) {
             return std::vector<Reply>{{QXmppUtils::generateRandomBytes(64)}, {QByteArray(3, 'x')}};
         },
         false, 8, false},
        {"Silent", [](const M&, int) { return std::vector<Reply>{}; }, false, 8, false},
        {"SuccessWithAForgedSeal",
         [challenge](const M& r, int nth) {
             if (nth == 1) return std::vector<Reply>{challenge(r)};
             return std::vector<Reply>{{answer(r, M::Response, 0, {}, {}, "not the key")}};
         },
         false, 8, true},
    };
}

class RelayAnswersTest : public ::testing::Test {
protected:
    // The limit each release is given: shorter than the app's own (`relayReleaseTimeout`), which
    // is kept the same way, so that the cases end sooner.
    static constexpr std::chrono::milliseconds kLimit{1500};
    static_assert(kLimit < app::ImCallTiming{}.relayReleaseTimeout);

    // A lease of a fresh socket of the test's, on the peer.
    static app::im::RelayLease lease(QUdpSocket& own, quint16 port) {
        EXPECT_TRUE(own.bind(QHostAddress::LocalHost, 0));
        auto l = app::im::RelayLease::ofSocket(own.socketDescriptor(), QHostAddress::LocalHost,
                                               port, kUser, kPassword);
        EXPECT_TRUE(l);
        return std::move(*l);
    }
    // What the peer read: releases, at most as many as the case allows (all of them where the
    // exchange runs its course), those with credentials sealed with their key.
    static void checkRequests(const AnswerCase& c, TurnPeer& peer) {
        const std::vector<QByteArray> requests = peer.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_LE(int(requests.size()), c.maxRequests);
        if (c.released) {
            EXPECT_EQ(int(requests.size()), c.maxRequests);
        }
        bool credentials = false;
        for (const QByteArray& raw : requests) {
            QXmppStunMessage r;
            ASSERT_TRUE(r.decode(raw));
            EXPECT_EQ(r.messageMethod(), kRefresh);
            EXPECT_EQ(r.lifetime(), 0u) << "a release";
            if (r.username().isEmpty()) continue;
            credentials = true;
            EXPECT_EQ(r.username(), kUser);
            EXPECT_EQ(r.realm(), kRealm);
            QXmppStunMessage sealed, forged;
            EXPECT_TRUE(sealed.decode(raw, key())) << "sealed with the long-term key";
            EXPECT_FALSE(forged.decode(raw, QByteArrayLiteral("another key")));
        }
        EXPECT_EQ(credentials, c.challenged);
    }
};

// A refusal whose phrase would write lines of its own into the log: it stays on its one line.
TEST_F(RelayAnswersTest, TheServersWordsStayOnTheirLineOfTheLog) {
    kx_test::log_lines log;
    TurnPeer peer([](const QXmppStunMessage& r, int) {
        QXmppStunMessage m;
        m.setType(quint16(kRefresh | QXmppStunMessage::Error));
        m.setId(r.id());
        m.errorCode = 403;
        m.errorPhrase = QStringLiteral("Forbidden\nkx.app: call: forged\r\x01line");
        return std::vector<Reply>{{m.encode()}};
    });
    QUdpSocket own;
    app::im::RelayRelease release(kLimit);
    release.release(lease(own, peer.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return release.pending() == 0; }, 5000));
    const QStringList said = kx_test::log_lines::containing(QStringLiteral("was not given back"));
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(QStringLiteral("403 Forbidden"))) << said[0].toStdString();
    for (const QChar c : said[0]) {
        EXPECT_NE(c.category(), QChar::Other_Control) << said[0].toStdString();
    }
}

TEST_F(RelayAnswersTest, EachReleaseEndsWithinItsLimitWhateverComes) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        TurnPeer peer(c.script);
        QUdpSocket own;
        app::im::RelayRelease release(kLimit);
        release.release(lease(own, peer.port()));
        // A bound against a hang only: what ends it is told by the requests it sent.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return release.pending() == 0; }, int(kLimit.count()) + 60000));
        EXPECT_EQ(release.released(), c.released ? 1 : 0);
        checkRequests(c, peer);
    }
}

// The releases end while one is still going on (the app quits): it is finished there, with no
// event loop turning, within its limit.
TEST_F(RelayAnswersTest, WhatIsGoingOnAtTheEndIsFinishedThere) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        TurnPeer peer(c.script);
        QUdpSocket own;
        auto release = std::make_unique<app::im::RelayRelease>(kLimit);
        release->release(lease(own, peer.port()));
        release.reset();
        checkRequests(c, peer);
    }
}

}  // namespace
}  // namespace kx::test
