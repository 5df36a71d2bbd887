// The chat manager's attachments: a slot from the server's file share, the file (and the
// sender's thumbnail) sent with HTTP PUT and progress, and downloads into the account's cache
// (im/attachment_cache.h). Both go through an HTTP client of the manager's own, so that every
// answer is read within a bound (a download no longer than its sender announced nor than its
// kind may be, core/im_attachment_limits.h; a head of a few kilobytes), whatever the address a
// peer names serves.
#include <QXmppClient.h>
#include <QXmppHttpUploadIq.h>
#include <QXmppUploadRequestManager.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QNetworkRequest>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "core/app_log.h"
#include "core/im_attachment_limits.h"
#include "core/im_service.h"
#include "im/attachment_cache.h"
#include "im/attachment_download.h"
#include "im/message_store.h"
#include "im/unasked_fetch_rule.h"
#include "platform/http_client.h"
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

    UploadJob(QObject* parent, QXmppUploadRequestManager* shares, platform::HttpClient& network,
              ImMessagePtr message, std::vector<Step> steps, std::chrono::milliseconds timeout,
              qint64 leastBytesPerTimeout, Hooks hooks)
        : QObject(parent),
          shares_(shares),
          network_(&network),
          message_(std::move(message)),
          steps_(std::move(steps)),
          timeout_(timeout),
          leastBytesPerTimeout_(leastBytesPerTimeout),
          hooks_(std::move(hooks)) {
        setObjectName(message_->messageId);
    }

    ~UploadJob() override {
        // A PUT still running is dropped with the job; its answer reaches nobody.
        if (putting_ && network_) network_->cancel(putting_);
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
            if (round == round_ && !putting_ && !ended_)
                end(QStringLiteral("No upload slot in time."));
        });
    }

    void put(const QXmppHttpUploadSlotIq& slot, const Step& step) {
        if (!QFileInfo(step.path).isFile()) return end(QStringLiteral("No such file."));
        QNetworkRequest request(slot.putUrl());
        // The type the slot was asked with (the upload manager names the file's type the same
        // way).
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QMimeDatabase().mimeTypeForFile(QFileInfo(step.path)).name());
        const QMap<QString, QString> headers = slot.putHeaders();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        if (!network_) return end(QStringLiteral("The upload failed."));
        platform::HttpClient::FetchOptions options;
        // The share answers a PUT with a status and a line or two.
        options.bounds = {16 << 10, 64 << 10};
        if (!step.thumbnail)
            options.progress = [self = QPointer<UploadJob>(this)](qint64 sent, qint64 total) {
                if (self && self->hooks_.progress && total > 0) self->hooks_.progress(sent, total);
            };
        // The transfer gives up when too little has moved for the time limit, however long it
        // runs.
        options.idleTimeout = true;
        options.leastBytesPerTimeout = leastBytesPerTimeout_;
        options.timeout = timeout_;
        const QString address = slot.getUrl().toString();
        putting_ = network_->sendFile(
            request, "PUT", step.path, std::move(options),
            [self = QPointer<UploadJob>(this), address, step](platform::HttpResult result) {
                if (!self) return;
                self->putting_ = 0;
                if (!result.ok()) {
                    qCInfo(kxAppLog) << "chat upload: HTTP" << result.status << result.error;
                    return self->end(QStringLiteral("The upload failed."));
                }
                ImMessageBody& b = self->message_->bodies.front();
                (step.thumbnail ? b.thumbnailRemotePath : b.remotePath) = address;
                self->next();
            });
        if (!putting_) end(QStringLiteral("The upload failed."));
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
    QPointer<platform::HttpClient> network_;
    ImMessagePtr message_;
    std::vector<Step> steps_;
    std::chrono::milliseconds timeout_;
    qint64 leastBytesPerTimeout_;
    Hooks hooks_;
    quint64 putting_ = 0;  // the PUT while it runs
    QMetaObject::Connection slotAnswer_;
    QMetaObject::Connection slotRefusal_;
    quint64 round_ = 0;
    bool asked_ = false;
    bool ended_ = false;
};

}  // namespace

void XmppChatManager::upload(const ImMessagePtr& message, ImProgressDelegateRef progress) {
    if (!network_) network_ = std::make_unique<platform::HttpClient>();
    ImMessageBody& body = message->bodies.front();
    const QFileInfo info(body.localPath);
    const QString id = message->messageId;
    auto fail = [this, message, id](const QString& why) {
        uploading_.remove(id);
        delivery_->forget(id);
        qCInfo(kxAppLog) << "chat attachment not sent:" << why;
        delivery_->setState(message, ImMessageDeliveryState::failed,
                            ImError{ImErrorCode::transferFailed, why});
    };
    if (!info.isFile() || !info.isReadable()) {
        QTimer::singleShot(0, context_.get(), [fail] { fail(QStringLiteral("No such file.")); });
        return;
    }
    // What no peer would take is not sent: the same bound as a download of its kind.
    if (info.size() >
        imAttachmentBound(service_.options().attachmentLimits, body.type, /*thumbnail=*/false)) {
        const QString why = QStringLiteral("Larger than a %1 can be.")
                                .arg(imAttachmentKindName(body.type, /*thumbnail=*/false));
        QTimer::singleShot(0, context_.get(), [fail, why] { fail(why); });
        return;
    }
    body.fileLength = info.size();
    if (body.displayName.isEmpty()) body.displayName = info.fileName();
    uploading_.insert(id, progress);
    if (!client() || !client()->isConnected()) return;  // sent again after the next connection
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
        delivery_->flush();
    };
    hooks.failed = fail;
    auto* job =
        new UploadJob(context_.get(), client()->findExtension<QXmppUploadRequestManager>(),
                      *network_, message, std::move(steps), service_.options().requestTimeout,
                      service_.options().attachmentLimits.leastBytesPerTimeout, std::move(hooks));
    job->start();
}

void XmppChatManager::fetchMessage(const ImMessagePtr& message, ImProgressDelegate* progress,
                                   ImMessageCompletion completion) {
    download(message, false, false, progress, std::move(completion));
}

void XmppChatManager::fetchMessageThumbnail(const ImMessagePtr& message,
                                            ImProgressDelegate* progress,
                                            ImMessageCompletion completion) {
    download(message, true, false, progress, std::move(completion));
}

void XmppChatManager::fetchShownAttachment(const ImMessagePtr& message, bool thumbnail,
                                           ImMessageCompletion completion) {
    download(message, thumbnail, true, nullptr, std::move(completion));
}

void XmppChatManager::download(const ImMessagePtr& message, bool thumbnail, bool unasked,
                               ImProgressDelegate* progress, ImMessageCompletion completion) {
    const ImMessageBody* body = message ? message->firstBody() : nullptr;
    const QString address =
        body ? (thumbnail ? body->thumbnailRemotePath : body->remotePath) : QString();
    const QUrl url(address);
    // What an attachment of its kind may be (a kind without thumbnails has nothing to fetch for
    // one).
    const ImAttachmentLimits& limits = service_.options().attachmentLimits;
    // Fetched unasked, a picture without a thumbnail of its own is read as its row's thumbnail.
    const bool asThumbnail =
        thumbnail || (unasked && body && body->type == ImMessageBodyType::image);
    const qint64 kindBound = !body     ? 0
                             : unasked ? imShownAttachmentBound(limits, body->type, thumbnail)
                                       : imAttachmentBound(limits, body->type, thumbnail);
    if (!store_ || !cache_ || !body || !body->hasAttachment() || kindBound <= 0 || !url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        const ImError error{ImErrorCode::invalidArgument, QStringLiteral("Nothing to download.")};
        QTimer::singleShot(0, context_.get(), [completion, message, error] {
            if (completion) completion(message, error);
        });
        return;
    }
    ImMessageBody& b = message->bodies.front();
    (thumbnail ? b.thumbnailDownloadStatus : b.downloadStatus) =
        ImAttachmentDownloadStatus::downloading;
    // The file's name in the cache stands for this message of the store alone, whatever ids
    // peers chose.
    const QString path = cache_->pathFor(*message, thumbnail);
    im::AttachmentDownload::Asker asker{message, ImProgressDelegateRef(progress),
                                        std::move(completion)};
    // Asked again while it comes (the chat opened again, another copy of the message): it waits
    // for the transfer under way. A tap does not wait on one that may not reach where the tap
    // may: it is fetched on its own.
    if (const auto running = downloading_.value(path);
        running && running->url == url && (unasked || !running->unasked)) {
        running->askers.push_back(std::move(asker));
        return;
    }
    auto job = std::make_shared<im::AttachmentDownload>();
    job->url = url;
    job->path = path;
    job->thumbnail = thumbnail;
    job->unasked = unasked;
    job->storeOpening = storeOpenings_;
    // Nothing past what its kind may be is taken, whatever the sender announced (up to 2^40);
    // below that, nothing past what was announced.
    const bool announced = !thumbnail && body->fileLength > 0 && body->fileLength <= kindBound;
    job->bound = announced ? body->fileLength : kindBound;
    job->tooLarge = announced ? QStringLiteral("The file is longer than announced.")
                              : QStringLiteral("Larger than a %1 can be.")
                                    .arg(imAttachmentKindName(body->type, asThumbnail));
    job->askers.push_back(std::move(asker));
    downloading_.insert(path, job);
    // It starts once the budget has room for all it may write beside the transfers running, and
    // its share has room for it beside the share's others: a contact's own, or the one all
    // strangers share.
    const QPointer<QObject> context(context_.get());
    cache_->whenRoomFor(im::AttachmentCache::shareOf(*message, isKnownSender(message->from)),
                        im::AttachmentCache::senderOf(*message), job->bound,
                        [this, context, job](std::shared_ptr<im::AttachmentCache::Transfer> room) {
                            if (!context) return;
                            job->transfer = std::move(room);
                            startDownload(job);
                        });
}

bool XmppChatManager::isKnownSender(const QString& account) const {
    if (account.isEmpty()) return false;
    if (account == me()) return true;
    // The roster as last read (sorted by name): only the user writes it.
    const auto it =
        std::lower_bound(buddies_.begin(), buddies_.end(), account,
                         [](const ImBuddy& b, const QString& name) { return b.username < name; });
    return it != buddies_.end() && it->username == account;
}

void XmppChatManager::startDownload(const std::shared_ptr<im::AttachmentDownload>& job) {
    if (!network_) network_ = std::make_unique<platform::HttpClient>();
    QDir().mkpath(QFileInfo(job->path).absolutePath());
    // Each transfer writes a part of its own until it is whole.
    auto file = std::make_shared<QFile>(job->path + QStringLiteral(".part%1").arg(++downloads_));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTimer::singleShot(0, context_.get(), [this, job] {
            endDownload(job, ImError{ImErrorCode::storeFailed,
                                     QStringLiteral("The cache cannot be written.")});
        });
        return;
    }
    const ImAttachmentLimits& limits = service_.options().attachmentLimits;
    platform::HttpClient::FetchOptions options;
    // The bound is counted on the body as it is decoded, and the transfer ends there.
    options.bounds.bodyBytes = job->bound;
    options.bounds.headBytes = 16 << 10;
    // Written to the file as it comes: the file is never held whole; what is written counts in
    // the cache's budget as it comes.
    auto unwritten = std::make_shared<bool>(false);
    options.piece = [file, unwritten, transfer = std::weak_ptr(job->transfer)](
                        const QByteArray& piece, const QByteArray&,
                        const std::shared_ptr<platform::PieceFlow>& flow) {
        if (!*unwritten && file->write(piece) != piece.size()) *unwritten = true;
        if (const auto room = transfer.lock()) room->wrote(piece.size());
        flow->read();
    };
    const std::weak_ptr<im::AttachmentDownload> weakJob = job;
    options.progress = [weakJob](qint64 got, qint64 total) {
        const auto job = weakJob.lock();
        if (!job || job->thumbnail || total <= 0) return;
        for (const im::AttachmentDownload::Asker& a : job->askers)
            if (ImProgressDelegate* d = a.progress.get())
                d->setProgress(float(double(got) / double(total)), a.message,
                               a.message->bodies.front());
    };
    // The transfer gives up when too little has moved for the time limit, however long it runs.
    options.idleTimeout = true;
    options.leastBytesPerTimeout = limits.leastBytesPerTimeout;
    options.timeout = service_.options().requestTimeout;
    if (job->unasked)
        options.acceptsPeer = [serverHost = service_.options().host](const QHostAddress& address,
                                                                     const QString& host) {
            return im::unaskedFetchMayReach(address, host, serverHost);
        };
    const QPointer<QObject> context(context_.get());
    network_->fetch(
        job->url, std::move(options),
        [this, context, file, job, unwritten](const platform::HttpResult& result) {
            file->close();
            if (!context) {
                QFile::remove(file->fileName());
                return;
            }
            if (!result.ok() || *unwritten) {
                QFile::remove(file->fileName());
                QString why = result.error;
                if (result.error == QString::fromUtf8(platform::kReplyTooLargeText))
                    why = job->tooLarge;
                else if (*unwritten)
                    why = QStringLiteral("The cache cannot be written.");
                return endDownload(job,
                                   ImError{*unwritten && result.ok() ? ImErrorCode::storeFailed
                                                                     : ImErrorCode::transferFailed,
                                           why});
            }
            // Put in place in one step: a reader of the file meets the earlier copy or this one,
            // never no file.
            std::error_code failed;
            std::filesystem::rename(QFile::encodeName(file->fileName()).toStdString(),
                                    QFile::encodeName(job->path).toStdString(), failed);
            if (failed) {
                QFile::remove(file->fileName());
                return endDownload(job, ImError{ImErrorCode::storeFailed,
                                                QStringLiteral("The cache cannot be written.")});
            }
            job->transfer->landed(job->path);
            endDownload(job, std::nullopt);
        });
}

void XmppChatManager::endDownload(const std::shared_ptr<im::AttachmentDownload>& job,
                                  const std::optional<ImError>& error) {
    if (downloading_.value(job->path) == job) downloading_.remove(job->path);
    // Its room in the budget goes to the transfers waiting.
    job->transfer.reset();
    // A download of an account the service has left since is no longer its store's.
    const bool sameStore = store_ && job->storeOpening == storeOpenings_;
    const std::vector<im::AttachmentDownload::Asker> askers = std::move(job->askers);
    for (const im::AttachmentDownload::Asker& a : askers) {
        const ImMessagePtr& message = a.message;
        if (!message->bodies.empty()) {
            ImMessageBody& b = message->bodies.front();
            if (!error) (job->thumbnail ? b.thumbnailLocalPath : b.localPath) = job->path;
            (job->thumbnail ? b.thumbnailDownloadStatus : b.downloadStatus) =
                error ? ImAttachmentDownloadStatus::failed : ImAttachmentDownloadStatus::succeeded;
            if (sameStore) store_->update(*message);
        }
        notifyDelegates([&](ImChatManagerDelegate& d) {
            d.didMessageAttachmentsStatusChanged(message, error);
        });
        if (a.completion) a.completion(message, error);
    }
}

}  // namespace kx::app
