/*
 * Lets group screens run against in-memory state with no server. A typical operation logs itself
 * in `calls`, lets `answerError` refuse it, changes the stored group at once, then queues its
 * completion through `later`. Completions receive copies from `copy`, so a screen never holds the
 * stored object, while a test can edit that object through the pointer `add` returns. The event
 * loop must run for an answer to arrive, and `unanswered` tells when the queue is empty.
 */
#pragma once
// A chat service for the group screens' tests: groups kept in memory, every call recorded and
// answered later on the main thread (as the real service does), or refused with `failNext`.
#include <QTimer>
#include <map>

#include "core/im_chat_manager.h"
#include "test_support/offline_chat_manager.h"

namespace kx::test {

class FakeGroupChat : public OfflineChatManager {
public:
    using GroupPtr = std::shared_ptr<app::ImGroup>;
    // Read from `me`, so a test picks the user's role by whom it names as owner in `add`.
    app::ImLoginInfo loginInfo() const override { return {{QStringLiteral("username"), me}}; }

    // Returns the stored group itself, so a test can still set its subject, bans or limit.
    // `members` leaves the owner out, while `occupants` puts the owner first: owner alice with bob
    // gives occupants alice, bob and a count of 2. Use a new id for each group, since `order`
    // gains an entry on every call.
    GroupPtr add(const QString& id, const QString& owner, const QStringList& members,
                 app::ImGroupStyle style = app::ImGroupStyle::privateOnlyOwnerInvite) {
        auto g = std::make_shared<app::ImGroup>();
        g->groupId = id;
        g->groupSubject = id + " subject";
        g->owner = owner;
        g->occupants = QStringList{owner} + members;
        g->members = members;
        g->groupSetting.groupStyle = style;
        g->groupOccupantsCount = int(g->occupants.size());
        groups[id] = g;
        order << id;
        return g;
    }
    // A snapshot: later changes to the stored group don't show in it. An unknown id gives null.
    GroupPtr copy(const QString& id) const {
        const auto it = groups.find(id);
        return it == groups.end() ? nullptr : std::make_shared<app::ImGroup>(*it->second);
    }
    std::vector<GroupPtr> groupList() const override {
        std::vector<GroupPtr> out;
        // Follows `order` because the map would sort the groups by id, not by when they were
        // added.
        for (const QString& id : order) out.push_back(copy(id));
        return out;
    }

    void createGroup(const QString& subject, const QString& description,
                     const QStringList& invitees, const QString& welcome,
                     const app::ImGroupStyleSetting& setting,
                     app::ImGroupCompletion done) override {
        calls << QStringLiteral("create");
        // Kept before the refusal check, so `created` is filled even when creation fails.
        created = {subject, description, invitees, welcome, setting};
        if (answerError(done)) return;
        // The id counts the groups added so far: the first is "g1", and after two others it is
        // "g3".
        auto g = add(QStringLiteral("g%1").arg(order.size() + 1), me, invitees, setting.groupStyle);
        g->groupSubject = subject;
        // The copy is taken now, whereas the other operations copy when the answer runs.
        later([done, g = copy(g->groupId)] { done(g, std::nullopt); });
    }
    void fetchMyGroups(app::ImGroupListCompletion done) override {
        calls << QStringLiteral("fetchMyGroups");
        // The list is built when the answer runs, so it includes changes made since the call.
        // `failNext` isn't consulted here and stays set for a later call that checks it.
        later([this, done] { done(groupList(), std::nullopt); });
    }
    void fetchGroupInfo(const QString& id, bool, app::ImGroupCompletion done) override {
        calls << QStringLiteral("fetchGroupInfo");
        if (answerError(done)) return;
        // An unknown id is answered with a null group and no error.
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void addOccupants(const QStringList& names, const QString& id, const QString& welcome,
                      app::ImGroupCompletion done) override {
        calls << QStringLiteral("add ") + names.join(',');
        lastWelcome = welcome;
        if (answerError(done)) return;
        // The id must have been added before, because `groups[id]` would otherwise insert a null
        // pointer and dereference it. Only `occupants` grows; `members` and `groupOccupantsCount`
        // keep their values.
        for (const QString& n : names) groups[id]->occupants << n;
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void removeOccupants(const QStringList& names, const QString& id,
                         app::ImGroupCompletion done) override {
        calls << QStringLiteral("remove ") + names.join(',');
        change(names, id, false, done);
    }
    void blockOccupants(const QStringList& names, const QString& id,
                        app::ImGroupCompletion done) override {
        calls << QStringLiteral("ban ") + names.join(',');
        change(names, id, true, done);
    }
    void unblockOccupants(const QStringList& names, const QString& id,
                          app::ImGroupCompletion done) override {
        calls << QStringLiteral("unban ") + names.join(',');
        if (answerError(done)) return;
        for (const QString& n : names) groups[id]->bans.removeAll(n);
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void fetchGroupBans(const QString& id, app::ImNamesCompletion done) override {
        calls << QStringLiteral("fetchBans");
        later([this, id, done] { done(groups[id]->bans, std::nullopt); });
    }
    void changeGroupSubject(const QString& subject, const QString& id,
                            app::ImGroupCompletion done) override {
        calls << QStringLiteral("rename ") + subject;
        if (answerError(done)) return;
        groups[id]->groupSubject = subject;
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void destroyGroup(const QString& id, app::ImGroupCompletion done) override {
        calls << QStringLiteral("destroy");
        if (answerError(done)) return;
        // The group stays in `groups` and `order`, so the answer can still carry a copy of it.
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void leaveGroup(const QString& id, app::ImGroupCompletion done) override {
        calls << QStringLiteral("leave");
        if (answerError(done)) return;
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void ignoreGroupPush(const QString& id, bool ignore, app::ImGroupListCompletion done) override {
        calls << QStringLiteral("ignore %1").arg(ignore);
        // The stored flag is the opposite of the argument: "ignore 1" in `calls` means push is now
        // off.
        groups[id]->isPushNotificationEnabled = !ignore;
        later([this, done] { done(groupList(), std::nullopt); });
    }
    void blockGroup(const QString& id, app::ImGroupCompletion done) override {
        calls << QStringLiteral("block");
        groups[id]->isBlocked = true;
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    void unblockGroup(const QString& id, app::ImGroupCompletion done) override {
        calls << QStringLiteral("unblock");
        groups[id]->isBlocked = false;
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
    std::shared_ptr<app::ImConversation> conversationFor(const QString& chatter,
                                                         app::ImConversationType type) override {
        // One shared object per chatter, so a test sees the keys a screen writes to it. `type`
        // counts only on the first request.
        auto& c = conversations[chatter];
        if (!c) {
            c = std::make_shared<app::ImConversation>();
            c->chatter = chatter;
            c->conversationType = type;
            // A key no screen wrote, there to show that updating the others leaves it in place.
            c->ext = {{QStringLiteral("kept"), 1}};
        }
        return c;
    }
    void updateConversationExt(const std::shared_ptr<app::ImConversation>&) override {
        ++extWrites;
    }
    using ImChatManager::notifyDelegates;

    struct Created {
        QString subject, description;
        QStringList invitees;
        QString welcome;
        app::ImGroupStyleSetting setting;
    };

    QString me = QStringLiteral("alice");
    std::map<QString, GroupPtr> groups;
    QStringList order;
    QStringList calls;
    std::optional<Created> created;
    QString lastWelcome;
    std::map<QString, std::shared_ptr<app::ImConversation>> conversations;
    int extWrites = 0;
    // Good for one refusal: `answerError` clears it, so a retry succeeds.
    bool failNext = false;

    // Calls not answered yet: a test waits until none is left, not for a while.
    int unanswered() const { return unanswered_; }

private:
    template <typename F>
    void later(F f) {
        ++unanswered_;
        // A zero delay still waits for the event loop, so the caller returns before its completion
        // runs. With `answers_` as context, destroying it cancels pending timers, and no lambda
        // runs on a dead `this`.
        QTimer::singleShot(0, &answers_, [this, f] {
            // Lowered before `f` runs, so inside a completion the count covers only other answers.
            // If `f` makes a new call, the count rises again before `f` returns, and a waiting
            // test keeps waiting.
            --unanswered_;
            f();
        });
    }
    QObject answers_;  // the answers still queued go with the service
    int unanswered_ = 0;
    // True means the refusal is already queued: the caller must return without touching the group
    // or calling `done` again.
    bool answerError(const app::ImGroupCompletion& done) {
        if (!failNext) return false;
        failNext = false;
        later([done] {
            done(nullptr, app::ImError{app::ImErrorCode::serverError, QStringLiteral("refused")});
        });
        return true;
    }
    // Shared by removal and banning. With occupants alice, bob, carol, banning carol leaves alice,
    // bob and adds carol to `bans`; a plain removal leaves `bans` alone.
    void change(const QStringList& names, const QString& id, bool ban,
                const app::ImGroupCompletion& done) {
        if (answerError(done)) return;
        for (const QString& n : names) {
            groups[id]->occupants.removeAll(n);
            if (ban) groups[id]->bans << n;
        }
        later([this, id, done] { done(copy(id), std::nullopt); });
    }
};

}  // namespace kx::test
