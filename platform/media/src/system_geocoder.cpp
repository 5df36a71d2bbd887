// The machine's reverse geocoding through Qt Location, where the program was built with it: the
// "osm" geocoding service (the OpenStreetMap project's public one), asked in Chinese.
#include <QCoreApplication>
#include <QPointer>

#include "platform/dispatch.h"
#include "platform/location.h"
#include "platform/log.h"

#ifdef KX_HAVE_QT_LOCATION
#include <QGeoAddress>
#include <QGeoCodeReply>
#include <QGeoCodingManager>
#include <QGeoLocation>
#include <QGeoServiceProvider>
#endif

namespace platform {

#ifdef KX_HAVE_QT_LOCATION
namespace {

// Asks for one place at a time through a provider that is made at the first request and then kept.
// The answer gets the places and 0, or an empty list and 2 when the service is missing or the
// request fails.
class SystemGeocoder : public ReverseGeocoder {
public:
    explicit SystemGeocoder(QString serviceAddress) : serviceAddress_(std::move(serviceAddress)) {}

    void reverseGeocode(const QGeoCoordinate& position, Answer answer) override {
        QGeoCodingManager* manager = codingManager();
        if (!manager) return failLater(std::move(answer));
        QGeoCodeReply* reply = manager->reverseGeocode(position);
        if (!reply) return failLater(std::move(answer));
        // The reply ends once, with or without an error; it goes with its manager.
        auto answered = std::make_shared<bool>(false);
        // Copied into two connections and perhaps a dispatch. The copies share the answered flag
        // through its pointer, so the first to run answers and the others return; Qt can emit both
        // error and finished for one failure.
        auto finish = [reply, answer = std::move(answer), answered] {
            if (*answered) return;
            *answered = true;
            // Deletion is deferred because this usually runs inside a signal of the reply itself.
            reply->deleteLater();
            if (reply->error() != QGeoCodeReply::NoError) {
                qCInfo(kxPlatformLog) << "reverse geocoding failed:" << reply->errorString();
                if (answer) answer({}, 2);
                return;
            }
            QList<Placemark> places;
            for (const QGeoLocation& location : reply->locations()) {
                const QGeoAddress address = location.address();
                places.append(
                    {address.state(), address.city(), address.district(), address.street()});
            }
            if (answer) answer(places, 0);
        };
        // With the reply as context the connections end when it is destroyed, so finish is not
        // called by a signal for a reply that is gone.
        QObject::connect(reply, &QGeoCodeReply::finished, reply, finish);
        QObject::connect(reply,
                         qOverload<QGeoCodeReply::Error, const QString&>(&QGeoCodeReply::error),
                         reply, finish);
        // A reply that finished before the connections were made may emit nothing more, so finish
        // is dispatched by hand. Should a signal still arrive, the flag stops the second answer.
        if (reply->isFinished()) dispatchToMain(reply, finish);
    }

private:
    // Makes the provider on first use and returns null when there is no application object or the
    // provider reports an error. A provider that failed is kept, so later requests find the same
    // object and its error instead of building another.
    QGeoCodingManager* codingManager() {
        if (!provider_ && QCoreApplication::instance()) {
            QVariantMap parameters;
            parameters.insert(QStringLiteral("osm.useragent"),
                              QCoreApplication::applicationName().isEmpty()
                                  ? QStringLiteral("kx-inspect")
                                  : QCoreApplication::applicationName());
            // An empty address leaves the choice of host to the plugin.
            if (!serviceAddress_.isEmpty())
                parameters.insert(QStringLiteral("osm.geocoding.host"), serviceAddress_);
            // Owned by the application: it goes with it, not at the end of the program.
            provider_ = new QGeoServiceProvider(QStringLiteral("osm"), parameters);
            provider_->setParent(QCoreApplication::instance());
            if (QGeoCodingManager* manager = provider_->geocodingManager())
                manager->setLocale(QLocale(QLocale::Chinese, QLocale::China));
        }
        if (!provider_ || provider_->error() != QGeoServiceProvider::NoError) return nullptr;
        return provider_->geocodingManager();
    }

    // Reports the missing service with the same empty list and code 2 as a failed request, through
    // the main thread's dispatch.
    static void failLater(Answer answer) {
        qCInfo(kxPlatformLog) << "no reverse geocoding service on this machine";
        if (answer)
            dispatchToMain(QCoreApplication::instance(),
                           [answer = std::move(answer)] { answer({}, 2); });
    }

    QString serviceAddress_;
    // Turns null by itself when the application deletes the provider, so no dangling pointer is
    // left here.
    QPointer<QGeoServiceProvider> provider_;
};

}  // namespace

// Gives an object even where the service turns out not to work; that shows only in the answer to a
// request.
std::shared_ptr<ReverseGeocoder> makeSystemGeocoder(const QString& serviceAddress) {
    return std::make_shared<SystemGeocoder>(serviceAddress);
}
#else
// Without Qt Location there is no geocoder at all, so callers have to expect null.
std::shared_ptr<ReverseGeocoder> makeSystemGeocoder(const QString&) {
    return nullptr;
}
#endif

}  // namespace platform
