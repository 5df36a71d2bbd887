#include "platform/http_reply_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// The longest line of a chunked body's framing (a chunk's size with its extensions, the end of a
// chunk's data): a few dozen bytes in any genuine reply.
constexpr qint64 kMostChunkLine = 1024;
// The compressed bytes inflated at once: a step's output stays within its budget plus what so few
// bytes can make (deflate makes at most 1032 bytes of one: 258 KiB of a slice).
constexpr qint64 kInflateSlice = 256;
// What inflated output is handed on in.
constexpr int kInflateOutput = 64 << 10;
// The largest chunk or length a reader takes a number for; past it the number is no length.
constexpr qint64 kMostLength = qint64(1) << 60;

QByteArray lowerTrimmed(const QByteArray& text) {
    return text.trimmed().toLower();
}

// The comma-separated items of a header's values, lower case, without blanks and empty items.
QList<QByteArray> tokens(const QList<QByteArray>& values) {
    QList<QByteArray> all;
    for (const QByteArray& value : values)
        for (const QByteArray& item : value.split(',')) {
            const QByteArray token = lowerTrimmed(item);
            if (!token.isEmpty()) all.append(token);
        }
    return all;
}

// A decimal length: digits only, at most kMostLength; -1 otherwise.
qint64 decimalLength(const QByteArray& text) {
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty()) return -1;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        // Checked before it is made: a number of any length never overflows.
        if (value > (kMostLength - (c - '0')) / 10) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// The inflater of a coded body, made when its first byte comes.
struct HttpReplyReader::Inflater {
    z_stream stream{};
    bool started = false;
    bool streamEnded = false;
    QByteArray sniffed;  // deflate: the first two bytes tell a zlib stream from a raw one
    std::array<char, kInflateOutput> output{};
    ~Inflater() {
        if (started) inflateEnd(&stream);
    }
    // What zlib holds for an inflation (its state and the 32 KiB window) and the output buffer.
    static constexpr qint64 kHeld = (48 << 10) + kInflateOutput;
};

HttpReplyReader::HttpReplyReader(ReplyBounds bounds, bool bodiless)
    : bounds_(bounds), bodiless_(bodiless) {}

HttpReplyReader::~HttpReplyReader() = default;

QByteArray HttpReplyReader::header(const QByteArray& name) const {
    return headerValues(name).join(", ");
}

QList<QByteArray> HttpReplyReader::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers_)
        if (key.compare(name, Qt::CaseInsensitive) == 0) values.append(value);
    return values;
}

bool HttpReplyReader::keepAlive() const {
    if (state_ != State::complete || framing_ == Framing::toClose || minorVersion_ != 1)
        return false;
    return !tokens(headerValues("Connection")).contains("close");
}

qint64 HttpReplyReader::heldBytes() const {
    qint64 held = line_.capacity() + reason_.capacity();
    for (const auto& [key, value] : headers_) held += key.capacity() + value.capacity();
    if (inflater_) held += Inflater::kHeld;
    return held;
}

void HttpReplyReader::fail(State state, QString why) {
    state_ = state;
    why_ = std::move(why);
    inflater_.reset();
    line_ = QByteArray();
}

qint64 HttpReplyReader::read(const char* data, qint64 size, const Sink& sink, qint64 outputBudget) {
    spent_ = 0;
    qint64 taken = 0;
    while (taken < size && !ended()) {
        qint64 n = 0;
        if (state_ == State::head) {
            n = readHead(data + taken, size - taken);
            // The caller looks at the head before any of the body is handed on.
            if (headRead_) return taken + n;
        } else {
            if (spent_ >= outputBudget) break;
            n = readBody(data + taken, size - taken, sink, outputBudget);
        }
        if (n <= 0) break;
        taken += n;
    }
    return taken;
}

void HttpReplyReader::connectionClosed() {
    if (ended()) return;
    if (state_ == State::body && framing_ == Framing::toClose) return finishBody();
    fail(State::malformed, state_ == State::head
                               ? QStringLiteral("the connection closed inside the reply's head")
                               : QStringLiteral("the connection closed inside the reply's body"));
}

qint64 HttpReplyReader::readHead(const char* data, qint64 size) {
    // Never more than the bound allows, and one byte more to tell that it is past it.
    const qint64 room = bounds_.headBytes - headBytes_ + 1;
    const qint64 span = std::min(size, room);
    const void* end = std::memchr(data, '\n', size_t(span));
    const qint64 n = end ? static_cast<const char*>(end) - data + 1 : span;
    headBytes_ += n;
    if (headBytes_ > bounds_.headBytes) {
        fail(State::tooLarge,
             QStringLiteral("the reply's head is past %1 bytes").arg(bounds_.headBytes));
        return n;
    }
    line_.append(data, int(n));
    if (!end) return n;
    QByteArray line = line_;
    line_.clear();
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    if (!statusRead_) {
        // "HTTP/1.x NNN reason"
        if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' ||
            line[8] != ' ') {
            fail(State::malformed, QStringLiteral("no HTTP/1.x status line"));
            return n;
        }
        int status = 0;
        for (int i = 9; i < 12; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                fail(State::malformed, QStringLiteral("no status code"));
                return n;
            }
            status = status * 10 + (line[i] - '0');
        }
        if (line.size() > 12 && line[12] != ' ') {
            fail(State::malformed, QStringLiteral("no status code"));
            return n;
        }
        if (status < 100) {
            fail(State::malformed, QStringLiteral("status %1").arg(status));
            return n;
        }
        status_ = status;
        minorVersion_ = line[7] - '0';
        reason_ = line.mid(13);
        statusRead_ = true;
        return n;
    }
    if (line.isEmpty()) {
        takeHead();
        return n;
    }
    if (!takeHeadLine(line)) fail(State::malformed, QStringLiteral("a header continues nothing"));
    return n;
}

bool HttpReplyReader::takeHeadLine(const QByteArray& line) {
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An old-style folded value: it continues the header before.
        if (headers_.isEmpty()) return false;
        QByteArray& value = headers_.last().second;
        value += ' ' + line.trimmed();
        return true;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0) return true;  // no header: passed over, as browsers do
    headers_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return true;
}

bool HttpReplyReader::takeHead() {
    if (status_ < 200) {
        if (status_ == 101) {
            fail(State::malformed, QStringLiteral("a protocol switch nobody asked for"));
            return false;
        }
        // An interim reply: the final one follows (its head counts in the same bound).
        statusRead_ = false;
        status_ = 0;
        reason_.clear();
        headers_.clear();
        return true;
    }
    headRead_ = true;
    state_ = State::body;

    const QList<QByteArray> codings = tokens(headerValues("Content-Encoding"));
    QList<QByteArray> contentCodings;
    for (const QByteArray& c : codings)
        if (c != "identity") contentCodings.append(c);
    if (contentCodings.size() > 1) {
        fail(State::malformed, QStringLiteral("content codings %1")
                                   .arg(QString::fromLatin1(contentCodings.join(", "))));
        return false;
    }
    if (!contentCodings.isEmpty()) {
        const QByteArray& c = contentCodings.first();
        if (c == "gzip" || c == "x-gzip") {
            coding_ = Coding::gzip;
        } else if (c == "deflate") {
            coding_ = Coding::deflate;
        } else {
            fail(State::malformed,
                 QStringLiteral("content coding %1").arg(QString::fromLatin1(c.left(64))));
            return false;
        }
    }

    if (bodiless_ || status_ == 204 || status_ == 304) {
        framing_ = Framing::none;
        finishBody();
        return true;
    }
    QList<QByteArray> transfer = tokens(headerValues("Transfer-Encoding"));
    transfer.removeAll("identity");
    if (!transfer.isEmpty()) {
        if (transfer != QList<QByteArray>{"chunked"}) {
            fail(State::malformed, QStringLiteral("transfer codings %1")
                                       .arg(QString::fromLatin1(transfer.join(", ").left(64))));
            return false;
        }
        framing_ = Framing::chunked;
        chunk_ = ChunkState::size;
        return true;
    }
    const QList<QByteArray> lengths = headerValues("Content-Length");
    if (!lengths.isEmpty()) {
        qint64 length = -1;
        for (const QByteArray& value : lengths)
            for (const QByteArray& item : value.split(',')) {
                const qint64 one = decimalLength(item);
                if (one < 0 || (length >= 0 && one != length)) {
                    fail(State::malformed, QStringLiteral("no length in Content-Length"));
                    return false;
                }
                length = one;
            }
        declaredLength_ = length;
        // Known before a byte of it comes: a body past the bound is not waited for.
        const qint64 most =
            coded() ? bounds_.bodyBytes + bounds_.bodyBytes / 8 + (64 << 10) : bounds_.bodyBytes;
        if (length > most) {
            fail(State::tooLarge, QStringLiteral("the body declares %1 bytes, past %2")
                                      .arg(length)
                                      .arg(bounds_.bodyBytes));
            return false;
        }
        framing_ = Framing::length;
        remaining_ = length;
        if (length == 0) finishBody();
        return true;
    }
    framing_ = Framing::toClose;
    return true;
}

qint64 HttpReplyReader::readBody(const char* data, qint64 size, const Sink& sink, qint64 budget) {
    switch (framing_) {
        case Framing::none:
            return 0;
        case Framing::length: {
            const qint64 n = bodyBytes(data, std::min(size, remaining_), sink, budget);
            remaining_ -= n;
            if (remaining_ == 0 && !ended()) finishBody();
            return n;
        }
        case Framing::toClose:
            return bodyBytes(data, size, sink, budget);
        case Framing::chunked:
            return readChunked(data, size, sink, budget);
    }
    return 0;
}

qint64 HttpReplyReader::readChunked(const char* data, qint64 size, const Sink& sink,
                                    qint64 budget) {
    if (chunk_ == ChunkState::data) {
        const qint64 n = bodyBytes(data, std::min(size, remaining_), sink, budget);
        remaining_ -= n;
        if (remaining_ == 0) chunk_ = ChunkState::dataEnd;
        return n;
    }
    // A line of the framing: a chunk's size, the end of its data, or a trailer. The trailers
    // count together (what a line already holds is in the count), like a head; a chunk's line
    // alone.
    const bool trailer = chunk_ == ChunkState::trailers;
    const qint64 span = trailer ? std::min(size, bounds_.headBytes - trailerBytes_ + 1)
                                : std::min(size, kMostChunkLine - line_.size());
    const void* end = std::memchr(data, '\n', size_t(span));
    const qint64 n = end ? static_cast<const char*>(end) - data + 1 : span;
    line_.append(data, int(n));
    if (trailer) {
        trailerBytes_ += n;
        if (trailerBytes_ > bounds_.headBytes) {
            fail(State::tooLarge,
                 QStringLiteral("the body's trailers are past %1 bytes").arg(bounds_.headBytes));
            return n;
        }
    }
    if (!end) {
        if (!trailer && line_.size() >= kMostChunkLine)
            fail(State::malformed, QStringLiteral("a chunk's size line is too long"));
        return n;
    }
    QByteArray line = line_;
    line_.clear();
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    switch (chunk_) {
        case ChunkState::size: {
            const int extension = line.indexOf(';');
            const QByteArray hex = (extension >= 0 ? line.left(extension) : line).trimmed();
            if (hex.isEmpty()) {
                fail(State::malformed, QStringLiteral("no chunk size"));
                return n;
            }
            qint64 value = 0;
            for (const char c : hex) {
                int digit = -1;
                if (c >= '0' && c <= '9') digit = c - '0';
                if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
                if (digit < 0) {
                    fail(State::malformed, QStringLiteral("no chunk size"));
                    return n;
                }
                if (value > (kMostLength - digit) / 16) {
                    fail(State::tooLarge, QStringLiteral("a chunk's size is past any bound"));
                    return n;
                }
                value = value * 16 + digit;
            }
            if (value == 0) {
                chunk_ = ChunkState::trailers;
            } else {
                chunk_ = ChunkState::data;
                remaining_ = value;
            }
            return n;
        }
        case ChunkState::dataEnd:
            if (!line.isEmpty()) {
                fail(State::malformed, QStringLiteral("a chunk runs past its size"));
                return n;
            }
            chunk_ = ChunkState::size;
            return n;
        case ChunkState::trailers:
            if (line.isEmpty()) finishBody();  // trailers are passed over
            return n;
        case ChunkState::data:
            break;
    }
    return n;
}

qint64 HttpReplyReader::bodyBytes(const char* data, qint64 size, const Sink& sink, qint64 budget) {
    if (size <= 0) return 0;
    if (coding_ == Coding::identity) {
        const qint64 n = std::min(size, std::max<qint64>(budget - spent_, 1));
        if (decoded_ + n > bounds_.bodyBytes) {
            fail(State::tooLarge,
                 QStringLiteral("the body is past %1 bytes").arg(bounds_.bodyBytes));
            return n;
        }
        wire_ += n;
        decoded_ += n;
        spent_ += n;
        sink(data, n);
        return n;
    }
    // A coded body as sent is never much larger than what it inflates to: a few bytes per
    // stored block of 64 KiB, and the stream's own header and trailer.
    if (wire_ + size > bounds_.bodyBytes + bounds_.bodyBytes / 8 + (64 << 10)) {
        fail(State::tooLarge,
             QStringLiteral("the coded body is past %1 bytes as sent").arg(wire_ + size));
        return size;
    }
    if (!inflater_) inflater_ = std::make_unique<Inflater>();
    Inflater& inf = *inflater_;
    qint64 taken = 0;
    if (!inf.started) {
        int windowBits = 15 + 16;  // gzip
        if (coding_ == Coding::deflate) {
            // A zlib stream, as the name says, or the raw deflate stream some servers send.
            const qint64 more = std::min<qint64>(2 - inf.sniffed.size(), size);
            inf.sniffed.append(data, int(more));
            taken = more;
            wire_ += more;
            if (inf.sniffed.size() < 2) return taken;
            const auto b0 = quint8(inf.sniffed[0]), b1 = quint8(inf.sniffed[1]);
            if (b0 == 0x1f && b1 == 0x8b)
                windowBits = 15 + 16;
            else if ((b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0)
                windowBits = 15;
            else
                windowBits = -15;
        }
        if (inflateInit2(&inf.stream, windowBits) != Z_OK) {
            fail(State::malformed, QStringLiteral("the inflater cannot start"));
            return size;
        }
        inf.started = true;
    }
    // The sniffed bytes first, then what came now, a slice at a time.
    auto inflateSlice = [&](const char* in, qint64 length) -> bool {
        z_stream& z = inf.stream;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = uInt(length);
        for (;;) {
            if (inf.streamEnded) {
                if (z.avail_in == 0) return true;
                // Another gzip member may follow; anything else after the stream is not a body.
                if (coding_ != Coding::gzip || inflateReset(&z) != Z_OK) {
                    fail(State::malformed, QStringLiteral("bytes after the compressed body"));
                    return false;
                }
                inf.streamEnded = false;
            }
            z.next_out = reinterpret_cast<Bytef*>(inf.output.data());
            z.avail_out = uInt(inf.output.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            const qint64 produced = qint64(inf.output.size()) - z.avail_out;
            // The bound first: what came before a damaged place counts, however the bytes were
            // cut into reads.
            if (decoded_ + produced > bounds_.bodyBytes) {
                fail(State::tooLarge,
                     QStringLiteral("the body inflates past %1 bytes").arg(bounds_.bodyBytes));
                return false;
            }
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                fail(State::malformed, QStringLiteral("the compressed body is damaged (%1)")
                                           .arg(QString::fromLatin1(z.msg ? z.msg : "")));
                return false;
            }
            if (produced > 0) {
                decoded_ += produced;
                spent_ += produced;
                sink(inf.output.data(), produced);
            }
            if (result == Z_STREAM_END) {
                inf.streamEnded = true;
                continue;
            }
            // All taken and nothing more to write out: the slice is done.
            if (z.avail_in == 0 && z.avail_out != 0) return true;
            if (result == Z_BUF_ERROR && produced == 0) return true;
        }
    };
    if (!inf.sniffed.isEmpty()) {
        const QByteArray sniffed = inf.sniffed;
        inf.sniffed.clear();
        if (!inflateSlice(sniffed.constData(), sniffed.size())) return size;
    }
    while (taken < size && spent_ < budget) {
        const qint64 slice = std::min(size - taken, kInflateSlice);
        wire_ += slice;
        if (!inflateSlice(data + taken, slice)) return size;
        taken += slice;
    }
    return taken;
}

void HttpReplyReader::finishBody() {
    if (coding_ != Coding::identity && wire_ > 0 &&
        (!inflater_ || !inflater_->started || !inflater_->streamEnded)) {
        fail(State::malformed, QStringLiteral("the compressed body ends early"));
        return;
    }
    inflater_.reset();
    line_ = QByteArray();
    state_ = State::complete;
}

}  // namespace platform
