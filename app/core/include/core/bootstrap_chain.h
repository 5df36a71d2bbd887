#pragma once
// Sign-in and the bootstrap chain that fills the session: "AuthenticateV2", then side by side
// the user's record (followed by the chat sign-in) and the store tree; after the tree the
// contacts (followed by the unread counters) beside the templates; then, in sign-in mode, the
// choice of home. Mode 1 is the sign-in (the blocking progress overlay rises through 0.3, 0.5,
// 0.8, 0.9 and is dismissed), mode 0 a reload (overlays are dismissed, no home).
//
// The home is chosen only when both branches have finished: the counters and the user's record
// (arrived, without a result, or failed), so the module list is never read before its reply.
//
// The chain knows no widget: what the user sees goes through hooks. Pending requests keep the
// chain alive (make it with std::make_shared); handlers run on the main thread.
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "core/bootstrap_replies.h"
#include "core/group_node.h"
#include "core/sign_in_store.h"

class KXAppManager;
class ImChatManager;
namespace platform {
class UserDefaults;
}

struct KXBootstrapHooks {
    // Mode 1: the blocking progress overlay "正在获取登录信息" at `fraction`.
    std::function<void(double fraction)> progress;
    // The overlay goes (mode 0 at each tree step; both modes after the counters).
    std::function<void()> dismissOverlay;
    // A failure text in an error overlay that blocks touches or not.
    std::function<void(const QString& text, bool blocking)> failure;
    // Sign-in mode, at the end: open the chosen home ("KOnlyVideo" is written already).
    std::function<void(KXHome home)> openHome;
};

class KXBootstrapChain : public std::enable_shared_from_this<KXBootstrapChain> {
public:
    // `chat` may be null (no chat sign-in). The references must outlive the chain's requests.
    KXBootstrapChain(KXAppManager& session, platform::UserDefaults& defaults, ImChatManager* chat,
                     KXBootstrapHooks hooks);

    // The credentials header of the later operations ("%@@%@" of user name and company).
    QString loginName;
    QString loginPass;

    std::shared_ptr<KXUserInfo> userInfo() const { return userInfo_; }

    // "AuthenticateV2" with the (trimmed) form values; on success the chain runs on in sign-in
    // mode and the form is remembered; a refusal shows the service's text, an unreadable reply
    // "登录失败", a transport failure its description (each blocking).
    void startLogin(const QString& companyAccount, const QString& userName,
                    const QString& password);

    void getUserInfo();
    void getGroupList(int mode, std::function<void()> block = {});
    void getContactsList(int mode);
    void getTemplateListSuccess(
        std::function<void(const QList<std::shared_ptr<KXTemplateInfo>>&)> block = {});
    // The marks in the order of unreadCountMarkKeys().
    void getInfoUnreadCount(const QStringList& marks, int mode);

private:
    void fail(const QString& text, bool blocking) const;
    void signInToChat();
    void userInfoFinished();
    void chooseHomeWhenReady();

    KXAppManager& session_;
    platform::UserDefaults& defaults_;
    ImChatManager* chat_;
    KXBootstrapHooks hooks_;
    KXSignInStore store_;
    std::shared_ptr<KXUserInfo> userInfo_;
    bool userInfoFinished_ = false;
    bool countersFinished_ = false;
    bool homeOpened_ = false;
};
