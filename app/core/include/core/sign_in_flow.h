#pragma once
// Sign-in and the bootstrap chain that fills the session, as one object: "AuthenticateV2",
// then side by side the user's record (followed by the chat sign-in) and the store tree; after
// the tree the contacts (followed by the unread counters) beside the templates; then, in
// sign-in mode, the choice of home. Sign-in mode raises the progress through 0.3, 0.5, 0.8, 0.9
// and ends with `finished`; a reload (the store tree and what follows it again, after a screen
// changed the tree) dismisses the overlay at each step and ends with `reloaded`.
//
// The home is chosen only when both branches have finished: the counters and the user's record
// (arrived, without a result, or failed), so the module list is never read before its reply.
//
// The flow knows no widget: what the user sees goes out as signals. It owns its requests:
// destroying the flow cancels what is still in flight, and no signal comes after that. Lives on
// the main thread.
//
// Start-up, and the life of a sign-in from the button to the reply and back.
//
// `KXAppShell` (app/core/shell) builds the services and the context; `AppDelegate` answers the
// application's life cycle with them: at launch it starts the device gateway (`sdk_init`, and the
// device side's log routed into the app's log under "kx.device" with `sdk_set_log_sink`), the
// kits, the last-fetch marks, the web-service settings from the user defaults, the chat service
// (`ImService::registerSDK`) and the storyboard "Main", then shows the launch screen and, after
// it, a navigation stack whose root is the sign-in screen. At termination it stops the gateway
// (its sessions logged out, the log sink removed). What is remembered between starts is
// `KXSignInStore`: the form in the user defaults, the password in the secure store.
//
// The life of a sign-in, from the button to the reply and back:
// 1. The press reaches `KXLoginViewController::loginBtnPressed` (also the automatic sign-in, once
//    "GetAppSettings" answered); nothing starts while a sign-in runs or once a home was opened
//    from the screen. The form is checked (`loginFormError`), the blocking progress overlay shows
//    0.1, and the screen makes one `KXSignInFlow` (its child; an earlier, failed flow is deleted
//    with what it still had in flight) and connects its signals: `progress`, `overlayDismissed`,
//    `failed`, `finished`.
// 2. The flow asks the web-service client to send "AuthenticateV2": the client writes the envelope
//    with its settings (endpoint, namespace), makes a `KXWebCall` owned by the flow and hands the
//    POST to its transport; in the app that is the shell's `HttpClient` (pinned trust, cookie
//    store, time limit, no retry, the reply within the operation's bound, `kxReplyBoundsOf`).
//    Every request is made and read on the client's own thread, so the body never waits for the
//    main thread.
// 3. The reply comes back on the main thread: the transport gives the text to the call, which
//    reads it into a `KXReplyDocument` and runs the flow's handler (unless the flow is gone: then
//    nothing runs), then deletes itself.
// 4. Accepted: the credentials go into the session (the one place they live), the form into
//    `KXSignInStore`, and the flow emits `progress(0.3)` and starts the user record
//    ("GetUserInfo", then the chat sign-in) beside the store tree (`KXStoreTreeLoader`:
//    "GetGroupList", "GetDeviceList", "GetDeviceTransferConfig", "GetTransferServiceInfoEx": each
//    reply's items are read into records on the global queue as its body arrives
//    (`sendReadingItemsOffMain`, a `KXReplyItemReader` fed piece by piece by the HTTP client, a
//    bounded number of pieces ahead; the largest account's device list is tens of megabytes), the
//    relay joins run there through indexes, and the result is written into the session in one step
//    on the main thread, which announces it); after the tree, the contacts and the counters beside
//    the templates. A failure goes out as `failed(text, blocking)`; a failure of the tree, the
//    contacts or the counters ends the flow, one of the user record or the templates does not.
//    A reply that cannot be read (empty, not XML, broken, or without its result) is its step's
//    failure, said as such (`unreadableReplyText()`, request_failure.h), and what the session
//    holds stays; a genuine empty list (a company without stores) is a list.
// 5. Once the counters and the user record have both answered, the flow chooses the home by the
//    account's modules, writes "KOnlyVideo" and "kLogSuccess", and emits `finished(home)`; the
//    screen performs "homePagePush" (the tab bar) or pushes the video-only menu, both made by the
//    storyboard with the same context.
//
// A reload (after a screen changed the store tree) runs the same flow with `reload()`: the tree
// and what follows it, overlays dismissed, no home, `reloaded` at the end. A reload's new root
// takes the place of the session's only once all four tree steps have come; a step that fails, or
// whose reply holds no result, ends it with the tree shown unchanged. The screens that add a store
// or bind a camera reload with `reloadStoreTree`, on requests of the session (the screen may be
// gone), and show "门店列表刷新失败" on their navigation stack when it fails. The main job
// (`demo/app`, `kx_app_demo`) runs exactly this code in its phone window against the simulated web
// service, cameras and chat server.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/app_context.h"
#include "core/bootstrap_replies.h"
#include "core/sign_in_store.h"

namespace kx::app {

class KXSignInFlow : public QObject {
    Q_OBJECT
public:
    explicit KXSignInFlow(const KXAppContext& context, QObject* parent = nullptr);
    ~KXSignInFlow() override;

    // "AuthenticateV2" with the form values as given (the screen trims them); on success the
    // chain runs on in sign-in mode and the form is remembered; a refusal fails with the
    // service's text, an unreadable reply with "登录失败", a transport failure with its
    // description (each blocking).
    void signIn(const QString& companyAccount, const QString& userName, const QString& password);
    // The store tree, the contacts with the counters, and the templates again, in reload mode,
    // with the session's credentials. `treeLoaded` comes right after the device list was asked
    // for; the new root takes the place of the session's only once its last step has come (a
    // failed step keeps the tree shown).
    void reload();
    // "GetPatrolTemplates" alone; `templatesLoaded` on its reply, `templatesFailed` on a
    // failure or a reply that cannot be read (the list held stays).
    void reloadTemplates();

    // From a start until `finished`, `reloaded` or a failure that ends the chain. A failure of
    // the user record or of the templates does not end it.
    bool isRunning() const { return running_; }

signals:
    // Sign-in mode: the blocking progress overlay "正在获取登录信息" at `fraction`.
    void progress(double fraction);
    // The overlay goes (reload mode at each tree step; both modes after the counters).
    void overlayDismissed();
    // A failure text, in an error overlay that blocks touches or not.
    void failed(const QString& text, bool blocking);
    // Sign-in mode, at the end: open the chosen home ("KOnlyVideo" is written already).
    void finished(KXHome home);
    // Reload mode: the counters are written, the chain is done.
    void reloaded();
    void treeLoaded();
    void templatesLoaded(const QList<std::shared_ptr<KXTemplateInfo>>& templates);
    void templatesFailed(const QString& description);

private:
    enum class Mode { reload = 0, signIn = 1 };

    void start(Mode mode);
    void getUserInfo();
    void signInToChat();
    void getGroupList(Mode mode);
    void getContactsList(Mode mode);
    void getTemplateList();
    void getInfoUnreadCount(const QStringList& marks, Mode mode);
    void userInfoFinished();
    void chooseHomeWhenReady();
    void fail(const QString& text, bool blocking, bool endsChain);

    KXAppContext context_;
    KXSignInStore store_;
    bool running_ = false;
    bool userInfoFinished_ = false;
    bool countersFinished_ = false;
    bool homeChosen_ = false;
};

}  // namespace kx::app
