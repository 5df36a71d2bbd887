#include "xmpp_chat_manager.h"

#include <QXmppCarbonManager.h>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppLogger.h>
#include <QXmppMamManager.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPresence.h>
#include <QXmppUploadRequestManager.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>

#include "core/app_log.h"
#include "core/im_service.h"
#include "core/localized_strings.h"
#include "im/account_catch_up.h"
#include "im/ack_tracker.h"
#include "im/archive_guard.h"
#include "im/attachment_cache.h"
#include "im/attachment_download.h"
#include "im/block_list.h"
#include "im/carbon_reader.h"
#include "im/group_list_changes.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/profile_service.h"
#include "im/resumption_record.h"
#include "im/room_service.h"
#include "im/stamp_source_reader.h"
#include "im/stanza_codec.h"
#include "im/store_lock.h"
#include "im/stream_guard.h"

namespace kx::app {

XmppChatManager::XmppChatManager(const ImService& service)
    : service_(service),
      budget_(service.options().heldMessageBytes),
      storing_(budget_,
               [this] {
                   im::StreamGuard* guard = session_ ? session_->streamGuard() : nullptr;
                   if (guard && guard->paused() && !storing_.full()) guard->setPaused(false);
               }),
      context_(std::make_unique<QObject>()),
      markKey_(im::unguessableId()),
      roomSession_(makeRoomSession()),
      roomArrivals_(
          std::make_unique<im::RoomArrivals>(service, budget_, context_.get(), *roomSession_)),
      conversationsSession_(makeConversationsSession()),
      conversations_(
          std::make_unique<im::ConversationCache>(budget_, context_.get(), *conversationsSession_)),
      joinsSession_(makeJoinsSession()),
      chatrooms_(std::make_unique<im::ChatroomJoins>(service, context_.get(), *joinsSession_)),
      catchUpSession_(makeCatchUpSession()),
      catchUp_(
          std::make_unique<im::AccountCatchUp>(service, budget_, context_.get(), *catchUpSession_)),
      deliverySession_(makeDeliverySession()),
      delivery_(std::make_unique<im::MessageDelivery>(service, context_.get(), *deliverySession_)),
      receptionSession_(makeReceptionSession()),
      reception_(std::make_unique<im::MessageReception>(
          service, budget_, context_.get(), markKey_,
          im::MessageReception::Parts{*catchUp_, *roomArrivals_, *delivery_, *conversations_},
          *receptionSession_)),
      sessionHost_(makeSessionHost()),
      session_(std::make_unique<im::ChatSession>(service, context_.get(), markKey_, *sessionHost_)),
      buddyRequests_(service.options().invitationLimits) {}

XmppChatManager::~XmppChatManager() {
    session_->close();
    context_.reset();  // no store answer reaches this object any more
    groupChanges_.reset();
    store_.reset();
    storeLock_.reset();
}

// What the service reads on a new client, beside what the session guards it with: the
// extensions first (in the order they must read), then, once the session hears the connection's
// own signals, the handlers.
void XmppChatManager::addExtensions(QXmppClient& c) {
    // Before the archive reader: archive answers not of the account's own archive stop here.
    archiveGuard_ = new im::ArchiveGuard;
    c.insertExtension(0, archiveGuard_);
    // In front of all: who stamped a message is read before anything takes the message.
    stampSources_ = new im::StampSourceReader;
    c.insertExtension(0, stampSources_);
    QObject::connect(archiveGuard_, &im::ArchiveGuard::refused, &c,
                     [this](const QString& queryId, const QString& condition) {
                         catchUp_->onArchiveRefused(queryId, condition);
                     });
    // Before QXmpp's carbon manager: the copies are read here, with their stamps.
    auto* copies = new im::CarbonReader;
    c.addExtension(copies);
    QObject::connect(copies, &im::CarbonReader::copied, &c,
                     [this](const QXmppMessage& m, bool) { reception_->onStanza(m, true); });
    c.addExtension(new QXmppCarbonManager);
    c.addExtension(new QXmppMamManager);
    c.addExtension(new QXmppUploadRequestManager);
    blockList_ = new im::BlockList(service_.options().requestTimeout);
    c.addExtension(blockList_);
    QObject::connect(blockList_, &im::BlockList::changed, &c, [this](const QStringList&) {
        const QStringList names = blockedList();
        notifyDelegates([&](ImChatManagerDelegate& d) { d.didUpdateBlockedList(names); });
    });
    attachGroups(c);
    attachRooms(c);
}

void XmppChatManager::connectHandlers(QXmppClient& c) {
    QObject::connect(&c, &QXmppClient::messageReceived, &c,
                     [this](const QXmppMessage& m) { reception_->onStanza(m, false); });
    auto* mam = c.findExtension<QXmppMamManager>();
    QObject::connect(mam, &QXmppMamManager::archivedMessageReceived, &c,
                     [this](const QString& queryId, const QXmppMessage& m) {
                         catchUp_->onArchived(queryId, m);
                     });
    QObject::connect(mam, &QXmppMamManager::resultsRecieved, &c,
                     [this](const QString& queryId, const QXmppResultSetReply& r, bool complete) {
                         catchUp_->onArchivePage(queryId, r, complete);
                     });
    if (auto* disco = c.findExtension<QXmppDiscoveryManager>())
        QObject::connect(disco, &QXmppDiscoveryManager::itemsReceived, &c,
                         [disco](const QXmppDiscoveryIq& iq) {
                             int asked = 0;
                             for (const QXmppDiscoveryIq::Item& item : iq.items())
                                 if (++asked <= 32) disco->requestInfo(item.jid());
                         });
    attachContacts(c);
    if (clientHook_) clientHook_(c);
}

void XmppChatManager::resetRoomServices() {
    if (rooms_) rooms_->reset();
    if (groups_) groups_->reset();
    if (profiles_) profiles_->reset();
    roomArrivals_->connectionEnded();
}

void XmppChatManager::asyncLogin(const QString& username, const QString& password,
                                 ImLoginCompletion completion) {
    session_->signIn(username, password, std::move(completion));
}

void XmppChatManager::openStore(const QString& account) {
    if (store_ && storeAccount_ == account) return;
    conversations_->clear(account);
    delivery_->clear();
    catchUp_->newStore();
    chatrooms_->clear();
    roomArrivals_->newStore();
    const ImServiceOptions& o = service_.options();
    QString root = o.dataFolder;
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/im");
    // The account's name only ever names a file through its hex form.
    const QString folder = root + QLatin1Char('/') + service_.domain() + QLatin1Char('/') +
                           QString::fromLatin1(account.toUtf8().toHex());
    groupChanges_.reset();
    storeLock_.reset();
    // A stored message whose download the cache gave back has it fetched again.
    const QString files = folder + QStringLiteral("/files");
    store_ = std::make_unique<im::MessageStore>(
        folder + QStringLiteral("/store.sqlite"),
        [files](ImMessage& m) { im::AttachmentCache::forgetGivenBack(files, m); });
    // Held as long as the store is open here; the lock of a run that ended in any way (killed)
    // is gone with it, one of a live client is never taken.
    storeLock_ = std::make_unique<im::StoreLock>(folder);
    if (!storeLock_->held())
        qCWarning(kxAppLog).noquote() << "chat store of the account:" << storeLock_->whyNotHeld();
    // Downloads of the account left that still wait for room in its cache never start: they end
    // now. Those running end as they do, into nothing of the new account's.
    ++storeOpenings_;
    std::vector<std::shared_ptr<im::AttachmentDownload>> waiting;
    for (const auto& job : std::as_const(downloading_))
        if (!job->transfer) waiting.push_back(job);
    cache_ = std::make_unique<im::AttachmentCache>(files, o.attachmentLimits.cacheBytes);
    for (const auto& job : waiting)
        endDownload(job, ImError{ImErrorCode::transferFailed,
                                 QStringLiteral("The account was left before it came.")});
    groupChanges_ = std::make_unique<im::GroupListChanges>(store_.get());
    if (groups_) groups_->setListChanges(groupChanges_.get());
    storeAccount_ = account;
    storeLeftAsIs_ = false;
    storeWriteFailing_ = false;
    storeOpenedMs_ = QDateTime::currentMSecsSinceEpoch();
    store_->health(context_.get(), [this](const im::StoreHealth& h) { tellStoreHealth(h); });
    loadConversationsFromStore();
    loadAsked();
}

void XmppChatManager::tellStoreHealth(const im::StoreHealth& health) {
    QString text;
    switch (health.kind) {
        case im::StoreHealth::Kind::whole:
            return;
        case im::StoreHealth::Kind::damagedReplaced:
            text = localizedString(QStringLiteral("chat.store.damaged"))
                       .arg(QFileInfo(health.keptAs).fileName());
            break;
        case im::StoreHealth::Kind::inMemory:
            text = localizedString(QStringLiteral("chat.store.inMemory"));
            break;
        case im::StoreHealth::Kind::newerLayout:
            text = localizedString(QStringLiteral("chat.store.newerLayout"));
            break;
    }
    storeLeftAsIs_ = health.kind == im::StoreHealth::Kind::newerLayout;
    tellStoreProblem(text);
}

void XmppChatManager::storeWritten(bool written) {
    // A store left as it is writes nothing, as it was told.
    if (written || storeLeftAsIs_) {
        storeWriteFailing_ = false;
        return;
    }
    if (std::exchange(storeWriteFailing_, true)) return;
    tellStoreProblem(localizedString(QStringLiteral("chat.store.writeFailed")));
}

void XmppChatManager::tellStoreProblem(const QString& text) {
    qCWarning(kxAppLog) << "chat store:" << text;
    // Kept for the screen that shows it: the sign-in opens the store before any listens.
    unshownStoreProblem_ = text;
    notifyDelegates([&](ImChatManagerDelegate& d) { d.chatStoreProblem(text); });
}

QString XmppChatManager::storePath() const {
    return store_ ? store_->path() : QString();
}

QString XmppChatManager::cacheFolder() const {
    return cache_ ? cache_->folder() : QString();
}

// The server kept the session: the rooms the account is in, its roster and presence, carbons,
// and whatever it had to send; QXmpp has written again what the server had not counted. Nothing
// is caught up and no room is joined again; what waited for the connection goes now.
void XmppChatManager::onResumed() {
    findFileShare();
    // What the catch-up could not ask for while the link was down goes on first.
    catchUp_->resumed();
    uploadWaiting();
    delivery_->flush();
    chatrooms_->sendWaiting();
    if (groups_) groups_->connectionResumed();
}

void XmppChatManager::asyncLogoff(bool /*unbindDeviceToken*/, ImLoginCompletion completion) {
    session_->signOut(std::move(completion));
}

bool XmppChatManager::roomCatchingUp(const ImMessage& message) const {
    const QString& id = message.conversationChatter;
    if (message.messageType == ImMessageType::groupChat) return groups_ && groups_->catchingUp(id);
    if (message.messageType == ImMessageType::chatRoom) return rooms_ && rooms_->catchingUp(id);
    return false;
}

bool XmppChatManager::roomAwaitsArchivePages(const ImMessage& message) const {
    const QString& id = message.conversationChatter;
    if (message.messageType == ImMessageType::groupChat)
        return groups_ && groups_->awaitsArchivePages(id);
    if (message.messageType == ImMessageType::chatRoom)
        return rooms_ && rooms_->awaitsArchivePages(id);
    return false;
}

qint64 XmppChatManager::roomArchivePagesAskedMs(const ImMessage& message) const {
    const QString& id = message.conversationChatter;
    if (message.messageType == ImMessageType::groupChat)
        return groups_ ? groups_->archivePagesAskedMs(id) : 0;
    if (message.messageType == ImMessageType::chatRoom)
        return rooms_ ? rooms_->archivePagesAskedMs(id) : 0;
    return 0;
}

bool XmppChatManager::roomEntered(const ImMessage& message) const {
    const QString& id = message.conversationChatter;
    if (message.messageType == ImMessageType::groupChat) return groups_ && groups_->entered(id);
    return rooms_ && rooms_->entered(id);
}

// ---- What the session needs of the service (im/chat_session.h).

class XmppChatManager::SessionHost final : public im::ChatSession::Host {
public:
    explicit SessionHost(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    im::StoreLock* storeLock() override { return m_.storeLock_.get(); }
    QString me() const override { return m_.me(); }
    QString ownJid() const override { return m_.jidOf(m_.me()); }
    void openStore(const QString& account) override { m_.openStore(account); }
    void addExtensions(QXmppClient& client) override { m_.addExtensions(client); }
    void connectHandlers(QXmppClient& client) override { m_.connectHandlers(client); }
    void connecting() override {
        m_.catchUp_->newConnection();
        m_.delivery_->newConnection();
    }
    void began() override { m_.afterConnect(); }
    void resumed() override { m_.onResumed(); }
    void roomsEnded() override { m_.resetRoomServices(); }
    void signingIn() override { m_.chatrooms_->endWaiting(); }
    void signedOut() override {
        m_.chatrooms_->clear();  // signed out: in no room
        m_.chatrooms_->endWaiting();
    }
    QStringList chatroomIds() const override { return m_.chatrooms_->ids(); }
    bool inChatroom(const QString& id) const override { return m_.chatrooms_->isIn(id); }
    void serverAcked(const QString& messageId) override { m_.delivery_->onServerAck(messageId); }
    void tooLargeWritten(const QStringList& outstandingIds) override {
        m_.delivery_->failLargest(outstandingIds);
    }
    bool lostWithoutAWord(const QStringList& outstandingIds) override {
        return m_.delivery_->connectionLost(outstandingIds);
    }
    void streamRefused(const QByteArray& head) override { m_.catchUp_->skipArchiveResult(head); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }

private:
    XmppChatManager& m_;
};

std::unique_ptr<im::ChatSession::Host> XmppChatManager::makeSessionHost() {
    return std::make_unique<SessionHost>(*this);
}

void XmppChatManager::quit(std::chrono::milliseconds bound) {
    session_->quit(bound);
}

// The store is made per account at sign-in and keeps its own schema: there is nothing older to
// move, and loading is what signing in does.
void XmppChatManager::importDataToNewDatabase() {}
void XmppChatManager::loadDataFromDatabase() {
    loadConversationsFromStore();
}

}  // namespace kx::app
