#pragma once
// One connection of the web engine to the relay (see pinned_relay.h): the engine asks
// "CONNECT host:port"; for a host of the service the tunnel first opens its own TLS connection
// there under the pinned policy, and only once the service's certificate has passed does it
// answer the engine and take up the engine's TLS with the relay's certificate, so the engine
// sends nothing (its cookies the least) before that check; a refused certificate answers "502"
// and nothing of the engine's reaches anyone. To any other host the tunnel carries the engine's
// bytes as they are (the engine checks that server itself). Once both ends are open the bytes
// flow both ways, never more than a window ahead of the side that writes them; either end
// closing closes the other after what is on its way. Connecting has the web views' time limit.
#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTimer>
#include <functional>

class QAbstractSocket;
class QSslSocket;

namespace platform {

class RelayTunnel : public QObject {
public:
    using IsServiceHost = std::function<bool(const QString& host)>;

    // Takes the engine's connection `descriptor`; deletes itself when both ends are closed.
    RelayTunnel(qintptr descriptor, QSslCertificate certificate, QSslKey key,
                IsServiceHost isServiceHost, QObject* parent);

private:
    void readRequest();
    void openUpstream(const QString& host, quint16 port, bool pinned);
    void upstreamOpen();
    void startFlowing();
    void pump(QAbstractSocket* from, QAbstractSocket* to);
    void endOf(QAbstractSocket* closed, QAbstractSocket* other);
    void refuse(const QByteArray& status);
    void abortAll();
    void deleteWhenClosed();

    QSslSocket* engine_;
    QAbstractSocket* upstream_ = nullptr;
    QSslCertificate certificate_;
    QSslKey key_;
    IsServiceHost isServiceHost_;
    QByteArray request_;
    QString host_;
    bool pinned_ = false;
    bool flowing_ = false;
    QTimer connecting_;
};

}  // namespace platform
