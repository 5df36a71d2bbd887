/*
 * Drives an XMPP client stream over one TLS socket, with each step writing XML and then running
 * the event loop until an expected text turns up or the bound passes. The socket's read handler
 * feeds two buffers: buffer_ serves the negotiation and is emptied between its steps, while
 * received_ starts filling once signIn has succeeded and is never emptied. So signIn comes first,
 * then either a bind or a resume, which search received_ for their answers.
 */
#include "raw_xmpp_stream.h"

#include <QtTest/QTest>
#include <utility>

namespace kx::test {

RawXmppStream::RawXmppStream(quint16 port, QString domain, QString user,
                             QList<QSslCertificate> trusted)
    : port_(port), domain_(std::move(domain)), user_(std::move(user)) {
    QSslConfiguration tls = socket_.sslConfiguration();
    tls.setCaCertificates(trusted);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_.setSslConfiguration(tls);
    socket_.setPeerVerifyName(domain_);
    QObject::connect(&socket_, &QSslSocket::readyRead, &socket_, [this] {
        const QByteArray bytes = socket_.readAll();
        buffer_ += bytes;
        if (signedIn_) received_ += bytes;
    });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, &socket_,
                     [this](QAbstractSocket::SocketError e) {
                         lastError_ = e;
                         lastErrorText_ = socket_.errorString();
                     });
}

RawXmppStream::~RawXmppStream() {
    // Ends the connection at once, without a closing stream tag, while the buffers the socket's
    // handlers write to still exist; socket_ is declared first and so destroyed last.
    socket_.abort();
}

bool RawXmppStream::openStream(int boundMs) {
    // Without this, the features of the previous stream would satisfy the wait below at once.
    buffer_.clear();
    return write("<?xml version='1.0'?><stream:stream to='" + domain_.toUtf8() +
                 "' version='1.0' xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams'>") &&
           QTest::qWaitFor([&] { return buffer_.contains("</stream:features>"); }, boundMs);
}

bool RawXmppStream::signIn(int boundMs) {
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port_);
    if (!socket_.waitForConnected(boundMs) || !openStream(boundMs)) return false;
    if (!write("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>") ||
        !QTest::qWaitFor([&] { return buffer_.contains("<proceed"); }, boundMs))
        return false;
    // TLS may start only after the server's proceed, and XMPP wants a new stream opened inside it,
    // as again after the authentication succeeds.
    socket_.startClientEncryption();
    if (!QTest::qWaitFor([&] { return socket_.isEncrypted(); }, boundMs) || !openStream(boundMs))
        return false;
    // PLAIN is an empty authorization identity, a NUL, the user, a NUL and the password: "ann"
    // gives NUL ann NUL ann-pass. The NULs are built by count because a "\0" literal would append
    // as an empty string.
    const QByteArray plain =
        QByteArray(1, '\0') + user_.toUtf8() + QByteArray(1, '\0') + user_.toUtf8() + "-pass";
    buffer_.clear();
    if (!write("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
               plain.toBase64() + "</auth>") ||
        !QTest::qWaitFor(
            [&] { return buffer_.contains("<success") || buffer_.contains("<failure"); },
            boundMs) ||
        !buffer_.contains("<success"))
        return false;
    if (!openStream(boundMs)) return false;
    // Set only after the last stream opening, so received_ holds none of the negotiation.
    signedIn_ = true;
    return true;
}

bool RawXmppStream::bind(const QString& resource, int boundMs) {
    return write(
               "<iq type='set' id='bind-1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
               "<resource>" +
               resource.toHtmlEscaped().toUtf8() + "</resource></bind></iq>") &&
           waitFor("</iq>", boundMs);
}

QString RawXmppStream::bindAndEnable(const QString& resource, int boundMs) {
    if (!bind(resource, boundMs) || !write("<enable xmlns='urn:xmpp:sm:3' resume='true'/>") ||
        !waitFor("<enabled", boundMs))
        return {};
    const int at = received_.indexOf("<enabled");
    const int id = received_.indexOf("id='", at);
    const int dq = received_.indexOf("id=\"", at);
    // Takes whichever quote style comes first after the enabled element, or the only one found; -1
    // means neither.
    const int start = (id >= 0 && (dq < 0 || id < dq)) ? id : dq;
    if (start < 0) return {};
    // For id='ab7' starting at 10, the quote is at 13, the value starts at 14 and the closing
    // quote is at 17, so three characters are taken.
    const char quote = received_[start + 3];
    const int end = received_.indexOf(quote, start + 4);
    return QString::fromUtf8(received_.mid(start + 4, end - start - 4));
}

QString RawXmppStream::resume(const QString& previd, quint32 handled, int boundMs) {
    if (!write("<resume xmlns='urn:xmpp:sm:3' h='" + QByteArray::number(handled) + "' previd='" +
               previd.toHtmlEscaped().toUtf8() + "'/>") ||
        !QTest::qWaitFor(
            [&] { return received_.contains("<resumed") || received_.contains("<failed"); },
            boundMs))
        return {};
    return received_.contains("<resumed") ? QStringLiteral("resumed") : QStringLiteral("failed");
}

bool RawXmppStream::write(const QByteArray& xml) {
    if (socket_.state() != QAbstractSocket::ConnectedState) return false;
    const bool whole = socket_.write(xml) == xml.size();
    // Pushes the bytes towards the network now instead of at the next event loop pass.
    socket_.flush();
    return whole;
}

bool RawXmppStream::waitFor(const QByteArray& text, int boundMs) {
    // Text that came before the call counts too, so a wait for something already received returns
    // true at once.
    return QTest::qWaitFor([&] { return received_.contains(text); }, boundMs);
}

bool RawXmppStream::waitClosed(int boundMs) {
    return QTest::qWaitFor([&] { return closed(); }, boundMs);
}

}  // namespace kx::test
