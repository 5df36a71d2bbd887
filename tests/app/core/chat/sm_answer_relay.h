#pragma once
// A chat server's stand-in that lies about stream management: it sits between the app and the
// real server, takes the app's STARTTLS itself (with a certificate of the test's own authority,
// which the app is told to trust) and opens its own encrypted stream to the server, so that it
// reads and writes both streams in the clear. Everything else of the protocol is the real
// server's; the stand-in only rewrites the server's answers (`rewrite`), writes answers of its
// own (`inject`), swallows what the app writes (`swallow`), holds it back until released
// (`holdFromApp`, `releaseFromApp`), or cuts the connection (`cut`). What the app writes can be
// watched as it passes (`watchApp`).
#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <functional>
#include <string>

namespace kx::test {

class SmAnswerRelay : public QTcpServer {
public:
    SmAnswerRelay(quint16 serverPort, const std::string& certPem, const std::string& keyPem)
        : serverPort_(serverPort),
          cert_(QByteArray::fromStdString(certPem)),
          key_(QByteArray::fromStdString(keyPem), QSsl::Ec) {
        listen(QHostAddress::LocalHost);
    }

    // The server's text on the current connection, once both streams are encrypted, a run of
    // whole elements at a time (up to the last '>' read).
    std::function<QByteArray(const QByteArray&)> rewrite;
    // Connections the app made (each sign-in and each connection made again).
    int connections = 0;
    // What the app writes on the current connection, once both streams are encrypted, as it is
    // read (before it is swallowed, held or passed on): a watcher may start a hold here, which
    // then holds this text too.
    std::function<void(const QByteArray&)> watchApp;
    // What the app wrote while swallowed.
    QByteArray swallowed;

    // Written to the app on the current connection as if the server had sent it.
    void inject(const QByteArray& xml) {
        if (app_) app_->write(xml);
    }
    // What the app writes on the current connection from now on never reaches the server.
    void swallow() { swallowing_ = true; }
    // What the app writes on the current connection from now on waits here (a stalled link
    // towards the server) until released: then it reaches the server, in order.
    void holdFromApp() { holdingApp_ = true; }
    void releaseFromApp() {
        holdingApp_ = false;
        if (server_ && !heldFromApp_.isEmpty()) server_->write(heldFromApp_);
        heldFromApp_.clear();
    }
    // The current connection is cut on both sides, as a network does.
    void cut() {
        if (app_) app_->abort();
        if (server_) server_->abort();
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        cut();
        ++connections;
        swallowing_ = false;
        holdingApp_ = false;
        heldFromApp_.clear();
        auto* app = new QSslSocket(this);
        auto* server = new QSslSocket(this);
        app_ = app;
        server_ = server;
        if (!app->setSocketDescriptor(descriptor)) return app->deleteLater();
        app->setLocalCertificate(QSslCertificate(cert_));
        app->setPrivateKey(key_);
        server->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto pending = std::make_shared<QByteArray>();
        auto proceed = std::make_shared<bool>(false);
        const auto bothEncrypted = [app, server] {
            return app->isEncrypted() && server->isEncrypted();
        };
        // From the app: as it comes, once both sides are in the same phase.
        const auto fromApp = [this, app, server, bothEncrypted, proceed] {
            if (*proceed && !bothEncrypted()) return;
            if (server->state() != QAbstractSocket::ConnectedState) return;
            const QByteArray data = app->readAll();
            if (*proceed && watchApp && app == app_) watchApp(data);
            if (swallowing_ && app == app_) {
                swallowed += data;
                return;
            }
            if (holdingApp_ && app == app_) {
                heldFromApp_ += data;
                return;
            }
            server->write(data);
        };
        // From the server: up to the last '>' (an element is never split), through `rewrite`.
        const auto fromServer = [this, app, server, bothEncrypted, pending, proceed] {
            if (*proceed && !bothEncrypted()) return;
            *pending += server->readAll();
            const int end = pending->lastIndexOf('>') + 1;
            if (end == 0) return;
            QByteArray out = pending->left(end);
            pending->remove(0, end);
            if (!*proceed && out.contains("<proceed")) {
                app->write(out);
                app->flush();
                *proceed = true;
                app->startServerEncryption();
                server->startClientEncryption();
                return;
            }
            if (*proceed && rewrite && app == app_) out = rewrite(out);
            app->write(out);
        };
        connect(app, &QSslSocket::readyRead, this, fromApp);
        connect(server, &QSslSocket::readyRead, this, fromServer);
        connect(server, &QSslSocket::connected, this, fromApp);
        connect(app, &QSslSocket::encrypted, this, [fromApp, fromServer] {
            fromApp();
            fromServer();
        });
        connect(server, &QSslSocket::encrypted, this, [fromApp, fromServer] {
            fromApp();
            fromServer();
        });
        connect(app, &QAbstractSocket::disconnected, server, &QAbstractSocket::abort);
        connect(server, &QAbstractSocket::disconnected, app, &QAbstractSocket::disconnectFromHost);
        connect(app, &QAbstractSocket::disconnected, app, &QObject::deleteLater);
        connect(server, &QAbstractSocket::disconnected, server, &QObject::deleteLater);
        server->connectToHost(QHostAddress::LocalHost, serverPort_);
    }

private:
    quint16 serverPort_;
    QByteArray cert_;
    QSslKey key_;
    QPointer<QSslSocket> app_;
    QPointer<QSslSocket> server_;
    bool swallowing_ = false;
    bool holdingApp_ = false;
    QByteArray heldFromApp_;
};

}  // namespace kx::test
