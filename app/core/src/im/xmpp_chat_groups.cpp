// The chat manager's groups: the calls go to the group service of the current connection;
// its events become the delegates' events. Completions run later on the main thread, once.
// Also what groups and chat rooms share: who sent a room's message, the copies its history
// brings again, the messages waiting for a room, and the history a join asks for.
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppRosterManager.h>
#include <QXmppUtils.h>

#include <QPointer>
#include <QTimer>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/group_list_changes.h"
#include "im/group_service.h"
#include "im/message_store.h"
#include "im/room_history.h"
#include "im/room_service.h"
#include "im/stanza_codec.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {

ImError groupsNotConnected() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("No chat account is signed in.")};
}

// Runs `completion` later on the main thread, unless `context` is gone by then.
template <typename... Args>
std::function<void(Args...)> deferred(QObject* context, std::function<void(Args...)> completion) {
    QPointer<QObject> guard(context);
    return [guard, completion](Args... args) {
        if (!guard || !completion) return;
        QTimer::singleShot(0, guard.data(), [completion, args...] { completion(args...); });
    };
}

}  // namespace

void XmppChatManager::attachGroups(QXmppClient& client) {
    groups_ = new im::GroupService(
        im::groupServiceOf(service_.domain()), service_.options().requestTimeout,
        [this](const QString& roomJid, std::function<void(im::RoomHeard)> then) {
            roomArrivals_->lastHeard(roomJid, std::move(then));
        },
        im::RoomArchiveLimits{service_.options().roomArchivePageSize,
                              service_.options().roomArchiveMaxPages, budget_.bytes() / 4},
        service_.options().invitationLimits,
        im::GroupService::JoinRetryPauses{service_.options().reconnectDelay,
                                          service_.options().reconnectDelayLimit});
    groups_->setListChanges(groupChanges_.get());
    for (auto it = openGroups_.cbegin(); it != openGroups_.cend(); ++it)
        groups_->setOpen(it.key(), true);
    // The user's contacts are the account's roster: how far an invitation goes depends on
    // whether its inviter is one, so the invitations wait until the roster came.
    QPointer<QXmppRosterManager> roster = client.findExtension<QXmppRosterManager>();
    groups_->setContacts([roster] { return !roster || roster->isRosterReceived(); },
                         [this, roster](const QString& name) {
                             return roster && !name.isEmpty() &&
                                    !roster->getRosterEntry(jidOf(name)).bareJid().isEmpty();
                         });
    groups_->setStanzaHold([this] { return session_->pendingNow(); },
                           [this](bool written) { storeWritten(written); });
    if (roster)
        QObject::connect(roster, &QXmppRosterManager::rosterReceived, groups_,
                         [groups = groups_] { groups->contactsChanged(); });
    // First in line: the discovery manager would otherwise take the rooms' disco answers.
    // Reset by the manager when the connection ends for good (a resumed stream keeps its rooms).
    client.insertExtension(0, groups_);
    QObject::connect(groups_, &im::GroupService::listChanged, groups_, [this] {
        delivery_->flush();
        const auto list = groupList();
        notifyDelegates(
            [&](ImChatManagerDelegate& d) { d.didUpdateGroupList(list, std::nullopt); });
    });
    QObject::connect(groups_, &im::GroupService::archivedMessage, groups_,
                     [this](const QXmppMessage& m, const QString& previousId) {
                         reception_->onRoomArchived(m, previousId);
                     });
    QObject::connect(groups_, &im::GroupService::occupantSeen, groups_,
                     [this](const QString& room, const QString& id, const QString& account) {
                         roomArrivals_->occupantSeen(room, id, account);
                     });
    QObject::connect(groups_, &im::GroupService::historyEnded, groups_,
                     [this](const QString& groupId) {
                         const QString roomJid =
                             groupId + QLatin1Char('@') + im::groupServiceOf(service_.domain());
                         roomArrivals_->releaseStanzas(roomJid);
                         roomArrivals_->historyEnded(roomJid, groups_->heardAll(groupId));
                     });
    QObject::connect(
        groups_, &im::GroupService::leaving, groups_, [this](const QString& groupId, bool putOut) {
            roomArrivals_->leftRoom(
                groupId + QLatin1Char('@') + im::groupServiceOf(service_.domain()), putOut);
        });
    QObject::connect(groups_, &im::GroupService::archiveGap, groups_,
                     [this](const QString& groupId, const QString& droppedId, qint64 oldestMs) {
                         roomArrivals_->addGapNotice(groupId, ImConversationType::groupChat,
                                                     droppedId, oldestMs);
                     });
    QObject::connect(
        groups_, &im::GroupService::readThrough, groups_,
        [this](const QString& groupId, qint64 timeMs, const QString& archiveId, bool all) {
            roomArrivals_->readThrough(
                groupId + QLatin1Char('@') + im::groupServiceOf(service_.domain()), timeMs,
                archiveId, all);
        });
    QObject::connect(groups_, &im::GroupService::groupLeft, groups_,
                     [this](const std::shared_ptr<ImGroup>& group, int reason) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.groupDidLeave(group, reason, std::nullopt);
                         });
                     });
    QObject::connect(groups_, &im::GroupService::infoChanged, groups_,
                     [this](const std::shared_ptr<ImGroup>& group) {
                         notifyDelegates([&](ImChatManagerDelegate& d) {
                             d.groupDidUpdateInfo(group, std::nullopt);
                         });
                     });
}

void XmppChatManager::setConversationOpen(const QString& chatter, ImConversationType type,
                                          bool open) {
    if (type != ImConversationType::groupChat || chatter.isEmpty()) return;
    const int screens = std::max(0, openGroups_.value(chatter) + (open ? 1 : -1));
    if (screens > 0)
        openGroups_.insert(chatter, screens);
    else
        openGroups_.remove(chatter);
    // Told when the first screen opens it and when the last closes it.
    if (groups_ && (screens == 0 || (open && screens == 1))) groups_->setOpen(chatter, screens > 0);
}

bool XmppChatManager::groupsReady() const {
    return groups_ && client() && client()->isConnected();
}

std::vector<std::shared_ptr<ImGroup>> XmppChatManager::groupList() const {
    return groups_ ? groups_->groups() : std::vector<std::shared_ptr<ImGroup>>{};
}

QStringList XmppChatManager::ignoredGroupIds() const {
    return groups_ ? groups_->ignoredGroupIds() : QStringList{};
}

void XmppChatManager::asyncFetchMyGroupsList() {
    fetchMyGroups({});
}

void XmppChatManager::fetchMyGroups(ImGroupListCompletion completion) {
    auto done = deferred(
        context_.get(), ImGroupListCompletion([this, completion](const auto& list, const auto& e) {
            if (completion) completion(list, e);
            notifyDelegates([&](ImChatManagerDelegate& d) { d.didUpdateGroupList(list, e); });
        }));
    if (!groupsReady()) return done(groupList(), groupsNotConnected());
    groups_->fetchList(done);
}

#define KX_GROUP_CALL(call)                                                                 \
    auto done = deferred(context_.get(), std::move(completion));                            \
    if (!groupsReady()) return done(nullptr, std::optional<ImError>(groupsNotConnected())); \
    groups_->call

void XmppChatManager::createGroup(const QString& subject, const QString& description,
                                  const QStringList& invitees, const QString& welcome,
                                  const ImGroupStyleSetting& setting,
                                  ImGroupCompletion completion) {
    KX_GROUP_CALL(create(subject, description, invitees, welcome, setting, done));
}

void XmppChatManager::fetchGroupInfo(const QString& groupId, bool includeMembers,
                                     ImGroupCompletion completion) {
    KX_GROUP_CALL(fetchInfo(groupId, includeMembers, done));
}

void XmppChatManager::addOccupants(const QStringList& names, const QString& groupId,
                                   const QString& welcome, ImGroupCompletion completion) {
    KX_GROUP_CALL(addMembers(names, groupId, welcome, done));
}

void XmppChatManager::removeOccupants(const QStringList& names, const QString& groupId,
                                      ImGroupCompletion completion) {
    KX_GROUP_CALL(setAffiliation(names, groupId, QStringLiteral("none"), done));
}

void XmppChatManager::blockOccupants(const QStringList& names, const QString& groupId,
                                     ImGroupCompletion completion) {
    KX_GROUP_CALL(setAffiliation(names, groupId, QStringLiteral("outcast"), done));
}

void XmppChatManager::unblockOccupants(const QStringList& names, const QString& groupId,
                                       ImGroupCompletion completion) {
    KX_GROUP_CALL(setAffiliation(names, groupId, QStringLiteral("none"), done));
}

void XmppChatManager::changeGroupSubject(const QString& subject, const QString& groupId,
                                         ImGroupCompletion completion) {
    KX_GROUP_CALL(changeSubject(subject, groupId, done));
}

void XmppChatManager::destroyGroup(const QString& groupId, ImGroupCompletion completion) {
    KX_GROUP_CALL(destroy(groupId, done));
}

// A leave is kept in the account's store until the group has it (im/group_list_changes.h): a
// connection that is down only delays telling the group.
void XmppChatManager::leaveGroup(const QString& groupId, ImGroupCompletion completion) {
    auto done = deferred(context_.get(), std::move(completion));
    if (!groups_ || !groupChanges_ ||
        (state() != State::loggedIn && state() != State::reconnecting))
        return done(nullptr, std::optional<ImError>(groupsNotConnected()));
    groups_->leave(groupId, done);
}

void XmppChatManager::blockGroup(const QString& groupId, ImGroupCompletion completion) {
    KX_GROUP_CALL(setBlocked(groupId, true, done));
}

void XmppChatManager::unblockGroup(const QString& groupId, ImGroupCompletion completion) {
    KX_GROUP_CALL(setBlocked(groupId, false, done));
}

#undef KX_GROUP_CALL

void XmppChatManager::fetchGroupBans(const QString& groupId, ImNamesCompletion completion) {
    auto done = deferred(context_.get(), std::move(completion));
    if (!groupsReady()) return done({}, groupsNotConnected());
    groups_->fetchBans(groupId, done);
}

void XmppChatManager::ignoreGroupPush(const QString& groupId, bool ignore,
                                      ImGroupListCompletion completion) {
    auto done = deferred(
        context_.get(), ImGroupListCompletion([this, completion](const auto& list, const auto& e) {
            if (completion) completion(list, e);
            const QStringList ignored = ignoredGroupIds();
            notifyDelegates(
                [&](ImChatManagerDelegate& d) { d.didIgnoreGroupPushNotification(ignored, e); });
        }));
    if (!groupsReady()) return done(groupList(), groupsNotConnected());
    groups_->setIgnored(groupId, ignore, done);
}

// ---- What groups and chat rooms share.

// A group's or a chat room's message names its sender by the account behind the occupant, as
// far as the room tells it (im/occupant_names.h), never by the nickname it was sent under: any
// occupant may take a nickname that is free. A sender whose account is not known is named by its
// address in the room, which no account name equals. A copy from the room's history may have
// been stored under the other of the two names (the account was known then, or is known only
// now): the copy keeps the name it was stored with.
QString XmppChatManager::nameRoomSender(ImMessage& message, const QXmppMessage& stanza,
                                        Arrival& arrival) {
    const QString nick = QXmppUtils::jidToResource(stanza.from());
    QString occupantId;
    for (const QXmppElement& e : stanza.extensions())
        if (e.tagName() == QLatin1String("occupant-id") &&
            e.attribute(QStringLiteral("xmlns")) == QLatin1String("urn:xmpp:occupant-id:0"))
            occupantId = e.attribute(QStringLiteral("id"));
    const bool live = !stanza.stamp().isValid() && !arrival.archived;
    const QString& room = message.conversationChatter;
    const bool group = message.messageType == ImMessageType::groupChat;
    QString account = group
                          ? (groups_ ? groups_->senderOf(room, nick, occupantId, live) : QString())
                      : rooms_ ? rooms_->senderOf(room, nick, occupantId, live)
                               : QString();
    // The account's own message not yet confirmed, under its own nickname: its id is known only
    // to this account until the room sends it.
    if (account.isEmpty() && nick == me() && delivery_->isUnconfirmed(message.messageId))
        account = me();
    const QString address = im::addressOf(message, service_.domain()) + QLatin1Char('/') + nick;
    if (account.isEmpty())
        qCInfo(kxAppLog).noquote() << "chat room message from an occupant whose account is not "
                                      "known; named by its nickname in the room";
    message.from = account.isEmpty() ? address : account;
    message.groupSenderName = message.from;
    message.isOutgoing = !account.isEmpty() && account == me();
    // The room's archive id of the latest message heard from it (they come in order).
    const QString roomJid = im::addressOf(message, service_.domain());
    if (!stanza.stanzaId().isEmpty() && stanza.stanzaId().size() <= 256 &&
        stanza.stanzaIdBy().compare(roomJid, Qt::CaseInsensitive) == 0)
        roomArrivals_->heardArchiveId(roomJid, stanza.stanzaId());
    // Live, in a room that has sent all it said before: everything until now was heard.
    const bool heardAll =
        group ? groups_ && groups_->heardAll(room) : rooms_ && rooms_->heardAll(room);
    if (live && heardAll && !arrival.mark)
        arrival.mark = im::StoreMark{im::heardKey(roomJid),
                                     im::heardValue(QDateTime::currentMSecsSinceEpoch(),
                                                    roomArrivals_->lastArchiveId(roomJid)),
                                     true};
    if (live) return {};
    return account.isEmpty() ? nick : address;
}

bool XmppChatManager::waitsForRoom(const ImMessagePtr& message) {
    const QString& to = message->to;
    // Taking messages, and the copies of the user's messages its catch-up read are settled
    // (they confirm those): a message written now comes after them.
    const auto takes = [&](bool roomTakes) {
        const QString room = im::addressOf(*message, service_.domain());
        return roomTakes && roomArrivals_->settled(room);
    };
    if (message->messageType == ImMessageType::groupChat) {
        if (!groups_ || !groups_->rejoins(to) || takes(groups_->takesMessages(to))) return false;
        // Waiting in line behind the account's other groups: the user writes to it now.
        groups_->joinSoon(to);
        return true;
    }
    if (message->messageType != ImMessageType::chatRoom) return false;
    if (chatrooms_->isIn(to)) return !rooms_ || !takes(rooms_->takesMessages(to));
    // Not in the room (never joined, left, or put out): the room would refuse it.
    delivery_->forget(message->messageId);
    delivery_->setState(message, ImMessageDeliveryState::failed,
                        ImError{ImErrorCode::notFound, QStringLiteral("Not in the chat room.")});
    return true;
}

// ---- What rooms send while their joins read their archives (im/room_arrivals.h).

class XmppChatManager::RoomSession final : public im::RoomArrivals::Session {
public:
    explicit RoomSession(XmppChatManager& manager) : m_(manager) {}

    im::MessageStore* store() override { return m_.store_.get(); }
    QString me() const override { return m_.me(); }
    void notify(const std::function<void(ImChatManagerDelegate&)>& event) override {
        m_.notifyDelegates(event);
    }
    void announceUnread(const QString& chatter) override {
        m_.conversations_->announceUnread(chatter);
    }
    bool accept(ImMessage message, const im::Arrival& arrival) override {
        return m_.reception_->accept(std::move(message), arrival);
    }
    void storeMarkAlone(const im::Arrival& arrival) override {
        m_.reception_->storeMarkAlone(arrival);
    }
    void takeAgain(const QXmppMessage& stanza, bool archived, bool carbon,
                   std::shared_ptr<im::UnstoredStanzas::Pending> pending) override {
        m_.reception_->takeAgain(stanza, archived, carbon, std::move(pending));
    }
    std::shared_ptr<im::UnstoredStanzas::Pending> pendingNow() override {
        return m_.session_->pendingNow();
    }
    bool roomCatchingUp(const ImMessage& message) const override {
        return m_.roomCatchingUp(message);
    }
    bool roomAwaitsArchivePages(const ImMessage& message) const override {
        return m_.roomAwaitsArchivePages(message);
    }
    qint64 roomArchivePagesAskedMs(const ImMessage& message) const override {
        return m_.roomArchivePagesAskedMs(message);
    }
    qint64 heldSince(const QString& roomJid) const override {
        return m_.delivery_->heldSince(roomJid, m_.storeOpenedMs_);
    }
    void roomSettled() override { m_.delivery_->flush(); }
    void heldMore() override { m_.reception_->keepWithinBudget(); }

private:
    XmppChatManager& m_;
};

std::unique_ptr<im::RoomArrivals::Session> XmppChatManager::makeRoomSession() {
    return std::make_unique<RoomSession>(*this);
}

}  // namespace kx::app
