#include "im/account_catch_up.h"

#include <QXmppClient.h>
#include <QXmppDataForm.h>
#include <QXmppMamIq.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppResultSet.h>
#include <QXmppUtils.h>

#include <QDateTime>
#include <QTimer>
#include <algorithm>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/archive_guard.h"
#include "im/message_store.h"

namespace kx::app::im {
namespace {

// The conversations a batch's messages belong to, each once, in the order first met.
std::vector<QString> chattersOf(const std::vector<ImMessagePtr>& messages) {
    std::vector<QString> chatters;
    for (const ImMessagePtr& m : messages)
        if (std::find(chatters.begin(), chatters.end(), m->conversationChatter) == chatters.end())
            chatters.push_back(m->conversationChatter);
    return chatters;
}

const QString kArchiveMark = QStringLiteral("archive.last");
// When (this phone's clock) the first catch-up since the archive was last read to its end began.
const QString kArchiveReadingSinceMark = QStringLiteral("archive.since");
// The gap the archive left ("<notice id> <time stamp>"), until the catch-up that found it ends.
const QString kArchiveGapMark = QStringLiteral("archive.gap");
// How far before a conversation's latest message its page is read from, where the conversation
// received nothing the archive named: the phone's clock and the server's may differ by this much.
constexpr qint64 kOwnSinceMarginMs = 10 * 60 * 1000;
// What was last read from the account's archive: held where a message's write failed, so that
// the next catch-up reads that message again (see StoreMark).
StoreMark archiveMark(const QString& archiveId) {
    return StoreMark{kArchiveMark, archiveId, true};
}

// The id of the notice of a gap after the archive id `droppedId` (at most 256 characters).
QString gapNoticeId(const QString& droppedId) {
    return QStringLiteral("archive-gap:") + droppedId;
}

ImMessage gapNotice(const QString& noticeId, qint64 timestampMs) {
    ImMessage n;
    n.messageId = noticeId;
    n.notice = ImNotice::earlierMayBeMissing;
    n.timestamp = timestampMs;
    n.localTime = QDateTime::currentMSecsSinceEpoch();
    n.deliveryState = ImMessageDeliveryState::delivered;
    n.isRead = true;
    n.isReadAcked = true;
    return n;
}

}  // namespace

ImMessage archiveGapNotice(const QString& droppedId, qint64 timestampMs) {
    return gapNotice(gapNoticeId(droppedId), timestampMs);
}

AccountCatchUp::AccountCatchUp(const ImService& service, MessageBudget& budget, QObject* context,
                               Session& session)
    : service_(service),
      context_(context),
      session_(session),
      commands_(budget),
      budget_(budget),
      heldLive_(budget) {}

void AccountCatchUp::newConnection() {
    caughtUp_ = false;
    query_.clear();
    onResumption_ = nullptr;
}

void AccountCatchUp::newStore() {
    markWithheld_ = false;
    cutShort_ = false;
    readOn_ = false;
    lastId_.clear();
    commands_.clear();
    heldLive_.clear();
    catchingUp_ = false;
    showingLive_ = false;
    shownEarly_.clear();
    readingSinceKept_ = false;
}

void AccountCatchUp::resumed() {
    if (auto resume = std::exchange(onResumption_, nullptr)) resume();
}

void AccountCatchUp::start(bool readOn) {
    MessageStore* store = session_.store();
    if (!store) return;
    // What an earlier catch-up stored and did not announce (it was cut short) is still to be
    // told in the store: this one tells it, first.
    pages_ = 0;
    readOn_ = false;
    onResumption_ = nullptr;
    ++catchUps_;
    catchingUp_ = true;
    showingLive_ = false;
    if (!readOn) {
        // Rounds that read on keep the time: what came live since the first is no older.
        sinceMs_ = QDateTime::currentMSecsSinceEpoch();
        readingSinceKept_ = false;
        shownEarly_.clear();
        availableEarly_ = false;
        availableBoundRuns_ = false;
    }
    ownFirst_.clear();
    ownReading_.clear();
    ownReadThrough_.clear();
    ownAsked_ = false;
    // Rounds that read on go on from where the last ended: an archive that goes round is seen
    // across them.
    if (!readOn) pageEnds_.clear();
    // A new catch-up (after a connection) may find any conversation behind; rounds that read on
    // on the same connection leave those current that were.
    if (!readOn) current_.clear();
    // The pages move the stored mark on from where it stands.
    markWithheld_ = false;
    careful_ = std::exchange(nextCareful_, false);
    session_.notify([](ImChatManagerDelegate& d) {
        d.willReceiveOfflineMessages();
        d.offlineMessagesWillArrive();
    });
    // What was written and not confirmed (also before a restart) is known before the archive
    // answers, so that the archive's copies of it confirm them instead of showing as new.
    session_.readUnconfirmed();
    // A gap an earlier catch-up found and did not see to its end (the app ended) is given to the
    // conversations this one makes too.
    gapAfter_.clear();
    // What an unfinished catch-up showed before its pages (cut short since by a lost connection
    // or the app's end) may come after what this one reads: it holds none of it back.
    if (!readOn) {
        const std::uint64_t catchUp = catchUps_;
        store->mark(kArchiveReadingSinceMark, context_, [this, catchUp](const QString& since) {
            bool ok = false;
            const qint64 ms = since.toLongLong(&ok);
            if (catchUp != catchUps_) return;
            if (ok && ms > 0 && ms < sinceMs_) sinceMs_ = ms;
            readingSinceKept_ = ok && ms > 0;
            // Kept until a catch-up reads the archive to its end: what the current conversations
            // take meanwhile, and what is shown before the pages, holds no page back.
            if (MessageStore* store = session_.store(); store && !readingSinceKept_)
                store->setMark(kArchiveReadingSinceMark, QString::number(sinceMs_));
            readingSinceKept_ = true;
        });
    }
    store->mark(kArchiveGapMark, context_, [this](const QString& gap) {
        const int space = gap.lastIndexOf(QLatin1Char(' '));
        bool ok = false;
        const qint64 ms = space > 0 ? gap.mid(space + 1).toLongLong(&ok) : 0;
        if (!ok) return;
        gapNotice_ = gap.left(space);
        gapMs_ = ms;
    });
    // From the last archive id seen: while a one-to-one message of the user's may be on the
    // server unconfirmed, the mark stays where it was when the first of them was written (see
    // `liveMark`), so that the archive's copy of it is read again.
    // The mark stands before any message whose write failed since: read again from there.
    store->forgetFailedWrites();
    const std::uint64_t catchUp = catchUps_;
    store->mark(kArchiveMark, context_, [this, readOn, catchUp](const QString& last) {
        lastId_ = last;
        const int ownFirst = service_.options().archiveOwnConversationsFirst;
        // Nothing read before (the whole archive is new), or reading on: no conversation first.
        if (last.isEmpty() || readOn || ownFirst <= 0 || careful_) return requestPage(last);
        MessageStore* store = session_.store();
        if (!store) return;
        store->recentConversationArchiveIds(
            ownFirst, context_, [this, catchUp](std::vector<RecentConversation> recent) {
                if (catchUp != catchUps_) return;
                ownFirst_ = std::move(recent);
                nextOwnConversation();
            });
    });
}

// Each of the user's most recent conversations, a page of it after the last message it received
// from the archive: read one at a time (a busy server answers each page after the ones before),
// so that a flood of someone else's traffic in the archive waits until they are current.
void AccountCatchUp::nextOwnConversation() {
    while (!ownFirst_.empty()) {
        const RecentConversation c = ownFirst_.front();
        ownFirst_.erase(ownFirst_.begin());
        if (c.chatter.isEmpty() || c.afterArchiveId.size() > 256) continue;
        // A conversation the user wrote in last, whose replies are all new: read from a little
        // before its latest message (the server stamps by its own clock).
        const qint64 sinceMs =
            c.afterArchiveId.isEmpty() && c.latestMs > 0 ? c.latestMs - kOwnSinceMarginMs : 0;
        if (c.afterArchiveId.isEmpty() && sinceMs <= 0) continue;
        ownReading_ = c.chatter;
        ownAsked_ = true;
        return requestPage(c.afterArchiveId, session_.jidOf(c.chatter), sinceMs);
    }
    ownReading_.clear();
    if (!std::exchange(ownAsked_, false)) return requestPage(lastId_);
    MessageStore* store = session_.store();
    if (!store) return;
    // Once what the pages brought is stored (the store answers in order).
    const std::uint64_t catchUp = catchUps_;
    store->isOpen(context_, [this, catchUp](bool) {
        if (catchUp != catchUps_) return;
        announceOwnConversations();
        requestPage(lastId_);
    });
}

// What the pages of the user's conversations stored (and what an earlier run left untold) is
// told now, as a catch-up's batch is (stored as told first), without the catch-up's end; the
// conversations read to their end are current from then on, their live messages waiting for
// nothing more.
void AccountCatchUp::announceOwnConversations() {
    const QSet<QString> readThrough = std::exchange(ownReadThrough_, {});
    tellBatch([this, readThrough] {
        current_ += readThrough;
        // What of them came live meanwhile, after what they stored.
        std::vector<HeldLive> held = heldLive_.take();
        for (HeldLive& h : held) {
            if (!current_.contains(h.message.conversationChatter)) {
                const std::size_t bytes = MessageBudget::sizeOf(h.message);
                heldLive_.push(std::move(h), bytes);
            } else {
                session_.take(std::move(h.message), h.arrival);
            }
        }
    });
}

void AccountCatchUp::tellBatch(std::function<void()> then) {
    const std::uint64_t catchUp = catchUps_;
    tellStored([this, catchUp, then = std::move(then)] {
        tellCommands();
        if (catchUp == catchUps_ && then) then();
    });
}

void AccountCatchUp::tellStored(std::function<void()> done) {
    MessageStore* store = session_.store();
    if (!store) return;
    // A piece at a time: what the store holds still to be told may be a whole flood (a catch-up
    // the app's end cut short), and is never held whole.
    const std::size_t pieceBytes = std::max<std::size_t>(1, budget_.bytes() / 4);
    const int pieceCount = std::max(1, service_.options().archivePageSize);
    StoreBacklog::Ticket piece = session_.readingBack(pieceBytes);
    store->unannounced(
        pieceCount, pieceBytes, context_,
        [this, store, piece = std::move(piece),
         done = std::move(done)](std::vector<ImMessagePtr> read) mutable {
            if (read.empty() || store != session_.store()) return done();
            std::vector<qint64> sequences;
            for (const ImMessagePtr& m : read) sequences.push_back(m->storeSequence);
            // Stored as told before it is: an end of the app between the two costs its
            // announcement (it is stored and counted unread), never shows it a second time.
            store->markAnnounced(
                sequences, context_,
                [this, store, read = std::move(read), piece = std::move(piece),
                 done = std::move(done)](std::vector<qint64> changed) mutable {
                    // Another account's store meanwhile: nothing of this one is told there.
                    if (changed.empty() || store != session_.store()) return done();
                    std::sort(changed.begin(), changed.end());
                    std::vector<ImMessagePtr> messages;
                    for (const ImMessagePtr& m : read)
                        if (std::binary_search(changed.begin(), changed.end(), m->storeSequence))
                            messages.push_back(session_.kept(m));
                    read.clear();
                    session_.notify([&](ImChatManagerDelegate& d) {
                        d.didReceiveOfflineMessages(messages);
                        d.offlineMessagesArrived(messages);
                    });
                    // Each conversation's unread count and latest message, as the piece left them.
                    for (const QString& chatter : chattersOf(messages))
                        session_.announceUnread(chatter);
                    messages.clear();
                    piece.reset();
                    tellStored(std::move(done));
                });
        });
}

void AccountCatchUp::tellCommands() {
    const std::vector<ImMessagePtr> commands = commands_.take();
    if (commands.empty()) return;
    session_.notify([&](ImChatManagerDelegate& d) { d.didReceiveOfflineCmdMessages(commands); });
}

void AccountCatchUp::takeLiveNow() {
    std::vector<HeldLive> held = heldLive_.take();
    for (HeldLive& h : held) session_.take(std::move(h.message), h.arrival);
}

void AccountCatchUp::requestPage(const QString& after, const QString& with, qint64 sinceMs) {
    // The link dropped while a page's answer was being stored: the page is asked for once the
    // stream is resumed (a new connection begins a catch-up of its own), so that the catch-up
    // goes on and ends, never stays begun with the live messages waiting for it.
    QXmppClient* client = session_.linkedClient();
    if (!client) {
        onResumption_ = [this, after, with, sinceMs] { requestPage(after, with, sinceMs); };
        return;
    }
    // A reading begins where the last page did not end: what its conversations gave before is no
    // longer just before what it gives.
    if (after.isEmpty() || after != readingLast_ || with != readingWith_) previousIn_.clear();
    readingLast_.clear();
    readingWith_ = with;
    QXmppResultSetQuery page;
    page.setMax(careful_ ? 1 : service_.options().archivePageSize);
    if (!after.isEmpty()) page.setAfter(after);
    // The query's id is unguessable, and its results count only from the own archive
    // (im/archive_guard.h).
    if (with.isEmpty()) after_ = after;
    pageLastRead_.clear();
    QXmppMamQueryIq query;
    query.setType(QXmppIq::Set);
    query.setId(ArchiveGuard::newQueryId());
    query.setQueryId(query.id());
    query.setResultSetQuery(page);
    if (!with.isEmpty()) {
        QXmppDataForm::Field type(QXmppDataForm::Field::HiddenField);
        type.setKey(QStringLiteral("FORM_TYPE"));
        type.setValue(QStringLiteral("urn:xmpp:mam:2"));
        QXmppDataForm::Field conversation;
        conversation.setKey(QStringLiteral("with"));
        conversation.setValue(with);
        QXmppDataForm form(QXmppDataForm::Submit);
        QList<QXmppDataForm::Field> fields{type, conversation};
        if (sinceMs > 0) {
            QXmppDataForm::Field start;
            start.setKey(QStringLiteral("start"));
            start.setValue(QDateTime::fromMSecsSinceEpoch(sinceMs, Qt::UTC).toString(Qt::ISODate));
            fields << start;
        }
        form.setFields(fields);
        query.setForm(form);
    }
    query_ = query.id();
    if (ArchiveGuard* guard = session_.archiveGuard()) guard->expect(session_.ownJid(), query_);
    client->sendPacket(query);
    // An archive that answers slowly keeps the account unavailable, so every contact's live
    // message away, no longer than a live message is held from when it was first asked: the
    // presence goes after the query, so what the server kept offline is not sent meanwhile.
    if (!std::exchange(availableBoundRuns_, true)) {
        QTimer::singleShot(service_.options().liveHoldLimit, context_, [this, catchUp = catchUps_] {
            if (catchUp != catchUps_ || !catchingUp_ || session_.shownAvailable() ||
                !session_.linkedClient())
                return;
            qCInfo(kxAppLog) << "chat archive answers slowly: the account is shown available "
                                "meanwhile";
            availableEarly_ = true;
            session_.showAvailable();
        });
    }
    // Not answered in time, a conversation's page leaves the conversation to be read with the
    // rest.
    if (!with.isEmpty()) return limitPage(query_, after, true);
    ++pages_;
    limitPage(query_, after, false);
}

// A page not answered in time ends the round, cut short: a busy server answers late, and the
// round after the presence (or the next catch-up) asks again from here. A page whose results
// keep coming is being answered (they may wait for the store, the connection not read
// meanwhile): its time runs from the last of them.
void AccountCatchUp::limitPage(const QString& queryId, const QString& after, bool own) {
    QTimer::singleShot(service_.options().requestTimeout, context_,
                       [this, queryId, after, own, seen = resultsRead_] {
                           if (queryId != query_ || queryId == answered_ || !session_.store())
                               return;
                           if (resultsRead_ != seen) return limitPage(queryId, after, own);
                           qCWarning(kxAppLog) << "chat archive did not answer in time";
                           if (own) return nextOwnConversation();
                           cutShort_ = true;
                           endRound(queryId, after);
                       });
}

void AccountCatchUp::onArchiveRefused(const QString& queryId, const QString& condition) {
    if (queryId != query_ || !session_.store()) return;
    // A conversation's page refused (the archive no longer holds what it read after): it is read
    // with the rest.
    if (!ownReading_.isEmpty()) return nextOwnConversation();
    if (condition == QLatin1String("item-not-found") && !after_.isEmpty()) {
        // The archive dropped the message read last (it keeps a bounded number): what it still
        // holds is read from its oldest on, so that nothing kept is lost.
        qCWarning(kxAppLog) << "chat archive no longer holds the message read last; reading it "
                               "from its oldest message on";
        // What it dropped may be anyone's: the conversations are told once the place of its
        // oldest item is known.
        if (after_.size() <= 256) gapAfter_ = after_;
        lastId_.clear();
        requestPage(QString());
        return;
    }
    qCWarning(kxAppLog).noquote() << "chat archive refused the catch-up:" << condition;
    cutShort_ = true;
    endRound(queryId, after_);
}

void AccountCatchUp::onArchivePage(const QString& queryId, const QXmppResultSetReply& reply,
                                   bool complete) {
    MessageStore* store = session_.store();
    if (queryId != query_ || !store) return;
    QString last = reply.last();
    // A page is read as far as the results it gave: an end that names another id (one it did not
    // give, one before them, or none) neither moves the mark past what was not read nor ends the
    // round; the archive is read on after the last result given. A page that names an end and
    // gave nothing at all is a round cut short. (An end longer than an archive id is paged on
    // from as it is: it moves no mark.)
    if (last != pageLastRead_ && last.size() <= 256 && ownReading_.isEmpty()) {
        qCWarning(kxAppLog) << "chat archive page ends at a result it did not give; read on "
                               "after the last it gave";
        if (pageLastRead_.isEmpty()) {
            answered_ = queryId;
            cutShort_ = true;
            return endRound(queryId, after_);
        }
        last = pageLastRead_;
        complete = false;
    }
    readingLast_ = last;
    // A page of one conversation: it moves no mark. Read to its end, the conversation is current
    // once told; one with more is read on with the rest. A page that names an end it did not give
    // (it withheld its last result) is not read to its end, whatever it says: the rest of the
    // archive brings what it withheld, before which the conversation's live messages wait.
    if (!ownReading_.isEmpty()) {
        if (complete && last == pageLastRead_) ownReadThrough_.insert(ownReading_);
        return nextOwnConversation();
    }
    // A page that ends at a result an earlier page of the catch-up ended at: the archive goes
    // round (its pages name ids already read). Read on, it would be asked as fast as it answers;
    // the round ends cut short instead, and every conversation says that earlier messages may be
    // missing (what comes after the ids it repeats is not read).
    if (!last.isEmpty() && last.size() <= 256) {
        if (pageEnds_.contains(last)) {
            qCWarning(kxAppLog) << "chat archive pages go round to a result read before; the "
                                   "catch-up ends there";
            answered_ = queryId;
            cutShort_ = true;
            if (gapAfter_.isEmpty() && gapNotice_.isEmpty()) {
                gapAfter_ = last;
                recordGap(QDateTime::currentMSecsSinceEpoch());
            }
            return tellBatch([this, queryId, last] {
                if (queryId == query_) endRound(queryId, last);
            });
        }
        pageEnds_.insert(last);
    }
    // Nothing is left after the gap: the notice goes at the end.
    if (!gapAfter_.isEmpty()) recordGap(QDateTime::currentMSecsSinceEpoch());
    if (!last.isEmpty() && last.size() <= 256) {
        lastId_ = last;
        // After the page's messages (the store answers in order), and never past one whose
        // write failed (see StoreMark).
        store->setMark(archiveMark(last));
    }
    // The page is stored, then told, before the next is asked for: nothing of a round waits in
    // memory for its end, and what the page brought shows as it comes.
    answered_ = queryId;
    tellBatch([this, queryId, last, complete] {
        if (queryId == query_) afterPage(queryId, last, complete);
    });
}

void AccountCatchUp::afterPage(const QString& queryId, const QString& last, bool complete) {
    if (!complete && !last.isEmpty() && pages_ < service_.options().archiveMaxPages) {
        requestPage(last);
        return;
    }
    if (complete) {
        cutShort_ = false;
        readOn_ = false;
    } else if (!last.isEmpty() && last != after_) {
        // The round read as many pages as one may and the archive holds more (a flood while the
        // phone was away): what is left is read by rounds of their own once this catch-up has
        // ended, so that the user's messages do not wait for all of it, and until a round reads
        // to the end no live message's archive id moves the mark past what is still unread.
        cutShort_ = true;
        readOn_ = true;
    }
    endRound(queryId, last.isEmpty() ? after_ : last);
}

void AccountCatchUp::endRound(const QString& queryId, const QString& after) {
    MessageStore* store = session_.store();
    if (!store) return;
    // After every insert asked so far has answered (the store answers in order).
    store->isOpen(context_, [this, queryId, after](bool) {
        if (queryId != query_) return;
        // Shown available while the round was read: one more round all the same, for what was
        // archived until the presence went out.
        if (session_.shownAvailable() && !std::exchange(availableEarly_, false)) return finish();
        // The presence goes out on the stream once resumed, then the round after it.
        if (!session_.linkedClient()) {
            onResumption_ = [this, queryId, after] {
                if (queryId == query_) endRound(queryId, after);
            };
            return;
        }
        // The account shows itself available only now, so that what the server kept for it
        // offline comes after the catch-up and is recognised as stored; what was archived
        // between the first query and the presence comes with one more round.
        if (!session_.shownAvailable()) session_.showAvailable();
        pages_ = 0;
        requestPage(after);
    });
}

// An archived message that broke the connection's limits would break every catch-up again. The
// next catch-up asks for one message at a time, so that what came before it in the archive is
// taken and marked; when the same happens then, the following catch-up starts after it.
void AccountCatchUp::skipArchiveResult(const QByteArray& head) {
    MessageStore* store = session_.store();
    if (query_.isEmpty() || !store) return;
    const QString id = ArchiveGuard::resultIdIn(head, session_.ownJid(), query_);
    if (id.isEmpty() || id.size() > 256) return;
    if (!careful_) {
        nextCareful_ = true;
        return;
    }
    qCWarning(kxAppLog) << "chat archive message skipped: it broke the connection's limits";
    lastId_ = id;
    store->setMark(archiveMark(id));
}

void AccountCatchUp::recordGap(qint64 timestampMs) {
    const QString noticeId = gapNoticeId(std::exchange(gapAfter_, QString()));
    gapNotice_ = noticeId;
    gapMs_ = timestampMs;
    // Stored before anything read after the gap: a catch-up cut short by the app's end leaves it,
    // and the next one sees it to its end.
    session_.store()->setMark(kArchiveGapMark,
                              noticeId + QLatin1Char(' ') + QString::number(timestampMs));
    // Before anything read after the gap is stored: what the conversations hold came before it.
    addGapNotices(noticeId, timestampMs, true);
}

void AccountCatchUp::addGapNotices(const QString& noticeId, qint64 timestampMs, bool afterStored) {
    session_.store()->addNoticeToConversations(
        gapNotice(noticeId, timestampMs), ImConversationType::chat, afterStored, context_,
        [this](int added) {
            if (added <= 0) return;
            qCInfo(kxAppLog) << "chat archive gap told in" << added << "conversations";
            session_.notify(
                [](ImChatManagerDelegate& d) { d.noticesAdded(ImConversationType::chat, {}); });
        });
}

void AccountCatchUp::finish() {
    MessageStore* store = session_.store();
    if (!store) return;
    query_.clear();
    if (ArchiveGuard* guard = session_.archiveGuard()) guard->expect(session_.ownJid(), QString());
    // Given up on (not answered, or refused) after live messages were shown: what the archive
    // still holds before them is read by the next catch-up; until then their conversations say
    // that earlier messages may be missing, before the first shown.
    if (!readOn_) {
        const QHash<QString, qint64> shown = std::exchange(shownEarly_, {});
        for (auto it = shown.cbegin(); cutShort_ && it != shown.cend(); ++it) {
            if (it.key().isEmpty() || it.value() <= 1) continue;
            const QString chatter = it.key();
            store->addNoticeToConversation(
                archiveGapNotice(QStringLiteral("unanswered-") + QString::number(it.value()),
                                 it.value() - 1),
                ImConversationType::chat, chatter, context_, [this, chatter](int added) {
                    if (added <= 0) return;
                    qCInfo(kxAppLog) << "chat archive not read: a conversation says earlier "
                                        "messages may be missing";
                    session_.notify([&](ImChatManagerDelegate& d) {
                        d.noticesAdded(ImConversationType::chat, chatter);
                    });
                });
        }
    }
    // Read to its end: the next catch-up's pages are held back by what came live before it.
    if (!cutShort_ && !readOn_ && std::exchange(readingSinceKept_, false))
        store->removeMarks({kArchiveReadingSinceMark});
    // The conversations this catch-up made get the gap's notice too; then the gap is done with.
    if (!gapNotice_.isEmpty()) {
        addGapNotices(gapNotice_, gapMs_, false);
        store->removeMarks({kArchiveGapMark});
        gapNotice_.clear();
    }
    // What is still to be told (stored as told before it is), then the end.
    const std::uint64_t catchUp = catchUps_;
    tellStored([this, catchUp] {
        tellCommands();
        // On the connection the catch-up ran on (or on its stream, being resumed): the user's
        // messages may go out (also one written as the delegates hear of the end: it goes
        // behind those that waited).
        const bool current = catchUp == catchUps_ && session_.onItsConnection();
        session_.notify([&](ImChatManagerDelegate& d) {
            d.didFinishedReceiveOfflineMessages();
            d.offlineMessagesFinished();
        });
        // What came live meanwhile, after the batch; while the archive is read on (the round
        // stopped at its page limit), after the rounds that follow, which bring what was
        // written before it (and its own copy, in its place), whichever connection they run on.
        if (catchUp == catchUps_ && !readOn_) releaseHeld();
        if (current) return afterCatchUp();
        // Ended while the link was down: the rest follows on the stream once resumed (a new
        // connection begins a catch-up of its own, which the held messages wait for).
        if (catchUp == catchUps_) onResumption_ = [this] { afterCatchUp(); };
    });
}

void AccountCatchUp::afterCatchUp() {
    caughtUp_ = true;
    session_.caughtUp();
    // What a round stopped at its page limit left unread is read on, on this connection.
    if (std::exchange(readOn_, false)) start(true);
}

void AccountCatchUp::releaseHeld() {
    catchingUp_ = false;
    showingLive_ = false;
    takeLiveNow();
}

void AccountCatchUp::showHeldLive(std::uint64_t catchUp) {
    if (catchUp != catchUps_ || !catchingUp_ || heldLive_.empty()) return;
    qCInfo(kxAppLog) << "chat archive answers slowly: live messages are shown before its pages";
    showingLive_ = true;
    std::vector<HeldLive> held = heldLive_.take();
    for (HeldLive& h : held) {
        noteShown(h.message);
        session_.take(std::move(h.message), h.arrival);
    }
}

void AccountCatchUp::noteShown(const ImMessage& message) {
    if (!shownEarly_.contains(message.conversationChatter))
        shownEarly_.insert(message.conversationChatter, message.timestamp);
}

// A result of the catch-up's query. QXmpp's archive reader tells its message without the
// result's archive id, which the guard kept: it is the id the archive stamped on the live copy,
// so both copies are known as one, also when the message has no id of its own.
void AccountCatchUp::onArchived(const QString& queryId, const QXmppMessage& message) {
    if (query_.isEmpty() || queryId != query_) return;
    ++resultsRead_;
    // The oldest item the archive still holds after a gap: the notice goes just before it.
    if (!gapAfter_.isEmpty())
        recordGap(message.stamp().isValid() ? message.stamp().toMSecsSinceEpoch() - 1
                                            : QDateTime::currentMSecsSinceEpoch());
    // The conversation's message the reading gave before it: the archive holds it before this one.
    QString previous;
    ArchiveGuard* guard = session_.archiveGuard();
    const QString id = guard ? guard->resultId() : QString();
    if (!id.isEmpty() && id.size() <= 256) {
        pageLastRead_ = id;
        const QString own = QXmppUtils::jidToBareJid(session_.ownJid());
        const QString from = QXmppUtils::jidToBareJid(message.from());
        const QString with = from.compare(own, Qt::CaseInsensitive) == 0
                                 ? QXmppUtils::jidToBareJid(message.to())
                                 : from;
        if (!with.isEmpty() && with.size() <= 1024) {
            previous = previousIn_.value(with.toLower());
            previousIn_.insert(with.toLower(), id);
        }
    }
    session_.takeArchived(message, previous);
}

std::optional<StoreMark> AccountCatchUp::liveMark(const QString& ownArchiveId,
                                                  bool userMayBeOnServer) {
    if (!caughtUp_ || cutShort_ || ownArchiveId.isEmpty() || ownArchiveId.size() > 256)
        return std::nullopt;
    lastId_ = ownArchiveId;
    if (!userMayBeOnServer) return archiveMark(ownArchiveId);
    markWithheld_ = true;
    return std::nullopt;
}

void AccountCatchUp::userMessagesSettled() {
    MessageStore* store = session_.store();
    if (!markWithheld_ || !store) return;
    markWithheld_ = false;
    if (!lastId_.isEmpty()) store->setMark(archiveMark(lastId_));
}

bool AccountCatchUp::holdsBack(const QString& chatter) const {
    return catchingUp_ && !current_.contains(chatter);
}

void AccountCatchUp::hold(ImMessage message, const Arrival& arrival) {
    // The bound passed: shown now.
    if (showingLive_) {
        noteShown(message);
        return session_.take(std::move(message), arrival);
    }
    const bool first = heldLive_.empty();
    const std::size_t bytes = MessageBudget::sizeOf(message);
    heldLive_.push(HeldLive{std::move(message), arrival}, bytes);
    if (first)
        QTimer::singleShot(service_.options().liveHoldLimit, context_,
                           [this, catchUp = catchUps_] { showHeldLive(catchUp); });
    session_.heldMore();
}

void AccountCatchUp::addCommand(const ImMessagePtr& message) {
    commands_.push(message, MessageBudget::sizeOf(*message));
    session_.heldMore();
}

}  // namespace kx::app::im
