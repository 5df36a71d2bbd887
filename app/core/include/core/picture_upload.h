#pragma once
// The picture upload: every picture a web-service request names reaches the server first, one
// multipart POST per picture to "<base>/Inspect.aspx?ImageType=<t>&HappenTime=<day>&Hash=<h>",
// run as one batch, one request at a time in order. The day is taken once per batch, so a batch
// started before midnight carries the earlier day in every address and hash. The batch belongs
// to the object that asked (it ends with it: no signal after that) and reports through signals.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

#include "core/upload_reply.h"
#include "core/web_service_settings.h"
#include "platform/http_client.h"

namespace kx::app {

// The `ImageType`s: inspection, task, report-comment and check-in pictures; announcement ones.
inline constexpr int kInspectionImageType = 1;
inline constexpr int kAnnouncementImageType = 2;

// The 15-character word app and server make upload hashes with.
inline constexpr const char* kUploadHashWord = "kxInspectUpload";

// `HappenTime`: the day of `now` as "yyyy-MM-dd" (locale zh_CN, the device's zone).
QString uploadHappenTime(const QDateTime& now);
// `Hash`: the lower-case hexadecimal MD5 of the word, the decimal type and the day, joined.
QString uploadHash(int imageType, const QString& happenTime,
                   const QString& hashWord = QLatin1String(kUploadHashWord));
// The upload address of a batch of `imageType` built at `now`.
QUrl uploadAddress(const KXWebServiceSettings& settings, int imageType, const QDateTime& now,
                   const QString& hashWord = QLatin1String(kUploadHashWord));

// One picture of a batch: its one file part and a tag that stays on the client.
struct KXUploadPicture {
    platform::UploadFile file;  // part name, file name, content type, bytes
    QString tag;                // matches the reply with its picture (a path, an address)
};

// The file part of a local picture file: its own name, the content type by its extension
// ("image/jpeg" for .jpg and .jpeg, "image/png" for .png); null bytes when unreadable.
platform::UploadFile uploadFileFromPath(const QString& partName, const QString& path);

// What one request of a batch ended with.
struct KXUploadResult {
    QString tag;
    QString replyText;  // null when the request got no answer (see error)
    QString error;      // null when the server answered 2xx
    KXUploadReply reply;
    bool stored() const { return error.isNull() && reply.stored(); }
};

class KXPictureUpload : public QObject {
    Q_OBJECT
public:
    // How a batch meets a picture that was not stored (a failed request or a reply other than
    // a stored picture): it goes on with the rest, or it stops there, sending nothing more.
    enum class OnFailure { keepGoing, stop };

    // A batch over `client` to the upload address of `settings`, owned by `owner`.
    KXPictureUpload(platform::HttpClient& client, KXWebServiceSettings settings,
                    QObject* owner = nullptr);

    // The hash word (tests and the shell may set the server's).
    void setHashWord(const QString& word) { hashWord_ = word; }
    // The certificate policy of the requests (the service's pinned certificates by default).
    void setPolicy(platform::TrustPolicy policy) { policy_ = policy; }

    // Builds the batch now (the day taken once) and starts it without waiting. An empty batch
    // completes at the next turn of the event loop, with no results. One batch per object.
    void start(int imageType, QList<KXUploadPicture> pictures,
               OnFailure onFailure = OnFailure::keepGoing);

    // The address the batch uses (valid once started).
    QUrl address() const { return address_; }
    bool isRunning() const { return running_; }

signals:
    // After each request: `finished` of `total` requests have ended.
    void progress(int finished, int total);
    // Once, after the last request (or the one the batch stopped at): one result per request
    // that ran, in batch order. `error` is null unless the batch stopped at a picture that was
    // not stored: then it says why (the request's failure, or the reply's text).
    void completed(const QList<KXUploadResult>& results, const QString& error);

private:
    void runNext();

    platform::HttpClient& client_;
    KXWebServiceSettings settings_;
    QString hashWord_ = QLatin1String(kUploadHashWord);
    platform::TrustPolicy policy_ = platform::TrustPolicy::pinned;
    QUrl address_;
    QList<KXUploadPicture> pictures_;
    QList<KXUploadResult> results_;
    OnFailure onFailure_ = OnFailure::keepGoing;
    bool started_ = false;
    bool running_ = false;
};

}  // namespace kx::app
