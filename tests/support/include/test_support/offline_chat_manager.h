#pragma once
// A chat manager with no server behind it, for the tests of what uses one: it signs in nowhere,
// keeps no database and fetches nothing by itself. A test's chat derives from it and answers
// only what its screens and models ask.
#include "core/im_chat_manager.h"

namespace kx::test {

class OfflineChatManager : public app::ImChatManager {
public:
    void asyncLogin(const QString&, const QString&, app::ImLoginCompletion) override {}
    void asyncLogoff(bool, app::ImLoginCompletion) override {}
    bool isLoggedIn() const override { return true; }
    app::ImLoginInfo loginInfo() const override { return {}; }
    void importDataToNewDatabase() override {}
    void loadDataFromDatabase() override {}
    void setIsAutoLoginEnabled(bool) override {}
    bool isAutoLoginEnabled() const override { return false; }
    void setIsAutoFetchBuddyList(bool) override {}
    bool isAutoFetchBuddyList() const override { return false; }
    void asyncFetchMyGroupsList() override {}
};

}  // namespace kx::test
