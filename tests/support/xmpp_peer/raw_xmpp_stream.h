#pragma once
// A client stream written by hand, byte for byte, for what no QXmpp client can do: resume a
// session by its stream id (QXmpp binds a resource as it signs in, after which the server refuses
// a resumption), or bind a resource when the test says so. It opens the stream, takes TLS with
// the server's certificate checked, signs in with PLAIN inside it, and then writes and reads
// raw text. Everything the server sent after TLS is kept as it came, with how the connection
// ended (the server's stream close, its TLS close, or the socket closed under it).
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>

namespace kx::test {

class RawXmppStream {
public:
    // The account's password is its name and "-pass", as the test servers register it.
    RawXmppStream(quint16 port, QString domain, QString user, QList<QSslCertificate> trusted);
    ~RawXmppStream();
    RawXmppStream(const RawXmppStream&) = delete;
    RawXmppStream& operator=(const RawXmppStream&) = delete;

    // Connects, takes TLS and signs in (no resource bound yet); false when any step failed or
    // took longer than `boundMs`.
    bool signIn(int boundMs = 15000);
    // Binds `resource` without stream management: stanzas go both ways from then on.
    bool bind(const QString& resource, int boundMs = 15000);
    // Binds `resource` and asks for stream management with resumption; its id, or nothing.
    QString bindAndEnable(const QString& resource, int boundMs = 15000);
    // Resumes the session `previd` having handled `handled` of its stanzas: "resumed" or
    // "failed" (the element the server answered with), or nothing when it did not answer.
    QString resume(const QString& previd, quint32 handled, int boundMs = 15000);

    bool write(const QByteArray& xml);
    // Waits (with a bound) until what came since the sign-in contains `text`.
    bool waitFor(const QByteArray& text, int boundMs = 15000);
    // Waits (with a bound) until the connection is closed.
    bool waitClosed(int boundMs = 15000);

    // Everything received since the sign-in, as it came.
    const QByteArray& received() const { return received_; }
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    // How the server ended it: its stream close came, and the socket's own last error (the TLS
    // close, a reset, ...).
    bool streamClosed() const { return received_.contains("</stream:stream>"); }
    QAbstractSocket::SocketError lastError() const { return lastError_; }
    QString lastErrorText() const { return lastErrorText_; }

private:
    bool openStream(int boundMs);

    QSslSocket socket_;
    quint16 port_;
    QString domain_;
    QString user_;
    QByteArray buffer_;    // what came since the last stream opening
    QByteArray received_;  // what came since the sign-in
    bool signedIn_ = false;
    QAbstractSocket::SocketError lastError_ = QAbstractSocket::UnknownSocketError;
    QString lastErrorText_;
};

}  // namespace kx::test
