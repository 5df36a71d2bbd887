/*
 * Signs a user in and loads what the home screen needs. Once AuthenticateV2 succeeds, two branches
 * run side by side: the user info, and the store tree followed by contacts and unread counts.
 * chooseHomeWhenReady joins them and opens home once both have finished; templates and the chat
 * sign-in are not waited for. Pending callbacks hold a shared pointer to the chain, so it must be
 * owned by a std::shared_ptr and lives until they are done.
 */
#include "core/bootstrap_chain.h"

#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/store_tree_loader.h"
#include "core/web_request.h"
#include "core_log.h"
#include "platform/user_defaults.h"

namespace {

// Builds the chain's own requests, so that all of them use the pinned trust policy. Credentials
// stay unset unless the caller passes them, as getUserInfo does.
KXWebOperation operation(const char* name,
                         std::optional<KXSoapCredentials> credentials = std::nullopt,
                         KXSoapParameters parameters = {}) {
    KXWebOperation op;
    op.name = QLatin1String(name);
    op.parameters = std::move(parameters);
    op.credentials = std::move(credentials);
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

}  // namespace

KXBootstrapChain::KXBootstrapChain(KXAppManager& session, platform::UserDefaults& defaults,
                                   ImChatManager* chat, KXBootstrapHooks hooks)
    : session_(session),
      defaults_(defaults),
      chat_(chat),
      hooks_(std::move(hooks)),
      store_(defaults) {}

// The hook is optional. Sign-in, user info and store tree failures are reported as blocking, those
// of contacts and unread counts as not blocking.
void KXBootstrapChain::fail(const QString& text, bool blocking) const {
    if (hooks_.failure) hooks_.failure(text, blocking);
}

void KXBootstrapChain::startLogin(const QString& companyAccount, const QString& userName,
                                  const QString& password) {
    // User "user1" of company "acme" signs in as "user1@acme". Later requests and the session use
    // this joined name, while the saved form keeps the two parts separate.
    const QString signInName = userName + QLatin1Char('@') + companyAccount;
    auto self = shared_from_this();
    KXWebRequest::send(
        operation("AuthenticateV2", std::nullopt,
                  {{QStringLiteral("name"), signInName}, {QStringLiteral("pass"), password}}),
        [self, signInName, companyAccount, userName, password](const KXReplyDocument& reply) {
            const QStringList status =
                statusReplyList(replyResult(reply, QStringLiteral("AuthenticateV2")));
            // One entry equal to 1 is success. Two entries are a refusal whose second entry is the
            // message, so "0" and "Wrong password" shows "Wrong password". Any other shape gets
            // the general text.
            if (status.size() == 1 && kxIntegerFromText(status[0]) == 1) {
                self->loginName = signInName;
                self->loginPass = password;
                self->session_.loginName = signInName;
                self->session_.loginPass = password;
                // Cleared before the two branches start, so that a repeated sign-in on the same
                // chain waits for its own answers and can open home again.
                self->userInfoFinished_ = self->countersFinished_ = self->homeOpened_ = false;
                if (self->hooks_.progress) self->hooks_.progress(0.3);
                self->getUserInfo();
                self->getGroupList(1);
                // The form is stored only here, so refused sign-in data is never saved.
                self->store_.saveForm({companyAccount, userName, password});
            } else if (status.size() == 2) {
                self->fail(status[1], true);
            } else {
                self->fail(QStringLiteral("登录失败"), true);
            }
        },
        [self](const QString& description) { self->fail(description, true); });
}

void KXBootstrapChain::getUserInfo() {
    auto self = shared_from_this();
    KXWebRequest::send(
        operation("GetUserInfo", KXSoapCredentials{loginName, loginPass}),
        [self](const KXReplyDocument& reply) {
            self->userInfo_ = readUserInfo(reply);
            self->session_.userInfo = self->userInfo_;
            // Chat takes its account from userInfo_, so this has to follow the assignment above.
            // Its outcome does not hold up the home screen.
            self->signInToChat();
            self->userInfoFinished();
        },
        [self](const QString& description) {
            self->fail(description, true);
            // A failure finishes this branch too, so home can still open; the choice then rests on
            // the user info the session already holds.
            self->userInfoFinished();
        });
}

void KXBootstrapChain::signInToChat() {
    if (!chat_) return;
    // The callback keeps the chat manager's plain pointer and not the chain, so the manager must
    // still exist when the answer arrives.
    ImChatManager* chat = chat_;
    const QString user = userInfo_ ? userInfo_->imUser : QString();
    const QString pass = userInfo_ ? userInfo_->imPass : QString();
    chat->asyncLogin(user, pass,
                     [chat](const ImLoginInfo& info, const std::optional<ImError>& error) {
                         // A failed chat sign-in changes nothing else.
                         if (error || info.isEmpty()) return;
                         chat->importDataToNewDatabase();
                         chat->setIsAutoLoginEnabled(false);
                         chat->loadDataFromDatabase();
                         chat->asyncFetchMyGroupsList();
                     });
}

// The mode travels through the store tree loader to the contacts and unread count steps. Sign-in
// passes 1, the only value that leads on to opening home.
void KXBootstrapChain::getGroupList(int mode, std::function<void()> block) {
    auto self = shared_from_this();
    KXStoreTreeHooks tree;
    tree.progress = [self](double f) {
        if (self->hooks_.progress) self->hooks_.progress(f);
    };
    tree.dismissOverlay = [self] {
        if (self->hooks_.dismissOverlay) self->hooks_.dismissOverlay();
    };
    tree.failure = [self](const QString& d) { self->fail(d, true); };
    // Both requests go out without waiting for each other. Only the contacts one leads on to the
    // unread counts.
    tree.continueChain = [self](int m) {
        self->getContactsList(m);
        self->getTemplateListSuccess();
    };
    auto loader = std::make_shared<KXStoreTreeLoader>(session_, std::move(tree));
    loader->loginName = loginName;
    loader->loginPass = loginPass;
    loader->getGroupList(mode, std::move(block));
}

void KXBootstrapChain::getContactsList(int mode) {
    auto self = shared_from_this();
    KXWebRequest::send(
        operation("GetUserList"),
        [self, mode](const KXReplyDocument& reply) {
            self->session_.contactsList = readUserList(reply);
            QStringList marks;
            // The marks are collected in the order of unreadCountMarkKeys, and getInfoUnreadCount
            // assigns them to parameters by position, so the two orders must agree.
            for (const QString& key : unreadCountMarkKeys())
                marks.append(self->defaults_.string(key));
            self->getInfoUnreadCount(marks, mode);
        },
        [self](const QString& description) { self->fail(description, false); });
}

void KXBootstrapChain::getTemplateListSuccess(
    std::function<void(const QList<std::shared_ptr<KXTemplateInfo>>&)> block) {
    auto self = shared_from_this();
    KXWebRequest::send(
        operation("GetPatrolTemplates"),
        [self, block = std::move(block)](const KXReplyDocument& reply) {
            self->session_.templateList = readPatrolTemplates(reply);
            if (block) block(self->session_.templateList);
        },
        [](const QString&) {});  // the old list stays; nothing is shown
}

void KXBootstrapChain::getInfoUnreadCount(const QStringList& marks, int mode) {
    static const char* params[] = {"mstart", "nstart", "rstart", "tstart", "astart"};
    KXSoapParameters parameters;
    // Pairs by position: marks 0 goes out as mstart, marks 4 as astart. value(i) gives an empty
    // string past the end, so a short list still yields five parameters.
    for (int i = 0; i < 5; ++i) parameters.append({QLatin1String(params[i]), marks.value(i)});
    auto self = shared_from_this();
    KXWebRequest::send(
        operation("GetUnreadCount", std::nullopt, parameters),
        [self, mode](const KXReplyDocument& reply) {
            for (const auto& [key, text] : readUnreadCounts(reply))
                self->defaults_.setString(key, text);
            if (self->hooks_.dismissOverlay) self->hooks_.dismissOverlay();
            // Other modes only refresh the stored counts. In mode 1 the counters' branch ends
            // here; if the request fails instead, countersFinished_ stays false and home does not
            // open.
            if (mode != 1) return;
            self->store_.setSignedInSuccessfully();
            self->countersFinished_ = true;
            self->chooseHomeWhenReady();
        },
        [self](const QString& description) { self->fail(description, false); });
}

void KXBootstrapChain::userInfoFinished() {
    userInfoFinished_ = true;
    chooseHomeWhenReady();
}

void KXBootstrapChain::chooseHomeWhenReady() {
    // Called at the end of each branch, in whichever order they finish: the first call returns
    // here and the second goes on. homeOpened_ stops further calls from opening home again.
    if (!userInfoFinished_ || !countersFinished_ || homeOpened_) return;
    homeOpened_ = true;
    const std::shared_ptr<KXUserInfo>& user = session_.userInfo;
    // Without user info the choice is made as for a user with no licence modules given.
    const KXHome home = chooseHome(user ? user->licenseModules : std::nullopt);
    // Written for either outcome, so a video-only mark from an earlier sign-in does not remain for
    // a full home.
    defaults_.setString(QStringLiteral("KOnlyVideo"), home == KXHome::videoOnly
                                                          ? QStringLiteral("KOnlyVideo")
                                                          : QString(QLatin1String("")));
    qCInfo(kxAppLog) << "signed in;"
                     << (home == KXHome::videoOnly ? "video-only home" : "full home");
    if (hooks_.openHome) hooks_.openHome(home);
}
