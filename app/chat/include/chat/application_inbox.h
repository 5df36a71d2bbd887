#pragma once
// The applications of the signed-in account for as long as the app runs: the store and the list
// that listens to the chat service from launch on, so that friend requests, group invitations
// and join applications are kept whichever screen is open. The applications screen shows this
// list; the app makes one.
#include "chat/apply_list_model.h"
#include "chat/invitation_manager.h"

namespace kx::app {

class ApplicationInbox {
public:
    ApplicationInbox(ImChatManager& chat, platform::UserDefaults& defaults,
                     int limit = InvitationManager::kDefaultLimit)
        : store_(defaults, limit), list_(chat, store_) {}
    ApplicationInbox(const ApplicationInbox&) = delete;
    ApplicationInbox& operator=(const ApplicationInbox&) = delete;

    InvitationManager& store() { return store_; }
    ApplyListModel& list() { return list_; }

private:
    InvitationManager store_;
    ApplyListModel list_;
};

}  // namespace kx::app
