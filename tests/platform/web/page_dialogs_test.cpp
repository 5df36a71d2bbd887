// A page's alert, confirm and prompt, as the app shows them, against pages of a simulated
// server over plain http, in a web view on a screen pushed in a phone window: each is the app's
// own alert over the page's screen (Chinese buttons, the page's host as the title, the page's
// text shown as it is, never as markup), answered as the user answers it; a page asking for
// dialogs in a loop gets a few and then none, and the log says so; a frame of another host gets
// none; and the screen closed from outside while its page's dialog is open, whatever closes it
// (a return to the sign-in screen, a reset of the stack or of the window, a dismissal, a new load
// of the view, a plain delete), takes the dialog with it and frees nothing that is still in use.
#include "platform/page_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <functional>
#include <memory>

#include "platform/alert_controller.h"
#include "platform/http_client.h"
#include "platform/modal_loop.h"
#include "platform/navigation_controller.h"
#include "platform/phone_window.h"
#include "platform/tab_bar_controller.h"
#include "platform/web_view.h"
#include "sim/web_service.h"
#include "test_support/log_lines.h"
#include "test_support/value_scope.h"

using platform::AlertController;
using platform::WebView;

namespace {

// Before the QApplication of the test main exists.
const bool kDialogEnginePrepared = (platform::prepareWebEngine(), true);

// How long a case waits for a page to load or for the engine to run a script: a bound against a
// hang (the page's own limit ends a load), which a crowded machine does not reach.
int dialogPageEnds() {
    return int(platform::WebViewTiming{}.loadTimeout.count()) + 15000;
}
constexpr int kDialogEngineHang = 60000;

// A screen that shows one web view over its whole face, as the app's web screens do.
class DialogPageScreen : public platform::Screen {
public:
    explicit DialogPageScreen(platform::HttpClient& client) : view(new WebView(client, this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    WebView* view;
};

kx::sim::web_fault_t dialogPage(const QString& html) {
    kx::sim::web_fault_t fault;
    fault.status = 200;
    fault.content_type = "text/html; charset=utf-8";
    fault.body = html.toStdString();
    return fault;
}

const QString kBlankPage = QStringLiteral("<!DOCTYPE html><html><body>page</body></html>");

// What a box that a page's dialog opened showed.
struct SeenBox {
    QString title;
    QString message;
    bool plainText = false;
    QStringList buttons;
    bool hasField = false;
    QString fieldText;
};

// The open box of a page's dialog: the app's own alert, or (what must never come) a dialog of
// the engine's own.
AlertController* openPageDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* alert : top->findChildren<AlertController*>(QStringLiteral("pageDialog")))
            if (alert->isVisible()) return alert;
    return nullptr;
}
QDialog* openEngineDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// The user in front of the phone: the page's dialogs open inside the engine's call, in a loop of
// their own, so the user acts from there, each time a box opens. `act` gets each new box and
// answers it (or does something else, such as closing its screen). A dialog of the engine's own
// is counted and closed, so that a case ends rather than waits; or, with `engineDialogsToo`,
// handed to `closeFromOutside` like the app's.
class DialogUser : public QObject {
public:
    explicit DialogUser(std::function<void(AlertController*)> act,
                        std::function<void()> closeFromOutside = {})
        : act_(std::move(act)), closeFromOutside_(std::move(closeFromOutside)) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start();
    }
    QList<SeenBox> seen;
    int engineDialogs = 0;

private:
    void look() {
        if (QDialog* dialog = openEngineDialog()) {
            if (dialog == lastEngine_) return;
            lastEngine_ = dialog;
            ++engineDialogs;
            if (closeFromOutside_)
                closeFromOutside_();
            else
                dialog->reject();
            return;
        }
        AlertController* alert = openPageDialog();
        if (!alert || alert == last_) return;
        last_ = alert;
        SeenBox box;
        box.title = alert->alertTitle();
        box.message = alert->message();
        for (QLabel* label : alert->findChildren<QLabel*>())
            if (label->text() == alert->message())
                box.plainText = label->textFormat() == Qt::PlainText;
        for (int i = 0; i < alert->actionCount(); ++i) box.buttons << alert->actionTitle(i);
        box.hasField = !alert->textFields().isEmpty();
        if (box.hasField) box.fieldText = alert->textFields().first()->text();
        seen << box;
        if (closeFromOutside_)
            closeFromOutside_();
        else if (act_)
            act_(alert);
    }

    std::function<void(AlertController*)> act_;
    std::function<void()> closeFromOutside_;
    QTimer timer_;
    QPointer<AlertController> last_;
    QPointer<QDialog> lastEngine_;
};

void pressButton(AlertController* alert, const QString& title) {
    for (int i = 0; i < alert->actionCount(); ++i)
        if (alert->actionTitle(i) == title && alert->button(i)) return alert->button(i)->click();
    ADD_FAILURE() << "no button " << title.toStdString();
}

// A window whose root is a tab bar with one navigation stack, and the web screen pushed on it (or
// presented over it).
struct DialogStage {
    std::unique_ptr<platform::PhoneWindow> window;
    platform::NavigationController* nav = nullptr;
    platform::TabBarController* tabs = nullptr;
    DialogPageScreen* screen = nullptr;
};

// A way the screen, its window or its view is closed from outside.
struct ClosingWay {
    const char* what;
    bool presented;   // the web screen is presented over the stack, not pushed on it
    bool screenGoes;  // the way closes the screen (not only its dialog)
    std::function<void(DialogStage&)> close;
};

const char* const kDialogCalls[] = {"alert('还在吗')", "confirm('还在吗')",
                                    "prompt('还在吗','默认')"};

class PageDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kDialogEnginePrepared);
        kx::sim::web_config_t config;
        config.host = "127.0.0.2";
        pages_ = std::make_unique<kx::sim::web_service_t>(config);
        kx::sim::web_config_t other;
        other.host = "127.0.0.3";
        otherHost_ = std::make_unique<kx::sim::web_service_t>(other);
        root_ = new platform::Screen;
        root_->setObjectName(QStringLiteral("signIn"));
        nav_ = new platform::NavigationController(root_);
        window_ = std::make_unique<platform::PhoneWindow>();
        window_->setRootScreen(nav_);
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString base() const { return QString::fromStdString(pages_->base_address()); }

    // Pushes a web screen, loads the page `html` of the pages' host into it and waits for it.
    DialogPageScreen* openPage(const QString& html, const QString& path = "/app/page") {
        pages_->set_fault(path.toStdString(), dialogPage(html));
        auto* screen = new DialogPageScreen(http_);
        nav_->pushScreen(screen, false);
        bool ended = false;
        bool finished = false;
        QObject::connect(screen->view, &WebView::didFinishLoad, [&] { ended = finished = true; });
        QObject::connect(screen->view, &WebView::didFailLoad,
                         [&](const QString&) { ended = true; });
        screen->view->load(QUrl(base() + path), WebView::CachePolicy::reloadIgnoringCache);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, dialogPageEnds()));
        EXPECT_TRUE(finished) << "the page did not load";
        QObject::disconnect(screen->view, nullptr, nullptr, nullptr);
        return screen;
    }

    // Runs `script` in the page, later (so that a dialog it opens does not hold the call).
    void runLater(WebView* view, const QString& script) {
        bool started = false;
        view->runJavaScript(
            QStringLiteral("setTimeout(function(){") + script + QStringLiteral("},0);true"),
            [&](const QVariant&) { started = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kDialogEngineHang));
    }

    QVariant valueOf(WebView* view, const QString& expression) {
        QVariant result;
        bool done = false;
        view->runJavaScript(expression, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kDialogEngineHang));
        return result;
    }

    // Until the page's script has set window.done.
    bool waitDone(WebView* view) {
        return QTest::qWaitFor([&] { return valueOf(view, "!!window.done").toBool(); },
                               kDialogEngineHang);
    }

    // Opens the page in a stage of its own, has it ask for `call`, and closes it `way` from
    // inside the engine's call, as soon as the box shows.
    void closeWhileADialogIsOpen(const ClosingWay& way, const char* call) {
        SCOPED_TRACE(way.what);
        SCOPED_TRACE(call);
        pages_->set_fault("/app/page", dialogPage(kBlankPage));
        window_.reset();
        DialogStage f;
        f.window = std::make_unique<platform::PhoneWindow>();
        f.nav = new platform::NavigationController(new platform::Screen);
        f.tabs = new platform::TabBarController;
        f.tabs->setScreens({f.nav});
        f.window->setRootScreen(f.tabs);
        f.window->show();
        f.screen = new DialogPageScreen(http_);
        if (way.presented)
            f.nav->present(f.screen, false);
        else
            f.nav->pushScreen(f.screen, false);
        QPointer<DialogPageScreen> screen(f.screen);
        QPointer<WebView> view(f.screen->view);
        bool loaded = false;
        QObject::connect(view, &WebView::didFinishLoad, [&] { loaded = true; });
        view->load(QUrl(base() + "/app/page"), WebView::CachePolicy::reloadIgnoringCache);
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, dialogPageEnds()));
        QObject::disconnect(view, nullptr, nullptr, nullptr);

        QPointer<AlertController> box;
        bool closed = false;
        DialogUser user({}, [&] {
            box = openPageDialog();
            closed = true;
            way.close(f);
        });
        runLater(view, QStringLiteral("window.done=0;window.answer=String(%1);window.done=1;")
                           .arg(QLatin1String(call)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kDialogEngineHang));
        EXPECT_EQ(user.engineDialogs, 0) << "the engine showed a box of its own";
        // The engine's call has returned (no loop of a page's dialog runs), and the box is gone.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return platform::ModalLoop::running() == 0 && !box && !openPageDialog();
            },
            kDialogEngineHang));
        if (way.screenGoes) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return !view;
                },
                kDialogEngineHang))
                << "the page's view outlived its screen";
        } else {
            ASSERT_TRUE(view);
            if (QLatin1String(way.what) == QLatin1String("the box dismissed by its screen")) {
                ASSERT_TRUE(waitDone(view));
                EXPECT_EQ(valueOf(view, "window.answer").toString(),
                          QString::fromLatin1(call).startsWith("alert")     ? "undefined"
                          : QString::fromLatin1(call).startsWith("confirm") ? "false"
                                                                            : "null");
            }
        }
        f.window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(screen) << "the screen outlived its window";
    }

    std::unique_ptr<kx::sim::web_service_t> pages_;
    std::unique_ptr<kx::sim::web_service_t> otherHost_;
    platform::HttpClient http_;
    std::unique_ptr<platform::PhoneWindow> window_;
    platform::NavigationController* nav_ = nullptr;
    platform::Screen* root_ = nullptr;
};

}  // namespace

// Each kind of dialog, answered each way: the app's own alert with Chinese buttons, titled with
// the page's host, the page's text shown as it is (markup included, as plain text); the page
// hears what the user chose.
TEST_F(PageDialogsTest, EachDialogIsTheAppsOwnAlertAndThePageHearsTheAnswer) {
    kx_test::value_scope<platform::PageDialogTiming> timing(platform::pageDialogTiming());
    timing->quickSuccession = std::chrono::milliseconds(0);  // one after another, all shown
    DialogPageScreen* screen = openPage(kBlankPage);
    const QString markup = QStringLiteral("<b>粗体</b> & <img src=x> \"引号\"");
    const QString title = QStringLiteral("来自 127.0.0.2 的网页");
    struct Case {
        const char* what;
        const char* call;     // the dialog the page opens
        const char* press;    // the button the user presses
        const char* typed;    // what the user types into a prompt's field first (null: nothing)
        const char* answer;   // what the page then holds, as a text
        QStringList buttons;  // in the order the alert was given them
        bool field;
    };
    const Case cases[] = {
        {"alert", "alert(m)", "确定", nullptr, "undefined", {"确定"}, false},
        {"confirm accepted", "confirm(m)", "确定", nullptr, "true", {"取消", "确定"}, false},
        {"confirm cancelled", "confirm(m)", "取消", nullptr, "false", {"取消", "确定"}, false},
        {"prompt answered",
         "prompt(m, '默认')",
         "确定",
         "输入的 <i>文字</i>",
         "输入的 <i>文字</i>",
         {"取消", "确定"},
         true},
        {"prompt default kept",
         "prompt(m, '默认')",
         "确定",
         nullptr,
         "默认",
         {"取消", "确定"},
         true},
        {"prompt cancelled", "prompt(m, '默认')", "取消", "不要", "null", {"取消", "确定"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogUser user([&c](AlertController* alert) {
            if (c.typed) alert->textFields().first()->setText(QString::fromUtf8(c.typed));
            pressButton(alert, QString::fromUtf8(c.press));
        });
        runLater(screen->view,
                 QStringLiteral("window.done=0;var m=%1;window.answer=String(%2);window.done=1;")
                     .arg(QStringLiteral("'<b>粗体</b> & <img src=x> \"引号\"'"),
                          QString::fromUtf8(c.call)));
        ASSERT_TRUE(waitDone(screen->view));
        EXPECT_EQ(valueOf(screen->view, "window.answer").toString(), QString::fromUtf8(c.answer));
        EXPECT_EQ(user.engineDialogs, 0) << "the engine showed a box of its own";
        ASSERT_EQ(user.seen.size(), 1);
        const SeenBox& box = user.seen.first();
        EXPECT_EQ(box.title, title);
        EXPECT_EQ(box.message, markup);
        EXPECT_TRUE(box.plainText) << "the page's text was laid out as markup";
        EXPECT_EQ(box.buttons, c.buttons);
        EXPECT_EQ(box.hasField, c.field);
        if (c.field) {
            EXPECT_EQ(box.fieldText, QStringLiteral("默认"));
        }
        // The box is gone once answered, and the screen under it shows again.
        EXPECT_TRUE(QTest::qWaitFor([] { return openPageDialog() == nullptr; }, 5000));
        EXPECT_EQ(nav_->topScreen(), screen);
    }
}

// A long text keeps the alert on the phone's screen with its buttons in reach; what cannot be
// shown is cut, as are characters that would turn the text's direction.
TEST_F(PageDialogsTest, ALongTextIsCutSoThatTheButtonsStayOnTheScreen) {
    window_->setPhoneSize(QSize(320, 480));
    DialogPageScreen* screen = openPage(kBlankPage);
    QRect panel;
    QRect ok;
    QString shown;
    DialogUser user([&](AlertController* alert) {
        QWidget* face = alert->findChild<QWidget*>(QStringLiteral("alertPanel"));
        if (face) panel = QRect(face->mapTo(window_.get(), QPoint(0, 0)), face->size());
        if (QPushButton* b = alert->button(0))
            ok = QRect(b->mapTo(window_.get(), QPoint(0, 0)), b->size());
        shown = alert->message();
        pressButton(alert, QStringLiteral("确定"));
    });
    runLater(screen->view,
             "window.done=0;alert('\\u202e反向' + '很长的一行文字'.repeat(400) + "
             "'\\n第二行'.repeat(50));window.done=1;");
    ASSERT_TRUE(waitDone(screen->view));
    ASSERT_EQ(user.seen.size(), 1);
    EXPECT_LE(shown.size(), platform::kPageDialogMostCharacters + 1);
    EXPECT_LE(shown.count(QLatin1Char('\n')), platform::kPageDialogMostLines);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("反向"))) << "a direction mark was kept";
    EXPECT_TRUE(QRect(QPoint(0, 0), window_->size()).contains(panel));
    EXPECT_TRUE(QRect(QPoint(0, 0), window_->size()).contains(ok));
}

// A page that asks for an alert again and again: three in quick succession are shown, then the
// page gets no more (its alerts return at once), and the log says so. Alerts that do not come in
// quick succession are each shown.
TEST_F(PageDialogsTest, APageLoopingOnAlertGetsAFewThenNone) {
    kx_test::value_scope<platform::PageDialogTiming> timing(platform::pageDialogTiming());
    // However slowly the machine answers, every one of the loop's alerts comes "at once".
    timing->quickSuccession = std::chrono::milliseconds(600000);
    kx_test::log_lines log;
    DialogPageScreen* screen = openPage(kBlankPage);
    DialogUser user([](AlertController* alert) { pressButton(alert, QStringLiteral("确定")); });
    runLater(screen->view,
             "window.done=0;var n=0;for(var i=0;i<50;i++){alert('第'+i+'次');n++;}"
             "window.confirmed=String(confirm('还要吗'));window.prompted=String(prompt('名字'));"
             "window.count=n;window.done=1;");
    ASSERT_TRUE(waitDone(screen->view));
    EXPECT_EQ(valueOf(screen->view, "window.count").toInt(), 50);
    EXPECT_EQ(user.seen.size(), 3);
    EXPECT_EQ(valueOf(screen->view, "window.confirmed").toString(), QStringLiteral("false"));
    EXPECT_EQ(valueOf(screen->view, "window.prompted").toString(), QStringLiteral("null"));
    EXPECT_EQ(kx_test::log_lines::containing(QStringLiteral("dialogs in quick succession")).size(),
              1);
    EXPECT_EQ(user.engineDialogs, 0);

    // A new load of the view: the page may ask again.
    screen->view->load(QUrl(base() + "/app/page"), WebView::CachePolicy::reloadIgnoringCache);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->view->isLoading(); }, dialogPageEnds()));
    runLater(screen->view, "window.done=0;alert('又一次');window.done=1;");
    ASSERT_TRUE(waitDone(screen->view));
    EXPECT_EQ(user.seen.size(), 4);

    // Each alert well apart from the one before: every one is shown.
    timing->quickSuccession = std::chrono::milliseconds(0);
    runLater(screen->view, "window.done=0;for(var i=0;i<5;i++){alert('慢慢来'+i);}window.done=1;");
    ASSERT_TRUE(waitDone(screen->view));
    EXPECT_EQ(user.seen.size(), 9);
}

// A frame of another host than the page's gets no dialog: its prompt is null, its confirm false,
// its alert returns, and no box opens. A frame of the page's own host gets its dialogs.
TEST_F(PageDialogsTest, AFrameOfAnotherHostGetsNoDialog) {
    const QString frame = QStringLiteral(
        "<!DOCTYPE html><html><body><script>setTimeout(function(){"
        "var p=String(prompt('请输入密码',''));var c=String(confirm('确定吗'));alert('提示');"
        "parent.postMessage(location.host+' '+p+' '+c,'*');},0);</script></body></html>");
    otherHost_->set_fault("/app/frame", dialogPage(frame));
    pages_->set_fault("/app/frame", dialogPage(frame));
    const QString otherFrame = QString::fromStdString(otherHost_->base_address()) + "/app/frame";
    DialogPageScreen* screen = openPage(
        QStringLiteral("<!DOCTYPE html><html><body><script>window.results=[];"
                       "addEventListener('message',function(e){window.results.push(e.data)});"
                       "</script><iframe src=\"%1\"></iframe></body></html>")
            .arg(otherFrame));
    DialogUser user([](AlertController* alert) {
        if (!alert->textFields().isEmpty()) alert->textFields().first()->setText("同一主机");
        pressButton(alert, QStringLiteral("确定"));
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return valueOf(screen->view, "window.results.length").toInt() == 1; },
                        kDialogEngineHang));
    EXPECT_EQ(valueOf(screen->view, "window.results[0]").toString(),
              QUrl(otherFrame).authority() + " null false");
    EXPECT_TRUE(user.seen.isEmpty()) << "a frame of another host showed a box";

    // The page's own host in a frame: each dialog is shown.
    runLater(
        screen->view,
        "var f=document.createElement('iframe');f.src='/app/frame';document.body.appendChild(f);");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return valueOf(screen->view, "window.results.length").toInt() == 2; },
                        kDialogEngineHang));
    EXPECT_EQ(valueOf(screen->view, "window.results[1]").toString(),
              QUrl(base()).authority() + " 同一主机 true");
    ASSERT_EQ(user.seen.size(), 3);
    EXPECT_EQ(user.seen[0].title, QStringLiteral("来自 127.0.0.2 的网页"));
    EXPECT_EQ(user.engineDialogs, 0);
}

// Whatever closes the screen while its page's dialog is open (the page waits in the engine's
// call for the answer), the dialog goes with the screen, the page is answered as cancelled, and
// nothing the engine's call still uses is freed under it (the sanitizers tell). The screen and
// its page go once that call has returned. Here, the containers the screen is in close it.
TEST_F(PageDialogsTest, AScreenClosedByItsContainerWhileItsPagesDialogIsOpenTakesTheDialogAlong) {
    const ClosingWay ways[] = {
        {"back to the sign-in screen (sign-out, signed in elsewhere)", false, true,
         [](DialogStage& s) { s.nav->popToRoot(true); }},
        {"the stack reset", false, true,
         [](DialogStage& s) { s.nav->setScreens({s.nav->screens().first()}, false); }},
        {"the tab bar given other tabs", false, true,
         [](DialogStage& s) { s.tabs->setScreens({new platform::Screen}); }},
        {"the presented screen dismissed by its presenter", true, true,
         [](DialogStage& s) { s.nav->dismiss(true); }},
    };
    int round = 0;
    for (const ClosingWay& way : ways) closeWhileADialogIsOpen(way, kDialogCalls[round++ % 3]);
}

// The same, when the window or the page's view goes, or the screen closes only the box (the
// page then hears "cancelled"), or the view loads another page.
TEST_F(PageDialogsTest, TheWindowOrTheViewGoingWhileAPagesDialogIsOpenTakesTheDialogAlong) {
    const ClosingWay ways[] = {
        {"the window given a new root (the sign-in shown anew)", false, true,
         [](DialogStage& s) {
             s.window->setRootScreen(new platform::NavigationController(new platform::Screen));
         }},
        {"the window deleted", false, true, [](DialogStage& s) { s.window.reset(); }},
        {"the page's view deleted by its screen", false, true,
         [](DialogStage& s) { delete s.screen->view; }},
        {"the box dismissed by its screen", false, false,
         [](DialogStage& s) { s.screen->dismiss(true); }},
        {"the view loading another page", false, false,
         [](DialogStage& s) { s.screen->view->load(s.screen->view->url()); }},
    };
    int round = 0;
    for (const ClosingWay& way : ways) closeWhileADialogIsOpen(way, kDialogCalls[round++ % 3]);
}

namespace {

// A click of the user's at `at` in the page (what gives a page the user's gesture).
void clickInPage(WebView* view, QPoint at) {
    auto* engineView = view->findChild<QWebEngineView*>();
    ASSERT_TRUE(engineView);
    QWidget* face = engineView->focusProxy() ? engineView->focusProxy() : engineView;
    QTest::mouseClick(face, Qt::LeftButton, {}, at);
}

}  // namespace

// A page asks to choose files (the user taps its file field): the app's pages take none, and no
// dialog of the engine's own opens (it would run a loop of its own).
TEST_F(PageDialogsTest, APageAskingToChooseFilesGetsNoneAndNoDialog) {
    kx_test::log_lines log;
    DialogPageScreen* screen = openPage(QStringLiteral(
        "<!DOCTYPE html><html><body style=\"margin:0\"><input type=\"file\" id=\"f\" "
        "style=\"position:absolute;left:0;top:0;width:300px;height:200px\" "
        "onchange=\"window.changed=1\"></body></html>"));
    DialogUser user({});
    clickInPage(screen->view, QPoint(60, 60));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !kx_test::log_lines::containing(QStringLiteral("asked to choose files"))
                        .isEmpty() ||
                   user.engineDialogs > 0;
        },
        kDialogEngineHang));
    EXPECT_EQ(user.engineDialogs, 0) << "the engine opened a dialog of its own";
    EXPECT_EQ(valueOf(screen->view, "document.getElementById('f').files.length").toInt(), 0);
}

// A page that asks the user to stay when the view loads another page (its "beforeunload", after
// the user touched it) does not hold the app's load: no box opens, and the other page loads.
TEST_F(PageDialogsTest, APageCannotHoldTheViewWhenTheAppLoadsAnotherPage) {
    DialogPageScreen* screen = openPage(QStringLiteral(
        "<!DOCTYPE html><html><body style=\"margin:0\"><div style=\"width:300px;height:200px\" "
        "onclick=\"window.touched=1\">留下</div><script>addEventListener('beforeunload',"
        "function(e){e.preventDefault();e.returnValue='别走';return '别走';});</script>"
        "</body></html>"));
    clickInPage(screen->view, QPoint(60, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return valueOf(screen->view, "!!window.touched").toBool(); },
                                kDialogEngineHang));
    pages_->set_fault("/app/next", dialogPage(QStringLiteral("<html><body>下一页</body></html>")));
    // A box that should not come is answered "stay", so that the case ends rather than waits.
    DialogUser user([](AlertController* alert) { pressButton(alert, QStringLiteral("取消")); });
    bool ended = false;
    bool finished = false;
    QObject::connect(screen->view, &WebView::didFinishLoad, [&] { ended = finished = true; });
    QObject::connect(screen->view, &WebView::didFailLoad, [&](const QString&) { ended = true; });
    screen->view->load(QUrl(base() + "/app/next"), WebView::CachePolicy::reloadIgnoringCache);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, dialogPageEnds()));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(user.seen.isEmpty()) << "the page held the load with a box";
    EXPECT_EQ(user.engineDialogs, 0);
    EXPECT_EQ(screen->view->url().path(), QStringLiteral("/app/next"));
}
