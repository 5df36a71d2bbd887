// The chat manager's attachments: a slot from the server's file share, the file (and the
// sender's thumbnail) sent with HTTP PUT and progress, and downloads into the account's cache.
#include <QXmppClient.h>
#include <QXmppHttpUploadIq.h>
#include <QXmppUploadRequestManager.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "core/app_log.h"
#include "core/im_service.h"
#include "im/message_store.h"
#include "xmpp_chat_manager.h"

namespace kx::app {
namespace {

// One PUT of a local file to a slot; `done` gets the address to fetch it from, or nothing.
void put(QNetworkAccessManager& network, QObject* context, const QXmppHttpUploadSlotIq& slot,
         const QString& path, std::chrono::milliseconds timeout,
         std::function<void(qint64, qint64)> progress, std::function<void(QString)> done) {
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) return done({});
    QNetworkRequest request(slot.putUrl());
    request.setTransferTimeout(int(timeout.count()));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
    // The type the slot was asked with (the upload manager names the file's type the same way).
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QMimeDatabase().mimeTypeForFile(QFileInfo(path)).name());
    const QMap<QString, QString> headers = slot.putHeaders();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    QNetworkReply* reply = network.put(request, file.get());
    QObject::connect(reply, &QNetworkReply::uploadProgress, context,
                     [progress](qint64 sent, qint64 total) {
                         if (progress) progress(sent, total);
                     });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, file, slot, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            qCInfo(kxAppLog) << "chat upload: HTTP" << status << reply->errorString();
        done(reply->error() == QNetworkReply::NoError && status >= 200 && status < 300
                 ? slot.getUrl().toString()
                 : QString());
    });
}

}  // namespace

void XmppChatManager::upload(const ImMessagePtr& message, ImProgressDelegate* progress) {
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    ImMessageBody& body = message->bodies.front();
    const QFileInfo info(body.localPath);
    auto fail = [this, message](const QString& why) {
        uploading_.remove(message->messageId);
        unconfirmed_.remove(message->messageId);
        qCInfo(kxAppLog) << "chat attachment not sent:" << why;
        setState(message, ImMessageDeliveryState::failed,
                 ImError{ImErrorCode::transferFailed, why});
    };
    if (!info.isFile() || !info.isReadable()) {
        QTimer::singleShot(0, context_.get(), [fail] { fail(QStringLiteral("No such file.")); });
        return;
    }
    body.fileLength = info.size();
    if (body.displayName.isEmpty()) body.displayName = info.fileName();
    uploading_.insert(message->messageId, progress);
    if (!client_ || !client_->isConnected()) return;  // sent again after the next connection
    auto* shares = client_->findExtension<QXmppUploadRequestManager>();

    // Ask for one slot per file: the thumbnail first (when the sender has one), then the file.
    struct Step {
        QString path;
        bool thumbnail;
    };
    auto steps = std::make_shared<std::vector<Step>>();
    if (!body.thumbnailLocalPath.isEmpty() && body.thumbnailRemotePath.isEmpty() &&
        QFileInfo(body.thumbnailLocalPath).isFile())
        steps->push_back({body.thumbnailLocalPath, true});
    steps->push_back({body.localPath, false});
    auto next = std::make_shared<std::function<void()>>();
    QPointer<QXmppUploadRequestManager> manager = shares;
    const QString id = message->messageId;
    auto failAll = [fail, weak = std::weak_ptr<std::function<void()>>(next)](const QString& why) {
        if (auto n = weak.lock()) *n = nullptr;  // ends the cycle of the shared step
        fail(why);
    };
    *next = [this, message, steps, next, manager, fail = failAll, id] {
        if (steps->empty()) {
            uploading_.remove(id);
            store_->update(*message);
            write(message);
            *next = nullptr;  // ends the cycle of the shared step
            return;
        }
        if (!manager) return fail(QStringLiteral("The connection was lost."));
        const Step step = steps->front();
        steps->erase(steps->begin());
        const QString request = manager->requestUploadSlot(QFileInfo(step.path));
        auto answered = std::make_shared<bool>(false);
        auto onSlot = [this, message, step, next, fail, request,
                       answered](const QXmppHttpUploadSlotIq& slot) {
            if (slot.id() != request || *answered) return;
            *answered = true;
            ImProgressDelegate* delegate = uploading_.value(message->messageId);
            put(
                *network_, context_.get(), slot, step.path, service_.options().requestTimeout,
                [this, message, step](qint64 sent, qint64 total) {
                    ImProgressDelegate* d = uploading_.value(message->messageId);
                    if (!d || step.thumbnail || total <= 0) return;
                    d->setProgress(float(double(sent) / double(total)), message,
                                   message->bodies.front());
                },
                [message, step, next, fail](const QString& url) {
                    if (url.isEmpty()) return fail(QStringLiteral("The upload failed."));
                    ImMessageBody& b = message->bodies.front();
                    (step.thumbnail ? b.thumbnailRemotePath : b.remotePath) = url;
                    if (*next) (*next)();
                });
            (void)delegate;
        };
        QObject::connect(manager, &QXmppUploadRequestManager::slotReceived, context_.get(), onSlot);
        QObject::connect(manager, &QXmppUploadRequestManager::requestFailed, context_.get(),
                         [request, answered, fail](const QXmppHttpUploadRequestIq& r) {
                             if (r.id() != request || *answered) return;
                             *answered = true;
                             fail(QStringLiteral("The file share refused the file."));
                         });
        QTimer::singleShot(service_.options().requestTimeout, context_.get(), [answered, fail] {
            if (*answered) return;
            *answered = true;
            fail(QStringLiteral("No upload slot in time."));
        });
    };
    // The file share is found by service discovery after the connection; wait for it briefly.
    auto start = [shares, next, fail] {
        if (shares->serviceFound())
            (*next)();
        else
            fail(QStringLiteral("The server offers no file share."));
    };
    if (shares->serviceFound()) {
        start();
    } else {
        auto started = std::make_shared<bool>(false);
        QObject::connect(shares, &QXmppUploadRequestManager::serviceFoundChanged, context_.get(),
                         [started, start] {
                             if (*started) return;
                             *started = true;
                             start();
                         });
        QTimer::singleShot(service_.options().requestTimeout, context_.get(), [started, start] {
            if (*started) return;
            *started = true;
            start();
        });
    }
}

void XmppChatManager::fetchMessage(const ImMessagePtr& message, ImProgressDelegate* progress,
                                   ImMessageCompletion completion) {
    download(message, false, progress, std::move(completion));
}

void XmppChatManager::fetchMessageThumbnail(const ImMessagePtr& message,
                                            ImProgressDelegate* progress,
                                            ImMessageCompletion completion) {
    download(message, true, progress, std::move(completion));
}

void XmppChatManager::download(const ImMessagePtr& message, bool thumbnail,
                               ImProgressDelegate* progress, ImMessageCompletion completion) {
    auto finish = [this, message, thumbnail, completion](const std::optional<ImError>& error) {
        if (!message->bodies.empty()) {
            ImMessageBody& b = message->bodies.front();
            (thumbnail ? b.thumbnailDownloadStatus : b.downloadStatus) =
                error ? ImAttachmentDownloadStatus::failed : ImAttachmentDownloadStatus::succeeded;
            if (store_) store_->update(*message);
        }
        notifyDelegates([&](ImChatManagerDelegate& d) {
            d.didMessageAttachmentsStatusChanged(message, error);
        });
        if (completion) completion(message, error);
    };
    const ImMessageBody* body = message ? message->firstBody() : nullptr;
    const QString address =
        body ? (thumbnail ? body->thumbnailRemotePath : body->remotePath) : QString();
    const QUrl url(address);
    if (!store_ || !body || !body->hasAttachment() || !url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        const ImError error{ImErrorCode::invalidArgument, QStringLiteral("Nothing to download.")};
        QTimer::singleShot(0, context_.get(), [completion, message, error] {
            if (completion) completion(message, error);
        });
        return;
    }
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    ImMessageBody& b = message->bodies.front();
    (thumbnail ? b.thumbnailDownloadStatus : b.downloadStatus) =
        ImAttachmentDownloadStatus::downloading;
    QDir().mkpath(cacheFolder());
    // The file's name in the cache comes from the message id (hex), never from the peer.
    const QString path = cacheFolder() + QLatin1Char('/') +
                         QString::fromLatin1(message->messageId.toUtf8().toHex()) +
                         (thumbnail ? QStringLiteral(".thumb") : QStringLiteral(".file"));
    QNetworkRequest request(url);
    request.setTransferTimeout(int(service_.options().requestTimeout.count()));
    QNetworkReply* reply = network_->get(request);
    auto file = std::make_shared<QFile>(path + QStringLiteral(".part"));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reply->abort();
        reply->deleteLater();
        QTimer::singleShot(0, context_.get(), [finish] {
            finish(
                ImError{ImErrorCode::storeFailed, QStringLiteral("The cache cannot be written.")});
        });
        return;
    }
    // A file longer than the sender announced (or than the share allows) is not taken.
    const qint64 limit = body->fileLength > 0 && !thumbnail ? body->fileLength : qint64(64) << 20;
    QObject::connect(reply, &QNetworkReply::readyRead, context_.get(), [reply, file, limit] {
        const QByteArray data = reply->readAll();
        if (file->size() + data.size() > limit) return reply->abort();
        file->write(data);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, context_.get(),
                     [message, progress, thumbnail](qint64 got, qint64 total) {
                         if (progress && !thumbnail && total > 0)
                             progress->setProgress(float(double(got) / double(total)), message,
                                                   message->bodies.front());
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, context_.get(),
        [reply, file, path, message, thumbnail, finish] {
            reply->deleteLater();
            file->write(reply->readAll());
            file->close();
            if (reply->error() != QNetworkReply::NoError) {
                QFile::remove(file->fileName());
                return finish(ImError{ImErrorCode::transferFailed, reply->errorString()});
            }
            QFile::remove(path);
            if (!QFile::rename(file->fileName(), path))
                return finish(ImError{ImErrorCode::storeFailed,
                                      QStringLiteral("The cache cannot be written.")});
            ImMessageBody& b = message->bodies.front();
            (thumbnail ? b.thumbnailLocalPath : b.localPath) = path;
            finish(std::nullopt);
        });
}

}  // namespace kx::app
