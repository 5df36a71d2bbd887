// The chat manager's contacts: the roster with its subscription states and requests, and the
// block list.
#include <QXmppClient.h>
#include <QXmppRosterIq.h>
#include <QXmppRosterManager.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QTimer>

#include "core/im_service.h"
#include "im/block_list.h"
#include "im/stanza_codec.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {

// The store's marks of the user's friend requests still waiting for an answer, by name.
const QString kAskedKey = QStringLiteral("contacts.asked.");
// Caps both the marks read back in loadAsked and the size asked_ may grow to in settleAsked.
constexpr int kMaxAskedKept = 10000;
// Applied when marks are read and when they are written, so no mark is stored that the next load
// would skip.
constexpr int kMaxAskedName = 1023;

ImError contactsNotConnected() {
    return ImError{ImErrorCode::notLoggedIn, QStringLiteral("The chat account is not connected.")};
}

// Runs the completion later on the main thread, bound to `context`.
void answer(QObject* context, ImCompletion completion, std::optional<ImError> error) {
    if (!completion) return;
    // The zero timer lets the calling method return before its completion runs, so callers get
    // their answer in the same order whether it was known at once or not. If the context is
    // destroyed first, the completion is dropped.
    QTimer::singleShot(0, context,
                       [completion = std::move(completion), error] { completion(error); });
}

}  // namespace

QString XmppChatManager::jidOf(const QString& username) const {
    return username + QLatin1Char('@') + service_.domain();
}

// The client is the context object of these connections, so they end with it. Each roster signal
// leads to a full rebuild in announceBuddies; no change is applied to buddies_ piecemeal.
void XmppChatManager::attachContacts(QXmppClient& client) {
    auto* roster = client.findExtension<QXmppRosterManager>();
    if (!roster) return;
    QObject::connect(roster, &QXmppRosterManager::rosterReceived, &client,
                     [this] { announceBuddies(); });
    QObject::connect(roster, &QXmppRosterManager::itemAdded, &client,
                     [this](const QString&) { announceBuddies(); });
    QObject::connect(roster, &QXmppRosterManager::itemRemoved, &client, [this](const QString& jid) {
        const QString name = im::accountOf(jid, service_.domain());
        // The list is rebuilt before the removal is told, so a delegate that asks for buddyList()
        // in its handler no longer finds the name.
        announceBuddies();
        if (!name.isEmpty())
            notifyDelegates([&](ImChatManagerDelegate& d) { d.didRemovedByBuddy(name); });
    });
    QObject::connect(roster, &QXmppRosterManager::itemChanged, &client,
                     [this](const QString&) { announceBuddies(); });
    QObject::connect(
        &client, &QXmppClient::presenceReceived, &client, [this](const QXmppPresence& p) {
            if (p.type() != QXmppPresence::Subscribe) return;
            const QString name = im::accountOf(p.from(), service_.domain());
            if (name.isEmpty() || name == me()) return;
            if (blockList_ && blockList_->blocked().contains(jidOf(name))) return;
            // A contact the account asked first asks back when accepting: both follow each
            // other, without a second question.
            if (auto* roster = this->client() ? this->client()->findExtension<QXmppRosterManager>()
                                              : nullptr) {
                // An address that is not in the roster gives an empty item here, which matches
                // none of the cases below and goes on as an ordinary request.
                const QXmppRosterIq::Item item = roster->getRosterEntry(jidOf(name));
                const auto type = item.subscriptionType();
                // To and Both mean the contact already let the account follow; the status
                // "subscribe" means the account's own request is still waiting. Example: the user
                // asked bob, and bob's request comes back while that entry is pending: it is
                // accepted here and didReceiveBuddyRequest is not called.
                if (type == QXmppRosterIq::Item::To || type == QXmppRosterIq::Item::Both ||
                    item.subscriptionStatus() == QLatin1String("subscribe")) {
                    roster->acceptSubscription(jidOf(name));
                    return;
                }
            }
            // When tell() returns false for this name and time, the request ends here and no
            // delegate hears of it. acceptBuddyRequest and rejectBuddyRequest report to the same
            // object through answered().
            if (!buddyRequests_.tell(name, QDateTime::currentMSecsSinceEpoch())) return;
            // The text is written by the other side, so its length is cut before delegates get it.
            const QString text = p.statusText().left(1024);
            notifyDelegates(
                [&](ImChatManagerDelegate& d) { d.didReceiveBuddyRequest(name, text); });
        });
}

// Rebuilds buddies_ from the roster and tells it to the delegates. Without a client or roster the
// list becomes empty, and that is announced too. settleAsked comes last because it reads the
// pending flags set here.
void XmppChatManager::announceBuddies() {
    buddies_.clear();
    if (client()) {
        if (auto* roster = client()->findExtension<QXmppRosterManager>()) {
            for (const QString& jid : roster->getRosterBareJids()) {
                const QString name = im::accountOf(jid, service_.domain());
                if (name.isEmpty()) continue;
                const QXmppRosterIq::Item item = roster->getRosterEntry(jid);
                ImBuddy b;
                b.username = name;
                switch (item.subscriptionType()) {
                    case QXmppRosterIq::Item::From:
                        b.followState = ImBuddy::from;
                        break;
                    case QXmppRosterIq::Item::To:
                        b.followState = ImBuddy::to;
                        break;
                    case QXmppRosterIq::Item::Both:
                        b.followState = ImBuddy::both;
                        break;
                    default:
                        b.followState = ImBuddy::none;
                        break;
                }
                // This is the user's own request waiting for the contact, not one from the
                // contact. It is independent of followState: a contact who follows the user and
                // has been asked back is "from" and pending at once.
                b.isPendingApproval = item.subscriptionStatus() == QLatin1String("subscribe");
                buddies_.push_back(b);
            }
        }
    }
    std::sort(buddies_.begin(), buddies_.end(),
              [](const ImBuddy& a, const ImBuddy& b) { return a.username < b.username; });
    // Delegates get a copy, so a handler that causes another rebuild does not change the list
    // being handed out.
    const auto list = buddies_;
    notifyDelegates([&](ImChatManagerDelegate& d) { d.didUpdateBuddyList(list); });
    settleAsked();
}

// The user's friend requests are kept in the store while they wait, so that an answer is told
// however it reached the account: as it came (the roster changed), or in the roster read at the
// next connection (the answer came while the link was down, or the app was not running).
void XmppChatManager::loadAsked() {
    // Until the store has answered, askedLoaded_ keeps settleAsked from working with an asked_
    // that is still empty.
    asked_.clear();
    buddyRequests_.clear();
    askedLoaded_ = false;
    if (!store_) return;
    store_->marks(kAskedKey, kMaxAskedKept, context_.get(),
                  [this](std::vector<std::pair<QString, QString>> found) {
                      for (const auto& [key, value] : found) {
                          // The key without its prefix is the name: "contacts.asked.bob" gives
                          // "bob".
                          const QString name = key.mid(kAskedKey.size());
                          if (!name.isEmpty() && name.size() <= kMaxAskedName) asked_.insert(name);
                      }
                      askedLoaded_ = true;
                      // The roster may have arrived before the marks, in which case the earlier
                      // settleAsked returned early. Calling it from both sides lets whichever
                      // comes second do the work.
                      settleAsked();
                  });
}

// Compares the requests remembered in asked_ with those the roster still shows as pending.
// Example: asked_ holds ann, bob and cy; the roster has ann as both, bob pending, cy as none and
// dan pending. Ann is told as accepted, cy as rejected, bob stays, and dan is added to asked_ and
// the store.
void XmppChatManager::settleAsked() {
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    // The roster must have been received: before that its entries are empty, and each remembered
    // request would look like a contact taken off the list and lose its mark.
    if (!askedLoaded_ || !store_ || !roster || !roster->isRosterReceived()) return;
    QStringList accepted, rejected, done;
    QSet<QString> waiting;
    for (const ImBuddy& b : buddies_)
        if (b.isPendingApproval && b.username.size() <= kMaxAskedName) waiting.insert(b.username);
    for (const QString& name : std::as_const(asked_)) {
        if (waiting.contains(name)) continue;
        // Only collected here, since asked_ must not be changed while the loop walks through it.
        done << kAskedKey + name;
        const QXmppRosterIq::Item item = roster->getRosterEntry(jidOf(name));
        // Taken off the contacts (here or on another device): no answer to tell.
        if (item.bareJid().isEmpty()) continue;
        // From does not count as accepted: it says the contact follows the user, while the user's
        // own request is no longer pending and was not granted.
        const auto type = item.subscriptionType();
        if (type == QXmppRosterIq::Item::To || type == QXmppRosterIq::Item::Both)
            accepted << name;
        else
            rejected << name;
    }
    // New requests are picked up from the roster and not in addBuddy, so those made on another
    // device are remembered as well. Once asked_ is full, further names are not recorded and their
    // answers are not told.
    for (const QString& name : std::as_const(waiting))
        if (!asked_.contains(name) && asked_.size() < kMaxAskedKept) {
            asked_.insert(name);
            store_->setMark(kAskedKey + name, QStringLiteral("1"));
        }
    if (done.isEmpty()) return;
    // The names leave asked_ and the store before the delegates are called, so a handler that
    // leads back into settleAsked does not tell the same answer twice.
    for (const QString& key : std::as_const(done)) asked_.remove(key.mid(kAskedKey.size()));
    store_->removeMarks(done);
    // A QSet has no fixed order; sorting makes the order of the calls below predictable.
    accepted.sort();
    rejected.sort();
    notifyDelegates([&](ImChatManagerDelegate& d) {
        for (const QString& name : std::as_const(accepted)) d.didAcceptedByBuddy(name);
        for (const QString& name : std::as_const(rejected)) d.didRejectedByBuddy(name);
    });
}

std::vector<ImBuddy> XmppChatManager::buddyList() const {
    return buddies_;
}

QStringList XmppChatManager::blockedList() const {
    QStringList out;
    if (!blockList_) return out;
    for (const QString& jid : blockList_->blocked()) {
        const QString name = im::accountOf(jid, service_.domain());
        if (!name.isEmpty()) out << name;
    }
    return out;
}

void XmppChatManager::fetchBuddyList(ImBuddyListCompletion completion) {
    // Nothing is requested from the server here, so without a completion there is nothing to do.
    if (!completion) return;
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    if (!roster || !client()->isConnected()) {
        QTimer::singleShot(0, context_.get(),
                           [completion] { completion({}, contactsNotConnected()); });
        return;
    }
    if (roster->isRosterReceived()) {
        // buddies_ is read when the timer fires, so a change made in between is included.
        QTimer::singleShot(0, context_.get(),
                           [this, completion] { completion(buddies_, std::nullopt); });
        return;
    }
    // The roster and the timeout race for one completion. Both lambdas share this flag, and the
    // first to run sets it so that the other does nothing.
    auto done = std::make_shared<bool>(false);
    // Reads buddies_ as announceBuddies left it. That relies on attachContacts having connected
    // its slot to this signal earlier, as Qt runs slots in the order they were connected.
    QObject::connect(roster, &QXmppRosterManager::rosterReceived, context_.get(),
                     [this, completion, done] {
                         if (*done) return;
                         *done = true;
                         completion(buddies_, std::nullopt);
                     });
    QTimer::singleShot(service_.options().requestTimeout, context_.get(), [completion, done] {
        if (*done) return;
        *done = true;
        completion({}, ImError{ImErrorCode::serverTimeout,
                               QStringLiteral("The chat server did not send the contacts.")});
    });
}

void XmppChatManager::addBuddy(const QString& username, const QString& message,
                               ImCompletion completion) {
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    // Checked before the connection, so a bad name gives invalidArgument even while offline.
    if (username.isEmpty() || username == me())
        return answer(context_.get(), std::move(completion),
                      ImError{ImErrorCode::invalidArgument, QStringLiteral("No such contact.")});
    if (!roster || !client()->isConnected() || !roster->subscribe(jidOf(username), message))
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    // Success means only that the request was sent. The contact's answer comes later through the
    // roster and is told by settleAsked.
    answer(context_.get(), std::move(completion), std::nullopt);
}

void XmppChatManager::removeBuddy(const QString& username, bool removeFromRemote,
                                  ImCompletion completion) {
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    if (!roster || !client()->isConnected())
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    if (removeFromRemote && !roster->removeItem(jidOf(username)))
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    // buddies_ is not touched here; the contact leaves it when the roster reports the removal
    // through itemRemoved.
    answer(context_.get(), std::move(completion), std::nullopt);
}

void XmppChatManager::acceptBuddyRequest(const QString& username, ImCompletion completion) {
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    // Accepting also asks for the contact's presence in turn: both follow each other.
    if (!roster || !client()->isConnected() || !roster->acceptSubscription(jidOf(username)) ||
        !roster->subscribe(jidOf(username)))
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    // Reached only when both stanzas were handed over, so after a failure the request does not
    // count as answered and the user can try again.
    buddyRequests_.answered(username);
    answer(context_.get(), std::move(completion), std::nullopt);
}

void XmppChatManager::rejectBuddyRequest(const QString& username, const QString& reason,
                                         ImCompletion completion) {
    auto* roster = client() ? client()->findExtension<QXmppRosterManager>() : nullptr;
    if (!roster || !client()->isConnected() || !roster->refuseSubscription(jidOf(username), reason))
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    buddyRequests_.answered(username);
    answer(context_.get(), std::move(completion), std::nullopt);
}

void XmppChatManager::blockBuddy(const QString& username, int /*relationship*/,
                                 ImCompletion completion) {
    if (!blockList_ || !client() || !client()->isConnected())
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    // The block list may answer after the manager's context is gone; the QPointer is then null and
    // the completion is not called.
    QPointer<QObject> context = context_.get();
    // Unlike addBuddy, this completes when the block list reports the outcome, not on sending. A
    // failure carries its error text as serverError.
    blockList_->block({jidOf(username)}, [completion, context](bool ok, const QString& error) {
        if (!context || !completion) return;
        completion(ok ? std::nullopt
                      : std::optional<ImError>(ImError{ImErrorCode::serverError, error}));
    });
}

void XmppChatManager::unblockBuddy(const QString& username, ImCompletion completion) {
    if (!blockList_ || !client() || !client()->isConnected())
        return answer(context_.get(), std::move(completion), contactsNotConnected());
    QPointer<QObject> context = context_.get();
    blockList_->unblock({jidOf(username)}, [completion, context](bool ok, const QString& error) {
        if (!context || !completion) return;
        completion(ok ? std::nullopt
                      : std::optional<ImError>(ImError{ImErrorCode::serverError, error}));
    });
}

}  // namespace kx::app
