#include "http_body_decoder.h"

#include <algorithm>

namespace platform::http_detail {

namespace {

// What one inflate call makes at most, on the stack of curl's write callback.
constexpr uInt kOutSlice = 16 << 10;
// The most one inflate call is given (zlib counts in 32 bits).
constexpr qint64 kMostIn = qint64(1) << 30;

// Whether two bytes open a zlib stream (RFC 1950): deflate with a window zlib takes, and the
// check bits right. Some servers send "deflate" as a bare deflate stream without this head.
bool opensZlibStream(unsigned char first, unsigned char second) {
    return (first & 0x0f) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

std::unique_ptr<HttpBodyDecoder> HttpBodyDecoder::forCodings(const QList<QByteArray>& values) {
    QList<QByteArray> codings;
    for (const QByteArray& value : values)
        for (const QByteArray& item : value.split(',')) {
            const QByteArray coding = item.trimmed().toLower();
            if (!coding.isEmpty() && coding != "identity") codings.append(coding);
        }
    if (codings.isEmpty()) return nullptr;
    // The client asks for gzip or deflate, once: anything else is refused when its body comes.
    Kind kind = Kind::refused;
    QString refusal;
    if (codings.size() > 1)
        refusal = QStringLiteral("the body is coded %1 times over").arg(codings.size());
    else if (codings[0] == "gzip" || codings[0] == "x-gzip")
        kind = Kind::gzip;
    else if (codings[0] == "deflate")
        kind = Kind::deflate;
    else
        refusal = QStringLiteral("the body is coded as %1, which was not asked for")
                      .arg(QString::fromLatin1(codings[0].left(40)));
    return std::unique_ptr<HttpBodyDecoder>(new HttpBodyDecoder(kind, std::move(refusal)));
}

HttpBodyDecoder::HttpBodyDecoder(Kind kind, QString refusal)
    : kind_(kind), why_(std::move(refusal)) {}

HttpBodyDecoder::~HttpBodyDecoder() {
    if (started_) inflateEnd(&stream_);
}

qint64 HttpBodyDecoder::heldBytes() {
    // A window of 32 KiB and zlib's state of about 7 KiB.
    return (32 << 10) + (8 << 10);
}

void HttpBodyDecoder::nextMember() {
    inflateReset(&stream_);
    ended_ = false;
    outPending_ = false;
}

HttpBodyDecoder::Fed HttpBodyDecoder::broken(QString why) {
    why_ = std::move(why);
    return Fed::broken;
}

HttpBodyDecoder::Fed HttpBodyDecoder::feed(const char* data, qint64 size, const Sink& sink) {
    if (size <= 0) return Fed::ok;
    begun_ = true;
    if (kind_ == Kind::refused) return Fed::broken;
    // Bytes fed again after a hold begin with those the inflater read before it.
    const qint64 passed = std::min(size, fedAgain_);
    const qint64 beyond = fedAgain_ - passed;  // read already, and past these bytes
    fedAgain_ = 0;
    data += passed;
    size -= passed;
    if (ended_) {
        if (size == 0) return Fed::ok;
        // A gzip body may be a series of members, each inflated in turn; after a deflate
        // stream's end nothing may follow.
        if (kind_ != Kind::gzip)
            return broken(QStringLiteral("bytes follow the end of the coded body"));
        nextMember();
    }
    if (!started_) {
        if (size == 0) return Fed::ok;
        int windowBits = 15 + 16;  // gzip's own head and trailer
        if (kind_ == Kind::deflate) {
            // Its form is told by its first two bytes, which may come apart.
            if (lead_.isEmpty() && size < 2) {
                lead_.append(data, int(size));
                return Fed::ok;
            }
            const auto first = static_cast<unsigned char>(lead_.isEmpty() ? data[0] : lead_[0]);
            const auto second = static_cast<unsigned char>(lead_.isEmpty() ? data[1] : data[0]);
            windowBits = opensZlibStream(first, second) ? 15 : -15;
        }
        if (inflateInit2(&stream_, windowBits) != Z_OK)
            return broken(QStringLiteral("the body's inflater cannot be made"));
        started_ = true;
        if (!lead_.isEmpty()) {
            // One byte: nothing comes of it alone.
            const QByteArray lead = std::move(lead_);
            lead_ = QByteArray();
            qint64 read = 0;
            const Fed fed = inflateSome(lead.constData(), lead.size(), sink, read);
            if (fed != Fed::ok) return fed;
            if (ended_) return broken(QStringLiteral("bytes follow the end of the coded body"));
        }
    }
    if (size == 0 && !outPending_) return Fed::ok;
    qint64 read = 0;
    const Fed fed = inflateSome(data, size, sink, read);
    if (fed == Fed::held) fedAgain_ = passed + read + beyond;
    return fed;
}

HttpBodyDecoder::Fed HttpBodyDecoder::inflateSome(const char* data, qint64 size, const Sink& sink,
                                                  qint64& read) {
    char out[kOutSlice];
    qint64 at = 0;
    do {
        const qint64 given = std::min(size - at, kMostIn);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + at));
        stream_.avail_in = uInt(given);
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = kOutSlice;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const qint64 made = qint64(kOutSlice - stream_.avail_out);
            outPending_ = stream_.avail_out == 0;
            read = at + given - qint64(stream_.avail_in);
            const Taken taken = made > 0 ? sink(out, made) : Taken::yes;
            if (taken == Taken::refused) return Fed::stopped;
            if (result == Z_STREAM_END) {
                ended_ = true;
                outPending_ = false;
                if (read == size) return Fed::ok;
                if (kind_ != Kind::gzip)
                    return broken(QStringLiteral("bytes follow the end of the coded body"));
                // Another gzip member follows: inflated by the same count and bound.
                nextMember();
                if (taken == Taken::enough) return Fed::held;
                if (stream_.avail_in > 0) continue;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return broken(QStringLiteral("the coded body is damaged: %1")
                                  .arg(QString::fromLatin1(stream_.msg ? stream_.msg : "?")));
            // Everything given is taken and nothing more is waiting to come out.
            const bool drained = stream_.avail_in == 0 && !outPending_;
            if (taken == Taken::enough) return drained && read == size ? Fed::ok : Fed::held;
            if (drained) break;
            if (result == Z_BUF_ERROR && made == 0) break;  // no progress possible
        }
        at += given;
    } while (at < size);
    read = size;
    return Fed::ok;
}

}  // namespace platform::http_detail
