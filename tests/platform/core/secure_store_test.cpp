// The secure store against a real Secret Service: the test runs inside the private session bus
// and keyring that scripts/with-keyring starts. The secret must reach neither the settings file
// nor the log nor any file in clear.
#include "platform/secure_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "platform/app_folders.h"
#include "platform/user_defaults.h"
#include "test_support/app_home_scope.h"

namespace {

using platform::SecureStore;
using platform::SecureStoreResult;
using platform::SecureStoreStatus;

constexpr int bound = 20000;  // ms; the keyring answers in milliseconds

QStringList& logLines() {
    static QStringList lines;
    return lines;
}
// Guards logLines(), since Qt may call the message handler from any thread.
std::mutex logLock;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard guard(logLock);
    logLines() << message;
}

// Turns a callback call into a blocking one by running the event loop until the result is set. The
// callback writes to a local through a reference, so it has to arrive within `bound`; a timeout
// fails the test and yields a default result.
SecureStoreResult await(const std::function<void(SecureStore::Callback)>& call) {
    std::optional<SecureStoreResult> result;
    call([&](const SecureStoreResult& r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, bound));
    return result.value_or(SecureStoreResult{});
}

// Compares raw bytes, hidden files and subfolders included; a file that cannot be opened is passed
// over.
bool anyFileHolds(const QString& folder, const QByteArray& bytes) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) return true;
    }
    return false;
}

TEST(SecureStore, KeepsASecretThroughTheSecretServiceAndNowhereElse) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "run through scripts/with-keyring (ctest does)";
    QTemporaryDir home;
    kx_test::app_home_scope homeScope(home.path());
    qInstallMessageHandler(captureLog);
    // Puts the default handler back even when an ASSERT leaves the test early.
    const auto restoreLog = qScopeGuard([] { qInstallMessageHandler(nullptr); });

    // The Chinese tail makes the round trip cover text beyond ASCII.
    const QString secret = QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301-口令");
    // The process id gives the run a service name of its own, so the first read below does not
    // meet a secret stored by another run.
    SecureStore store(QStringLiteral("kx.test.") +
                      QString::number(QCoreApplication::applicationPid()));
    const QString key = QStringLiteral("deviceUUID");

    EXPECT_EQ(await([&](auto done) { store.read(key, done); }).status, SecureStoreStatus::notFound);
    EXPECT_EQ(await([&](auto done) { store.write(key, secret, done); }).status,
              SecureStoreStatus::ok);
    auto read = await([&](auto done) { store.read(key, done); });
    ASSERT_EQ(read.status, SecureStoreStatus::ok) << read.error.toStdString();
    EXPECT_EQ(read.secret, secret);

    // A second store object (as after a restart) finds it; another service does not.
    EXPECT_EQ(await([&](auto done) { SecureStore(store.service()).read(key, done); }).secret,
              secret);
    EXPECT_EQ(
        await([&](auto done) { SecureStore(QStringLiteral("kx.other")).read(key, done); }).status,
        SecureStoreStatus::notFound);

    // The app's settings next to it never hold it.
    auto& defaults = platform::UserDefaults::standard();
    // Makes sure there is a settings file on disk for the scan at the end.
    defaults.setString(QStringLiteral("kLastTaskTime"), QStringLiteral("2016-01-01T00:00:00.000"));
    ASSERT_TRUE(defaults.synchronize());

    EXPECT_EQ(await([&](auto done) { store.remove(key, done); }).status, SecureStoreStatus::ok);
    EXPECT_EQ(await([&](auto done) { store.read(key, done); }).status, SecureStoreStatus::notFound);
    // Removing a key that is already gone counts as success.
    EXPECT_EQ(await([&](auto done) { store.remove(key, done); }).status, SecureStoreStatus::ok);

    // Must come before logLock is taken below: a message logged by this thread while it holds the
    // lock would make captureLog lock the same mutex again.
    qInstallMessageHandler(nullptr);
    const QByteArray clear = secret.toUtf8();
    EXPECT_FALSE(anyFileHolds(home.path(), clear));
    EXPECT_FALSE(anyFileHolds(qEnvironmentVariable("XDG_CONFIG_HOME"), clear));
    std::lock_guard guard(logLock);
    for (const QString& line : logLines())
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

}  // namespace
