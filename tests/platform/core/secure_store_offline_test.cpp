// Without a Secret Service the secure store fails, in bounded time, and keeps nothing in clear.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include "platform/secure_store.h"
#include "test_support/environment_scope.h"

namespace {

using platform::SecureStoreResult;
using platform::SecureStoreStatus;

TEST(SecureStoreOffline, FailsWithoutAClearTextFallback) {
    QTemporaryDir config;
    // Both variables are set before the store exists, so that it meets the dead bus address and
    // the empty folder from its first call.
    kx_test::environment_scope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus");
    kx_test::environment_scope config_home("XDG_CONFIG_HOME", config.path().toUtf8());
    platform::SecureStore store(QStringLiteral("kx.offline"));
    std::optional<SecureStoreResult> result;
    store.write(QStringLiteral("k"), QStringLiteral("clear-secret-value"),
                [&](const SecureStoreResult& r) { result = r; });
    // The wait turns the event loop so the callback can arrive; ASSERT stops here on a timeout,
    // because `result` is dereferenced next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->status, SecureStoreStatus::failed);
    EXPECT_FALSE(result->error.isEmpty());
    // Hidden files and subfolders are included, so a dot-file would be found too.
    QDirIterator it(config.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << "nothing may be written in place of the keyring";
}

}  // namespace
