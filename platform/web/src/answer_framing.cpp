/*
 * Splits an HTTP answer's head into fields, rebuilds it for the engine, and works out where the
 * body stops. The rewriting, challenge, redirect and body functions all go through answerFields,
 * so they agree on what counts as a field, folded lines included. They are written for a complete
 * head, the part up to the offset answerHeadEnd returns. answerBody then chooses the framing, and
 * for a chunked body a ChunkedBodyEnd is fed the bytes in order. Only that class keeps state
 * between calls.
 */
#include "answer_framing.h"

#include <QUrl>
#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A chunk's size line "1a3f[;extension...]" as a number; -1 when it is none or past `most`.
qint64 chunkSize(const QByteArray& line, qint64 most) {
    const int end = line.indexOf(';');
    const QByteArray digits = (end < 0 ? line : line.left(end)).trimmed();
    // Without this, a line such as ";name=1" would read as size 0, which means the last chunk.
    if (digits.isEmpty()) return -1;
    qint64 size = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Tested before the multiplication, so the size can neither overflow nor pass the limit.
        // With a limit of 255, "ff" gives 15 and then 255, while "100" reaches 16 and is refused
        // at its third digit, because 16 > 255 / 16 = 15.
        if (digit < 0 || size > (most - digit) / 16) return -1;
        size = size * 16 + digit;
    }
    return size;
}

}  // namespace

QByteArray headerName(const QByteArray& line) {
    const int colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon).trimmed().toLower();
}

// Cuts at the first colon only, so a value with colons of its own, such as an address, stays
// whole.
QByteArray headerValue(const QByteArray& line) {
    const int colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
}

QByteArray withoutDomain(const QByteArray& value) {
    const QList<QByteArray> parts = value.split(';');
    // The first part is the cookie's own name and value, so it is kept even when the cookie is
    // called "domain". "a=1; Domain=x.org; Path=/" becomes "a=1; Path=/".
    QByteArray kept = parts.first();
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray attribute = parts[i].trimmed();
        const int eq = attribute.indexOf('=');
        if ((eq < 0 ? attribute : attribute.left(eq)).trimmed().toLower() == "domain") continue;
        kept += ';' + parts[i];
    }
    return kept;
}

// Compares with lower-case names, so pass what headerName returns rather than the raw spelling.
bool hopByHop(const QByteArray& name) {
    return name.startsWith("proxy-") || name == "connection" || name == "keep-alive" ||
           name == "te" || name == "trailer" || name == "upgrade";
}

// Returns an offset, not an index of the last byte: "HTTP/1.1 200 OK" with two CRLFs gives 19. The
// bytes so far may stop between the LF and the CR LF after it, so a search resumed when more
// arrive must start at least two bytes before the old end.
int answerHeadEnd(const QByteArray& bytes, int from) {
    for (int at = bytes.indexOf('\n', from); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
    }
    return -1;
}

bool headReadApart(const QByteArray& head) {
    if (head.contains('\0')) return true;
    for (int at = head.indexOf('\r'); at >= 0; at = head.indexOf('\r', at + 1))
        if (at + 1 >= head.size() || head[at + 1] != '\n') return true;
    return false;
}

int answerStatus(const QByteArray& line) {
    const auto digit = [&line](int at) { return line[at] >= '0' && line[at] <= '9'; };
    // The length is tested first, which keeps the fixed positions within the line: minor version
    // at 7, status at 9 to 11. "HTTP/1.1 200" passes without a reason, "HTTP/1.1 2000" does not.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !digit(7) || line[8] != ' ' ||
        !digit(9) || !digit(10) || !digit(11) || (line.size() > 12 && line[12] != ' '))
        return -1;
    return line.mid(9, 3).toInt();
}

QList<QByteArray> answerFields(const QByteArray& head, QByteArray* statusLine) {
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    QList<QByteArray> fields;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty()) continue;
        // Joining folded lines lets later checks see the whole value: "Set-Cookie: a=1;" followed
        // by " Domain=x.org" becomes one field, from which withoutDomain can take the attribute.
        if ((line[0] == ' ' || line[0] == '\t') && !fields.isEmpty())
            fields.last() += ' ' + line.trimmed();
        else if (!headerName(line).isEmpty())
            fields.append(line);
    }
    if (statusLine) *statusLine = lines.first().trimmed();
    return fields;
}

QByteArray passedAnswerHead(const QByteArray& head, AnswerRules rules) {
    QByteArray statusLine;
    const QList<QByteArray> fields = answerFields(head, &statusLine);
    // Collected in a pass of its own, because "Connection" may come after the fields it names.
    QList<QByteArray> named;  // what "Connection" says belongs to the hop
    for (const QByteArray& field : fields)
        if (headerName(field) == "connection")
            for (const QByteArray& token : headerValue(field).split(','))
                named.append(token.trimmed().toLower());
    QByteArray passed = statusLine + "\r\n";
    int cookies = 0;
    for (const QByteArray& field : fields) {
        const QByteArray name = headerName(field);
        if (name == "set-cookie" && ++cookies > kMostCookiesPerAnswer) continue;
        // The length and transfer coding stay even if "Connection" names them; without them the
        // engine could not tell where the body ends.
        const bool framing = name == "content-length" || name == "transfer-encoding";
        if (hopByHop(name) && name != "trailer" && name != "te") continue;
        if (!framing && named.contains(name)) continue;
        if (rules.noChallenges && name == "www-authenticate") continue;
        if (rules.ownHostCookies && name == "set-cookie") {
            passed += "Set-Cookie: " + withoutDomain(headerValue(field)) + "\r\n";
            continue;
        }
        passed += field + "\r\n";
    }
    // The server's own "Connection" was dropped as hop by hop, so the one added here is the only
    // one.
    return passed + (rules.keepAlive ? "\r\n" : "Connection: close\r\n\r\n");
}

// Does not filter with hopByHop, which would remove the "Connection" and "Upgrade" fields that
// complete the switch.
QByteArray upgradeAnswerHead(const QByteArray& head) {
    QByteArray statusLine;
    const QList<QByteArray> fields = answerFields(head, &statusLine);
    QByteArray passed = statusLine + "\r\n";
    int cookies = 0;
    for (const QByteArray& field : fields) {
        if (headerName(field) == "set-cookie" && ++cookies > kMostCookiesPerAnswer) continue;
        if (headerName(field) == "set-cookie")
            passed += "Set-Cookie: " + withoutDomain(headerValue(field)) + "\r\n";
        else
            passed += field + "\r\n";
    }
    return passed + "\r\n";
}

QList<QByteArray> challengeSchemes(const QByteArray& head) {
    QList<QByteArray> schemes;
    for (const QByteArray& field : answerFields(head, nullptr)) {
        if (headerName(field) != "www-authenticate") continue;
        QByteArray scheme;
        for (const char c : headerValue(field)) {
            const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_';
            // Stops at the first character outside a plain word, or at 24 characters, so a server
            // cannot put long or odd text into the result.
            if (!word || scheme.size() >= 24) break;
            scheme += c;
        }
        if (!scheme.isEmpty() && !schemes.contains(scheme) && schemes.size() < 4)
            schemes.append(scheme);
    }
    return schemes;
}

QByteArray refusedRedirect(const QByteArray& head) {
    for (const QByteArray& field : answerFields(head, nullptr)) {
        if (headerName(field) != "location") continue;
        const QByteArray location = headerValue(field);
        const QUrl target = QUrl::fromEncoded(location);
        const QString scheme = target.scheme().toLower();
        if (scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return {};
        return scheme.toLatin1();
    }
    return {};
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

AnswerBody answerBody(const QByteArray& head, const QByteArray& method, int status) {
    AnswerBody body;
    QList<QByteArray> lengths;
    QByteArray coding;
    for (const QByteArray& field : answerFields(head, nullptr)) {
        const QByteArray name = headerName(field);
        if (name == "content-length") lengths.append(headerValue(field));
        // Codings from several fields are joined in order, since only the last one applied decides
        // the framing: "gzip" then "chunked" gives ",gzip,chunked", which ends in chunked.
        if (name == "transfer-encoding") coding += ',' + headerValue(field).toLower();
        if (name == "connection" && headerValue(field).toLower().contains("close"))
            body.lastOnConnection = true;
    }
    if (head.startsWith("HTTP/1.0")) body.lastOnConnection = true;
    bool lengthRead = !lengths.isEmpty();
    for (const QByteArray& length : lengths) {
        bool read = false;
        body.length = length.toLongLong(&read);
        // Lengths are compared as text with the first: "10" and "10" agree, "10" and "12" do not,
        // nor do "10" and "010".
        lengthRead = lengthRead && read && body.length >= 0 && length == lengths.first();
    }
    // The order of these cases matters. An answer to HEAD or a 304 may carry a length yet has no
    // body, and a transfer coding overrides any length beside it.
    if (method == "HEAD" || status == 204 || status == 304) {
        body.end = BodyEnd::none;
    } else if (!coding.isEmpty()) {
        const QList<QByteArray> codings = coding.split(',');
        body.end = codings.last().trimmed() == "chunked" ? BodyEnd::chunked : BodyEnd::close;
    } else if (lengthRead) {
        body.end = BodyEnd::length;
    } else {
        body.end = BodyEnd::close;
    }
    if (body.end != BodyEnd::length) body.length = 0;
    // Only the closing of the connection marks this body's end, so no further answer can follow on
    // it.
    if (body.end == BodyEnd::close) body.lastOnConnection = true;
    return body;
}

// Works as a state machine that can be cut at any byte, as the unfinished line and the chunk's
// remaining count are kept between calls. For "3\r\nabc\r\n0\r\n\r\n" followed by other bytes it
// returns 13 and leaves the rest unread.
qint64 ChunkedBodyEnd::take(const char* data, qint64 size) {
    qint64 used = 0;
    while (used < size && state_ != State::ended) {
        if (state_ == State::data) {
            const qint64 n = std::min(left_, size - used);
            used += n;
            left_ -= n;
            if (left_ == 0) state_ = State::dataEnd;
            continue;
        }
        // A line: a size, the end of a chunk's bytes, or a trailer field.
        const char* start = data + used;
        const auto* newline =
            static_cast<const char*>(std::memchr(start, '\n', size_t(size - used)));
        const qint64 n = newline ? newline - start + 1 : size - used;
        // Checked before appending, so a line that never ends cannot make the buffer grow past the
        // limit. The count includes the line end.
        if (line_.size() + n > kMaxLine) return -1;
        line_.append(start, int(n));
        used += n;
        if (!newline) continue;
        QByteArray line = line_;
        line_.clear();
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (state_ == State::dataEnd) {
            if (!line.isEmpty()) return -1;
            state_ = State::sizeLine;
        } else if (state_ == State::sizeLine) {
            left_ = chunkSize(line, kMaxChunk);
            if (left_ < 0) return -1;
            // Size 0 goes straight to the trailer: the last chunk has no bytes and so no line end
            // of its own.
            state_ = left_ == 0 ? State::trailer : State::data;
        } else if (line.isEmpty()) {
            state_ = State::ended;  // the trailer's end
        }
    }
    return used;
}

}  // namespace platform
