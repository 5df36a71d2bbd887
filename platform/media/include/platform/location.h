#pragma once
// The phone's location services in Qt Positioning's form. A `LocationManager` asks for
// authorisation (answered later, on the main thread), runs a position source and reports to its
// delegate, in order: positions (thinned by the distance filter) and errors with the phone's
// codes. The source is Qt's: its NMEA reader replaying a log file (tests, the headless job, or
// "KX_NMEA_LOG"), else the machine's default source. Reverse geocoding stands behind an
// interface whose scripted form answers what it is told. Map views record regions and
// annotations.
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;

namespace platform {

enum class LocationError { locationUnknown = 0, denied = 1, network = 2 };

enum class LocationAuthorization {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4
};

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(const QList<QGeoPositionInfo>& locations) = 0;
    virtual void locationManagerDidFail(LocationError code) = 0;
    virtual void locationManagerDidChangeAuthorization(LocationAuthorization) {}
};

// The machine's settings for location, which tests and the shell set.
struct LocationSettings {
    bool servicesEnabled = true;
    // What a when-in-use request is answered with, the first time.
    LocationAuthorization answer = LocationAuthorization::authorizedWhenInUse;
    // Makes the position source; unset: an NMEA log named by "KX_NMEA_LOG", else Qt's default.
    std::function<QGeoPositionInfoSource*(QObject* parent)> sourceFactory;
};
LocationSettings& locationSettings();
// The decision so far (forgotten when `locationSettings().answer` is set and this is reset).
LocationAuthorization locationAuthorizationStatus();
void resetLocationAuthorization();

// A position source replaying an NMEA log file at the pace of its time stamps; null when the
// file cannot be opened.
QGeoPositionInfoSource* makeNmeaLogSource(const QString& path, QObject* parent);

class LocationManager : public QObject {
    Q_OBJECT
public:
    explicit LocationManager(QObject* parent = nullptr);
    ~LocationManager() override;

    static bool locationServicesEnabled() { return locationSettings().servicesEnabled; }

    void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
    // Metres between reported positions; 0 reports every one.
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
    double desiredAccuracy() const { return desiredAccuracy_; }

    // Asks once; the answer reaches the delegate later on the main thread.
    void requestWhenInUseAuthorization();
    // Denied or restricted: the delegate gets code 1 (later). No source: code 0.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return updating_; }

private:
    void openSource();
    void positionUpdated(const QGeoPositionInfo& info);
    void failLater(LocationError code);

    LocationManagerDelegate* delegate_ = nullptr;
    double distanceFilter_ = 0;
    double desiredAccuracy_ = 0;
    bool updating_ = false;
    QGeoPositionInfoSource* source_ = nullptr;  // a child
    std::optional<QGeoCoordinate> lastReported_;
};

// A reverse-geocoded place.
struct Placemark {
    QString province;  // the state or administrative area
    QString city;
    QString district;  // the sub-locality
    QString street;
};

class ReverseGeocoder {
public:
    // Places for the position (none on failure) and an error code (0 when it answered).
    using Answer = std::function<void(const QList<Placemark>& places, int error)>;
    virtual ~ReverseGeocoder() = default;
    // Answers later, on the main thread.
    virtual void reverseGeocode(const QGeoCoordinate& position, Answer answer) = 0;
};

// The geocoder a new request uses ("a new system geocoder" on the phone); tests set it. Without
// one set, a geocoder that answers every request with error 2 (no geocoding service is
// reachable from here). The testing library's `ScriptedGeocoder` answers from a script.
std::shared_ptr<ReverseGeocoder> defaultGeocoder();
void setDefaultGeocoder(std::shared_ptr<ReverseGeocoder> geocoder);
// The machine's own reverse geocoding (Qt Location's public OpenStreetMap service, or the one
// at `serviceAddress`), which the app installs as the default; null where the program was built
// without Qt Location. It answers on the main thread, error 2 when the service cannot be reached
// or refuses.
std::shared_ptr<ReverseGeocoder> makeSystemGeocoder(const QString& serviceAddress = {});

// The map view: a region (centre and span in degrees) and annotations, recorded and drawn as
// marks on a plain background.
struct MapAnnotation {
    QGeoCoordinate coordinate;
    QString title;
    QString subtitle;
};

class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(QWidget* parent = nullptr);
    void setRegion(const QGeoCoordinate& centre, double latitudeSpan, double longitudeSpan);
    QGeoCoordinate centre() const { return centre_; }
    QSizeF span() const { return span_; }
    void addAnnotation(const MapAnnotation& annotation);
    void removeAllAnnotations();
    QList<MapAnnotation> annotations() const { return annotations_; }
    // The regions set so far, in order.
    QList<QPair<QGeoCoordinate, QSizeF>> regionHistory() const { return regions_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QGeoCoordinate centre_;
    QSizeF span_;
    QList<MapAnnotation> annotations_;
    QList<QPair<QGeoCoordinate, QSizeF>> regions_;
};

}  // namespace platform
