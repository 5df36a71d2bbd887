#pragma once
// The chat manager on XMPP (QXmpp): one client connection per signed-in account, made on the
// main thread, with no automatic reconnection (a connection ended by the server is reported,
// never silently re-made: re-making it would throw the other device out in turn).
#include <QPointer>
#include <cstdint>

#include "core/im_chat_manager.h"

class QXmppClient;

namespace kx::app {

class ImService;

class XmppChatManager final : public ImChatManager {
public:
    explicit XmppChatManager(const ImService& service);
    ~XmppChatManager() override;

    void asyncLogin(const QString& username, const QString& password,
                    ImLoginCompletion completion) override;
    void asyncLogoff(bool unbindDeviceToken, ImLoginCompletion completion) override;
    bool isLoggedIn() const override { return state_ == State::loggedIn; }
    ImLoginInfo loginInfo() const override { return info_; }

    void importDataToNewDatabase() override;
    void loadDataFromDatabase() override;
    void setIsAutoLoginEnabled(bool enabled) override { autoLogin_ = enabled; }
    bool isAutoLoginEnabled() const override { return autoLogin_; }
    void setIsAutoFetchBuddyList(bool enabled) override { autoFetchBuddyList_ = enabled; }
    bool isAutoFetchBuddyList() const override { return autoFetchBuddyList_; }
    void asyncFetchMyGroupsList() override;

private:
    enum class State { loggedOut, loggingIn, loggedIn, loggingOff };

    QXmppClient& client();
    void onConnected();
    void onDisconnected();
    void onError(int error);
    void finishLogin(const std::optional<ImError>& error);
    void finishLogoff();
    // Runs `completion` later on the main thread, outside the caller's stack.
    static void later(ImLoginCompletion completion, const ImLoginInfo& info,
                      const std::optional<ImError>& error);

    const ImService& service_;
    QPointer<QXmppClient> client_;
    State state_ = State::loggedOut;
    std::uint64_t attempt_ = 0;  // tells a late time-out from the current attempt
    ImLoginInfo info_;
    ImLoginInfo pendingInfo_;
    ImLoginCompletion pendingLogin_;
    ImLoginCompletion pendingLogoff_;
    bool autoLogin_ = false;
    bool autoFetchBuddyList_ = false;
};

}  // namespace kx::app
