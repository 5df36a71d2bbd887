// The machine's reverse geocoding through Qt Location, against a scripted geocoding service on
// loopback (never the public one): an address becomes a place, a refusal or an unreachable
// service error 2, each answered once on the main thread.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>

#include "platform/location.h"

namespace {

// Answers each HTTP request with what the script gives and closes the connection.
class ScriptedGeocodingService : public QTcpServer {
public:
    explicit ScriptedGeocodingService(QByteArray answer) : answer_(std::move(answer)) {
        // No port is given, so the system picks a free one; serverPort() knows it once this call
        // returns, which is why address() works right after construction.
        listen(QHostAddress::LocalHost);
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    QList<QByteArray> requestLines;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        // Overriding incomingConnection bypasses the server's own queue of pending connections, so
        // the descriptor has to be adopted by a socket here.
        socket->setSocketDescriptor(descriptor);
        // Shared by the handler's runs, because a request head may arrive in several pieces and
        // readyRead fires for each.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The blank line ends the head. A GET has no body, so the request is complete at that
            // point.
            if (!buffer->contains("\r\n\r\n")) return;
            requestLines.append(buffer->left(buffer->indexOf("\r\n")));
            // Emptied so that a later readyRead does not find the same head again and answer
            // twice.
            buffer->clear();
            socket->write(answer_);
            // Closes only after the pending reply bytes are written; the disconnected signal then
            // deletes the socket.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray answer_;
};

QByteArray httpReply(const QByteArray& status, const QByteArray& body) {
    // The body is already UTF-8 bytes, so size() is the byte count the header needs, even with
    // Chinese text in it.
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json; charset=utf-8\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

struct Answered {
    int count = 0;
    QList<platform::Placemark> places;
    // Neither expected code (0 or 2), so an outcome that was never filled in cannot pass for a
    // real one.
    int error = -1;
};

}  // namespace

TEST(SystemGeocoder, AnswersOnceWithThePlaceOrError2) {
    // Only asks whether a geocoder can be made at all: null means there is none in this build. No
    // lookup is started on it.
    const auto probe = platform::makeSystemGeocoder(QStringLiteral("http://127.0.0.1:9"));
    if (!probe) GTEST_SKIP() << "built without Qt Location";
    const QByteArray place =
        R"({"place_id":1,"lat":"31.2304","lon":"121.4737","display_name":"南京东路, 黄浦区, 上海市",)"
        R"("address":{"road":"南京东路","suburb":"黄浦区","city":"上海市","state":"上海市",)"
        R"("country":"中国","country_code":"cn"}})";
    struct Case {
        const char* name;
        QByteArray reply;  // empty: nothing listens
        int error;
    };
    const Case cases[] = {
        {"address", httpReply("200 OK", place), 0},
        {"refused", httpReply("500 Internal Server Error", "{}"), 2},
        {"unreachable", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGeocodingService service(c.reply);
        // Read before close(), since a closed server reports port 0.
        QString address = service.address();
        if (c.reply.isEmpty()) service.close();  // the port is free again: connections refused
        auto geocoder = platform::makeSystemGeocoder(address);
        // Owned jointly with the callback, so an answer that comes after a failed ASSERT has left
        // the test still writes to live memory.
        auto answered = std::make_shared<Answered>();
        geocoder->reverseGeocode(QGeoCoordinate(31.2304, 121.4737),
                                 [answered](const QList<platform::Placemark>& places, int error) {
                                     ++answered->count;
                                     answered->places = places;
                                     answered->error = error;
                                 });
        EXPECT_EQ(answered->count, 0) << "answered inside the call";
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered->count > 0; }, 10000));
        // Runs the event loop a little longer, so that a second answer would be counted before the
        // check for exactly one.
        QTest::qWait(20);
        EXPECT_EQ(answered->count, 1);
        EXPECT_EQ(answered->error, c.error);
        if (c.error != 0) {
            EXPECT_TRUE(answered->places.isEmpty());
            continue;
        }
        // One lookup makes one request, with no repeat.
        ASSERT_EQ(service.requestLines.size(), 1);
        EXPECT_TRUE(service.requestLines[0].startsWith("GET /reverse?"))
            << service.requestLines[0].toStdString();
        ASSERT_EQ(answered->places.size(), 1);
        const platform::Placemark& p = answered->places[0];
        // The reply's state becomes the province, suburb the district and road the street; city
        // keeps its name.
        EXPECT_EQ(p.province, QStringLiteral("上海市"));
        EXPECT_EQ(p.city, QStringLiteral("上海市"));
        EXPECT_EQ(p.district, QStringLiteral("黄浦区"));
        EXPECT_EQ(p.street, QStringLiteral("南京东路"));
    }
}
