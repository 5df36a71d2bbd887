#include "chatkit/ui/vesk_location_view_controller.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/localized_strings.h"
#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"

namespace kx::app {

namespace {

QString placeName(const platform::Placemark& place) {
    return place.province + place.city + place.district + place.street;
}

}  // namespace

VeskLocationViewController::VeskLocationViewController(QWidget* parent)
    : VeskViewController(parent), isSendLocation_(true) {}

VeskLocationViewController::VeskLocationViewController(const QGeoCoordinate& location,
                                                       QWidget* parent)
    : VeskViewController(parent), isSendLocation_(false), current_(location) {}

VeskLocationViewController::~VeskLocationViewController() {
    if (manager_) manager_->stopUpdatingLocation();
}

void VeskLocationViewController::viewDidLoad() {
    VeskViewController::viewDidLoad();
    setTitle(localizedString(QStringLiteral("location.messageType")));
    navigationItem()->setLeftItem(QString(), [this] {
        if (auto* nav = navigationController()) nav->popScreen(true);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    map_ = new platform::MapView(this);
    auto* caption = new platform::Label(this);
    caption->setAlignment(Qt::AlignCenter);
    // A place's name from a peer or the geocoder breaks inside a word too long for a line.
    caption->setWrapsAnywhere(true);
    caption_ = caption;
    layout->addWidget(map_, 1);
    layout->addWidget(caption_);
    if (isSendLocation_) {
        sendItem_ = navigationItem()->setRightItem(localizedString(QStringLiteral("send")),
                                                   [this] { sendLocation(); });
        sendItem_->setEnabled(false);
        startLocation();
    } else {
        removeToLocation(current_);
    }
}

void VeskLocationViewController::startLocation() {
    if (platform::LocationManager::locationServicesEnabled()) {
        manager_ = std::make_unique<platform::LocationManager>();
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
    QPointer<VeskLocationViewController> self(this);
    platform::defaultGeocoder()->reverseGeocode(
        position, [self, position](const QList<platform::Placemark>& places, int error) {
            if (!self || error || places.isEmpty()) return;
            self->address_ = placeName(places.first());
            self->removeToLocation(position);
        });
}

void VeskLocationViewController::locationManagerDidFail(platform::LocationError code) {
    hud_.hideHud();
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
    caption_->setText(QStringLiteral("%1\n%2, %3")
                          .arg(address_)
                          .arg(coordinate.latitude(), 0, 'f', 6)
                          .arg(coordinate.longitude(), 0, 'f', 6));
}

void VeskLocationViewController::createAnnotationWithCoords(const QGeoCoordinate& coordinate) {
    map_->removeAllAnnotations();
    platform::MapAnnotation mark;
    mark.coordinate = coordinate;
    map_->addAnnotation(mark);
}

void VeskLocationViewController::sendLocation() {
    if (sendItem_ && !sendItem_->isEnabled()) return;
    emit sendLocationLatitude(current_.latitude(), current_.longitude(), address_);
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
