#pragma once
// Loads pictures by address through an HTTP client, with a memory cache (decoded pictures, by
// address and the box they were read for, within a budget of bytes, the least recently used
// going first) in front of a disk cache (a QNetworkDiskCache per certificate policy in a folder
// given), so a picture asked for again is neither decoded again nor fetched again while its
// server says it is fresh (and, once it is not, is asked for only if it has changed). Each load
// names the bounds of its use (picture_uses.h): a server's picture is read by the one
// size-checked reader (picture_reader.h) off the GUI thread at the size its place shows, a reply
// past the use's bytes (counted after any compression is undone) ends with kReplyTooLargeText and
// is not taken in, a picture declaring a size past its bounds is refused undecoded. Loads are
// cancellable; handlers run on the main thread. The app shell owns the app's one loader, on the
// client the web-service transport sends on, with its disk cache "images" under the caches folder;
// the context hands it on, and its memory cache to the chat rows.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/picture_cache.h"
#include "platform/picture_reader.h"
#include "platform/trust_policy.h"

class QNetworkDiskCache;

namespace platform {

class HttpClient;
struct HttpResult;

// The failure of a load whose address names no server: nothing was asked.
inline constexpr const char* kNoPictureAddressText = "没有图片地址";

// True for an address a picture can be asked at: http or https, with a host.
bool isPictureAddress(const QUrl& url);

class ImageLoader : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // `image` is null on failure, with `error` telling why.
    using Completion = std::function<void(const QImage& image, const QString& error)>;
    using Token = quint64;

    // Keeps its disk cache in `diskFolder` (the pinned requests' pictures in its "pinned"
    // folder). `client` outlives the loader.
    ImageLoader(HttpClient& client, const QString& diskFolder, QObject* parent = nullptr);
    ~ImageLoader() override;

    // Loads `url` for a use with `limits` (picture_uses.h: the box it is shown in, its bounds):
    // from memory at once (the completion still runs later, on the main thread), else from the
    // disk cache or the network. An address that is no picture address (isPictureAddress) is
    // asked of nobody: the completion gets kNoPictureAddressText. An address on the service's
    // hosts is loaded under the pinned policy whatever `policy` says (see
    // HttpClient::policyFor); only such a load carries the session's cookie, and a plain http one
    // never does. Returns a token for cancel().
    Token load(const QUrl& url, const PictureLimits& limits, Progress progress,
               Completion completion, TrustPolicy policy = TrustPolicy::system);
    // The load's handlers will not run; its transfer stops.
    void cancel(Token token);

    // Shows `placeholder` in `view` now and the picture at `url` once it comes (unless the view
    // has been given another address or is gone by then). The views that show one picture wait for
    // one load of it; a load no view waits for any more (each given another address, or gone)
    // stops. The view is any object with a
    // `pixmap` property (a QLabel), so that loading pictures needs no widgets.
    void setImage(QObject* view, const QUrl& url, const PictureLimits& limits,
                  const QImage& placeholder = {}, TrustPolicy policy = TrustPolicy::system);

    // The picture of `url` read for `limits` kept in memory (null when it is not).
    QImage cachedImage(const QUrl& url, const PictureLimits& limits) const;
    void clearMemory();
    void setMemoryLimit(int kilobytes);
    // The memory cache (kPictureCacheBudget unless set), which others that read pictures for
    // the screens share (the chat rows' thumbnails).
    const std::shared_ptr<PictureCache>& memory() const { return memory_; }

private:
    struct Pending {
        quint64 request = 0;  // the client's, while it runs
        bool cancelled = false;
    };

    // A token whose completion runs later with `image` and `error`, with nothing sent.
    Token answerLater(const QImage& image, const QString& error, Completion completion);
    void fetched(Token token, const QUrl& url, const QString& key, const PictureLimits& limits,
                 TrustPolicy policy, HttpResult result, const Completion& completion);
    // Reads the picture in `body` off the GUI thread for `limits` and answers the load, keeping
    // the picture in memory under `key`.
    void read(Token token, const QUrl& url, const QString& key, const PictureLimits& limits,
              const QByteArray& body, const Completion& completion);

    HttpClient& client_;
    QPointer<HttpClient> clientAlive_;
    QNetworkDiskCache* systemDisk_ = nullptr;
    QNetworkDiskCache* pinnedDisk_ = nullptr;
    std::shared_ptr<PictureCache> memory_;
    QHash<Token, Pending> pending_;
    Token next_ = 0;
    // setImage()'s loads: by picture (its address read for its box), the load and the views that
    // wait for it; and the picture each view waits for.
    struct SharedLoad {
        Token token = 0;
        QSet<QObject*> views;
    };
    QHash<QString, SharedLoad> sharedLoads_;
    QHash<QObject*, QString> viewLoads_;
    // `view` waits for nothing any more: the load it waited for stops unless another view waits.
    void leaveViewLoad(QObject* view);
};

}  // namespace platform
