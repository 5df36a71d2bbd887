#pragma once
// A position on the map. Send mode (from the input bar's more panel) follows the user's position,
// names each position through the reverse geocoder and, on "send", hands the last named position
// to whoever listens (the message screen sends it). Show mode (a tapped location message) centres
// the map on the message's coordinate with one marker. The map is the platform's offline map
// view: a region and marks on a plain background, with the place name and coordinates written
// under it. The screen goes back by the bar's own back item ("‹" and the title of the screen
// below), as every pushed screen does.
//
// A shown message's place name is the sender's text: plain text in a directional isolate of its
// own (so that it turns nothing the screen writes beside it), at most `kPlaceLines` lines ending
// with "…", the coordinates on a line of their own and the map keeping the rest of the screen.
#include <QAction>
#include <QGeoCoordinate>
#include <QPointer>
#include <memory>

#include "chatkit/ui/vesk_hud.h"
#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "platform/location.h"

class QLabel;

namespace kx::app {

class VeskLocationViewController : public VeskViewController,
                                   public platform::LocationManagerDelegate {
    Q_OBJECT
public:
    static constexpr double kSpanDegrees = 0.01;
    // The most lines of the place name under the map.
    static constexpr int kPlaceLines = 3;

    // Send mode.
    explicit VeskLocationViewController(QWidget* parent = nullptr);
    // Show mode, centred on `location`, named `place` (the message's place text, which may be
    // empty).
    explicit VeskLocationViewController(const QGeoCoordinate& location,
                                        const QString& place = QString(),
                                        QWidget* parent = nullptr);
    ~VeskLocationViewController() override;

    bool isSendLocation() const { return isSendLocation_; }
    QGeoCoordinate currentLocationCoordinate() const { return current_; }
    // The place name of the last successful lookup; empty before.
    QString addressString() const { return address_; }
    platform::MapView* mapView() const { return map_; }
    // The place name (hidden while there is none) and the coordinates under the map.
    QLabel* placeLabel() const { return place_; }
    QLabel* coordinatesLabel() const { return coordinates_; }
    // Null in show mode; disabled until a position was named.
    QAction* sendItem() const { return sendItem_; }
    platform::LocationManager* locationManager() const { return manager_.get(); }

    void sendLocation();

signals:
    void sendLocationLatitude(double latitude, double longitude, const QString& address);

protected:
    void viewDidLoad() override;
    void locationManagerDidUpdateLocations(const QList<QGeoPositionInfo>& locations) override;
    void locationManagerDidFail(platform::LocationError code) override;

private:
    void startLocation();
    void removeToLocation(const QGeoCoordinate& coordinate);
    void createAnnotationWithCoords(const QGeoCoordinate& coordinate);

    bool isSendLocation_;
    QGeoCoordinate current_;
    QString address_;
    platform::MapView* map_ = nullptr;
    QLabel* place_ = nullptr;
    QLabel* coordinates_ = nullptr;
    QAction* sendItem_ = nullptr;
    std::unique_ptr<platform::LocationManager> manager_;
    VeskHud hud_;
};

}  // namespace kx::app
