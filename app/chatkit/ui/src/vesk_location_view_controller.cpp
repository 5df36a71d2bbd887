/*
 * A map screen with two uses, chosen by the constructor: finding the user's own position to send
 * it, or showing a position already known. For sending, viewDidLoad() starts the location updates
 * under a spinner, each reported position goes through the geocoder, and sendLocation() hands the
 * result out as a signal and leaves the screen. For showing, the given position is displayed at
 * once. Both ways meet in removeToLocation(), and current_ and address_ hold what is on display
 * and what would be sent.
 */
#include "chatkit/ui/vesk_location_view_controller.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/localized_strings.h"
#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/shown_text.h"

namespace kx::app {

namespace {

// Province, city, district and street; a municipality, its own province, named once.
QString placeName(const platform::Placemark& place) {
    QString name;
    QString previous;
    for (const QString& part : {place.province, place.city, place.district, place.street}) {
        // Each part is compared with the last one that was added, and an empty part does not reset
        // that. Beijing, Beijing, an empty district and a street give Beijing once, followed
        // directly by the street.
        if (part.isEmpty() || part == previous) continue;
        name += part;
        previous = part;
    }
    return name;
}

}  // namespace

VeskLocationViewController::VeskLocationViewController(QWidget* parent)
    : VeskViewController(parent), isSendLocation_(true) {}

VeskLocationViewController::VeskLocationViewController(const QGeoCoordinate& location,
                                                       const QString& place, QWidget* parent)
    : VeskViewController(parent), isSendLocation_(false), current_(location), address_(place) {}

VeskLocationViewController::~VeskLocationViewController() {
    // The manager has this screen as its delegate, so the updates end while the screen still
    // exists. There is no manager when the screen only shows a position or when location services
    // are off.
    if (manager_) manager_->stopUpdatingLocation();
}

void VeskLocationViewController::viewDidLoad() {
    VeskViewController::viewDidLoad();
    setTitle(localizedString(QStringLiteral("location.messageType")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    map_ = new platform::MapView(this);
    auto* place = new platform::Label(this);
    place->setAlignment(Qt::AlignCenter);
    // A place's name from a peer or the geocoder breaks inside a word too long for a line, and
    // takes no more than a few lines from the map; the coordinates keep their own line.
    place->setWrapsAnywhere(true);
    place->setMostLines(kPlaceLines);
    place->hide();
    place_ = place;
    coordinates_ = new platform::Label(this);
    coordinates_->setAlignment(Qt::AlignCenter);
    layout->addWidget(map_, 1);
    layout->addWidget(place_);
    layout->addWidget(coordinates_);
    if (isSendLocation_) {
        sendItem_ = navigationItem()->setRightItem(localizedString(QStringLiteral("send")),
                                                   [this] { sendLocation(); });
        // Until a position has arrived current_ holds no coordinate to send; removeToLocation()
        // enables the button.
        sendItem_->setEnabled(false);
        startLocation();
    } else {
        removeToLocation(current_);
    }
}

void VeskLocationViewController::startLocation() {
    if (platform::LocationManager::locationServicesEnabled()) {
        manager_ = std::make_unique<platform::LocationManager>();
        // The delegate is set before the updates start, so that the first report already has a
        // receiver.
        manager_->setDelegate(this);
        manager_->setDistanceFilter(5);
        manager_->requestWhenInUseAuthorization();
        manager_->startUpdatingLocation();
    }
    if (sendItem_) sendItem_->setEnabled(false);
    hud_.showHudInView(this, localizedString(QStringLiteral("location.ongoning")));
}

void VeskLocationViewController::locationManagerDidUpdateLocations(
    const QList<QGeoPositionInfo>& locations) {
    if (locations.isEmpty()) return;
    const QGeoCoordinate position = locations.last().coordinate();
    // The geocoder may answer after the screen is closed. The guarded pointer is null by then, and
    // the callback does nothing.
    QPointer<VeskLocationViewController> self(this);
    platform::defaultGeocoder()->reverseGeocode(
        position, [self, position](const QList<platform::Placemark>& places, int error) {
            // A failed or empty lookup changes nothing: map, address and send button stay as the
            // last successful one left them.
            if (!self || error || places.isEmpty()) return;
            // The address has to be set before removeToLocation(), which reads it for the label.
            self->address_ = placeName(places.first());
            self->removeToLocation(position);
        });
}

void VeskLocationViewController::locationManagerDidFail(platform::LocationError code) {
    hud_.hideHud();
    // Every failure takes the spinner down, but only an unknown location is reported to the user.
    if (code != platform::LocationError::locationUnknown) return;
    // An alert without a title and one button; the desktop's error has no recovery text of its
    // own, so the alert says the position was not found.
    auto* alert =
        new platform::AlertController(QString(), localizedString(QStringLiteral("location.fail")));
    alert->addAction(localizedString(QStringLiteral("ok")),
                     platform::AlertController::ActionStyle::Cancel);
    alert->setObjectName(QStringLiteral("VeskLocationFailAlert"));
    alert->show(this);
}

void VeskLocationViewController::removeToLocation(const QGeoCoordinate& coordinate) {
    hud_.hideHud();
    current_ = coordinate;
    map_->setRegion(coordinate, kSpanDegrees, kSpanDegrees);
    if (sendItem_) sendItem_->setEnabled(true);
    createAnnotationWithCoords(coordinate);
    place_->setText(platform::isolatedText(address_));
    // Without a place name the label takes no room, and only the coordinates stand under the map.
    place_->setVisible(!address_.isEmpty());
    // Fixed notation with six decimals: a latitude of 39.9 is shown as 39.900000.
    coordinates_->setText(QStringLiteral("%1, %2")
                              .arg(coordinate.latitude(), 0, 'f', 6)
                              .arg(coordinate.longitude(), 0, 'f', 6));
}

void VeskLocationViewController::createAnnotationWithCoords(const QGeoCoordinate& coordinate) {
    // Each new position comes through here, so the old mark is removed first and the map carries
    // one at a time.
    map_->removeAllAnnotations();
    platform::MapAnnotation mark;
    mark.coordinate = coordinate;
    map_->addAnnotation(mark);
}

void VeskLocationViewController::sendLocation() {
    // A call while the button is disabled is ignored, because no position has been found yet.
    if (sendItem_ && !sendItem_->isEnabled()) return;
    // The signal goes out before the screen is popped, while its fields are certain to exist.
    emit sendLocationLatitude(current_.latitude(), current_.longitude(), address_);
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
