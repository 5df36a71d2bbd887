#include "platform/scripted_geocoder.h"

#include <QCoreApplication>

#include "platform/dispatch.h"

namespace platform {

void ScriptedGeocoder::reverseGeocode(const QGeoCoordinate& position, Answer answer) {
    asked_.append(position);
    Scripted next = fallback_;
    if (!answers_.empty()) {
        next = answers_.front();
        answers_.pop_front();
    }
    if (answer)
        dispatchToMain(QCoreApplication::instance(),
                       [answer = std::move(answer), next] { answer(next.places, next.error); });
}

void ScriptedGeocoder::script(const QList<Placemark>& places, int error) {
    answers_.push_back({places, error});
}

void ScriptedGeocoder::setFallback(const QList<Placemark>& places, int error) {
    fallback_ = {places, error};
}

}  // namespace platform
