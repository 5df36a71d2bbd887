#include "core/sign_in_flow.h"

#include "core/app_log.h"
#include "core/app_manager.h"
#include "core/im_service.h"
#include "core/request_failure.h"
#include "core/store_tree_loader.h"
#include "core/web_service_client.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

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

KXSignInFlow::KXSignInFlow(const KXAppContext& context, QObject* parent)
    : QObject(parent), context_(context), store_(context.settings()) {}

KXSignInFlow::~KXSignInFlow() = default;

void KXSignInFlow::fail(const QString& text, bool blocking, bool endsChain) {
    if (endsChain) running_ = false;
    emit failed(text, blocking);
}

void KXSignInFlow::start(Mode mode) {
    running_ = true;
    userInfoFinished_ = countersFinished_ = homeChosen_ = false;
    if (mode == Mode::signIn) emit progress(0.3);
}

void KXSignInFlow::signIn(const QString& companyAccount, const QString& userName,
                          const QString& password) {
    running_ = true;
    const QString signInName = userName + QLatin1Char('@') + companyAccount;
    context_.web().send(
        operation("AuthenticateV2", std::nullopt,
                  {{QStringLiteral("name"), signInName}, {QStringLiteral("pass"), password}}),
        this,
        [this, signInName, companyAccount, userName, password](const KXReplyDocument& reply) {
            const QStringList status =
                statusReplyList(replyResult(reply, QStringLiteral("AuthenticateV2")));
            if (status.size() == 1 && kxIntegerFromText(status[0]) == 1) {
                context_.session().setCredentials(signInName, password);
                start(Mode::signIn);
                getUserInfo();
                getGroupList(Mode::signIn);
                store_.saveForm({companyAccount, userName, password});
            } else if (status.size() == 2) {
                fail(status[1], true, true);
            } else {
                fail(QStringLiteral("登录失败"), true, true);
            }
        },
        [this](const QString& description) { fail(description, true, true); });
}

void KXSignInFlow::reload() {
    start(Mode::reload);
    getGroupList(Mode::reload);
}

void KXSignInFlow::getUserInfo() {
    context_.web().send(
        operation("GetUserInfo", context_.session().credentials()), this,
        [this](const KXReplyDocument& reply) {
            if (std::shared_ptr<KXUserInfo> user = readUserInfo(reply)) {
                context_.session().setUserInfo(user);
                signInToChat();
            } else {
                // A reply that cannot be read fails as the request would have: the session
                // keeps the record it holds (screens read its rights, and a missing record
                // would take them away under their feet), and there is no chat account to sign
                // in with.
                qCWarning(kxAppLog) << "GetUserInfo answered without a user record";
                fail(unreadableReplyText(), true, false);
            }
            userInfoFinished();
        },
        [this](const QString& description) {
            fail(description, true, false);
            userInfoFinished();
        });
}

void KXSignInFlow::signInToChat() {
    ImChatManager* chat = &context_.chatManager();
    const std::shared_ptr<KXUserInfo> user = context_.session().userInfo();
    chat->asyncLogin(user->imUser, user->imPass,
                     [chat](const ImLoginInfo& info, const std::optional<ImError>& error) {
                         // A failed chat sign-in changes nothing else.
                         if (error || info.isEmpty()) return;
                         chat->importDataToNewDatabase();
                         chat->setIsAutoLoginEnabled(false);
                         chat->loadDataFromDatabase();
                         chat->asyncFetchMyGroupsList();
                     });
}

void KXSignInFlow::getGroupList(Mode mode) {
    KXStoreTreeHooks tree;
    tree.progress = [this](double f) { emit progress(f); };
    tree.dismissOverlay = [this] { emit overlayDismissed(); };
    tree.failure = [this](const QString& d) { fail(d, true, true); };
    tree.continueChain = [this](int m) {
        getContactsList(Mode(m));
        getTemplateList();
    };
    auto loader = std::make_shared<KXStoreTreeLoader>(context_.session(), context_.web(), this,
                                                      std::move(tree));
    loader->getGroupList(int(mode), [this] { emit treeLoaded(); });
}

void KXSignInFlow::getContactsList(Mode mode) {
    context_.web().send(
        operation("GetUserList"), this,
        [this, mode](const KXReplyDocument& reply) {
            auto contacts = readUserList(reply);
            // A company without contacts answers an empty list; a reply that cannot be read is
            // no such company: it fails, and the contacts held stay.
            if (!contacts) return fail(unreadableReplyText(), false, true);
            context_.session().setContactsList(*contacts);
            QStringList marks;
            for (const QString& key : unreadCountMarkKeys())
                marks.append(context_.settings().string(key));
            getInfoUnreadCount(marks, mode);
        },
        [this](const QString& description) { fail(description, false, true); });
}

void KXSignInFlow::reloadTemplates() {
    getTemplateList();
}

void KXSignInFlow::getTemplateList() {
    context_.web().send(
        operation("GetPatrolTemplates"), this,
        [this](const KXReplyDocument& reply) {
            auto templates = readPatrolTemplates(reply);
            if (!templates) {
                emit templatesFailed(unreadableReplyText());
                return;
            }
            context_.session().setTemplateList(*templates);
            emit templatesLoaded(context_.session().templateList());
        },
        // The old list stays; the sign-in shows nothing.
        [this](const QString& description) { emit templatesFailed(description); });
}

void KXSignInFlow::getInfoUnreadCount(const QStringList& marks, Mode mode) {
    static const char* params[] = {"mstart", "nstart", "rstart", "tstart", "astart"};
    KXSoapParameters parameters;
    for (int i = 0; i < 5; ++i) parameters.append({QLatin1String(params[i]), marks.value(i)});
    context_.web().send(
        operation("GetUnreadCount", std::nullopt, parameters), this,
        [this, mode](const KXReplyDocument& reply) {
            const auto counts = readUnreadCounts(reply);
            // The counters held stay; the chain ends as with a failed request.
            if (!counts) return fail(unreadableReplyText(), false, true);
            for (const auto& [key, text] : *counts) context_.settings().setString(key, text);
            emit overlayDismissed();
            if (mode != Mode::signIn) {
                running_ = false;
                emit reloaded();
                return;
            }
            store_.setSignedInSuccessfully();
            countersFinished_ = true;
            chooseHomeWhenReady();
        },
        [this](const QString& description) { fail(description, false, true); });
}

void KXSignInFlow::userInfoFinished() {
    userInfoFinished_ = true;
    chooseHomeWhenReady();
}

void KXSignInFlow::chooseHomeWhenReady() {
    if (!userInfoFinished_ || !countersFinished_ || homeChosen_ || !running_) return;
    homeChosen_ = true;
    running_ = false;
    const KXHome home = chooseHome(context_.session().userInfo()->licenseModules);
    context_.settings().setString(QStringLiteral("KOnlyVideo"), home == KXHome::videoOnly
                                                                    ? QStringLiteral("KOnlyVideo")
                                                                    : QString(QLatin1String("")));
    qCInfo(kxAppLog) << "signed in;"
                     << (home == KXHome::videoOnly ? "video-only home" : "full home");
    emit finished(home);
}

}  // namespace kx::app
