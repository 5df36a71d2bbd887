// The app as the main job. Starts the peers on loopback (web service, two cameras, chat server),
// then the app in real time in its phone window: the launch screen, the sign-in screen filled
// with the demo company's account, the home after the bootstrap chain. A picture of each screen
// goes into the output folder, whose path is printed with a short log of what happened.
//   kx_app_demo [--out DIR] [--user NAME] [--interactive]
// --interactive: start the peers and the app and leave the window to a person (no script).
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QSslCertificate>
#include <cstdio>

#include "core/im_service.h"
#include "core/shell/app_delegate.h"
#include "core/shell/app_shell.h"
#include "core/ui/home_screens.h"
#include "core/ui/launch_view_controller.h"
#include "core/ui/login_view_controller.h"
#include "core/web_service_settings.h"
#include "demo_peers.h"
#include "demo_tour.h"
#include "platform/app_folders.h"
#include "platform/application.h"
#include "platform/location.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/trust_policy.h"
#include "platform/user_defaults.h"
#include "platform/web_view.h"

using namespace kx::app;

using demo::demo_log_t;
using demo::settle;
using demo::waitFor;

int main(int argc, char** argv) {
    platform::prepareWebEngine();  // before the application: the statistics pages are web views
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kx_inspect"));
    QString out = QStringLiteral("app-demo-output");
    QString userName = QStringLiteral("zhangsan");
    bool interactive = false;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == QLatin1String("--user") && i + 1 < args.size())
            userName = args[++i];
        else if (args[i] == QLatin1String("--interactive"))
            interactive = true;
        else {
            std::fprintf(stderr, "usage: kx_app_demo [--out DIR] [--user NAME] [--interactive]\n");
            return 2;
        }
    }
    out = QDir(out).absolutePath();
    QDir(out).removeRecursively();
    QDir().mkpath(out + QStringLiteral("/peers"));
    demo_log_t log(out + QStringLiteral("/demo.log"));

    // The peers.
    std::unique_ptr<demo::demo_peers_t> peers;
    try {
        peers =
            std::make_unique<demo::demo_peers_t>((out + QStringLiteral("/peers")).toStdString());
    } catch (const std::exception& e) {
        log.line(
            QStringLiteral("FAILED: peers did not start: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    const QString webBase = QString::fromStdString(peers->web_base());
    log.line(
        QStringLiteral("web service at %1 (certificate of a CA made for this run)").arg(webBase));
    log.line(QStringLiteral("cameras at %1 and %2")
                 .arg(QString::fromStdString(peers->camera_uri(0)),
                      QString::fromStdString(peers->camera_uri(1))));
    log.line(QStringLiteral("chat server (prosody) at 127.0.0.1:%1 for %2")
                 .arg(peers->chat_port())
                 .arg(QString::fromStdString(peers->chat_domain())));
    log.line(QStringLiteral("TURN server (coturn) at 127.0.0.1:%1, announced by the chat server")
                 .arg(peers->turn_port()));
    const kx::sim::web_model_t model = peers->model();
    const kx::sim::web_user_t* account = nullptr;
    for (const auto& u : model.users)
        if (u.name == userName.toStdString()) account = &u;
    if (!account) {
        log.line(QStringLiteral("FAILED: no user %1 in the demo company").arg(userName));
        return 1;
    }
    const QString company = QString::fromStdString(model.company);

    // The app's installation: its own home folder, the pinned CA, where its services are.
    platform::setAppHomeFolder(out + QStringLiteral("/home"));
    platform::setPinnedCertificates(
        QSslCertificate::fromData(QByteArray::fromStdString(peers->ca_pem()), QSsl::Pem));
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setString(QLatin1String(kWebServiceBaseAddressKey), webBase);
    defaults.setString(QLatin1String(kImServerHostKey), QStringLiteral("127.0.0.1"));
    defaults.setInteger(QLatin1String(kImServerPortKey), peers->chat_port());
    defaults.setString(QLatin1String(kImServerCertificateKey),
                       QString::fromStdString(peers->chat_ca_file()));
    // Both ends of the demo's call live on this machine and would find a direct path: the app
    // keeps its calls to relays, so the call goes through the TURN server beside the chat server.
    defaults.setBoolean(QLatin1String(kImRelayedCallsOnlyKey), true);

    // Scripted, the demo itself moves on from the launch screen once its picture is taken.
    if (!interactive) launchTiming().launchScreen = std::chrono::minutes(10);
    platform::PhoneWindow window;
    window.setWindowTitle(QStringLiteral("澜视"));
    platform::Application application;
    // The app's composition root: its services, their context and the delegate.
    KXAppShell shell(&window);
    AppDelegate& delegate = shell.delegate();
    application.setDelegate(&delegate);
    application.finishLaunching();
    window.show();
    log.line(QStringLiteral("app launched; home folder %1").arg(platform::appHomeFolder()));

    if (interactive) {
        // Check-in finds its address through the machine's geocoding service where it has one
        // (the tour below replays a track and scripts the addresses instead).
        if (auto geocoder = platform::makeSystemGeocoder())
            platform::setDefaultGeocoder(std::move(geocoder));
        // A person at the window: minimising it or leaving it makes the app inactive, as a phone
        // does when the app goes away (the chat sends no read acknowledgements then).
        application.followWindowSystemState();
        log.line(QStringLiteral("sign in with company %1, user %2, password %3")
                     .arg(company, userName, QString::fromStdString(account->password)));
        const int rc = app.exec();
        application.terminate();
        application.setDelegate(nullptr);
        return rc;
    }

    demo::demo_tour_t tour{window, log, shell, *peers, out};
    auto save = [&](const QString& name) { tour.save(name); };

    // 1. The launch screen.
    settle(300);
    if (qobject_cast<KXLaunchViewController*>(window.rootScreen())) {
        log.line(QStringLiteral("launch screen shows"));
        save(QStringLiteral("launch.png"));
    } else {
        tour.fail(QStringLiteral("no launch screen"));
    }

    // 2. The sign-in screen, filled in.
    delegate.showSignIn();
    KXLoginViewController* login = nullptr;
    const bool signInShown = waitFor(
        [&] {
            auto* nav = qobject_cast<platform::NavigationController*>(window.rootScreen());
            login = nav ? qobject_cast<KXLoginViewController*>(nav->rootScreen()) : nullptr;
            return login != nullptr;
        },
        10000);
    if (!signInShown) {
        log.line(QStringLiteral("FAILED: the sign-in screen did not come"));
        return 1;
    }
    bool answered = false;
    bool filled = false;
    QObject::connect(login, &KXLoginViewController::formFilled, [&] { filled = true; });
    QObject::connect(login, &KXLoginViewController::appSettingsAnswered, [&] { answered = true; });
    QObject::connect(login, &KXLoginViewController::appSettingsFailed, [&] { answered = true; });
    QObject::connect(login, &KXLoginViewController::failureShown, [&](const QString& text) {
        log.line(QStringLiteral("the app shows: %1").arg(text));
    });
    QObject::connect(login, &KXLoginViewController::progressChanged,
                     [&](double f) { log.line(QStringLiteral("progress %1").arg(f)); });
    // The remembered form (empty at a first start) is read from the secure store first.
    waitFor([&] { return answered && filled; }, 10000);
    log.line(QStringLiteral("sign-in screen shows; start pictures asked of the web service"));
    login->companyTextField()->setText(company);
    login->userNameTextField()->setText(userName);
    login->userPassTextField()->setText(QString::fromStdString(account->password));
    settle(300);
    save(QStringLiteral("sign-in.png"));

    // 3. Sign in and wait for the home.
    log.line(QStringLiteral("signing in as %1@%2").arg(userName, company));
    login->loginButton()->click();
    platform::Screen* home = nullptr;
    const bool atHome = waitFor(
        [&] {
            auto* nav = login->navigationController();
            platform::Screen* top = nav ? nav->topScreen() : nullptr;
            if (qobject_cast<KXHomeViewController*>(top) || qobject_cast<KXOnlyVideoMenuVC*>(top))
                home = top;
            return home != nullptr;
        },
        30000);
    if (!atHome) {
        log.line(QStringLiteral("FAILED: the home did not open"));
        return 1;
    }
    const QString homeClass = QString::fromLatin1(home->metaObject()->className());
    log.line(QStringLiteral("home opened: %1").arg(homeClass.section(QStringLiteral("::"), -1)));
    ImChatManager& chat = shell.context().chatManager();
    if (waitFor([&] { return chat.isLoggedIn(); }, 10000))
        log.line(QStringLiteral("chat signed in as %1")
                     .arg(chat.loginInfo().value(QStringLiteral("username")).toString()));
    else
        log.line(QStringLiteral("chat sign-in did not complete"));
    settle(300);
    save(QStringLiteral("home.png"));
    tour.home = home;

    // 4. Each folder's screens, in the order a person meets them (tour_<folder>.cpp).
    demo::runHomeTour(tour);
    demo::runStoresTour(tour);
    demo::runSingleCameraTour(tour);
    demo::runInspectionTour(tour);
    demo::runRecordingsTour(tour);
    demo::runAccountTour(tour);
    demo::runChatkitTour(tour);
    demo::runFourViewTour(tour);
    demo::runSnapshotReportTour(tour);
    demo::runChatTour(tour);
    demo::runChatContactsTour(tour);
    demo::runNoticesTour(tour);
    demo::runMessagesHubTour(tour);
    demo::runReportsTour(tour);
    demo::runCallTour(tour);
    demo::runChatScreenTour(tour);

    application.terminate();
    application.setDelegate(nullptr);
    log.line(tour.failures ? QStringLiteral("FAILED: %1 step(s)").arg(tour.failures)
                           : QStringLiteral("all steps done"));
    std::printf("output folder: %s\n", out.toUtf8().constData());
    return tour.failures ? 1 : 0;
}
