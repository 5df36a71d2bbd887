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

// One attachment's upload: a slot per file from the server's file share (the thumbnail first,
// when the sender has one), then each file sent with HTTP PUT. The job is a child of the
// manager's context and owns every connection it makes (they name the job as their context), so
// whichever way it ends (sent, refused, timed out, the connection or the manager gone) deleting
// the job releases them all; no callback keeps another alive.
class UploadJob final : public QObject {
public:
    struct Step {
        QString path;
        bool thumbnail = false;
    };
    struct Hooks {
        std::function<void(qint64, qint64)> progress;  // of the file (not the thumbnail)
        std::function<void()> sent;                    // every address is in the message
        std::function<void(QString)> failed;
    };

    UploadJob(QObject* parent, QXmppUploadRequestManager* shares, QNetworkAccessManager& network,
              ImMessagePtr message, std::vector<Step> steps, std::chrono::milliseconds timeout,
              Hooks hooks)
        : QObject(parent),
          shares_(shares),
          network_(&network),
          message_(std::move(message)),
          steps_(std::move(steps)),
          timeout_(timeout),
          hooks_(std::move(hooks)) {
        setObjectName(message_->messageId);
    }

    ~UploadJob() override {
        // A PUT still running is dropped with the job; its answer reaches nobody.
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
            reply_->deleteLater();
        }
    }

    // The file share is found by service discovery after the connection; waits for it briefly.
    void start() {
        if (!shares_) {
            QTimer::singleShot(0, this,
                               [this] { end(QStringLiteral("The connection was lost.")); });
            return;
        }
        if (shares_->serviceFound()) return next();
        QObject::connect(shares_, &QXmppUploadRequestManager::serviceFoundChanged, this, [this] {
            if (!asked_ && shares_ && shares_->serviceFound()) next();
        });
        QTimer::singleShot(timeout_, this, [this] {
            if (!asked_) end(QStringLiteral("The server offers no file share."));
        });
    }

private:
    void next() {
        if (ended_) return;
        if (steps_.empty()) return end(std::nullopt);
        if (!shares_) return end(QStringLiteral("The connection was lost."));
        asked_ = true;
        const Step step = steps_.front();
        steps_.erase(steps_.begin());
        QObject::disconnect(slotAnswer_);
        QObject::disconnect(slotRefusal_);
        // The share announces its limit; a file above it is refused here at once (the share's
        // own refusal carries no request QXmpp recognises, so only the time-out would end it).
        const QVector<QXmppUploadService> services = shares_->uploadServices();
        if (!services.isEmpty() && services.first().sizeLimit() > 0 &&
            QFileInfo(step.path).size() > services.first().sizeLimit())
            return end(QStringLiteral("The file is larger than the server takes."));
        const QString request = shares_->requestUploadSlot(QFileInfo(step.path));
        if (request.isEmpty()) return end(QStringLiteral("No upload slot could be asked for."));
        const quint64 round = ++round_;
        slotAnswer_ = QObject::connect(shares_, &QXmppUploadRequestManager::slotReceived, this,
                                       [this, request, step](const QXmppHttpUploadSlotIq& slot) {
                                           if (slot.id() != request || ended_) return;
                                           QObject::disconnect(slotAnswer_);
                                           QObject::disconnect(slotRefusal_);
                                           put(slot, step);
                                       });
        slotRefusal_ =
            QObject::connect(shares_, &QXmppUploadRequestManager::requestFailed, this,
                             [this, request](const QXmppHttpUploadRequestIq& r) {
                                 if (r.id() == request)
                                     end(QStringLiteral("The file share refused the file."));
                             });
        QTimer::singleShot(timeout_, this, [this, round] {
            if (round == round_ && !reply_ && !ended_)
                end(QStringLiteral("No upload slot in time."));
        });
    }

    void put(const QXmppHttpUploadSlotIq& slot, const Step& step) {
        auto file = std::make_unique<QFile>(step.path);
        if (!file->open(QIODevice::ReadOnly)) return end(QStringLiteral("No such file."));
        QNetworkRequest request(slot.putUrl());
        request.setTransferTimeout(int(timeout_.count()));
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        // The type the slot was asked with (the upload manager names the file's type the same
        // way).
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QMimeDatabase().mimeTypeForFile(QFileInfo(step.path)).name());
        const QMap<QString, QString> headers = slot.putHeaders();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        if (!network_) return end(QStringLiteral("The upload failed."));
        reply_ = network_->put(request, file.get());
        file.release()->setParent(reply_);  // read by the reply, gone with it
        if (!step.thumbnail)
            QObject::connect(reply_, &QNetworkReply::uploadProgress, this,
                             [this](qint64 sent, qint64 total) {
                                 if (hooks_.progress && total > 0) hooks_.progress(sent, total);
                             });
        const QString address = slot.getUrl().toString();
        QObject::connect(reply_, &QNetworkReply::finished, this, [this, address, step] {
            QNetworkReply* reply = reply_;
            reply_ = nullptr;
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
                qCInfo(kxAppLog) << "chat upload: HTTP" << status << reply->errorString();
                return end(QStringLiteral("The upload failed."));
            }
            ImMessageBody& b = message_->bodies.front();
            (step.thumbnail ? b.thumbnailRemotePath : b.remotePath) = address;
            next();
        });
    }

    // Every ending comes here once: the owner hears of it, then the job goes with everything
    // it holds.
    void end(const std::optional<QString>& error) {
        if (ended_) return;
        ended_ = true;
        deleteLater();
        Hooks hooks = std::move(hooks_);
        if (error) {
            if (hooks.failed) hooks.failed(*error);
        } else if (hooks.sent) {
            hooks.sent();
        }
    }

    QPointer<QXmppUploadRequestManager> shares_;
    QPointer<QNetworkAccessManager> network_;
    ImMessagePtr message_;
    std::vector<Step> steps_;
    std::chrono::milliseconds timeout_;
    Hooks hooks_;
    QPointer<QNetworkReply> reply_;
    QMetaObject::Connection slotAnswer_;
    QMetaObject::Connection slotRefusal_;
    quint64 round_ = 0;
    bool asked_ = false;
    bool ended_ = false;
};

}  // namespace

void XmppChatManager::upload(const ImMessagePtr& message, ImProgressDelegateRef progress) {
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    ImMessageBody& body = message->bodies.front();
    const QFileInfo info(body.localPath);
    const QString id = message->messageId;
    auto fail = [this, message, id](const QString& why) {
        uploading_.remove(id);
        forgetUnconfirmed(id);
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
    uploading_.insert(id, progress);
    if (!client_ || !client_->isConnected()) return;  // sent again after the next connection
    // One job per message: a resend while it runs leaves the running one alone.
    if (context_->findChild<UploadJob*>(id, Qt::FindDirectChildrenOnly)) return;

    std::vector<UploadJob::Step> steps;
    if (!body.thumbnailLocalPath.isEmpty() && body.thumbnailRemotePath.isEmpty() &&
        QFileInfo(body.thumbnailLocalPath).isFile())
        steps.push_back({body.thumbnailLocalPath, true});
    steps.push_back({body.localPath, false});
    UploadJob::Hooks hooks;
    hooks.progress = [this, message, id](qint64 sent, qint64 total) {
        // The delegate may be gone (a screen closed during the upload): then nobody hears it.
        if (ImProgressDelegate* d = uploading_.value(id).get())
            d->setProgress(float(double(sent) / double(total)), message, message->bodies.front());
    };
    hooks.sent = [this, message, id] {
        uploading_.remove(id);
        store_->update(*message);
        flushOutbox();
    };
    hooks.failed = fail;
    auto* job = new UploadJob(context_.get(), client_->findExtension<QXmppUploadRequestManager>(),
                              *network_, message, std::move(steps),
                              service_.options().requestTimeout, std::move(hooks));
    job->start();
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
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(
        reply, &QNetworkReply::readyRead, context_.get(), [reply, file, limit, tooLong] {
            if (*tooLong) return;
            const QByteArray data = reply->readAll();
            if (file->size() + data.size() > limit) {
                // Ended from the event loop: aborting inside the reply's own signal upsets it.
                *tooLong = true;
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            file->write(data);
        });
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, context_.get(),
        [message, progress = ImProgressDelegateRef(progress), thumbnail](qint64 got, qint64 total) {
            if (ImProgressDelegate* d = progress.get(); d && !thumbnail && total > 0)
                d->setProgress(float(double(got) / double(total)), message,
                               message->bodies.front());
        });
    QObject::connect(reply, &QNetworkReply::finished, context_.get(),
                     [reply, file, path, message, thumbnail, finish, tooLong, limit] {
                         reply->deleteLater();
                         const QByteArray rest = *tooLong ? QByteArray() : reply->readAll();
                         *tooLong = *tooLong || file->size() + rest.size() > limit;
                         if (!*tooLong) file->write(rest);
                         file->close();
                         if (*tooLong || reply->error() != QNetworkReply::NoError) {
                             QFile::remove(file->fileName());
                             return finish(ImError{
                                 ImErrorCode::transferFailed,
                                 *tooLong ? QStringLiteral("The file is longer than announced.")
                                          : reply->errorString()});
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
