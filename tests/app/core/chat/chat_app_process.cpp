// The app's chat service alone in a process of its own, for the tests that kill it: it signs in
// (through the given port) on its store and writes the messages numbered from..to-1, each with
// the id "app-<n>": to the peer, or (given a chat room and a group) the even ones to the chat
// room and the odd ones to the group, from the start (a new group: once it is made). Once a
// message is in its store it prints "queued <n>". It runs until it reads "quit" (then it signs
// out and ends) or is killed. A failed sign-in is tried again; each successful one prints
// "signed-in", and then joins the chat room, as the room's open screen would. A group given as
// "new" is made first, with the peer as its member, and printed as "group <id>"; the service
// joins its groups again by itself. The server's certificate is checked against the authority
// in <ca file>, as the app checks its server's.
// What the service announces is printed: "announced <id>" for each message received, alone or
// in a catch-up's batch, and "caught-up" at the end of each catch-up. With KX_CHAT_KILL_AFTER set
// to a number in its environment, the process kills itself once the service has announced that
// many changes of the unread count (one per message from someone else it stored), as a kill ends
// the app at any point; with KX_CHAT_KILL_ON_ANNOUNCING set, it kills itself right after the
// first announcement it printed (a message, or a catch-up's whole batch).
//   chat_app_process <port> <data folder> <account> <peer> <from> <to> <ca file>
//                    [<chat room> <group id or "new">]

#include <QCoreApplication>
#include <QDebug>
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
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Prints what the service announces; kills the process at the unread change asked for.
struct Announcements : ImChatManagerDelegate {
    int killAfter = qEnvironmentVariableIntValue("KX_CHAT_KILL_AFTER");
    bool killOnAnnouncing = qEnvironmentVariableIsSet("KX_CHAT_KILL_ON_ANNOUNCING");
    int unreadChanges = 0;

    void didReceiveMessage(const ImMessagePtr& m) override {
        say(QStringLiteral("announced ") + m->messageId);
        if (killOnAnnouncing) std::raise(SIGKILL);
    }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        for (const ImMessagePtr& m : list) say(QStringLiteral("announced ") + m->messageId);
        if (killOnAnnouncing) std::raise(SIGKILL);
    }
    void didFinishedReceiveOfflineMessages() override { say(QStringLiteral("caught-up")); }
    void didUnreadMessagesCountChanged() override {
        if (killAfter > 0 && ++unreadChanges == killAfter) std::raise(SIGKILL);
    }
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8 && args.size() != 10) return 2;
    bool ok = false;
    const quint16 port = quint16(args[1].toUInt(&ok));
    const int from = args[5].toInt();
    const int to = args[6].toInt();
    if (!ok || from < 0 || to < from) return 2;
    const QString account = args[3];
    const QString peer = args[4];
    const QString chatroom = args.size() == 10 ? args[8] : QString();
    QString group = args.size() == 10 ? args[9] : QString();
    Announcements announcements;

    ImServiceOptions o;
    o.port = port;
    o.dataFolder = args[2];
    o.trustedCertificates = QSslCertificate::fromPath(args[7]);
    if (o.trustedCertificates.isEmpty()) return 2;
    // The service's own time limits (the tests' bounds are derived from them): a shorter sign-in
    // limit would be run out by a crowded machine, every try again alike.
    o.reconnectDelay = std::chrono::milliseconds(100);
    // The proxy cuts many times in a row: a pause grown past a second would let cuts find
    // nothing to cut.
    o.reconnectDelayLimit = std::chrono::milliseconds(1000);
    // Each life is checked to announce what it received in its order. A join whose archive
    // reading outlasts the bound on a live message's wait (a crowded machine, cut after cut)
    // shows its live messages before its earlier pages, as it should; the slow archive cases
    // check that. Here the bound is out of reach.
    o.liveHoldLimit = std::chrono::hours(1);
    // A case may run it with a budget of held messages of its own (in bytes), and a bound on
    // holding live messages of its own (in milliseconds).
    if (const int bytes = qEnvironmentVariableIntValue("KX_CHAT_HELD_MESSAGE_BYTES"); bytes > 0)
        o.heldMessageBytes = std::size_t(bytes);
    if (const int ms = qEnvironmentVariableIntValue("KX_CHAT_LIVE_HOLD_MS"); ms > 0)
        o.liveHoldLimit = std::chrono::milliseconds(ms);
    auto service = std::make_unique<ImService>(o);
    if (service->registerSDK(QStringLiteral("kxinspect#store"), QString())) return 3;
    ImChatManager& chat = service->chatManager();
    chat.addDelegate(&announcements);

    // One message at a time: written, then (the store answers in order) stored before the next.
    int next = from;
    bool sending = false;
    std::function<void()> sendNext = [&] {
        if (next >= to) return;
        auto m = std::make_shared<ImMessage>();
        m->messageId = QStringLiteral("app-%1").arg(next);
        m->to = peer;
        if (!chatroom.isEmpty()) {
            const bool toRoom = next % 2 == 0;
            m->to = toRoom ? chatroom : group;
            m->messageType = toRoom ? ImMessageType::chatRoom : ImMessageType::groupChat;
        }
        ImMessageBody b;
        b.type = ImMessageBodyType::text;
        b.text = QStringLiteral("app %1").arg(next);
        m->bodies.push_back(b);
        chat.sendMessage(m, nullptr);
        const int sent = next++;
        chat.loadMessagesBefore(m->to, 0, 1, &app, [&, sent](const std::vector<ImMessagePtr>&) {
            say(QStringLiteral("queued %1").arg(sent));
            QTimer::singleShot(2, &app, sendNext);
        });
    };
    const auto startSending = [&] {
        if (std::exchange(sending, true)) return;
        QTimer::singleShot(0, &app, sendNext);
    };

    // Signed in: "signed-in"; a failed sign-in is tried again, as the app's start does.
    std::function<void()> signIn = [&] {
        chat.asyncLogin(
            account, account + QStringLiteral("-pass"),
            [&](const ImLoginInfo&, const std::optional<ImError>& error) {
                if (error) {
                    QTimer::singleShot(200, &app, signIn);
                    return;
                }
                say(QStringLiteral("signed-in"));
                if (chatroom.isEmpty()) return;
                chat.joinChatroom(chatroom, [](const auto&, const std::optional<ImError>& e) {
                    // Also in the log, where a failed test shows it.
                    const QString outcome = e ? QStringLiteral("room-refused ") + e->description
                                              : QStringLiteral("room-joined");
                    qInfo().noquote() << outcome;
                    say(outcome);
                });
                if (group != QLatin1String("new")) return;
                ImGroupStyleSetting setting;
                chat.createGroup(
                    QStringLiteral("Shift"), QString(), {peer}, QString(), setting,
                    [&](const std::shared_ptr<ImGroup>& g, const std::optional<ImError>& e) {
                        if (e || !g) {
                            say(QStringLiteral("group-refused"));
                            return;
                        }
                        group = g->groupId;
                        say(QStringLiteral("group ") + group);
                        startSending();
                    });
            });
    };
    signIn();
    // Written from the start (and kept while signed out), once the group is known.
    if (group != QLatin1String("new")) startSending();

    const auto input = kx::test::quitOnInput(&app, [&] {
        chat.asyncLogoff(false,
                         [&](const ImLoginInfo&, const std::optional<ImError>&) { app.quit(); });
    });
    return app.exec();
}
