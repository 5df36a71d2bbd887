// The chat session's stream management: acknowledging what the server sent only once it is
// stored, resuming a stream the server keeps (on the same client after a loss, or on a new one
// after the app's restart), and ending the session as the protocol says when the app ends.
//
// A request for an acknowledgement is answered here, not by QXmpp: with the count of the server's
// stanzas handled, once the store holds what they brought and the record of the stream
// (im/resumption_record.h) holds that count. So the server never counts as handled what a kill
// could still lose, and a later run resumes the stream with a count the server takes (never fewer
// than acknowledged): the server then writes again what came after it, which the store knows as
// copies where it has them. A new client that resumes a stream counts afresh where the server goes
// on: the server's acknowledgements and its answer to the resumption reach QXmpp in QXmpp's
// numbers, and this client's acknowledgements and resumptions use the server's.
#include <QXmppClient.h>
#include <QXmppPresence.h>

#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <utility>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/ack_tracker.h"
#include "im/chat_session.h"
#include "im/message_store.h"
#include "im/resumption_record.h"
#include "im/stanza_codec.h"
#include "im/store_lock.h"
#include "im/stream_guard.h"

namespace kx::app::im {
namespace {

const QLatin1String kSm("urn:xmpp:sm:3");

// The `h` (and `previd`) of a stream management element, read by a reader of its own.
struct Counted {
    std::optional<quint32> handled;
    QString previd;
};
Counted countedIn(const QByteArray& xml) {
    Counted c;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.namespaceUri() != kSm) return c;
    bool ok = false;
    const qulonglong h = reader.attributes().value(QLatin1String("h")).toULongLong(&ok);
    if (ok && h <= 0xffffffffULL) c.handled = quint32(h);
    c.previd = reader.attributes().value(QLatin1String("previd")).toString().left(256);
    return c;
}

}  // namespace

bool ChatSession::withholds(const QByteArray& xml) {
    const QByteArray name = streamElementName(xml);
    // Answered here once stored (`answerAckRequest`).
    if (name == "r") return managed_;
    // Never read by QXmpp: the stream ends (`endBrokenStream`).
    if (!untrueAnswer(xml, name).isEmpty()) return true;
    // Read before the acknowledgement counter takes the answer's count as its own.
    if (name == "resumed" && takenElsewhere(xml)) {
        taken_ = true;
        return true;
    }
    if (renumbers(name)) return true;
    if (probeAnswer(xml)) return true;
    if (probesBeforeBinding(xml)) return true;
    return answersResumption(xml);
}

bool ChatSession::renumbers(const QByteArray& name) const {
    if (name == "a") return outBase_ != 0;
    if (name == "resumed") return outBase_ != 0 || resumingEarlierRun_;
    return false;
}

quint32 ChatSession::serverHandled() const {
    const qint64 handled = guard_ ? guard_->handledStanzas() : -1;
    return inBase_ + quint32(handled < 0 ? 0 : handled);
}

// QXmpp 1.4 cannot resume a stream itself: it keeps no name of the stream and asks without the
// namespace, which the server refuses by ending the connection. So the features offered once the
// account is signed in are kept from it (it would ask so, or bind a new session), and the
// resumption is asked for here, with the count of the stanzas handled; the answer goes to QXmpp
// (a resumption makes it write again what the server had not counted), a refusal is kept from it.
bool ChatSession::answersResumption(const QByteArray& xml) {
    if (!resuming_) return false;
    if (xml.startsWith("<failed")) return streamElementName(xml) == "failed";
    if (!xml.startsWith("<stream:features") || !xml.contains("urn:xmpp:sm:3") ||
        xml.contains("<mechanisms") || xml.contains("<starttls") || resumeId_.isEmpty() ||
        !guard_ || !socket_)
        return false;
    if (guard_->handledStanzas() < 0) return false;
    // The count asked with is the server's from then on: it ends a session whose client counts
    // below it later (an acknowledgement held back behind a message not stored yet, a record of
    // an earlier count), so it is the least every later acknowledgement and record says. It
    // never passes a stanza not stored yet (a message waiting behind a catch-up or a room's
    // archive, one whose write failed): the server gives what came after it again, counted
    // afresh from there (what still waits in memory is then a copy of it).
    const quint32 counted = serverHandled();
    const quint32 handled = std::max(ackGiven_, unstored_.bound(counted));
    if (handled != counted) {
        inBase_ += handled - counted;
        unstored_.restart();
    }
    ackGiven_ = std::max(ackGiven_, handled);
    QByteArray ask = "<resume xmlns='urn:xmpp:sm:3' h='" + QByteArray::number(handled) +
                     "' previd=\"" + resumeId_.toHtmlEscaped().toUtf8() + "\"/>";
    // An earlier run's session: the server sends again what it kept, then answers this (nothing
    // answers it on a session not resumed), which tells where what it kept ends.
    if (resumingEarlierRun_) {
        ask += "<r xmlns='urn:xmpp:sm:3'/>";
        earlierQueueCame_ = false;
    }
    socket_->write(ask);
    socket_->flush();
    return true;
}

// Stream management's answers (their namespace declared on them, as QXmpp reads them): whether
// the server keeps the stream for a resumption, and how a resumption went. A resumption refused
// (`failed`: the server restarted, or the session's time ran out), or a new session where the
// client was to resume (`enabled`), is answered at once by a new client signing in afresh, before
// QXmpp reads the answer: QXmpp would go on to a new session on the same client, writing there
// everything the old stream had not acknowledged again (and an available presence before the
// catch-up).
void ChatSession::onStreamManagement(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.namespaceUri() != kSm) return;
    const QStringRef name = reader.name();
    if (name == QLatin1String("enabled")) {
        const QStringRef resume = reader.attributes().value(QLatin1String("resume"));
        resumeId_ = reader.attributes().value(QLatin1String("id")).toString();
        // A name no server gives (unbounded) is not kept to be sent back.
        if (resumeId_.size() > 256) resumeId_.clear();
        resumable_ = (resume == QLatin1String("true") || resume == QLatin1String("1")) &&
                     !resumeId_.isEmpty();
        if (resuming_) return signInAfresh(QStringLiteral("the server began a new session"));
        // A fresh stream: QXmpp counts from nothing, as the server does.
        managed_ = true;
        inBase_ = 0;
        outBase_ = 0;
        recordedHandled_ = 0;
        unstored_.restart();
        ackGiven_ = 0;
        if (resumable_)
            keepRecord();
        else
            forgetRecord();
    } else if (name == QLatin1String("resumed") && resuming_ && std::exchange(taken_, false)) {
        endTakenSession(QStringLiteral("chat session resumed by another connection"));
    } else if (name == QLatin1String("resumed") && resuming_) {
        managed_ = true;
        resumable_ = true;
        // The server took the count the resumption was asked with: a later run resumes with no
        // less, whether or not an acknowledgement is written before it ends.
        if (recordedHandled_ < ackGiven_) {
            recordedHandled_ = ackGiven_;
            keepRecord();
        }
        // A new client goes on under the server's numbers for what it writes.
        if (resumingEarlierRun_) {
            if (const auto h = countedIn(xml).handled) outBase_ = *h;
        }
    } else if (name == QLatin1String("failed") && resuming_ && !resumingEarlierRun_) {
        probeResource();
    } else if (name == QLatin1String("failed") && resuming_) {
        signInAfresh(QStringLiteral("the server no longer keeps the session"));
    }
}

// This client's connection ended without a stream error, and its session is gone: the server
// restarted or let it run out, or another client bound the account's resource and the conflict
// the server sent was lost with the connection (a write failing on the closed connection drops
// what was still unread). Binding the resource now would push out that newer client, which would
// then be the one signed in elsewhere. So the server is asked first, on this stream as it is
// (signed in, no resource): a resource of its choosing is bound, and the account's resource
// pinged. A client answering holds it; the server's error (nobody there) or no answer in time
// lets this client sign in afresh with the resource. A start after a kill does not ask: a new
// sign-in of the user's takes the resource from whoever has it.
void ChatSession::probeResource() {
    resuming_ = false;
    resumable_ = false;
    managed_ = false;
    probeBindId_.clear();
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState ||
        state_ != State::reconnecting)
        return signInAfresh(QStringLiteral("the server no longer keeps the session"));
    qCInfo(kxAppLog) << "chat session not resumed: asking whether another client holds it";
    const QString id = unguessableId();
    probeBindId_ = id + QStringLiteral("-b");
    probePingId_.clear();
    socket_->write("<iq type='set' id='" + probeBindId_.toUtf8() +
                   "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>");
    socket_->flush();
    // In place of the resumption's time limit (the client is not connected as QXmpp sees it).
    const std::uint64_t attempt = ++attempt_;
    QTimer::singleShot(
        service_.options().connectionTiming.resourceProbeTimeout, client_, [this, attempt] {
            if (attempt != attempt_ || state_ != State::reconnecting || probeBindId_.isEmpty())
                return;
            probeFirst_ = false;
            signInAfresh(QStringLiteral("no client holds the session's resource"));
        });
}

// A session lost without a word from the server, made again without resuming it (the server
// refused the resumption in any way, or none could be asked for): before QXmpp binds the
// account's resource on the new stream, the server is asked whether a client holds it, as after
// a refused resumption. The signed-in stream's features are kept from QXmpp; nobody there, and
// the account signs in afresh without asking again.
bool ChatSession::probesBeforeBinding(const QByteArray& xml) {
    if (!probeFirst_ || resuming_ || state_ != State::reconnecting || !probeBindId_.isEmpty() ||
        !xml.startsWith("<stream:features") || !xml.contains("urn:ietf:params:xml:ns:xmpp-bind") ||
        xml.contains("<mechanisms") || xml.contains("<starttls"))
        return false;
    probeResource();
    return true;
}

// The probe's answers are this manager's; QXmpp never sees them.
bool ChatSession::probeAnswer(const QByteArray& xml) {
    if (probeBindId_.isEmpty() || streamElementName(xml) != "iq") return false;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement()) return false;
    const QStringRef id = reader.attributes().value(QLatin1String("id"));
    return id == probeBindId_ || (!probePingId_.isEmpty() && id == probePingId_);
}

void ChatSession::onProbeAnswer(const QByteArray& xml) {
    if (!probeAnswer(xml) || state_ != State::reconnecting) return;
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    const bool answered =
        reader.attributes().value(QLatin1String("type")) == QLatin1String("result");
    const QString from = reader.attributes().value(QLatin1String("from")).toString();
    const QString holder = host_.ownJid() + QLatin1Char('/') + service_.options().resource;
    if (reader.attributes().value(QLatin1String("id")) == probeBindId_ && probePingId_.isEmpty()) {
        if (!answered || !socket_) {
            probeFirst_ = false;
            return signInAfresh(QStringLiteral("no resource could be bound to ask with"));
        }
        probePingId_ = probeBindId_.chopped(2) + QStringLiteral("-p");
        socket_->write("<iq type='get' id='" + probePingId_.toUtf8() + "' to=\"" +
                       holder.toHtmlEscaped().toUtf8() + "\"><ping xmlns='urn:xmpp:ping'/></iq>");
        socket_->flush();
        return;
    }
    probeBindId_.clear();
    probePingId_.clear();
    // Only the holder's own answer counts (the server answers for nobody there with an error).
    if (answered && from.compare(holder, Qt::CaseInsensitive) == 0)
        return endTakenSession(QStringLiteral("chat resource held by another client"));
    probeFirst_ = false;
    signInAfresh(QStringLiteral("no client holds the session's resource"));
}

// The server's count of what it took on the session against what this client wrote on it: more
// was written by another connection, which resumed the session while this one was cut off (the
// server closes the connection it takes the session from, and says nothing on it). A stream
// resumed from an earlier run cannot tell: that run's writes after its last record are not known.
bool ChatSession::takenElsewhere(const QByteArray& xml) const {
    if (!resuming_ || resumingEarlierRun_ || !acks_) return false;
    const auto h = countedIn(xml).handled;
    return h && quint64(*h) > quint64(outBase_) + acks_->written();
}

// The session belongs to the connection that resumed it: it is not taken back (that connection
// would take it again in turn). Nothing more is written on it, not even its close (which would end
// the session for the other connection as well): the connection is dropped and the account told
// it is signed in elsewhere, as when the server ends a session for another sign-in.
void ChatSession::endTakenSession(const QString& why) {
    qCInfo(kxAppLog).noquote() << why << "- signed in elsewhere";
    probeFirst_ = false;
    probeBindId_.clear();
    probePingId_.clear();
    resuming_ = false;
    resumable_ = false;
    managed_ = false;
    forgetRecord();
    if (socket_) socket_->abort();
    if (signOffHook_) signOffHook_(true);
    state_ = State::loggedOut;
    info_.clear();
    config_.reset();
    ++attempt_;
    host_.notify([](ImChatManagerDelegate& d) { d.loggedInElsewhere(); });
}

// QXmpp drops whatever it keeps to write again up to a count the server gives, and a count
// below the base of a stream a new client resumed wraps around in its numbers: a count that
// cannot be true would lose what the user wrote. So would the answer of a resumption of another
// stream, taken as this one's.
QString ChatSession::untrueAnswer(const QByteArray& xml, const QByteArray& name) const {
    if (name != "a" && name != "resumed") return {};
    const Counted c = countedIn(xml);
    if (name == "resumed" && resuming_ && c.previd != resumeId_)
        return QStringLiteral("the server resumed another stream");
    // More counted than written here on this client's own session: another connection wrote on
    // it (`takenElsewhere`), not a count that cannot be.
    if (name == "resumed" && takenElsewhere(xml)) return {};
    if (c.handled && acks_ && !acks_->plausible(*c.handled))
        return QStringLiteral("the server counted %1 of the stanzas written, which cannot be")
            .arg(*c.handled);
    return {};
}

// Nothing of a server that gives untrue answers is gone on with: the stream is ended (the
// server lets the session go), and the account signs in afresh; what the server did not truly
// acknowledge is in the outbox, written again once the catch-up has read what the server has.
void ChatSession::endBrokenStream(const QString& why) {
    qCWarning(kxAppLog).noquote() << "chat server's answer refused:" << why;
    resumable_ = false;
    forgetRecord();
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->write("</stream:stream>");
        socket_->flush();
    }
    if (state_ == State::loggingIn || state_ == State::reconnecting) return signInAfresh(why);
    connectionLost(why);
}

void ChatSession::renumberForQxmpp(const QByteArray& xml) {
    if (!guard_) return;
    const Counted c = countedIn(xml);
    if (!c.handled) return;
    const QString h = QString::number(quint32(*c.handled - outBase_));
    const QByteArray name = streamElementName(xml);
    if (name == "a") {
        guard_->handOn(QStringLiteral("<a xmlns='urn:xmpp:sm:3' h='") + h + QStringLiteral("'/>"));
    } else if (resuming_) {
        guard_->handOn(QStringLiteral("<resumed xmlns='urn:xmpp:sm:3' h='") + h +
                       QStringLiteral("' previd=\"") + c.previd.toHtmlEscaped() +
                       QStringLiteral("\"/>"));
    }
}

// Later in this turn, so that the stanzas read with the request (before it, maybe in the same
// read) are handled and what they store asked of the store; then once the store has answered
// what was asked before (a room's message waiting for a look-up is asked for only then), the
// record with the count, and once that is stored the acknowledgement. The store answers in order,
// and so do these answers, with counts that never go down.
void ChatSession::answerAckRequest() {
    if (!client_ || !host_.store()) return;
    const std::uint64_t stream = streamSerial_;
    QTimer::singleShot(0, client_, [this, stream] {
        if (stream != streamSerial_ || !managed_ || !host_.store()) return;
        const quint32 asked = serverHandled();
        host_.store()->isOpen(context_, [this, stream, asked](bool) {
            if (stream != streamSerial_ || !host_.store()) return;
            // Never past a stanza whose message waits (behind a catch-up, a room's archive) or
            // whose store write failed; never below a count given before.
            const quint32 h = std::max(ackGiven_, unstored_.bound(asked));
            recordedHandled_ = h;
            if (resumable_) keepRecord();
            host_.store()->isOpen(context_, [this, stream, h](bool) {
                if (stream != streamSerial_ || !socket_ ||
                    socket_->state() != QAbstractSocket::ConnectedState)
                    return;
                ackGiven_ = std::max(ackGiven_, h);
                socket_->write("<a xmlns='urn:xmpp:sm:3' h='" + QByteArray::number(h) + "'/>");
                socket_->flush();
            });
        });
    });
}

void ChatSession::keepRecord() {
    MessageStore* store = host_.store();
    if (!store || !ownsStore() || resumeId_.isEmpty()) return;
    ResumptionRecord r;
    r.resource = service_.options().resource;
    r.streamId = resumeId_;
    r.handled = recordedHandled_;
    r.available = available_;
    store->setMark(kResumeMark, r.toText());
}

void ChatSession::forgetRecord() {
    if (MessageStore* store = host_.store(); store && ownsStore())
        store->removeMarks({kResumeMark});
}

// Only a run that holds the store's lock (`openStore`) takes the record: the run that wrote it
// has ended then. A client that shares the store with a live one (another instance on the same
// folder) signs in afresh: the server then ends the live one's session as signed in elsewhere,
// instead of handing it over without a word (a resumption by another connection merely closes
// the connection that had it).
void ChatSession::resumeEarlierRun(const QString& recordText) {
    if (!ownsStore()) {
        if (!recordText.isEmpty())
            qCInfo(kxAppLog).noquote()
                << QStringLiteral("chat store %1: its session is not resumed")
                       .arg(host_.storeLock() ? host_.storeLock()->whyNotHeld() : QString());
        return connectClient();
    }
    const auto record = ResumptionRecord::fromText(recordText);
    if (record && record->resource == service_.options().resource) {
        qCInfo(kxAppLog) << "chat sign-in resumes the session an earlier run left";
        resumingEarlierRun_ = true;
        resumeId_ = record->streamId;
        inBase_ = record->handled;
        recordedHandled_ = record->handled;
        earlierRunAvailable_ = record->available;
    } else if (!recordText.isEmpty()) {
        forgetRecord();
    }
    connectClient();
}

// After the stream was encrypted: a server not reached at all is told as any sign-in's failure.
// The server may keep the session still (a cut), or have ended it (a count out of its range ends
// the session with the connection): a second resumption is answered either way, and a second end
// leaves it.
bool ChatSession::earlierRunResumptionEnded() {
    if (state_ != State::loggingIn || !pendingLogin_ || !resumingEarlierRun_ || !guard_ ||
        !guard_->wasEncrypted())
        return false;
    if (earlierRunCuts_++ > 0) {
        signInAfresh(QStringLiteral("the connection ended again while resuming"));
        return true;
    }
    qCInfo(kxAppLog) << "chat connection ended while resuming the earlier run's session - again";
    const QString id = resumeId_;
    const quint32 handled = recordedHandled_;
    const bool available = earlierRunAvailable_;
    makeClient();
    resumingEarlierRun_ = true;
    resumeId_ = id;
    inBase_ = handled;
    recordedHandled_ = handled;
    earlierRunAvailable_ = available;
    connectClient();
    return true;
}

// To the session's own full address: one to the account's bare address is the broadcast, as a
// presence to nobody (the server reads it so).
QXmppPresence ChatSession::resumptionPresence() const {
    QXmppPresence p(QXmppPresence::Available);
    p.setTo(host_.ownJid() + QLatin1Char('/') + service_.options().resource);
    return p;
}

void ChatSession::keepChatrooms() {
    MessageStore* store = host_.store();
    if (!store || !ownsStore()) return;
    QStringList ids = host_.chatroomIds();
    ids.sort();
    store->setMark(kChatroomsMark, ids.mid(0, kMaxChatroomsKept).join(QLatin1Char('\n')));
}

// The earlier run was killed in these chat rooms (a chat room is left with its screen): the
// session it left is still in them.
void ChatSession::leaveEarlierRunsChatrooms() {
    MessageStore* store = host_.store();
    if (!store || !ownsStore()) return;
    store->mark(kChatroomsMark, context_, [this](const QString& kept) {
        if (!client_ || !client_->isConnected()) return;
        const QStringList ids = kept.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids.mid(0, kMaxChatroomsKept)) {
            if (host_.inChatroom(id) || id.contains(QLatin1Char('@')) ||
                id.contains(QLatin1Char('/')))
                continue;
            QXmppPresence p(QXmppPresence::Unavailable);
            p.setTo(id + QLatin1Char('@') + roomServiceOf(service_.domain()) + QLatin1Char('/') +
                    host_.me());
            client_->sendPacket(p);
        }
        keepChatrooms();
    });
}

void ChatSession::quit(std::chrono::milliseconds bound) {
    const bool open = client_ && socket_ && state_ == State::loggedIn &&
                      socket_->state() == QAbstractSocket::ConnectedState;
    if (open) {
        if (signOffHook_) signOffHook_(false);
        state_ = State::loggingOff;
        ++attempt_;
        // The stream's close is written here, and the connection closed only once the server
        // closed it (QXmpp closes at once, and a socket closed with what the server sent unread
        // is reset, which may lose what was still to go).
        client_->sendPacket(QXmppPresence(QXmppPresence::Unavailable));
        socket_->write("</stream:stream>");
        socket_->flush();
        // Without the event loop (it may have ended): the socket's own wait reads what comes.
        if (!socket_->waitForDisconnected(int(bound.count())) && socket_) socket_->abort();
        qCInfo(kxAppLog) << "chat session ended with the app";
    }
    // Ended (or it could not be, and the next start resumes it): either way the earlier record
    // stands only where the session was not ended.
    if (MessageStore* store = host_.store(); open && store && ownsStore())
        store->removeMarks({kResumeMark, kChatroomsMark}).waitForFinished();
    host_.roomsEnded();
    dropClient(true);
    state_ = State::loggedOut;
    info_.clear();
}

}  // namespace kx::app::im
