#include "platform/image_loader.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QPixmap>
#include <QTimer>
#include <memory>

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/picture_reader.h"
#include "platform/picture_uses.h"

namespace platform {

namespace {

const char* const kViewAddress = "kxImageAddress";
const char* const kPixmap = "pixmap";
// A view whose end is watched, so that the load it waits for stops with it.
const char* const kViewWatched = "kxImageWatched";
// The longest a picture is taken as fresh on the strength of its age alone (no expiry named).
constexpr qint64 kMostHeuristicSeconds = 24 * 3600;

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray headerOf(const Headers& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid when the text is none.
QDateTime httpDate(const QByteArray& text) {
    const QDateTime read = QLocale::c().toDateTime(
        QString::fromLatin1(text.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    return read.isValid() ? QDateTime(read.date(), read.time(), Qt::UTC) : QDateTime();
}

QByteArray httpDateText(const QDateTime& when) {
    return QLocale::c()
        .toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// How long a reply with these headers may be used without asking its server again, from now:
// its max-age, its expiry, or a tenth of its age (as browsers reckon it); invalid when it is to
// be asked again each time. `store` is false when the reply is not to be kept at all.
QDateTime expiryOf(const Headers& headers, const QDateTime& lastModified, bool* store) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    *store = true;
    qint64 maxAge = -1;
    bool revalidate = false;
    for (const QByteArray& item : headerOf(headers, "Cache-Control").split(',')) {
        const QByteArray token = item.trimmed().toLower();
        if (token == "no-store") *store = false;
        if (token == "no-cache") revalidate = true;
        if (token.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = token.mid(8).toLongLong(&ok);
            if (ok) maxAge = std::max<qint64>(seconds, 0);
        }
    }
    if (revalidate) return {};
    if (maxAge >= 0) return now.addSecs(maxAge);
    const QByteArray expires = headerOf(headers, "Expires");
    if (!expires.isEmpty()) {
        const QDateTime at = httpDate(expires);
        return at.isValid() ? at : now.addSecs(-1);
    }
    if (lastModified.isValid() && lastModified < now)
        return now.addSecs(std::min(lastModified.secsTo(now) / 10, kMostHeuristicSeconds));
    return {};
}

// What is kept of a reply's headers with its picture: none of its framing (the body is kept
// decoded) and never a cookie.
Headers keptHeaders(const Headers& headers) {
    Headers kept;
    for (const auto& [key, value] : headers) {
        const QByteArray name = key.toLower();
        if (name == "content-encoding" || name == "transfer-encoding" || name == "content-length" ||
            name == "connection" || name == "keep-alive" || name == "set-cookie")
            continue;
        kept.append({key, value});
    }
    return kept;
}

// The stored body of `url`, when it is within `most` bytes (one past it is let go of).
QByteArray cachedBody(QNetworkDiskCache& disk, const QUrl& url, qint64 most) {
    const std::unique_ptr<QIODevice> device(disk.data(url));
    if (!device) return {};
    if (device->size() > most) {
        disk.remove(url);
        return {};
    }
    QByteArray body = device->readAll();
    return body.isNull() ? QByteArray("") : body;
}

}  // namespace

ImageLoader::ImageLoader(HttpClient& client, const QString& diskFolder, QObject* parent)
    : QObject(parent),
      client_(client),
      clientAlive_(&client),
      memory_(std::make_shared<PictureCache>(kPictureCacheBudget)) {
    // A cache per certificate policy: a picture that came under the system's trust is never
    // handed to a load that asks for a pinned server.
    for (const TrustPolicy policy : {TrustPolicy::system, TrustPolicy::pinned}) {
        const QString folder =
            policy == TrustPolicy::system ? diskFolder : diskFolder + QStringLiteral("/pinned");
        QDir().mkpath(folder);
        auto* disk = new QNetworkDiskCache(this);
        disk->setCacheDirectory(folder);
        (policy == TrustPolicy::system ? systemDisk_ : pinnedDisk_) = disk;
    }
}

ImageLoader::~ImageLoader() {
    if (!clientAlive_) return;
    for (const Pending& pending : qAsConst(pending_))
        if (pending.request) client_.cancel(pending.request);
}

void ImageLoader::setMemoryLimit(int kilobytes) {
    memory_->setBudget(qint64(kilobytes) * 1024);
}

void ImageLoader::clearMemory() {
    memory_->clear();
}

QImage ImageLoader::cachedImage(const QUrl& url, const PictureLimits& limits) const {
    return memory_->find(PictureCache::keyFor(url.toString(), limits));
}

bool isPictureAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

ImageLoader::Token ImageLoader::answerLater(const QImage& image, const QString& error,
                                            Completion completion) {
    const Token token = ++next_;
    pending_.insert(token, {});
    QTimer::singleShot(0, this, [this, token, image, error, completion = std::move(completion)] {
        if (pending_.take(token).cancelled) return;
        completion(image, error);
    });
    return token;
}

ImageLoader::Token ImageLoader::load(const QUrl& url, const PictureLimits& limits,
                                     Progress progress, Completion completion, TrustPolicy policy) {
    // An address that names no server ("", "https://", a bare name) is asked of nobody.
    if (!isPictureAddress(url))
        return answerLater({}, QString::fromUtf8(kNoPictureAddressText), std::move(completion));
    // The picture read for this use before is not fetched nor decoded again.
    const QString key = PictureCache::keyFor(url.toString(), limits);
    const QImage cached = memory_->find(key);
    if (!cached.isNull()) return answerLater(cached, {}, std::move(completion));
    const Token token = ++next_;
    pending_.insert(token, {});

    // A picture on the service's own hosts comes over a pinned connection, with the session's
    // cookie, whatever policy was asked. A plain address has no certificate to check: it goes
    // under the system's trust, which sends no cookie, so the session cookie never goes in the
    // clear.
    const bool https = url.scheme().toLower() == QLatin1String("https");
    const TrustPolicy effective = https ? client_.policyFor(url, policy) : TrustPolicy::system;
    QNetworkDiskCache& disk = effective == TrustPolicy::pinned ? *pinnedDisk_ : *systemDisk_;
    Headers conditions;
    const QNetworkCacheMetaData stored = disk.metaData(url);
    if (stored.isValid()) {
        const QDateTime expiry = stored.expirationDate();
        if (expiry.isValid() && expiry > QDateTime::currentDateTimeUtc()) {
            const QByteArray body = cachedBody(disk, url, limits.maxFileBytes);
            if (!body.isNull()) {
                read(token, url, key, limits, body, std::move(completion));
                return token;
            }
        } else {
            // Kept, but no longer fresh: the server is asked whether it has changed.
            const QByteArray tag = headerOf(stored.rawHeaders(), "ETag");
            if (!tag.isEmpty()) conditions.append({"If-None-Match", tag});
            if (stored.lastModified().isValid())
                conditions.append({"If-Modified-Since", httpDateText(stored.lastModified())});
        }
    }
    HttpClient::FetchOptions options;
    options.policy = effective;
    // The body is counted as it is decoded: one past the picture's bytes is not taken in.
    options.bounds.bodyBytes = limits.maxFileBytes;
    options.headers = conditions;
    options.progress = std::move(progress);
    const QPointer<ImageLoader> self(this);
    pending_[token].request = client_.fetch(
        url, std::move(options),
        [self, token, url, key, limits, effective,
         completion = std::move(completion)](HttpResult result) {
            if (self)
                self->fetched(token, url, key, limits, effective, std::move(result), completion);
        });
    return token;
}

void ImageLoader::fetched(Token token, const QUrl& url, const QString& key,
                          const PictureLimits& limits, TrustPolicy policy, HttpResult result,
                          const Completion& completion) {
    const auto it = pending_.find(token);
    if (it == pending_.end()) return;
    if (it->cancelled) {
        pending_.erase(it);
        return;
    }
    it->request = 0;
    QNetworkDiskCache& disk = policy == TrustPolicy::pinned ? *pinnedDisk_ : *systemDisk_;
    if (result.status == 304) {
        // Not changed: the kept picture, fresh again for as long as the answer says.
        QNetworkCacheMetaData stored = disk.metaData(url);
        const QByteArray body =
            stored.isValid() ? cachedBody(disk, url, limits.maxFileBytes) : QByteArray();
        if (!body.isNull()) {
            bool keep = true;
            Headers headers = stored.rawHeaders();
            for (const auto& field : keptHeaders(result.rawHeaders)) {
                for (int i = headers.size() - 1; i >= 0; --i)
                    if (headers[i].first.compare(field.first, Qt::CaseInsensitive) == 0)
                        headers.removeAt(i);
                headers.append(field);
            }
            stored.setRawHeaders(headers);
            stored.setExpirationDate(expiryOf(headers, stored.lastModified(), &keep));
            disk.updateMetaData(stored);
            read(token, url, key, limits, body, completion);
            return;
        }
        result.error = QString::fromUtf8(kTransportFailedText);
    }
    if (!result.ok()) {
        pending_.erase(it);
        qCInfo(kxPlatformLog) << "image" << url.toString(QUrl::RemoveQuery)
                              << "failed:" << result.error << "(status" << result.status << ")";
        completion({}, result.error);
        return;
    }
    bool keep = false;
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setLastModified(httpDate(headerOf(result.rawHeaders, "Last-Modified")));
    meta.setExpirationDate(expiryOf(result.rawHeaders, meta.lastModified(), &keep));
    meta.setRawHeaders(keptHeaders(result.rawHeaders));
    meta.setSaveToDisk(true);
    if (keep && result.status == 200 && result.body.size() <= disk.maximumCacheSize() * 3 / 4) {
        if (QIODevice* out = disk.prepare(meta)) {
            if (out->write(result.body) == result.body.size())
                disk.insert(out);
            else
                disk.remove(url);
        }
    }
    read(token, url, key, limits, result.body, completion);
}

void ImageLoader::read(Token token, const QUrl& url, const QString& key,
                       const PictureLimits& limits, const QByteArray& body,
                       const Completion& completion) {
    // The body comes from a server: decoded off the GUI thread, its declared size checked
    // first. The load stays cancellable until the picture is handed on.
    readPictureDataLater(
        this, body, limits,
        [this, token, url, key, completion](const QImage& image, const QString& why) {
            if (pending_.take(token).cancelled) return;
            if (image.isNull()) {
                qCInfo(kxPlatformLog)
                    << "image" << url.toString(QUrl::RemoveQuery) << "failed:" << why;
                completion({}, QStringLiteral("图片无法识别"));
                return;
            }
            memory_->insert(key, image);
            completion(image, {});
        });
}

void ImageLoader::cancel(Token token) {
    const auto it = pending_.find(token);
    if (it == pending_.end()) return;
    if (it->request) {
        // Its transfer ends, and its handler never runs: nothing is left to take the entry.
        if (clientAlive_) client_.cancel(it->request);
        pending_.erase(it);
        return;
    }
    it->cancelled = true;
}

void ImageLoader::leaveViewLoad(QObject* view) {
    const auto it = viewLoads_.find(view);
    if (it == viewLoads_.end()) return;
    const QString key = it.value();
    viewLoads_.erase(it);
    const auto shared = sharedLoads_.find(key);
    if (shared == sharedLoads_.end()) return;
    shared->views.remove(view);
    if (!shared->views.isEmpty()) return;
    // Nobody shows it any more: its transfer stops.
    cancel(shared->token);
    sharedLoads_.erase(shared);
}

void ImageLoader::setImage(QObject* view, const QUrl& url, const PictureLimits& limits,
                           const QImage& placeholder, TrustPolicy policy) {
    if (!view) return;
    // A view waits for one picture at a time, the one it shows now, and the views that show the
    // same picture wait for one load of it: a row shown again, or by another cell, does not fetch
    // it again; a load no view waits for any more (its rows given other messages, or gone) stops.
    // So what comes at once follows the views, not the addresses a peer names.
    const QString key = PictureCache::keyFor(url.toString(), limits);
    if (viewLoads_.value(view) == key && sharedLoads_.contains(key) &&
        view->property(kViewAddress).toUrl() == url)
        return;
    if (viewLoads_.contains(view)) {
        leaveViewLoad(view);
    } else if (!view->property(kViewWatched).toBool()) {
        view->setProperty(kViewWatched, true);
        connect(view, &QObject::destroyed, this, [this](QObject* gone) { leaveViewLoad(gone); });
    }
    view->setProperty(kViewAddress, url);
    view->setProperty(kPixmap, placeholder.isNull() ? QPixmap() : QPixmap::fromImage(placeholder));
    viewLoads_.insert(view, key);
    if (const auto shared = sharedLoads_.find(key); shared != sharedLoads_.end()) {
        shared->views.insert(view);
        return;
    }
    const auto token = std::make_shared<Token>(0);
    *token = load(
        url, limits, {},
        [this, key, url, token](const QImage& image, const QString&) {
            const auto shared = sharedLoads_.find(key);
            if (shared == sharedLoads_.end() || shared->token != *token) return;
            const QSet<QObject*> views = shared->views;
            sharedLoads_.erase(shared);
            for (QObject* view : views) {
                viewLoads_.remove(view);
                if (view->property(kViewAddress).toUrl() == url && !image.isNull())
                    view->setProperty(kPixmap, QPixmap::fromImage(image));
            }
        },
        policy);
    sharedLoads_.insert(key, {*token, {view}});
}

}  // namespace platform
