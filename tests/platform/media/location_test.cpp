// Location updates replayed from an NMEA log reach the delegate in order, thinned by the
// distance filter; authorisation answers come later; a refusal gives code 1; geocoder answers
// arrive in the order asked; the map view records what it was given; the device's identity.
#include "platform/location.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGeoPositionInfoSource>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "platform/device_identity.h"
#include "platform/scripted_geocoder.h"

namespace {

constexpr int bound = 5000;  // ms any awaited condition has to come true in

// Turns each delegate call into one short string, so a test can compare the whole sequence, kinds
// and order together, with a single list. Enum values are written as their integers:
// authorizedWhenInUse shows up as "auth 4".
struct Recorder : platform::LocationManagerDelegate {
    QStringList events;
    void locationManagerDidUpdateLocations(const QList<QGeoPositionInfo>& locations) override {
        // Takes the newest fix of the batch; last() needs a non-empty list. Four decimals hide
        // differences of a few metres, so two fixes 10 cm apart give the same text.
        const QGeoCoordinate c = locations.last().coordinate();
        events << QStringLiteral("at %1,%2")
                      .arg(c.latitude(), 0, 'f', 4)
                      .arg(c.longitude(), 0, 'f', 4);
    }
    void locationManagerDidFail(platform::LocationError code) override {
        events << QStringLiteral("error %1").arg(static_cast<int>(code));
    }
    void locationManagerDidChangeAuthorization(platform::LocationAuthorization a) override {
        events << QStringLiteral("auth %1").arg(static_cast<int>(a));
    }
};

// Gives each test a fresh log file and a source factory that replays it. Authorisation, settings
// and the default geocoder are process-wide, so they are reset on both sides of a test.
class LocationTest : public testing::Test {
protected:
    void SetUp() override {
        platform::resetLocationAuthorization();
        platform::locationSettings() = {};
        // Three fixes 0.1 s apart: Shanghai, 10 cm further (under the filter), then 1.1 km north.
        QByteArray log = platform::nmeaRmcSentence("080000.00", "3113.8400", "12128.4000") +
                         platform::nmeaRmcSentence("080000.10", "3113.8400", "12128.40006") +
                         platform::nmeaRmcSentence("080000.20", "3114.4400", "12128.4000");
        path = dir.filePath(QStringLiteral("track.nmea"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(log);
        // Closing flushes the buffered bytes to disk, so a source that opens the path later finds
        // all three sentences.
        f.close();
        // The factory is kept in process-wide settings, so it captures its own copy of the path
        // and not the fixture.
        const QString p = path;
        platform::locationSettings().sourceFactory = [p](QObject* parent) {
            return platform::makeNmeaLogSource(p, parent);
        };
    }
    // Drops the factory before the temporary directory it reads from is deleted along with the
    // fixture.
    void TearDown() override {
        platform::resetLocationAuthorization();
        platform::locationSettings() = {};
        platform::setDefaultGeocoder(nullptr);
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(LocationTest, UpdatesFromTheLogReachTheDelegateInOrderThinnedByTheFilter) {
    // Declared before the manager and so destroyed after it: the manager is given a plain pointer
    // to this object.
    Recorder delegate;
    platform::LocationManager manager;
    manager.setDelegate(&delegate);
    manager.setDistanceFilter(1.0);
    manager.requestWhenInUseAuthorization();
    EXPECT_TRUE(delegate.events.isEmpty()) << "answered later";
    manager.startUpdatingLocation();
    // Three events are the authorisation answer and two positions. Had the 10 cm step passed the
    // 1.0 filter, the third event would repeat "at 31.2307,121.4733" and the comparison below
    // would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.events.size() >= 3; }, bound));
    manager.stopUpdatingLocation();
    EXPECT_EQ(delegate.events,
              (QStringList{QStringLiteral("auth 4"), QStringLiteral("at 31.2307,121.4733"),
                           QStringLiteral("at 31.2407,121.4733")}));
    EXPECT_EQ(platform::locationAuthorizationStatus(),
              platform::LocationAuthorization::authorizedWhenInUse);
}

TEST_F(LocationTest, ARefusedAuthorisationGivesCodeOne) {
    // Must be set before the request, since this is the answer the request will get.
    platform::locationSettings().answer = platform::LocationAuthorization::denied;
    Recorder delegate;
    platform::LocationManager manager;
    manager.setDelegate(&delegate);
    manager.requestWhenInUseAuthorization();
    manager.startUpdatingLocation();  // asked before the answer came
    // Waits for the error and not just for any event, because the authorisation change is reported
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.events.contains(QStringLiteral("error 1")); },
                                bound));
    EXPECT_EQ(delegate.events.first(), QStringLiteral("auth 2"));
    // Joining the events lets one substring search cover position entries with any coordinates.
    EXPECT_FALSE(delegate.events.join(' ').contains(QStringLiteral("at "))) << "no position leaks";
    EXPECT_FALSE(manager.isUpdating());

    // Once refused, a new start fails at once (later) with code 1.
    Recorder again;
    // This manager never asks for authorisation itself; the refusal given to the first one applies
    // to it too.
    platform::LocationManager second;
    second.setDelegate(&again);
    second.startUpdatingLocation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again.events.isEmpty(); }, bound));
    EXPECT_EQ(again.events, QStringList{QStringLiteral("error 1")});
}

TEST_F(LocationTest, ServicesOffOrNoSourceAreErrors) {
    platform::locationSettings().servicesEnabled = false;
    EXPECT_FALSE(platform::LocationManager::locationServicesEnabled());
    Recorder delegate;
    platform::LocationManager manager;
    manager.setDelegate(&delegate);
    manager.startUpdatingLocation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.events.isEmpty(); }, bound));
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("error 1")});

    platform::locationSettings().servicesEnabled = true;
    platform::locationSettings().sourceFactory = [](QObject*) -> QGeoPositionInfoSource* {
        return nullptr;
    };
    // Without this the earlier "error 1" would satisfy the next wait at once.
    delegate.events.clear();
    // The same manager can start again after a failure. With services on but a factory that yields
    // no source, the code is 0 instead of 1.
    manager.startUpdatingLocation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.events.isEmpty(); }, bound));
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("error 0")});
    // Nothing was written under this name, and a missing log gives a null source.
    EXPECT_EQ(platform::makeNmeaLogSource(dir.filePath(QStringLiteral("none.nmea")), nullptr),
              nullptr);
}

TEST_F(LocationTest, GeocoderAnswersArriveInTheOrderAsked) {
    auto geocoder = std::make_shared<platform::ScriptedGeocoder>();
    // Each script call queues one answer: first a single place, then an empty list with error 2.
    geocoder->script({{QStringLiteral("上海市"), QStringLiteral("上海市"), QStringLiteral("黄浦区"),
                       QStringLiteral("南京东路")}});
    geocoder->script({}, 2);
    platform::setDefaultGeocoder(geocoder);
    // The callbacks hold a reference to this list, so it has to outlive the wait for all three
    // answers.
    QStringList answers;
    auto ask = [&](double lat) {
        platform::defaultGeocoder()->reverseGeocode(
            QGeoCoordinate(lat, 121.47),
            [&answers](const QList<platform::Placemark>& places, int error) {
                if (places.isEmpty()) {
                    answers << QStringLiteral("error %1").arg(error);
                    return;
                }
                const auto& p = places.last();
                // Province and city are both 上海市 in the script, which is why the expected text has
                // it twice.
                answers << p.province + p.city + p.district + p.street;
            });
    };
    ask(31.23);
    ask(31.24);
    ask(31.25);  // beyond the script: the fallback, error 2
    EXPECT_TRUE(answers.isEmpty()) << "answers come later";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, bound));
    EXPECT_EQ(answers, (QStringList{QStringLiteral("上海市上海市黄浦区南京东路"),
                                    QStringLiteral("error 2"), QStringLiteral("error 2")}));
    ASSERT_EQ(geocoder->asked().size(), 3);
    // Index 1 is the second question, so the coordinates are kept in the order asked.
    EXPECT_DOUBLE_EQ(geocoder->asked()[1].latitude(), 31.24);
}

TEST(MapView, RecordsRegionsAndAnnotations) {
    platform::MapView map;
    map.resize(200, 200);
    map.setRegion(QGeoCoordinate(31.23, 121.47), 0.01, 0.02);
    map.addAnnotation(
        {QGeoCoordinate(31.231, 121.471), QStringLiteral("门店"), QStringLiteral("A")});
    // Replaces the current region, while the history keeps both and the annotation stays.
    map.setRegion(QGeoCoordinate(31.24, 121.48), 0.05, 0.05);
    ASSERT_EQ(map.regionHistory().size(), 2);
    EXPECT_DOUBLE_EQ(map.centre().latitude(), 31.24);
    EXPECT_EQ(map.span(), QSizeF(0.05, 0.05));
    ASSERT_EQ(map.annotations().size(), 1);
    EXPECT_EQ(map.annotations()[0].title, QStringLiteral("门店"));
    EXPECT_FALSE(map.grab().isNull());
    map.removeAllAnnotations();
    EXPECT_TRUE(map.annotations().isEmpty());
}

TEST(DeviceIdentity, ReadFromTheMachineAndSettable) {
    using platform::IdentityField;
    // Overrides are process-wide; clearing them makes the reads below come from the machine.
    platform::clearIdentityOverrides();
    EXPECT_FALSE(platform::deviceIdentity(IdentityField::phoneName).isEmpty());
    // Checks for null only, so an empty but non-null version passes, unlike the name and model.
    EXPECT_FALSE(platform::deviceIdentity(IdentityField::systemVersion).isNull());
    EXPECT_FALSE(platform::deviceIdentity(IdentityField::model).isEmpty());
    const QString vendor = platform::deviceIdentity(IdentityField::vendorIdentifier);
    // QUuid::fromString returns a null id for text it cannot parse, so this checks the format as
    // well as presence.
    EXPECT_FALSE(QUuid::fromString(vendor).isNull()) << vendor.toStdString();
    EXPECT_EQ(vendor, vendor.toUpper());
    EXPECT_EQ(platform::deviceIdentity(IdentityField::vendorIdentifier), vendor) << "stable";

    platform::setIdentityOverride(IdentityField::wifiSsid, QStringLiteral("Store-5G"));
    platform::setIdentityOverride(IdentityField::systemVersion, QStringLiteral("9.3.5"));
    EXPECT_EQ(platform::currentWifiSsid(), QStringLiteral("Store-5G"));
    EXPECT_EQ(platform::deviceIdentity(IdentityField::systemVersion), QStringLiteral("9.3.5"));
    // Setting a null string withdraws the override, and the read no longer gives 9.3.5.
    platform::setIdentityOverride(IdentityField::systemVersion, QString());
    EXPECT_NE(platform::deviceIdentity(IdentityField::systemVersion), QStringLiteral("9.3.5"));
    // The Wi-Fi name is still overridden here and would otherwise carry over into later tests in
    // the process.
    platform::clearIdentityOverrides();
}

}  // namespace
