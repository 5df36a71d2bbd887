/*
 * Reports positions to a delegate under an authorisation shared by the whole process, and provides
 * a reverse geocoder and a simple map widget. LocationManager asks for authorisation, opens a Qt
 * position source on a later main-thread turn, then passes its positions through an authorisation
 * check and a distance filter. The mutex guards the authorisation and the chosen geocoder;
 * delegate calls are made without it. The map is independent of the rest and draws just the region
 * and annotations it is given.
 */
#include "platform/location.h"

#include <QCoreApplication>
#include <QFile>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QPainter>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/log.h"

namespace platform {
namespace {

std::mutex locationMutex;
// One answer for all managers: once decided, it stays until resetLocationAuthorization().
LocationAuthorization decided = LocationAuthorization::notDetermined;
std::shared_ptr<ReverseGeocoder> chosenGeocoder;

LocationError codeFor(QGeoPositionInfoSource::Error error) {
    switch (error) {
        case QGeoPositionInfoSource::AccessError:
            return LocationError::denied;
        case QGeoPositionInfoSource::ClosedError:
        case QGeoPositionInfoSource::UnknownSourceError:
            return LocationError::network;
        default:
            return LocationError::locationUnknown;
    }
}

}  // namespace

LocationSettings& locationSettings() {
    static LocationSettings settings;
    return settings;
}

LocationAuthorization locationAuthorizationStatus() {
    std::lock_guard lock(locationMutex);
    return decided;
}

// Delegates are not told of the reset; the next request decides anew from the settings.
void resetLocationAuthorization() {
    std::lock_guard lock(locationMutex);
    decided = LocationAuthorization::notDetermined;
}

// Replays a recorded log with the pace of its own timestamps. Returns null if the file cannot be
// opened.
QGeoPositionInfoSource* makeNmeaLogSource(const QString& path, QObject* parent) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(kxPlatformLog) << "NMEA log" << path << "cannot be read";
        return nullptr;
    }
    auto* source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
    // The source becomes the file's parent, so the file stays open as long as the source reads it
    // and is deleted with it.
    file->setParent(source);
    source->setDevice(file.release());
    return source;
}

LocationManager::LocationManager(QObject* parent) : QObject(parent) {}

LocationManager::~LocationManager() = default;

// Only the request that settles an undetermined status notifies its delegate; later requests, from
// any manager, change nothing and stay silent.
void LocationManager::requestWhenInUseAuthorization() {
    LocationAuthorization answer;
    bool changed = false;
    {
        std::lock_guard lock(locationMutex);
        if (decided == LocationAuthorization::notDetermined) {
            decided = locationSettings().answer;
            changed = true;
        }
        answer = decided;
    }
    if (!changed) return;
    dispatchToMain(this, [this, answer] {
        if (delegate_) delegate_->locationManagerDidChangeAuthorization(answer);
    });
}

// Does nothing if updates are already on. A refusal is reported through the delegate and leaves
// updating_ false, so a later call can try again.
void LocationManager::startUpdatingLocation() {
    if (updating_) return;
    const LocationAuthorization status = locationAuthorizationStatus();
    if (!locationServicesEnabled() || status == LocationAuthorization::denied ||
        status == LocationAuthorization::restricted) {
        failLater(LocationError::denied);
        return;
    }
    // Reports come later, never inside this call, and after an authorisation answer given
    // before it.
    updating_ = true;
    dispatchToMain(this, [this] {
        // stopUpdatingLocation() may have run since this was queued, in which case no source is
        // opened.
        if (updating_) openSource();
    });
}

// A factory from the settings comes first, then an NMEA log named in the environment, then Qt's
// default source.
void LocationManager::openSource() {
    const auto& factory = locationSettings().sourceFactory;
    if (factory) {
        source_ = factory(this);
    } else if (!qEnvironmentVariableIsEmpty("KX_NMEA_LOG")) {
        source_ = makeNmeaLogSource(qEnvironmentVariable("KX_NMEA_LOG"), this);
    } else {
        source_ = QGeoPositionInfoSource::createDefaultSource(this);
    }
    if (source_ == nullptr) {
        // Cleared before the delegate is told, so that it may call startUpdatingLocation() again
        // from its callback.
        updating_ = false;
        if (delegate_) delegate_->locationManagerDidFail(LocationError::locationUnknown);
        return;
    }
    connect(source_, &QGeoPositionInfoSource::positionUpdated, this,
            &LocationManager::positionUpdated);
    connect(source_, qOverload<QGeoPositionInfoSource::Error>(&QGeoPositionInfoSource::error), this,
            [this](QGeoPositionInfoSource::Error e) {
                // An error is only passed on; the source is kept and updates stay on.
                if (delegate_) delegate_->locationManagerDidFail(codeFor(e));
            });
    // Forgets the previous run, so the first position of a new one passes the distance filter.
    lastReported_.reset();
    // An authorisation still undetermined may be refused later: the first position after a
    // refusal stops the updates and reports code 1.
    source_->startUpdates();
}

void LocationManager::stopUpdatingLocation() {
    // Also cancels an openSource() call that is still queued.
    updating_ = false;
    if (source_ == nullptr) return;
    source_->stopUpdates();
    // Deferred because positionUpdated() can get here from inside the source's own signal.
    source_->deleteLater();
    source_ = nullptr;
}

void LocationManager::positionUpdated(const QGeoPositionInfo& info) {
    const LocationAuthorization status = locationAuthorizationStatus();
    if (status == LocationAuthorization::denied || status == LocationAuthorization::restricted) {
        stopUpdatingLocation();
        if (delegate_) delegate_->locationManagerDidFail(LocationError::denied);
        return;
    }
    // Distance is measured from the last reported position, not the last received, so small steps
    // add up: with a filter of 10 m, moves to 4 m and 8 m are dropped and 12 m is reported.
    if (lastReported_ && distanceFilter_ > 0 &&
        lastReported_->distanceTo(info.coordinate()) < distanceFilter_)
        return;
    lastReported_ = info.coordinate();
    if (delegate_) delegate_->locationManagerDidUpdateLocations({info});
}

void LocationManager::failLater(LocationError code) {
    dispatchToMain(this, [this, code] {
        if (delegate_) delegate_->locationManagerDidFail(code);
    });
}

namespace {

// No geocoding service is reachable from the desktop: every request fails with error 2 (network),
// later, on the main thread.
class UnreachableGeocoder : public ReverseGeocoder {
public:
    void reverseGeocode(const QGeoCoordinate&, Answer answer) override {
        if (answer)
            dispatchToMain(QCoreApplication::instance(),
                           [answer = std::move(answer)] { answer({}, 2); });
    }
};

}  // namespace

std::shared_ptr<ReverseGeocoder> defaultGeocoder() {
    std::lock_guard lock(locationMutex);
    if (!chosenGeocoder) chosenGeocoder = std::make_shared<UnreachableGeocoder>();
    return chosenGeocoder;
}

// Null brings back the unreachable geocoder at the next defaultGeocoder() call.
void setDefaultGeocoder(std::shared_ptr<ReverseGeocoder> geocoder) {
    std::lock_guard lock(locationMutex);
    chosenGeocoder = std::move(geocoder);
}

MapView::MapView(QWidget* parent) : QWidget(parent) {}

void MapView::setRegion(const QGeoCoordinate& centre, double latitudeSpan, double longitudeSpan) {
    centre_ = centre;
    // Width holds the longitude span and height the latitude span, the reverse of the parameter
    // order.
    span_ = QSizeF(longitudeSpan, latitudeSpan);
    regions_.append({centre_, span_});
    update();
}

void MapView::addAnnotation(const MapAnnotation& annotation) {
    annotations_.append(annotation);
    update();
}

void MapView::removeAllAnnotations() {
    annotations_.clear();
    update();
}

// No map tiles on the desktop: the region is a light field, each annotation a pin with its title
// where it falls inside the region.
void MapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xe8, 0xee, 0xe4));
    // Without a valid centre and positive spans only the background is drawn; the spans are
    // divisors below.
    if (!centre_.isValid() || span_.width() <= 0 || span_.height() <= 0) return;
    p.setRenderHint(QPainter::Antialiasing);
    for (const MapAnnotation& a : annotations_) {
        // Maps the region linearly to 0..1 across the widget: with centre 10 and span 4, longitude
        // 11 falls at 0.75 of the width.
        const double x = (a.coordinate.longitude() - centre_.longitude()) / span_.width() + 0.5;
        // Subtracted from the middle because latitude grows northwards while widget y grows
        // downwards.
        const double y = 0.5 - (a.coordinate.latitude() - centre_.latitude()) / span_.height();
        const QPointF at(x * width(), y * height());
        p.setBrush(QColor(0xd9, 0x3b, 0x30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(at, 6, 6);
        p.setPen(Qt::black);
        p.drawText(at + QPointF(9, 4), a.title);
    }
}

}  // namespace platform
