// The app's chat screen opened and scrolled on a conversation whose latest message is far longer
// than a screen, beside the same conversation whose latest message is short.
//
// A conversation of ten messages in the store of an account signed in to prosody on loopback,
// the latest one 200,000 characters without a space (`withoutASpace`) or 15,000 short lines
// (`ofManyLines`); the reference is the same conversation with that message a line long. Each
// run opens the chat as the app does (pushed in a phone window), waits for its rows, scrolls it
// from its end to its top a screenful at a time with each screenful drawn, and closes it; every
// step is one turn of the event loop, as a person's taps and the screen's frames are. The row of
// the long message holds the start of its text and the mark of the whole, so both chats lay out
// about as much. Counters: `ratio_to_reference` (wall time, ours over the reference's; goal at
// most 2), and the GUI thread's longest stall in the runs of each: the longest single event the
// loop handled, in wall time (`longest_stall_ms`, goal under 100 ms; a loaded machine's other
// work counts in it) and in the GUI thread's own time (`longest_stall_cpu_ms`), and the same of
// the reference. Each chat is opened once before the measured runs: the program's first chat
// screen pays for what every later one finds ready.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>

#include "bench_main.h"
#include "chat/ui/chat_view_controller.h"
#include "chat_sign_in.h"
#include "chatkit/vk_cd_device_manager.h"
#include "core/app_manager.h"
#include "core/im_service.h"
#include "event_loop_wait.h"
#include "im/message_store.h"
#include "interleaved.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "sim/prosody_server.h"
#include "test_app_services.h"
#include "test_support/phone_stack.h"
#include "xmpp_chat_manager.h"

using namespace kx::app;

namespace {

constexpr const char* kAppKey = "kxinspect#store";
constexpr int kMessages = 10;
const QString kShortChatter = QStringLiteral("erin");
const QString kNoSpaceChatter = QStringLiteral("frank");
const QString kLinesChatter = QStringLiteral("gina");
const QString kJoinedChatter = QStringLiteral("hana");

// Times every event the GUI thread's loop handles at its top level: the longest is the longest
// the screen stood still.
class StallWatch : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0) {
            ++depth_;
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        ++depth_;
        const double wall = kx::bench::clock_seconds(CLOCK_MONOTONIC);
        const double cpu = kx::bench::clock_seconds(CLOCK_THREAD_CPUTIME_ID);
        const bool handled = QApplication::notify(receiver, event);
        longest_.wall = std::max(longest_.wall, kx::bench::clock_seconds(CLOCK_MONOTONIC) - wall);
        longest_.cpu =
            std::max(longest_.cpu, kx::bench::clock_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
        --depth_;
        return handled;
    }
    // The longest event since the last call: its wall time (what a person waits, the machine's
    // other work included) and the GUI thread's own time in it, in seconds.
    kx::bench::interval_t takeLongest() { return std::exchange(longest_, {}); }

private:
    int depth_ = 0;
    kx::bench::interval_t longest_;
};

StallWatch* watch() {
    return static_cast<StallWatch*>(QCoreApplication::instance());
}

QString textWithoutASpace() {
    QString text;
    while (text.size() < 200000) text += QStringLiteral("巡检报告ABCDEFGHIJKLMNOP0123456789");
    text.truncate(200000);
    return text;
}

QString textOfManyLines() {
    QStringList lines;
    for (int i = 0; i < 15000; ++i) lines << QStringLiteral("第%1行").arg(i);
    return lines.join(QLatin1Char('\n'));
}

// 4,096 UTF-16 units of emoji joined by zero-width joiners: one character without end.
QString textOfJoinedEmoji() {
    const QString link = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D");
    QString text;
    while (text.size() < 4096) text += link;
    text.truncate(4096);
    if (text.at(text.size() - 1).isHighSurrogate()) text.chop(1);
    return text;
}

// Runs `step` as one event of the loop, then lets the loop handle what it posted.
void asOneEvent(const std::function<void()>& step) {
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            step();
            done = true;
        },
        Qt::QueuedConnection);
    kx::bench::run_until([&] { return done; }, 60);
    QCoreApplication::processEvents();
}

// The server, and bob's store with the three conversations, made once.
struct Site {
    QTemporaryDir data;
    std::unique_ptr<kx::sim::prosody_server_t> server;
    std::unique_ptr<kx::test::TestAppServices> services;
    std::unique_ptr<VKCDDeviceManager> voice;
    bool ready = false;

    static Site& get() {
        static Site site;
        return site;
    }
    ImServiceOptions options() const {
        ImServiceOptions o;
        o.port = server->port();
        o.trustedCertificates =
            QSslCertificate::fromPath(QString::fromStdString(server->ca_file()));
        o.dataFolder = data.filePath(QStringLiteral("im"));
        o.reconnectDelay = std::chrono::milliseconds(100);
        return o;
    }

private:
    Site() {
        kx::sim::prosody_options_t o;
        o.domain = "store.kxinspect";
        o.accounts = {{"bob", "bob-pass"},
                      {"erin", "erin-pass"},
                      {"frank", "frank-pass"},
                      {"gina", "gina-pass"}};
        server = std::make_unique<kx::sim::prosody_server_t>(o);
        QString path;
        {
            ImService first(options());
            first.registerSDK(kAppKey, QString());
            if (!kx::bench::signInAndCatchUp(first, QStringLiteral("bob"), 30, 30)) return;
            path = static_cast<XmppChatManager&>(first.chatManager()).storePath();
        }
        fill(path);
        services = std::make_unique<kx::test::TestAppServices>(data.filePath("app"));
        auto bob = std::make_shared<KXUserInfo>();
        bob->imUser = QStringLiteral("bob");
        bob->nickName = QStringLiteral("Bob");
        services->session.setUserInfo(bob);
        services->chat.setOptions(options());
        services->chat.registerSDK(kAppKey, QString());
        if (!kx::bench::signInAndCatchUp(services->chat, QStringLiteral("bob"), 30, 30)) return;
        VKCDDeviceManagerOptions voiceOptions;
        voiceOptions.homeFolder = data.filePath(QStringLiteral("voice"));
        voice = std::make_unique<VKCDDeviceManager>(voiceOptions);
        ready = true;
    }

    // Ten messages each way in turn, a minute and a half apart, the latest the peer's.
    static void fill(const QString& path) {
        im::MessageStore store(path);
        const qint64 start = 1'700'000'000'000;
        QFuture<im::InsertResult> last;
        const std::pair<QString, QString> chats[] = {
            {kShortChatter, QStringLiteral("好的，收到")},
            {kNoSpaceChatter, textWithoutASpace()},
            {kLinesChatter, textOfManyLines()},
            {kJoinedChatter, textOfJoinedEmoji()},
        };
        for (const auto& [chatter, latest] : chats) {
            for (int i = 0; i < kMessages; ++i) {
                ImMessage m;
                m.messageId = chatter + QStringLiteral("-%1").arg(i);
                m.isOutgoing = i % 2 == 0;
                m.from = m.isOutgoing ? QStringLiteral("bob") : chatter;
                m.to = m.isOutgoing ? chatter : QStringLiteral("bob");
                m.conversationChatter = chatter;
                m.timestamp = m.localTime = start + qint64(i) * 90000;
                m.deliveryState = ImMessageDeliveryState::delivered;
                m.isRead = true;
                ImMessageBody b;
                b.type = ImMessageBodyType::text;
                b.text = i == kMessages - 1 ? latest
                                            : QStringLiteral("%1 号货架已检查，价签齐全").arg(i);
                m.bodies.push_back(b);
                last = store.insert(m, ImConversationType::chat);
            }
        }
        last.waitForFinished();
    }
};

// Opens the chat with `chatter`, waits for its rows, scrolls it from its end to its top a
// screenful at a time (each drawn), and closes it; false when it did not show.
bool openAndScroll(Site& site, platform::PhoneWindow& window, const QString& chatter) {
    platform::NavigationController* nav = kx_test::showNavigationStack(window);
    KXChatViewController* chat = nullptr;
    asOneEvent([&] {
        chat = new KXChatViewController(site.services->context, chatter, ImConversationType::chat,
                                        nullptr, site.voice.get());
        chat->setTitle(chatter);
        nav->pushScreen(chat, true);
    });
    const QString latest = chatter + QStringLiteral("-%1").arg(kMessages - 1);
    if (!kx::bench::run_until([&] { return chat->rowOfMessage(latest) >= 0; }, 60)) return false;
    QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
    platform::TableView* table = chat->tableView();
    int y = 0;
    asOneEvent([&] {
        table->scrollToRow({0, chat->rowsModel()->rowCount() - 1},
                           platform::TableView::ScrollPosition::Bottom);
        y = table->contentOffset();
        window.render(&frame);
    });
    while (y > 0) {
        y = std::max(0, y - table->viewport()->height());
        asOneEvent([&] {
            table->setContentOffset(y);
            window.render(&frame);
        });
    }
    asOneEvent([&] { kx_test::closeScreens(window); });
    return true;
}

void OpenAndScrollAChatWithALongText(benchmark::State& state) {
    Site& site = Site::get();
    if (!site.ready) return state.SkipWithError("bob did not sign in");
    const QString chatters[] = {kNoSpaceChatter, kLinesChatter, kJoinedChatter};
    const QString chatter = chatters[std::clamp<std::int64_t>(state.range(0), 0, 2)];
    platform::PhoneWindow window;
    // Once each before the measured runs: the first chat screen of the program pays for what
    // every later one finds ready (pictures, fonts, the kit's look).
    bool shown = openAndScroll(site, window, chatter) && openAndScroll(site, window, kShortChatter);
    kx::bench::interval_t ourStall, referenceStall;
    const auto run = [&](const QString& who, kx::bench::interval_t& stall) {
        watch()->takeLongest();
        std::function<void()> work = [&] { shown = openAndScroll(site, window, who) && shown; };
        const kx::bench::interval_t taken = kx::bench::timed(work);
        const kx::bench::interval_t longest = watch()->takeLongest();
        stall.wall = std::max(stall.wall, longest.wall);
        stall.cpu = std::max(stall.cpu, longest.cpu);
        return taken;
    };
    kx::bench::interleaved_self_timed(
        state, [&] { return run(chatter, ourStall); },
        [&] { return run(kShortChatter, referenceStall); }, kx::bench::ratio_clock::wall);
    if (!shown) state.SkipWithError("a chat did not show its rows");
    state.counters["longest_stall_ms"] = ourStall.wall * 1e3;
    state.counters["longest_stall_cpu_ms"] = ourStall.cpu * 1e3;
    state.counters["reference_longest_stall_ms"] = referenceStall.wall * 1e3;
    state.counters["reference_longest_stall_cpu_ms"] = referenceStall.cpu * 1e3;
}
BENCHMARK(OpenAndScrollAChatWithALongText)
    // 0: no space, 1: many lines, 2: emoji joined without end.
    ->ArgName("text")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    StallWatch app(argc, argv);
    return kx::bench::run_benchmarks(argc, argv, {"--benchmark_repetitions=3"});
}
