// The app's chat service alone in a process of its own, for the tests that kill it: it signs in
// (through the given port) on its store and writes the messages numbered from..to-1 to the peer,
// each with the id "app-<n>". Once a message is in its store it prints "queued <n>". It runs
// until it reads "quit" (then it signs out and ends) or is killed. A failed sign-in is tried
// again; each successful one prints "signed-in". The server's certificate is checked against the
// authority in <ca file>, as the app checks its server's.
// What the service announces is printed: "announced <id>" for each message received, alone or
// in a catch-up's batch, and "caught-up" at the end of each catch-up. With KX_CHAT_KILL_AFTER set
// to a number in its environment, the process kills itself once the service has announced that
// many changes of the unread count (one per message from someone else it stored), as a kill ends
// the app at any point.
//   chat_app_process <port> <data folder> <account> <peer> <from> <to> <ca file>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QTextStream>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>

#include "core/im_service.h"
#include "test_support/quit_on_input.h"

using namespace kx::app;

namespace {

// Prints what the service announces; kills the process at the unread change asked for.
struct Announcements : ImChatManagerDelegate {
    int killAfter = qEnvironmentVariableIntValue("KX_CHAT_KILL_AFTER");
    int unreadChanges = 0;

    void didReceiveMessage(const ImMessagePtr& m) override {
        std::printf("announced %s\n", m->messageId.toUtf8().constData());
        std::fflush(stdout);
    }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) didReceiveMessage(m);
    }
    void didFinishedReceiveOfflineMessages() override {
        std::printf("caught-up\n");
        std::fflush(stdout);
    }
    void didUnreadMessagesCountChanged() override {
        if (killAfter > 0 && ++unreadChanges == killAfter) std::raise(SIGKILL);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8) return 2;
    bool ok = false;
    const quint16 port = quint16(args[1].toUInt(&ok));
    const int from = args[5].toInt();
    const int to = args[6].toInt();
    if (!ok || from < 0 || to < from) return 2;
    const QString account = args[3];
    const QString peer = args[4];
    Announcements announcements;

    ImServiceOptions o;
    o.port = port;
    o.dataFolder = args[2];
    o.trustedCertificates = QSslCertificate::fromPath(args[7]);
    if (o.trustedCertificates.isEmpty()) return 2;
    o.loginTimeout = std::chrono::milliseconds(10000);
    o.reconnectDelay = std::chrono::milliseconds(100);
    auto service = std::make_unique<ImService>(o);
    if (service->registerSDK(QStringLiteral("kxinspect#store"), QString())) return 3;
    ImChatManager& chat = service->chatManager();
    chat.addDelegate(&announcements);
    // Signed in: "signed-in"; a failed sign-in is tried again, as the app's start does.
    std::function<void()> signIn = [&] {
        chat.asyncLogin(account, account + QStringLiteral("-pass"),
                        [&](const ImLoginInfo&, const std::optional<ImError>& error) {
                            if (!error) {
                                std::printf("signed-in\n");
                                std::fflush(stdout);
                                return;
                            }
                            QTimer::singleShot(200, &app, signIn);
                        });
    };
    signIn();

    // One message at a time: written, then (the store answers in order) stored before the next.
    int next = from;
    std::function<void()> sendNext = [&] {
        if (next >= to) return;
        auto m = std::make_shared<ImMessage>();
        m->messageId = QStringLiteral("app-%1").arg(next);
        m->to = peer;
        ImMessageBody b;
        b.type = ImMessageBodyType::text;
        b.text = QStringLiteral("app %1").arg(next);
        m->bodies.push_back(b);
        chat.sendMessage(m, nullptr);
        const int sent = next++;
        chat.loadMessagesBefore(peer, 0, 1, &app, [&, sent](const std::vector<ImMessagePtr>&) {
            std::printf("queued %d\n", sent);
            std::fflush(stdout);
            QTimer::singleShot(2, &app, sendNext);
        });
    };
    QTimer::singleShot(0, &app, sendNext);

    const auto input = kx::test::quitOnInput(&app, [&] {
        chat.asyncLogoff(false,
                         [&](const ImLoginInfo&, const std::optional<ImError>&) { app.quit(); });
    });
    return app.exec();
}
