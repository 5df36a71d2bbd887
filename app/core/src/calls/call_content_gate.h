#pragma once
// The contents the other party adds to a call (Jingle content-adds), before QXmpp's call manager
// builds anything for one: QXmpp 1.4 makes a whole stream for each content of a name not yet in
// the call (its sockets on every address of the phone, its relays, its place in the pipeline) and
// keeps it for as long as the call lasts, however many come, and the app gives back the relays of
// its sound and pictures only.
//
// A call holds its sound and, once added, its pictures: a content-add of the one media the call
// has no stream of yet is handed on (a device adds its pictures so), and so is one naming a stream
// the call has (QXmpp acknowledges it and builds nothing). Any other (a second stream of a media,
// a media QXmpp makes no stream for) is taken and rejected at once, as QXmpp rejects a content it
// cannot use, and QXmpp never sees it.
//
// It must sit behind the reader that refuses requests about a session on here from anyone but its
// other party, and in front of QXmpp's call manager among the client's extensions.
#include <QXmppClientExtension.h>

#include <functional>

class QDomElement;
class QXmppCall;

namespace kx::app::im {

class CallContentGate : public QXmppClientExtension {
    Q_OBJECT
public:
    // `callOf(sid)`: QXmpp's call of the session of that id on here, null for none.
    explicit CallContentGate(std::function<QXmppCall*(const QString& sid)> callOf);

    bool handleStanza(const QDomElement& element) override;

    // Contents rejected here since the gate was made.
    int rejected() const { return rejected_; }

private:
    std::function<QXmppCall*(const QString&)> callOf_;
    int rejected_ = 0;
};

}  // namespace kx::app::im
