/*
 * Uploads a batch of pictures one request at a time and reports the outcome of each. start fixes
 * the address for the whole batch, then runNext sends one picture, and its answer appends a result
 * and calls runNext again until the list is done or a failure stops it. The number of results
 * doubles as the index of the next picture, so each answer must append exactly one.
 */
#include "core/picture_upload.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "core/app_log.h"
#include "core/date_formatter_manager.h"

namespace kx::app {

QString uploadHappenTime(const QDateTime& now) {
    return KXDateFormatterManager::ymdFormatter().string(now);
}

// The digest covers word, type and day in that order with nothing between them: word "w" and type
// 2 hash "w2" followed by the day. It comes out as lower-case hex.
QString uploadHash(int imageType, const QString& happenTime, const QString& hashWord) {
    const QByteArray text = (hashWord + QString::number(imageType) + happenTime).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QUrl uploadAddress(const KXWebServiceSettings& settings, int imageType, const QDateTime& now,
                   const QString& hashWord) {
    // Taken once, so that the address and its hash carry the same day.
    const QString day = uploadHappenTime(now);
    // Written out rather than with QUrlQuery: the server reads the three in this order.
    return QUrl(QStringLiteral("%1/Inspect.aspx?ImageType=%2&HappenTime=%3&Hash=%4")
                    .arg(settings.baseAddress, QString::number(imageType), day,
                         uploadHash(imageType, day, hashWord)));
}

platform::UploadFile uploadFileFromPath(const QString& partName, const QString& path) {
    platform::UploadFile file;
    file.fieldName = partName;
    const QFileInfo info(path);
    file.fileName = info.fileName();
    // Only the suffix is looked at, in either case: "A.PNG" is sent as PNG, and any other suffix,
    // or none, as JPEG.
    const QString suffix = info.suffix().toLower();
    file.mimeType =
        suffix == QLatin1String("png") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) file.data = f.readAll();
    return file;
}

KXPictureUpload::KXPictureUpload(platform::HttpClient& client, KXWebServiceSettings settings,
                                 QObject* owner)
    : QObject(owner), client_(client), settings_(std::move(settings)) {}

void KXPictureUpload::start(int imageType, QList<KXUploadPicture> pictures, OnFailure onFailure) {
    if (started_) {
        qCWarning(kxAppLog) << "picture upload: a batch runs once";
        return;
    }
    started_ = running_ = true;
    onFailure_ = onFailure;
    pictures_ = std::move(pictures);
    // Computed once, so a batch that runs past midnight keeps its first day; hashWord_ must be set
    // before this.
    address_ = uploadAddress(settings_, imageType, platform::now(), hashWord_);
    // Runs from the event loop, so completed is not emitted inside start, not even for an empty
    // list.
    QTimer::singleShot(0, this, [this] { runNext(); });
}

void KXPictureUpload::runNext() {
    const int index = results_.size();
    const int total = pictures_.size();
    // Looking at the last result is enough, as an earlier failure would have ended the batch
    // already. With three pictures and the second not stored, index is 2 and the third is never
    // sent.
    const bool stopped =
        onFailure_ == OnFailure::stop && !results_.isEmpty() && !results_.constLast().stored();
    if (index == total || stopped) {
        running_ = false;
        QString error;
        // When the batch does not stop on failure, error stays null even if pictures failed; the
        // results tell which ones.
        if (stopped) {
            const KXUploadResult& last = results_.constLast();
            if (!last.error.isNull()) {
                error = last.error;
            } else {
                // The request itself went through here, but its reply did not say that the picture
                // was stored.
                error = QStringLiteral("图片上传失败，服务器未能保存图片");
                qCInfo(kxAppLog) << "picture upload: not stored, the reply:" << last.replyText;
            }
        }
        qCInfo(kxAppLog) << "picture upload: batch of" << total << "ended after" << index;
        emit completed(results_, error);
        return;
    }
    platform::UploadRequest request;
    request.url = address_;
    request.policy = policy_;
    request.files.push_back(pictures_.at(index).file);
    std::vector<platform::UploadRequest> one;
    one.push_back(std::move(request));
    // The client runs the request even when this batch is gone; its answer is then dropped.
    QPointer<KXPictureUpload> self(this);
    client_.uploadBatch(
        std::move(one), {}, [self, index](const std::vector<platform::HttpResult>& answers) {
            if (!self) return;
            KXUploadResult result;
            result.tag = self->pictures_.at(index).tag;
            if (answers.empty()) {
                result.error = QString::fromUtf8(platform::kNoReplyText);
            } else {
                const platform::HttpResult& answer = answers.front();
                result.error = answer.error;
                if (answer.ok())
                    result.replyText = platform::decodeReplyText(answer.body, answer.contentType);
            }
            result.reply = readUploadReply(result.replyText);
            self->results_.append(result);
            emit self->progress(self->results_.size(), self->pictures_.size());
            // A slot connected to progress may have deleted this batch, so the pointer is checked
            // again.
            if (self) self->runNext();
        });
}

}  // namespace kx::app
