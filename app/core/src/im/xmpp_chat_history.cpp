// The chat manager's side of the account's history (im/account_catch_up.h): what the catch-up
// asks of the session, and what follows its end.
#include <QXmppClient.h>
#include <QXmppPresence.h>

#include "im/account_catch_up.h"
#include "im/archive_guard.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "xmpp_chat_manager.h"

namespace kx::app {

class XmppChatManager::CatchUpSession final : public im::AccountCatchUp::Session {
public:
    explicit CatchUpSession(XmppChatManager& manager) : m_(manager) {}

    QXmppClient* linkedClient() override { return m_.session_->linkedClient(); }
    im::MessageStore* store() override { return m_.store_.get(); }
    im::ArchiveGuard* archiveGuard() override { return m_.archiveGuard_; }
    QString jidOf(const QString& name) const override { return m_.jidOf(name); }
    QString ownJid() const override { return m_.jidOf(m_.me()); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }
    void announceUnread(const QString& chatter) override {
        m_.conversations_->announceUnread(chatter);
    }
    ImMessagePtr kept(const ImMessagePtr& read) override {
        if (ImMessagePtr own = m_.conversations_->recent(read->from, read->messageId);
            own && own->storeSequence == read->storeSequence)
            return own;
        m_.conversations_->remember(read);
        // The conversations were read from the store (unread counts and all); one whose latest
        // message this is, stored by an earlier run, shows it.
        if (const auto c = m_.conversations_->find(read->conversationChatter))
            m_.conversations_->touch(read, c->unreadMessagesCount);
        return read;
    }
    void take(ImMessage message, const im::Arrival& arrival) override {
        m_.reception_->take(std::move(message), arrival);
    }
    void takeArchived(const QXmppMessage& message, const QString& previousId) override {
        m_.reception_->onArchived(message, previousId);
    }
    void readUnconfirmed() override {
        if (!m_.store_) return;
        m_.store_->unconfirmedOutgoing(m_.context_.get(), [this](std::vector<ImMessagePtr> list) {
            m_.delivery_->keepEarlier(list);
        });
    }
    bool shownAvailable() const override { return m_.session_->shownAvailable(); }
    void showAvailable() override { m_.session_->showAvailable(); }
    bool onItsConnection() const override { return m_.session_->onItsConnection(); }
    void caughtUp() override { m_.afterCatchUp(); }
    void heldMore() override { m_.reception_->keepWithinBudget(); }
    im::StoreBacklog::Ticket readingBack(std::size_t bytes) override {
        im::StoreBacklog::Ticket ticket = m_.storing_.hold(bytes);
        m_.holdReadingForTheStore();
        return ticket;
    }

private:
    XmppChatManager& m_;
};

std::unique_ptr<im::AccountCatchUp::Session> XmppChatManager::makeCatchUpSession() {
    return std::make_unique<CatchUpSession>(*this);
}

bool XmppChatManager::isCaughtUp() const {
    return catchUp_->isCaughtUp();
}

void XmppChatManager::afterCatchUp() {
    // The catch-up read everything archived until now: what is still unconfirmed was not,
    // and is written again (same ids) after it.
    uploadWaiting();
    delivery_->flush();
    // The user's own conversations are current: the account's groups now.
    if (groups_) groups_->joinTheRest();
}

}  // namespace kx::app
