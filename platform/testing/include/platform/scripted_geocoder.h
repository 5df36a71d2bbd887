#pragma once
// A reverse geocoder for tests and the main job, answering from a script.
#include <QGeoCoordinate>
#include <QList>
#include <deque>

#include "platform/location.h"

namespace platform {

// Answers each request with the next scripted answer (or the fallback when none is left), in
// the order asked, and records what it was asked.
class ScriptedGeocoder : public ReverseGeocoder {
public:
    void reverseGeocode(const QGeoCoordinate& position, Answer answer) override;
    void script(const QList<Placemark>& places, int error = 0);
    void setFallback(const QList<Placemark>& places, int error);
    QList<QGeoCoordinate> asked() const { return asked_; }

private:
    struct Scripted {
        QList<Placemark> places;
        int error;
    };
    std::deque<Scripted> answers_;
    Scripted fallback_{{}, 2};
    QList<QGeoCoordinate> asked_;
};

}  // namespace platform
