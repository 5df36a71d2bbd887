// The chat manager's groups: the calls go to the group service of the current connection;
// its events become the delegates' events. Completions run later on the main thread, once.
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppUtils.h>

#include <QPointer>
#include <QTimer>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/group_service.h"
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
    groups_ = new im::GroupService(QStringLiteral("conference.") + service_.domain(),
                                   service_.options().requestTimeout);
    // First in line: the discovery manager would otherwise take the rooms' disco answers.
    client.insertExtension(0, groups_);
    QObject::connect(&client, &QXmppClient::disconnected, groups_,
                     [groups = groups_] { groups->reset(); });
    QObject::connect(groups_, &im::GroupService::listChanged, groups_, [this] {
        writeHeldGroupMessages();
        const auto list = groupList();
        notifyDelegates(
            [&](ImChatManagerDelegate& d) { d.didUpdateGroupList(list, std::nullopt); });
    });
    QObject::connect(groups_, &im::GroupService::joined, groups_,
                     [this](const QString&) { writeHeldGroupMessages(); });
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

// A group message names its sender by the real account behind the occupant, never by the
// nickname it was sent under (any member may take a nickname that is free). A sender not known
// to this connection keeps the nickname, which the app's members take from their account.
void XmppChatManager::nameGroupSender(ImMessage& message, const QXmppMessage& stanza) const {
    if (!groups_) return;
    QString occupantId;
    for (const QXmppElement& e : stanza.extensions())
        if (e.tagName() == QLatin1String("occupant-id") &&
            e.attribute(QStringLiteral("xmlns")) == QLatin1String("urn:xmpp:occupant-id:0"))
            occupantId = e.attribute(QStringLiteral("id"));
    const QString account = groups_->senderOf(message.conversationChatter,
                                              QXmppUtils::jidToResource(stanza.from()), occupantId);
    if (account.isEmpty()) {
        qCInfo(kxAppLog).noquote() << "chat group message from an occupant not seen; named by "
                                      "its nickname";
        return;
    }
    message.from = account;
    message.groupSenderName = account;
    message.isOutgoing = account == me();
}

bool XmppChatManager::groupsReady() const {
    return groups_ && client_ && client_->isConnected();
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

void XmppChatManager::leaveGroup(const QString& groupId, ImGroupCompletion completion) {
    KX_GROUP_CALL(leave(groupId, done));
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

}  // namespace kx::app
