#pragma once
// What the other party says of a call's contents (Jingle content-adds and the answers that
// describe a content: session-accept, content-accept), before QXmpp's call manager reads it.
//
// QXmpp 1.4 makes a whole stream for each content added of a name not yet in the call (its sockets
// on every address of the phone, its relays, its place in the pipeline) and keeps it for as long
// as the call lasts, however many come. A call holds its sound and, once added, its pictures: a
// content-add of the one media the call has no stream of yet is handed on (a device adds its
// pictures so), and so is one naming a stream the call has (QXmpp acknowledges it and builds
// nothing). Any other (a second stream of a media, a media QXmpp makes no stream for) is taken and
// rejected at once, as QXmpp rejects a content it cannot use, and QXmpp never sees it.
//
// QXmpp 1.4 builds a content's sending part again for each answer that describes it, and a second
// one of the same session aborts the app (the pipeline refuses a second part of that name). A
// call's answer (session-accept) is handed on once, and a content's acceptance (content-accept)
// only for the pictures this side added, once: the call's sound was described by its request or
// its answer, and pictures the other party added by their content-add. Any other is acknowledged,
// as QXmpp would, and goes no further.
//
// Only the other party's requests about a session on here are looked at (anyone else's are the
// reader's to refuse). It must sit in front of every extension that hands Jingle requests to
// QXmpp's call manager (the reader of reasons and candidates, the candidate gate) among the
// client's extensions.
#include <QXmppClientExtension.h>

#include <functional>
#include <map>

class QDomElement;
class QXmppCall;

namespace kx::app::im {

class CallContentGate : public QXmppClientExtension {
    Q_OBJECT
public:
    // `callOf(sid)`: QXmpp's call of the session of that id on here, null for none.
    explicit CallContentGate(std::function<QXmppCall*(const QString& sid)> callOf);

    bool handleStanza(const QDomElement& element) override;

    // Contents rejected, and answers taken without being handed on, since the gate was made.
    int rejected() const { return rejected_; }
    int repeatedAnswers() const { return repeatedAnswers_; }

private:
    // What of a session's contents QXmpp has read a description of, besides its request's.
    struct Described {
        bool answer = false;    // the call's answer (session-accept)
        bool pictures = false;  // its pictures (added by either side)
    };
    Described& described(const QString& sid);
    // Takes `element` (as QXmpp would acknowledge it) and ends its way here.
    bool acknowledge(const QDomElement& element);
    bool reject(const QDomElement& element, const QDomElement& content);

    std::function<QXmppCall*(const QString&)> callOf_;
    // By session on here (those no longer on here are forgotten as more come).
    std::map<QString, Described> described_;
    int rejected_ = 0;
    int repeatedAnswers_ = 0;
};

}  // namespace kx::app::im
