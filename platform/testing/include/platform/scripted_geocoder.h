#pragma once
// A reverse geocoder for tests and the main job, answering from a script.
#include <QByteArray>
#include <QGeoCoordinate>
#include <QList>
#include <deque>
#include <memory>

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

// One NMEA RMC sentence (a fix, north and east) at `time` (hhmmss.ss), with its checksum: what a
// replayed track holds.
QByteArray nmeaRmcSentence(const char* time, const char* latitude, const char* longitude);

// The address the tour and the tests give every position: a street in Shanghai.
Placemark sampleShanghaiPlacemark();

// The phone's position replayed from the NMEA log at `trackPath`, and every address asked for
// answered with `place`: the geocoder is returned for a test to script further answers.
std::shared_ptr<ScriptedGeocoder> replayPosition(
    const QString& trackPath, const Placemark& place = sampleShanghaiPlacemark());

}  // namespace platform
