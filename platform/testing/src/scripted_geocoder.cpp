/*
 * Answers reverse geocoding from a script and replays recorded positions. Each request takes the
 * oldest queued answer, or the fallback once the queue is empty, and its position is noted in the
 * order asked.
 */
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
    // A request without a callback has still used up its scripted answer by this point.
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

QByteArray nmeaRmcSentence(const char* time, const char* latitude, const char* longitude) {
    const QByteArray body =
        QByteArray("GPRMC,") + time + ",A," + latitude + ",N," + longitude + ",E,0.0,0.0,131226,,";
    // The NMEA checksum is the XOR of the characters between the dollar sign and the asterisk,
    // written as two uppercase hex digits: a sum of 10 becomes "0A".
    quint8 sum = 0;
    for (char c : body) sum ^= static_cast<quint8>(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

Placemark sampleShanghaiPlacemark() {
    Placemark place;
    place.province = QStringLiteral("上海市");
    place.city = QStringLiteral("上海市");
    place.district = QStringLiteral("黄浦区");
    place.street = QStringLiteral("南京东路");
    return place;
}

std::shared_ptr<ScriptedGeocoder> replayPosition(const QString& trackPath, const Placemark& place) {
    // Both the source factory and the default geocoder are process-wide settings, so they stay in
    // force after this returns. The path is captured by value because the factory runs later.
    locationSettings().sourceFactory = [trackPath](QObject* parent) {
        return makeNmeaLogSource(trackPath, parent);
    };
    auto geocoder = std::make_shared<ScriptedGeocoder>();
    geocoder->setFallback({place}, 0);
    setDefaultGeocoder(geocoder);
    return geocoder;
}

}  // namespace platform
