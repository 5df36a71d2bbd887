// The app's chat service alone in a process, as one phone of a call between two networks: it
// signs in, calls (--call) or answers the first call, talks into a virtual microphone (a tone)
// and listens on a virtual output for the other party's tone; in a video call it sends test
// pictures and counts the other party's. With --no-answer an incoming call rings until the input
// line "answer". What happens is printed a line at a time:
//   signed-in | ringing | incoming | path-up-while-ringing | peer-answering | answered
//   | answer-failed <text> | talking relayed|direct | heard <hz> | video <n> | failed <text>
//   | ended | timeout | log call failed: <the log's English words of a failure>
// ("path-up-while-ringing": the call's sound found its way before the call was answered;
// "peer-answering": the other party's device answered a check of the ringing call, or, the
// caller's, the call request.)
// It ends after "ended" or "failed", on "quit" or the end of its input (hanging up a call that
// is on), or when nothing ended within --give-up-ms.
//   app_call_peer --host H --port P --app-key K --ca PEM --user U --password PW --data DIR
//                 [--call CALLEE] --tone HZ --hear HZ [--video] [--no-call-servers]
//                 [--no-answer] [--media-timeout-ms N] [--media-loss-ms N]
//                 [--gather-timeout-ms N] [--relay-refresh-ms N] [--give-up-ms N]
//                 [--relayed-only]
#include <QXmppCall.h>
#include <QXmppCallStream.h>
#include <QXmppStun.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>

#include "calls/xmpp_call_manager.h"
#include "chat/ui/vk_call_sound.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "heard_tone.h"
#include "platform/virtual_audio_device.h"

using namespace kx::app;

// GStreamer and glib carry no frame pointers: their allocations get full stacks, so that the
// leak suppressions (the Qt test programs', what the libraries keep to the end) can name the
// library function that keeps a block. Eight frames name it; deeper stacks only cost every
// allocation an unwinding and the end of the program a symbolizer reading this program's debug
// lines for each block kept (seconds on a busy machine).
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=8";
}
#ifdef KX_LSAN_SUPPRESSIONS
#include "lsan_suppressions.h"
extern "C" const char* __lsan_default_suppressions() {
    return kx_lsan_suppressions;
}
#endif

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// "--key value" pairs; a key without a value (the next word is a key, or none) is "1".
std::map<QString, QString> readArguments(const QStringList& args) {
    std::map<QString, QString> out;
    for (int i = 1; i < args.size(); ++i) {
        if (!args[i].startsWith(QLatin1String("--"))) continue;
        const QString key = args[i].mid(2);
        const bool valued = i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--"));
        out[key] = valued ? args[++i] : QStringLiteral("1");
    }
    return out;
}

// The log goes where it went; the words it gives a failed call are printed as a line too.
QtMessageHandler passLogOn = nullptr;
void sayFailures(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("call failed:"))) say(QStringLiteral("log ") + text);
    if (passLogOn) passLogOn(type, context, text);
}

struct CallWatch : ImCallManagerDelegate {
    std::function<void(const std::shared_ptr<ImCallSession>&, const std::optional<ImError>&)> on;
    void statusChanged(const std::shared_ptr<ImCallSession>& session, ImCallEndReason,
                       const std::optional<ImError>& error) override {
        on(session, error);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    passLogOn = qInstallMessageHandler(sayFailures);
    std::map<QString, QString> a = readArguments(app.arguments());
    for (const char* key :
         {"host", "port", "app-key", "ca", "user", "password", "data", "tone", "hear"})
        if (!a.count(QLatin1String(key))) {
            say(QStringLiteral("usage: missing --%1").arg(QLatin1String(key)));
            return 2;
        }
    const bool video = a.count(QStringLiteral("video")) > 0;
    const bool answerOnInput = a.count(QStringLiteral("no-answer")) > 0;
    const double hear = a[QStringLiteral("hear")].toDouble();

    ImServiceOptions o;
    o.host = a[QStringLiteral("host")];
    o.port = quint16(a[QStringLiteral("port")].toUInt());
    o.dataFolder = a[QStringLiteral("data")];
    o.trustedCertificates = QSslCertificate::fromPath(a[QStringLiteral("ca")]);
    // The sign-in is not what the lab looks at: its limit only catches a server that hangs (a
    // crowded machine took the lab's server past 20 s).
    o.loginTimeout = std::chrono::milliseconds(60000);
    o.useAnnouncedCallServers = !a.count(QStringLiteral("no-call-servers"));
    o.relayedCallsOnly = a.count(QStringLiteral("relayed-only")) > 0;
    if (a.count(QStringLiteral("media-timeout-ms")))
        o.callTiming.mediaTimeout =
            std::chrono::milliseconds(a[QStringLiteral("media-timeout-ms")].toInt());
    if (a.count(QStringLiteral("media-loss-ms")))
        o.callTiming.mediaLossTimeout =
            std::chrono::milliseconds(a[QStringLiteral("media-loss-ms")].toInt());
    if (a.count(QStringLiteral("gather-timeout-ms")))
        o.callTiming.gatherTimeout =
            std::chrono::milliseconds(a[QStringLiteral("gather-timeout-ms")].toInt());
    if (a.count(QStringLiteral("relay-refresh-ms")))
        o.callTiming.relayRefreshInterval =
            std::chrono::milliseconds(a[QStringLiteral("relay-refresh-ms")].toInt());
    auto service = std::make_unique<ImService>(o);
    if (service->registerSDK(a[QStringLiteral("app-key")], QString())) {
        say(QStringLiteral("failed bad app key"));
        return 2;
    }
    ImChatManager& chat = service->chatManager();
    ImCallManager& calls = service->callManager();

    auto audio = std::make_shared<platform::VirtualAudioDevice>();
    audio->setInputTone(a[QStringLiteral("tone")].toDouble(), 8000);
    VKCallSound sound(calls, audio);
    if (!sound.start()) {
        say(QStringLiteral("failed no sound device"));
        return 3;
    }

    std::shared_ptr<ImCallSession> session;
    bool finishing = false;
    auto finish = [&](int code) {
        if (finishing) return;
        finishing = true;
        if (session && session->status != ImCallSessionStatus::disconnected)
            calls.endCall(session->sessionId, ImCallEndReason::hangup);
        chat.asyncLogoff(false, [&app, code](const ImLoginInfo&, const auto&) { app.exit(code); });
        QTimer::singleShot(3000, &app, [&app, code] { app.exit(code); });
    };

    int framesIn = 0;
    calls.setRemoteFrameSink([&](const QByteArray&, int, int) {
        if (++framesIn == 10) say(QStringLiteral("video 10"));
    });
    // The own camera: a moving test picture, 15 a second, once talking.
    QTimer camera;
    int shown = 0;
    QObject::connect(&camera, &QTimer::timeout, &app, [&] {
        const int w = 320, h = 240;
        QByteArray frame(w * h * 3 / 2, char(0x80));
        ++shown;
        for (int i = 0; i < w * h; ++i) frame[i] = char((i / w + shown * 4) & 0xff);
        calls.processPreviewData(frame, w, h);
    });
    QTimer listen;
    bool heard = false;
    QObject::connect(&listen, &QTimer::timeout, &app, [&] {
        if (heard || !kx::test::hearsTone(audio->played(), hear, kCallSoundRate)) return;
        heard = true;
        say(QStringLiteral("heard %1").arg(hear));
    });

    CallWatch watch;
    watch.on = [&](const std::shared_ptr<ImCallSession>& s, const std::optional<ImError>& error) {
        if (error) {
            say(QStringLiteral("failed ") + error->description);
            return finish(0);
        }
        switch (s->status) {
            case ImCallSessionStatus::incomingReady:
                if (session) return;
                session = s;
                say(QStringLiteral("incoming"));
                if (!answerOnInput) calls.answerCall(s->sessionId);
                return;
            case ImCallSessionStatus::accepted:
                say(QStringLiteral("talking ") + (s->connectType == ImCallConnectType::relayed
                                                      ? QStringLiteral("relayed")
                                                      : QStringLiteral("direct")));
                listen.start(100);
                if (s->type == ImCallType::video) camera.start(66);
                return;
            case ImCallSessionStatus::disconnected:
                say(QStringLiteral("ended"));
                return finish(0);
            default:
                return;
        }
    };
    calls.addDelegate(&watch);

    chat.asyncLogin(a[QStringLiteral("user")], a[QStringLiteral("password")],
                    [&](const ImLoginInfo&, const std::optional<ImError>& error) {
                        if (error) {
                            say(QStringLiteral("failed sign-in: ") + error->description);
                            return finish(4);
                        }
                        say(QStringLiteral("signed-in"));
                        if (!a.count(QStringLiteral("call"))) return;
                        auto placed = [&](const std::shared_ptr<ImCallSession>& s,
                                          const std::optional<ImError>& e) {
                            if (e || !s) {
                                say(QStringLiteral("failed ") +
                                    (e ? e->description : QStringLiteral("no call")));
                                return finish(0);
                            }
                            session = s;
                            say(QStringLiteral("ringing"));
                        };
                        const QString callee = a[QStringLiteral("call")];
                        if (video)
                            calls.makeVideoCall(callee, std::chrono::seconds(50), placed);
                        else
                            calls.makeVoiceCall(callee, std::chrono::seconds(50), placed);
                    });

    // Whether the sound of a call ringing here found its way before it was answered (the ICE
    // connection of its sound).
    QTimer pathWatch;
    bool pathUp = false;
    bool answered = false;
    bool heardFromPeer = false;
    QObject::connect(&pathWatch, &QTimer::timeout, &app, [&] {
        if (!heardFromPeer && session &&
            static_cast<XmppCallManager&>(calls).peerHeardFrom(session->sessionId)) {
            heardFromPeer = true;
            say(QStringLiteral("peer-answering"));
        }
        if (pathUp || answered || !session || session->status != ImCallSessionStatus::incomingReady)
            return;
        QXmppCall* call = static_cast<XmppCallManager&>(calls).xmppCallOf(session->sessionId);
        auto* ice = call && call->audioStream()
                        ? call->audioStream()->findChild<QXmppIceConnection*>()
                        : nullptr;
        if (!ice || !ice->isConnected()) return;
        pathUp = true;
        say(QStringLiteral("path-up-while-ringing"));
    });
    pathWatch.start(50);

    // Lines of input: "answer" answers the call that rings; "quit" (or the end of the input) ends.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray unread;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return finish(0);
        }
        unread.append(chunk, int(n));
        for (int at = unread.indexOf('\n'); at >= 0; at = unread.indexOf('\n')) {
            const QByteArray line = unread.left(at).trimmed();
            unread.remove(0, at + 1);
            if (line.startsWith("quit")) {
                input.setEnabled(false);
                return finish(0);
            }
            if (line != "answer" || !session) continue;
            answered = true;
            const auto error = calls.answerCall(session->sessionId);
            say(error ? QStringLiteral("answer-failed ") + error->description
                      : QStringLiteral("answered"));
        }
    });
    const int giveUp =
        a.count(QStringLiteral("give-up-ms")) ? a[QStringLiteral("give-up-ms")].toInt() : 60000;
    QTimer::singleShot(giveUp, &app, [&] {
        say(QStringLiteral("timeout"));
        finish(1);
    });
    const int code = app.exec();
    calls.removeDelegate(&watch);
    sound.stop();
    return code;
}
