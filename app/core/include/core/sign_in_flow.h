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
    // failure (the list held stays).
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
