/*
 * Stands in for the chat service and never answers by itself. A call from a model is noted as text
 * in calls and its completion is put in a queue; the test then takes the completion out and runs
 * it with a result or an error. This lets a test look at a model while a request is still open.
 * State that the models read directly, such as the account, contacts and block list, comes from
 * public fields that the test may change at any time. Server events are sent with notify, and
 * changing a field alone sends none.
 */
#pragma once
// A chat service for the models' tests: contacts, block list, rooms and public groups as the
// test sets them; every call is recorded and its completion kept for the test to answer.
#include <deque>
#include <map>

#include "core/im_chat_manager.h"
#include "test_support/offline_chat_manager.h"

namespace kx::test {

// What is not overridden here comes from OfflineChatManager.
class FakeContactsChat : public OfflineChatManager {
public:
    // Read afresh at each loginInfo call, so a test switches accounts by assigning it. An empty
    // name stands for nobody signed in.
    QString account = QStringLiteral("me");
    std::vector<app::ImBuddy> buddies;
    QStringList blocked;
    std::vector<std::shared_ptr<app::ImConversation>> conversationList;

    // Calls made, by name with their first argument, and what to answer them.
    QStringList calls;
    // Shared by every call that is answered with just success or an error: deleting, blocking,
    // friend answers, group refusals and profile updates. With several open at once, completions
    // come out in the order of the calls, whatever their kind.
    std::deque<app::ImCompletion> plain;
    // Shared by the two calls that accept an invitation or a join application; searches for public
    // groups have a queue of their own.
    std::deque<app::ImGroupCompletion> groupDone;
    std::deque<app::ImBuddyListCompletion> buddyFetches;
    std::deque<app::ImChatroomListCompletion> roomLists;
    std::deque<app::ImChatroomCompletion> roomInfos;
    std::deque<app::ImNamesCompletion> occupantFetches;
    std::deque<std::pair<QString, app::ImGroupPageCompletion>> pages;  // cursor, completion
    std::deque<app::ImGroupCompletion> searches;
    std::deque<app::ImProfileCompletion> profiles;
    QStringList removedConversations;

    app::ImLoginInfo loginInfo() const override {
        // Signed out gives an empty result without the username key, not a key with an empty
        // value.
        return account.isEmpty() ? app::ImLoginInfo{}
                                 : app::ImLoginInfo{{QStringLiteral("username"), account}};
    }

    std::vector<app::ImBuddy> buddyList() const override { return buddies; }
    QStringList blockedList() const override { return blocked; }
    std::vector<std::shared_ptr<app::ImConversation>> conversations() const override {
        return conversationList;
    }
    void removeConversation(const QString& chatter, bool, bool) override {
        // Only recorded: conversationList stays as the test set it, and the two flags are dropped.
        removedConversations << chatter;
    }
    void fetchBuddyList(app::ImBuddyListCompletion c) override {
        calls << "fetchBuddyList";
        buddyFetches.push_back(std::move(c));
    }
    void removeBuddy(const QString& name, bool, app::ImCompletion c) override {
        calls << "removeBuddy " + name;
        plain.push_back(std::move(c));
    }
    void blockBuddy(const QString& name, int relationship, app::ImCompletion c) override {
        calls << QString("blockBuddy %1 %2").arg(name).arg(relationship);
        plain.push_back(std::move(c));
    }
    void acceptBuddyRequest(const QString& name, app::ImCompletion c) override {
        calls << "acceptBuddyRequest " + name;
        plain.push_back(std::move(c));
    }
    void rejectBuddyRequest(const QString& name, const QString&, app::ImCompletion c) override {
        // The reason is not recorded here or in the other refusals, so tests cannot check it
        // through calls.
        calls << "rejectBuddyRequest " + name;
        plain.push_back(std::move(c));
    }
    void acceptInvitationFromGroup(const QString& id, app::ImGroupCompletion c) override {
        calls << "acceptInvitationFromGroup " + id;
        groupDone.push_back(std::move(c));
    }
    void rejectGroupInvitation(const QString& id, const QString& inviter, const QString&,
                               app::ImCompletion c) override {
        calls << QString("rejectGroupInvitation %1 %2").arg(id, inviter);
        plain.push_back(std::move(c));
    }
    void acceptApplyJoinGroup(const QString& id, const QString&, const QString& who,
                              app::ImGroupCompletion c) override {
        // The subject is left out of the text; the group's id and the applicant are what the tests
        // compare.
        calls << QString("acceptApplyJoinGroup %1 %2").arg(id, who);
        groupDone.push_back(std::move(c));
    }
    void rejectApplyJoinGroup(const QString& id, const QString&, const QString& who, const QString&,
                              app::ImCompletion c) override {
        calls << QString("rejectApplyJoinGroup %1 %2").arg(id, who);
        plain.push_back(std::move(c));
    }
    void fetchChatrooms(app::ImChatroomListCompletion c) override {
        calls << "fetchChatrooms";
        roomLists.push_back(std::move(c));
    }
    void fetchChatroomInfo(const QString& id, app::ImChatroomCompletion c) override {
        calls << "fetchChatroomInfo " + id;
        roomInfos.push_back(std::move(c));
    }
    void fetchChatroomOccupants(const QString& id, app::ImNamesCompletion c) override {
        calls << "fetchChatroomOccupants " + id;
        occupantFetches.push_back(std::move(c));
    }
    void fetchPublicGroups(const QString& cursor, int size, app::ImGroupPageCompletion c) override {
        // An empty cursor leaves two spaces in the text, as in "fetchPublicGroups  50", and tests
        // must expect both.
        calls << QString("fetchPublicGroups %1 %2").arg(cursor).arg(size);
        pages.emplace_back(cursor, std::move(c));
    }
    void searchPublicGroup(const QString& id, app::ImGroupCompletion c) override {
        calls << "searchPublicGroup " + id;
        searches.push_back(std::move(c));
    }
    void fetchUserProfile(const QString& name, app::ImProfileCompletion c) override {
        calls << "fetchUserProfile " + name;
        profiles.push_back(std::move(c));
    }
    void updateOwnProfile(const app::ImUserProfile& p, app::ImCompletion c) override {
        calls << "updateOwnProfile " + p.nickname;
        // Kept as soon as the call is made, so a test can read what was sent before or after it
        // answers.
        lastProfile = p;
        plain.push_back(std::move(c));
    }
    app::ImUserProfile lastProfile;

    template <typename T>
    static T take(std::deque<T>& queue) {
        // The completion is moved out and its place removed before the caller runs it. A
        // completion that makes a new call of the same kind then adds to a queue that no longer
        // holds the old one. The queue must not be empty.
        T front = std::move(queue.front());
        queue.pop_front();
        return front;
    }
    void notify(const std::function<void(app::ImChatManagerDelegate&)>& event) {
        notifyDelegates(event);
    }
};

// The code is the same for every error made here; tests vary only the text.
inline app::ImError fakeError(const QString& text = QStringLiteral("refused")) {
    return app::ImError{app::ImErrorCode::serverError, text};
}

// By default an established contact with nothing pending, which is what most list tests need.
inline app::ImBuddy buddy(const QString& name, int follow = app::ImBuddy::both,
                          bool pending = false) {
    app::ImBuddy b;
    b.username = name;
    b.followState = follow;
    b.isPendingApproval = pending;
    return b;
}

}  // namespace kx::test
