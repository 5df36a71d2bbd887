#include "platform/http_reply_head.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// The largest length a number of the head is taken for; past it the number is no length.
constexpr qint64 kMostLength = qint64(1) << 60;

// A byte of a field's name (a token): letters, digits and "!#$%&'*+-.^_`|~".
bool nameByte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A field that says where the body ends: one the library reads for itself as well.
bool framingField(const QByteArray& name) {
    return name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
           name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
}

// The comma-separated items of a header's values, lower case, without blanks and empty items.
QList<QByteArray> tokens(const QList<QByteArray>& values) {
    QList<QByteArray> all;
    for (const QByteArray& value : values)
        for (const QByteArray& item : value.split(',')) {
            const QByteArray token = item.trimmed().toLower();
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

HttpReplyHead::HttpReplyHead(ReplyBounds bounds, bool followsRedirects)
    : bounds_(bounds), followsRedirects_(followsRedirects) {}

QByteArray HttpReplyHead::header(const QByteArray& name) const {
    return headerValues(name).join(", ");
}

QList<QByteArray> HttpReplyHead::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const auto& [key, value] : headers_)
        if (key.compare(name, Qt::CaseInsensitive) == 0) values.append(value);
    return values;
}

qint64 HttpReplyHead::heldBytes() const {
    qint64 held = reason_.capacity();
    for (const auto& [key, value] : headers_) held += key.capacity() + value.capacity();
    return held;
}

HttpReplyHead::Verdict HttpReplyHead::refuse(Verdict verdict, QString why) {
    refused_ = verdict;
    why_ = std::move(why);
    headers_.clear();
    reason_.clear();
    return verdict;
}

HttpReplyHead::Verdict HttpReplyHead::take(const char* line, qint64 size) {
    if (refused_ != Verdict::more) return refused_;
    if (size < 0) size = 0;
    if (ended_) {
        // A chunked body's trailers: bounded like a head, and passed over.
        trailerBytes_ += size;
        if (trailerBytes_ > bounds_.headBytes)
            return refuse(
                Verdict::tooLarge,
                QStringLiteral("the body's trailers are past %1 bytes").arg(bounds_.headBytes));
        return Verdict::ended;
    }
    // Counted before anything of it is kept.
    headBytes_ += size;
    if (headBytes_ > bounds_.headBytes)
        return refuse(Verdict::tooLarge,
                      QStringLiteral("the reply's head is past %1 bytes").arg(bounds_.headBytes));
    QByteArray text(line, int(size));
    if (text.endsWith('\n')) text.chop(1);
    if (text.endsWith('\r')) text.chop(1);
    // A CR that ends no line, or a NUL: readers part the head into lines and fields
    // differently there (the library, the client, anything on the way), so where its fields and
    // its body end is in doubt.
    if (text.contains('\r'))
        return refuse(Verdict::malformed, QStringLiteral("a CR inside a line of the head"));
    if (text.contains('\0')) return refuse(Verdict::malformed, QStringLiteral("a NUL in the head"));
    return takeHeadLine(std::move(text));
}

HttpReplyHead::Verdict HttpReplyHead::takeHeadLine(QByteArray line) {
    if (!statusRead_) {
        // "HTTP/x.y NNN reason", or "HTTP/2 NNN"
        const int space = line.indexOf(' ');
        if (!line.startsWith("HTTP/") || space < 0 || line.size() < space + 4)
            return refuse(Verdict::malformed, QStringLiteral("no HTTP status line"));
        int status = 0;
        for (int i = space + 1; i < space + 4; ++i) {
            if (line[i] < '0' || line[i] > '9')
                return refuse(Verdict::malformed, QStringLiteral("no status code"));
            status = status * 10 + (line[i] - '0');
        }
        if (line.size() > space + 4 && line[space + 4] != ' ')
            return refuse(Verdict::malformed, QStringLiteral("no status code"));
        if (status < 100)
            return refuse(Verdict::malformed, QStringLiteral("status %1").arg(status));
        status_ = status;
        reason_ = line.mid(space + 5);
        statusRead_ = true;
        return Verdict::more;
    }
    if (line.isEmpty()) return finishHead();
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An old-style folded value: it continues the header before.
        if (headers_.isEmpty())
            return refuse(Verdict::malformed, QStringLiteral("a header continues nothing"));
        // The library does not join a folded line to its field: a length or a transfer coding
        // folded would frame the body one way there and another here.
        if (framingField(headers_.last().first))
            return refuse(Verdict::malformed, QStringLiteral("%1 folded onto a further line")
                                                  .arg(QString::fromLatin1(headers_.last().first)));
        headers_.last().second += ' ' + line.trimmed();
        return Verdict::more;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0) return Verdict::more;  // no header: passed over, as browsers do
    const QByteArray name = line.left(colon);
    // "Content-Length : 2" is no field the library reads (it would wait for the connection's
    // end); a name is a token, with nothing between it and its colon.
    if (!std::all_of(name.begin(), name.end(), nameByte))
        return refuse(Verdict::malformed, QStringLiteral("a field name that is no name: %1")
                                              .arg(QString::fromLatin1(name.left(40))));
    headers_.append({name, line.mid(colon + 1).trimmed()});
    return Verdict::more;
}

HttpReplyHead::Verdict HttpReplyHead::finishHead() {
    if (status_ < 200) {
        if (status_ == 101)
            return refuse(Verdict::malformed, QStringLiteral("a protocol switch nobody asked for"));
        // An interim reply: the final one follows (its head counts in the same bound).
        statusRead_ = false;
        status_ = 0;
        reason_.clear();
        headers_.clear();
        return Verdict::more;
    }
    ended_ = true;
    for (const QByteArray& coding : tokens(headerValues("Content-Encoding")))
        coded_ |= coding != "identity";
    const QList<QByteArray> transferCodings = tokens(headerValues("Transfer-Encoding"));
    const bool chunked = transferCodings.contains("chunked");
    // Chunks are the last coding, once: otherwise the body ends with the connection for one
    // reader and after its last chunk for another.
    if (chunked && (transferCodings.count("chunked") > 1 || transferCodings.last() != "chunked"))
        return refuse(Verdict::malformed,
                      QStringLiteral("the body's chunks are not its last transfer coding, once"));
    // A transfer coding besides chunks (gzip, say) was never asked for: the body cannot be read.
    for (const QByteArray& coding : transferCodings)
        if (coding != "chunked" && coding != "identity")
            return refuse(Verdict::malformed,
                          QStringLiteral("the body's transfer coding %1 was not asked for")
                              .arg(QString::fromLatin1(coding.left(40))));
    // A Transfer-Encoding field that names no chunks ("identity", or nothing): the library then
    // passes over the length and reads the body to the connection's end, the client by the
    // length; a server that keeps its connection has the request wait for its time limit.
    if (!chunked && !headerValues("Transfer-Encoding").isEmpty())
        return refuse(Verdict::malformed, QStringLiteral("a transfer coding that names no chunks"));
    const QList<QByteArray> lengths = headerValues("Content-Length");
    framingInDoubt_ = chunked && !lengths.isEmpty();
    if (!chunked)
        for (const QByteArray& value : lengths)
            for (const QByteArray& item : value.split(',')) {
                // A length that is none, or two that differ: where the body ends is unknown.
                const qint64 length = decimalLength(item);
                if (length < 0 || (declaredLength_ >= 0 && length != declaredLength_))
                    return refuse(Verdict::malformed,
                                  QStringLiteral("no length in Content-Length"));
                declaredLength_ = length;
            }
    // Known before a byte of the body comes: a body past the bound is not waited for.
    const qint64 most = coded_ ? bounds_.codedBodyBytes() : bounds_.bodyBytes;
    // A redirect that is followed has its body left unread: what it declares bounds nothing.
    const bool redirect =
        status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
    const bool passedOver = followsRedirects_ && redirect && !headerValues("Location").isEmpty();
    if (!passedOver && declaredLength_ > most)
        return refuse(Verdict::tooLarge, QStringLiteral("the body declares %1 bytes, past %2")
                                             .arg(declaredLength_)
                                             .arg(bounds_.bodyBytes));
    return Verdict::ended;
}

}  // namespace platform
