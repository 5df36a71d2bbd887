// The environment names a file for TLS secrets (SSLKEYLOGFILE), before the client is first made:
// the client's connections write none of their secrets to it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "hostile_reply_peer.h"
#include "net_test_support.h"
#include "platform/http_client.h"

using namespace kx::test;
using platform::HttpClient;
using platform::HttpResult;

TEST(HttpKeyLog, TheConnectionsSecretsAreNeverWrittenWhereTheEnvironmentSays) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("keys.log"));
    // Set before the client below is made, since a TLS library may read the variable only once, as
    // it starts up; the 1 replaces a value already there.
    ASSERT_EQ(setenv("SSLKEYLOGFILE", QFile::encodeName(log).constData(), 1), 0);
    answering_peer_t peer(
        [](int, const heard_request_t&) -> QByteArray {
            // The length of 2 matches "ok", so the reply ends without the connection closing.
            return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        },
        {});
    HttpClient client;
    HttpResult result;
    bool done = false;
    client.run(QNetworkRequest(QUrl(peer.base() + "/p")), "GET", {}, platform::TrustPolicy::pinned,
               [&](HttpResult r) {
                   result = std::move(r);
                   done = true;
               });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, requestEndBound()));
    // An empty log proves something only if the exchange really succeeded.
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    QFile file(log);
    // A file that was never created reads as empty, and passes too.
    const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // EXPECT, not ASSERT: a failure here still reaches the unsetenv.
    EXPECT_TRUE(written.isEmpty()) << written.left(200).toStdString();
    unsetenv("SSLKEYLOGFILE");
}
