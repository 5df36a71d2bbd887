#pragma once
// The chat half of the instant-messaging service: signing in and out with the chat account of
// the user record, and the events that screens register for as delegates. Events and
// completions arrive on the main thread. Delegates are not owned: a delegate removes itself
// before it goes (removing one during an event is safe; it then gets no further event).
//
// The sign-in, the sign-out and the forced sign-out are built; the conversation, message, group
// and room operations join with the chat screens.
#include <QStringList>
#include <vector>

#include "core/im_message.h"
#include "core/im_types.h"

namespace kx::app {

class ImChatManagerDelegate {
public:
    virtual ~ImChatManagerDelegate() = default;

    // Messages.
    virtual void didReceiveMessage(const std::shared_ptr<ImMessage>&) {}
    virtual void didReceiveCmdMessage(const std::shared_ptr<ImMessage>&) {}
    virtual void willReceiveOfflineMessages() {}
    virtual void didReceiveOfflineMessages(const std::vector<std::shared_ptr<ImMessage>>&) {}
    virtual void didReceiveOfflineCmdMessages(const std::vector<std::shared_ptr<ImMessage>>&) {}
    virtual void didFinishedReceiveOfflineMessages() {}
    virtual void didSendMessage(const std::shared_ptr<ImMessage>&, const std::optional<ImError>&) {}
    // A message the service refused after it had accepted it for sending.
    virtual void didReceiveMessageId(const QString& /*messageId*/, const QString& /*chatter*/,
                                     const std::optional<ImError>&) {}
    virtual void didReceiveHasReadResponse(const std::shared_ptr<ImReceipt>&) {}
    virtual void didMessageAttachmentsStatusChanged(const std::shared_ptr<ImMessage>&,
                                                    const std::optional<ImError>&) {}
    virtual void didUnreadMessagesCountChanged() {}
    virtual void didUpdateConversationList(const std::vector<std::shared_ptr<ImConversation>>&) {}

    // Groups and rooms.
    virtual void groupDidLeave(const std::shared_ptr<ImGroup>&, int /*reason*/,
                               const std::optional<ImError>&) {}
    virtual void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                                    const std::optional<ImError>&) {}
    virtual void groupDidUpdateInfo(const std::shared_ptr<ImGroup>&,
                                    const std::optional<ImError>&) {}
    virtual void groupInvitationAccepted(const std::shared_ptr<ImGroup>&,
                                         const std::optional<ImError>&) {}
    virtual void didIgnoreGroupPushNotification(const QStringList& /*ignoredGroupIds*/,
                                                const std::optional<ImError>&) {}
    virtual void didUpdateBlockedList(const QStringList&) {}
    virtual void chatroomOccupantDidJoin(const std::shared_ptr<ImChatroom>&,
                                         const QString& /*username*/) {}
    virtual void chatroomOccupantDidLeave(const std::shared_ptr<ImChatroom>&,
                                          const QString& /*username*/) {}
    // reason 1: removed from the room, 2: the room was destroyed.
    virtual void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>&, int /*reason*/) {}

    // The account.
    virtual void didServersChanged() {}
    // The same chat account signed in on another device; this one is disconnected.
    virtual void loggedInElsewhere() {}
    // The chat account was removed from the server; this one is disconnected.
    virtual void removedFromServer() {}
};

class ImChatManager {
public:
    virtual ~ImChatManager() = default;
    ImChatManager(const ImChatManager&) = delete;
    ImChatManager& operator=(const ImChatManager&) = delete;

    // Signs in with the chat account; `completion` runs once, later, on the main thread, with
    // the login information or an error. A sign-in while signed in ends the earlier session.
    virtual void asyncLogin(const QString& username, const QString& password,
                            ImLoginCompletion completion) = 0;
    // Signs out (the device token is not unbound here: the app registers none); the completion
    // runs once, later, on the main thread; signing out when signed out is no error.
    virtual void asyncLogoff(bool unbindDeviceToken, ImLoginCompletion completion) = 0;
    virtual bool isLoggedIn() const = 0;
    // Of the current sign-in: "username", "resource", "domain"; empty when signed out.
    virtual ImLoginInfo loginInfo() const = 0;

    // Local store of the signed-in account (the chat screens fill it).
    virtual void importDataToNewDatabase() = 0;
    virtual void loadDataFromDatabase() = 0;
    virtual void setIsAutoLoginEnabled(bool enabled) = 0;
    virtual bool isAutoLoginEnabled() const = 0;
    // Fetch the contact list after every sign-in.
    virtual void setIsAutoFetchBuddyList(bool enabled) = 0;
    virtual bool isAutoFetchBuddyList() const = 0;
    // Fetches the account's groups; `didUpdateGroupList` reports them.
    virtual void asyncFetchMyGroupsList() = 0;

    // What new-message alerts read: the groups whose messages give no alert, how a notification
    // of a message reads, and the account's groups as last fetched. None until the service
    // keeps them.
    virtual QStringList ignoredGroupIds() const { return {}; }
    virtual ImPushOptions pushOptions() const { return {}; }
    virtual std::vector<std::shared_ptr<ImGroup>> groupList() const { return {}; }

    void addDelegate(ImChatManagerDelegate* delegate);
    void removeDelegate(ImChatManagerDelegate* delegate);
    bool hasDelegate(const ImChatManagerDelegate* delegate) const;

protected:
    ImChatManager() = default;
    // Calls `event` on every delegate registered now that is still registered when its turn
    // comes.
    void notifyDelegates(const std::function<void(ImChatManagerDelegate&)>& event);

private:
    std::vector<ImChatManagerDelegate*> delegates_;
};

}  // namespace kx::app
