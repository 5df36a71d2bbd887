// The client's kept connections against a server it did not write, which answers request after
// request on a connection and then does what a server, or anything on the path, may do between
// two of them: says a whole reply nobody asked for, closes the connection a moment after its
// answer (a keep-alive of a millisecond), closes it at once without a word, or reads a request
// and closes without answering. Every kind of call goes one after another, as the sign-in's
// chain does: each gets its own answer, none fails for a connection the server had already
// closed, and no request with a body reaches the server twice.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/http_client.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;
using platform::TrustPolicy;

namespace {

// The server's answer to the request it heard as `index`: a body naming the index, in the content
// type the request's kind takes.
QByteArray numberedAnswer(int index, const heard_request_t& request) {
    const QByteArray path = request.head.split(' ').value(1);
    const QByteArray n = QByteArray::number(index);
    QByteArray type = "text/xml; charset=utf-8";
    QByteArray body = "<r>" + n + "</r>";
    if (path.startsWith("/api/")) {
        type = "application/json";
        body = "{\"n\":" + n + "}";
    } else if (path.startsWith("/Inspect.aspx")) {
        type = "text/plain";
        body = "OK&" + n + ";x";
    }
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

enum class Call { soapText, soapPieces, get, jsonPost, upload, fetch };
const std::vector<Call> kCalls = {Call::soapText, Call::soapPieces, Call::get,
                                  Call::jsonPost, Call::upload,     Call::fetch};
// What goes by plain http: a picture a server names.
const std::vector<Call> kPlainCalls = {Call::fetch};

const char* callName(Call call) {
    switch (call) {
        case Call::soapText:
            return "SOAP post read as text";
        case Call::soapPieces:
            return "SOAP post handed on in pieces";
        case Call::get:
            return "GET";
        case Call::jsonPost:
            return "JSON post";
        case Call::upload:
            return "upload";
        case Call::fetch:
            return "fetch";
    }
    return "?";
}

bool hasBody(Call call) {
    return call != Call::get && call != Call::fetch;
}

struct Answer {
    bool done = false;
    QString error;      // null: success
    QByteArray number;  // the index the answer names
};

// The index inside an answer's text ("<r>7</r>", "{"n":7}", "OK&7;x").
QByteArray numberIn(const QByteArray& text) {
    QByteArray digits;
    for (const char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return text.contains("stray") ? QByteArray("stray") : digits;
}

// Asks `call` of `base` with the marker "req-<mark>-" in its body (or its address, without one).
void ask(HttpClient& client, Call call, const QString& base, int mark,
         const std::shared_ptr<Answer>& out) {
    const QString marker = QStringLiteral("req-%1-").arg(mark);
    const auto failed = [out](const QString& error) {
        out->error = error;
        out->done = true;
    };
    const auto result = [out](const HttpResult& r) {
        out->error = r.error;
        out->number = numberIn(r.body);
        out->done = true;
    };
    switch (call) {
        case Call::soapText:
        case Call::soapPieces: {
            const QByteArray body = soapEnvelope("GetUserInfo", {{"marker", marker}});
            if (call == Call::soapText) {
                client.send(
                    soapRequest(base, body), body, TrustPolicy::pinned,
                    [out](const QString& text) {
                        out->number = numberIn(text.toUtf8());
                        out->done = true;
                    },
                    failed);
            } else {
                auto handed = std::make_shared<QByteArray>();
                client.sendForPieces(
                    soapRequest(base, body), body, TrustPolicy::pinned,
                    [handed](const QByteArray& piece, const QByteArray&,
                             const std::shared_ptr<platform::PieceFlow>& flow) {
                        *handed += piece;
                        flow->read();
                    },
                    [out, handed](const QByteArrayList& rest, const QByteArray&) {
                        out->number = numberIn(*handed + rest.join());
                        out->done = true;
                    },
                    failed);
            }
            break;
        }
        case Call::get:
            client.run(QNetworkRequest(QUrl(base + "/page?" + marker)), "GET", {},
                       TrustPolicy::pinned, result);
            break;
        case Call::jsonPost:
            client.postJson(
                QUrl(base + "/api/Attendance/Sign"), QVariantMap{{"marker", marker}},
                TrustPolicy::pinned,
                [out](const QVariant& object) {
                    out->number = QByteArray::number(object.toMap().value("n").toInt());
                    out->done = true;
                },
                failed);
            break;
        case Call::upload: {
            platform::UploadRequest upload;
            upload.url = QUrl(base + "/Inspect.aspx");
            upload.fields = {{"marker", marker}};
            upload.files.push_back({"image[]", "a.jpg", "image/jpeg", QByteArray(2000, 'j')});
            client.uploadBatch({upload}, {}, [out](const std::vector<HttpResult>& results) {
                out->error = results.empty() ? QStringLiteral("none") : results[0].error;
                if (!results.empty()) out->number = numberIn(results[0].body);
                out->done = true;
            });
            break;
        }
        case Call::fetch: {
            HttpClient::FetchOptions options;
            options.policy = TrustPolicy::pinned;
            client.fetch(QUrl(base + "/picture?" + marker), options, result);
            break;
        }
    }
}

// How many of the requests the server heard carry `marker` (in their body, or their address).
int heardWith(const std::vector<heard_request_t>& heard, const QString& marker) {
    const QByteArray m = marker.toUtf8();
    int n = 0;
    for (const heard_request_t& r : heard)
        if (r.body.contains(m) || r.head.split('\n').value(0).contains(m)) ++n;
    return n;
}

// Holds the client's thread from its making (or, queued, from when the thread comes to it) until
// its end: what happens on the connections meanwhile waits in the network, as it does while that
// thread reads a large reply.
class ClientThreadHold {
public:
    enum Start { now, queued };
    explicit ClientThreadHold(HttpClient& client, Start start = now) {
        QMetaObject::invokeMethod(
            client.requestThreadObject(),
            [held = held_, released = released_] {
                held->release();
                released->tryAcquire(1, 60000);
            },
            Qt::QueuedConnection);
        if (start == now) waitHeld();
    }
    ~ClientThreadHold() { released_->release(); }
    ClientThreadHold(const ClientThreadHold&) = delete;
    ClientThreadHold& operator=(const ClientThreadHold&) = delete;
    void waitHeld() { held_->acquire(); }

private:
    std::shared_ptr<QSemaphore> held_ = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> released_ = std::make_shared<QSemaphore>();
};

// Runs each kind of call of `calls` twice, one after another, against `peer`, whose after-answer
// step waits for the test. After each answer the client's thread is held (busy, as it is while it
// reads a large reply), the next request is asked (it waits for the thread, right behind a second
// hold), the server does its step (a stray reply reaches the client, or the connection is closed)
// while the thread is still busy, and only then is the thread let go: it takes up the request
// before it has heard anything of what came on the connection.
void walkEveryCall(answering_peer_t& peer, const std::vector<Call>& calls) {
    HttpClient client;
    int index = 0;
    for (int round = 0; round < 2; ++round)
        for (const Call call : calls) {
            SCOPED_TRACE(testing::Message() << callName(call) << ", request " << index);
            auto answer = std::make_shared<Answer>();
            if (index == 0) {
                ask(client, call, peer.base(), index, answer);
            } else {
                auto first = std::make_unique<ClientThreadHold>(client);
                ClientThreadHold second(client, ClientThreadHold::queued);
                ask(client, call, peer.base(), index, answer);
                first.reset();
                second.waitHeld();
                peer.act();
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return peer.afterDone() >= index; }, requestEndBound()));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer->done; }, requestEndBound()));
            EXPECT_TRUE(answer->error.isNull()) << answer->error.toStdString();
            EXPECT_EQ(answer->number.toStdString(), std::to_string(index))
                << "the answer is not this request's";
            ++index;
        }
    const std::vector<heard_request_t> heard = peer.heard();
    EXPECT_EQ(int(heard.size()), index);
    for (int i = 0; i < index; ++i)
        EXPECT_EQ(heardWith(heard, QStringLiteral("req-%1-").arg(i)), 1) << "request " << i;
}

}  // namespace

// A second, whole reply after each answer: a millisecond after it, and while the client's
// thread is busy with the next request already asked. The connection it came on holds a reply
// nobody asked for and is never asked again; each request reads its own answer.
TEST(HttpConnectionReuse, AReplyNobodyAskedForIsNeverTakenAsTheNextAnswer) {
    for (const bool whileBusy : {true, false})
        for (const bool tls : {true, false}) {
            SCOPED_TRACE(testing::Message() << (tls ? "https" : "plain http")
                                            << (whileBusy ? ", while the client is busy" : ""));
            after_answer_t after;
            after.strayAfter = std::chrono::milliseconds(1);
            after.onDemand = whileBusy;
            answering_peer_t peer(numberedAnswer, after, tls);
            walkEveryCall(peer, tls ? kCalls : kPlainCalls);
            EXPECT_EQ(peer.connections(), int(peer.heard().size()))
                << "a connection holding a stray reply was asked again";
        }
}

// A server that keeps a connection a millisecond after its answer (it closes while the client's
// thread is busy with the next request already asked), and one that closes it at once after every
// answer without a word: no request fails for a connection the server had closed, and each
// reaches the server once.
TEST(HttpConnectionReuse, AKeptConnectionTheServerClosedIsNotTheNextRequestsFailure) {
    for (const bool whileBusy : {true, false})
        for (const bool tls : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << (tls ? "https" : "plain http")
                         << (whileBusy ? ", closed 1 ms after each answer, while the client is busy"
                                       : ", closed at once after each answer"));
            after_answer_t after;
            after.closeAfter = std::chrono::milliseconds(whileBusy ? 1 : 0);
            after.onDemand = whileBusy;
            answering_peer_t peer(numberedAnswer, after, tls);
            walkEveryCall(peer, tls ? kCalls : kPlainCalls);
        }
}

// The server reads a request that came on a kept connection and closes it without a word. A
// request without a body is asked again on a fresh connection and gets its answer; one with a
// body may have been taken, so it is never sent again: it fails with the network's words.
TEST(HttpConnectionReuse, ARequestTheServerMayHaveTakenIsNeverSentAgain) {
    for (const Call call : kCalls) {
        SCOPED_TRACE(callName(call));
        after_answer_t after;
        after.dropAt = 1;
        answering_peer_t peer(numberedAnswer, after);
        HttpClient client;
        auto first = std::make_shared<Answer>();
        ask(client, call, peer.base(), 0, first);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->done; }, requestEndBound()));
        ASSERT_TRUE(first->error.isNull()) << first->error.toStdString();
        auto second = std::make_shared<Answer>();
        ask(client, call, peer.base(), 1, second);
        ASSERT_TRUE(QTest::qWaitFor([&] { return second->done; }, requestEndBound()));
        const std::vector<heard_request_t> heard = peer.heard();
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard[1].connection, heard[0].connection) << "the second did not ride the first";
        if (hasBody(call)) {
            EXPECT_EQ(second->error, QString::fromUtf8(platform::kTransportFailedText));
            EXPECT_EQ(heardWith(heard, "req-1-"), 1) << "a body was sent twice";
            EXPECT_EQ(heard.size(), 2u);
        } else {
            EXPECT_TRUE(second->error.isNull()) << second->error.toStdString();
            EXPECT_EQ(second->number, "2");
            EXPECT_EQ(heardWith(heard, "req-1-"), 2);
            EXPECT_NE(heard[2].connection, heard[1].connection);
        }
    }
}

// A reply framed both by chunks and by a length is read by its chunks (the length is not the
// body's), and its connection is closed after it: what the two framings disagree on is not left
// to the next request.
TEST(HttpConnectionReuse, AReplyWithBothChunksAndALengthIsReadByItsChunksAndItsConnectionClosed) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "https" : "plain http");
        answering_peer_t peer(
            [](int index, const heard_request_t&) -> QByteArray {
                const QByteArray body = "<r>" + QByteArray::number(index) + "</r>";
                return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 3\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n" +
                       QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
            },
            {}, tls);
        HttpClient client;
        // Asked one right after the other: the second would ride the first one's connection.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            HttpResult result;
            bool done = false;
            HttpClient::FetchOptions options;
            options.policy = TrustPolicy::pinned;
            client.fetch(QUrl(peer.base() + "/page"), options, [&](HttpResult r) {
                result = std::move(r);
                done = true;
            });
            ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
            EXPECT_TRUE(result.ok()) << result.error.toStdString();
            EXPECT_EQ(result.body, "<r>" + QByteArray::number(i) + "</r>");
        }
        EXPECT_EQ(peer.connections(), 2) << "the second request rode the first one's connection";
        // The client, not the server, closed the connections the replies came on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.closedByClient() == 2; }, requestEndBound()));
    }
}
