// What the web views' relay reads of a server's answer: any bytes as an answer's head and the
// start of its body. Its head's end and status are found within the bytes; the head passed on is
// one head (its only empty line its last) without the hop's headers, the challenges or the
// cookies' domains the rules leave out (and a switch of protocols' head keeps no cookie's domain);
// no more cookies than an answer passes on; the schemes named are a few plain words; a refused
// redirect names no http scheme; and a chunked body's end is found alike whether its bytes come
// whole or in pieces, never past the bytes given. Never a crash.
//   input: byte 0: the size of the pieces the body comes in; then the answer's bytes
#include <cstdint>

#include "answer_framing.h"

namespace {

bool plainWord(const QByteArray& word) {
    if (word.isEmpty() || word.size() > 24) return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

void checkPassedHead(const QByteArray& head, platform::AnswerRules rules) {
    const QByteArray passed = platform::passedAnswerHead(head, rules);
    if (!passed.endsWith("\r\n\r\n") || passed.indexOf("\r\n\r\n") != passed.size() - 4)
        __builtin_trap();
    const QList<QByteArray> lines = passed.left(passed.size() - 4).split('\n');
    int cookies = 0;
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray name = platform::headerName(line);
        if (i == lines.size() - 1 && !rules.keepAlive && line == "Connection: close") continue;
        const bool framing = name == "te" || name == "trailer";
        if (platform::hopByHop(name) && !framing) __builtin_trap();
        if (rules.noChallenges && name == "www-authenticate") __builtin_trap();
        if (name == "set-cookie" && ++cookies > platform::kMostCookiesPerAnswer) __builtin_trap();
        if (rules.ownHostCookies && name == "set-cookie") {
            const QByteArray value = platform::headerValue(line);
            if (platform::withoutDomain(value) != value) __builtin_trap();
        }
    }
}

// The head of an answer that switches protocols: one head, its cookies without a domain.
void checkUpgradeHead(const QByteArray& head) {
    const QByteArray passed = platform::upgradeAnswerHead(head);
    if (!passed.endsWith("\r\n\r\n") || passed.indexOf("\r\n\r\n") != passed.size() - 4)
        __builtin_trap();
    int cookies = 0;
    for (const QByteArray& field : platform::answerFields(passed, nullptr)) {
        if (platform::headerName(field) != "set-cookie") continue;
        if (++cookies > platform::kMostCookiesPerAnswer) __builtin_trap();
        const QByteArray value = platform::headerValue(field);
        if (platform::withoutDomain(value) != value) __builtin_trap();
    }
}

// The chunked body `body` taken whole and in pieces of `piece` bytes: the same end.
void checkChunked(const QByteArray& body, int piece) {
    platform::ChunkedBodyEnd whole;
    const qint64 all = whole.take(body.constData(), body.size());
    if (all > body.size()) __builtin_trap();
    platform::ChunkedBodyEnd pieces;
    qint64 used = 0;
    bool failed = false;
    while (used < body.size() && !pieces.ended()) {
        const qint64 n = std::min<qint64>(piece, body.size() - used);
        const qint64 taken = pieces.take(body.constData() + used, n);
        if (taken < 0) {
            failed = true;
            break;
        }
        if (taken > n) __builtin_trap();
        used += taken;
        if (taken < n && !pieces.ended()) __builtin_trap();
    }
    if ((all < 0) != failed) __builtin_trap();
    if (!failed && (all != used || whole.ended() != pieces.ended())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const int end = platform::answerHeadEnd(bytes, 0);
    if (end > bytes.size()) __builtin_trap();
    const QByteArray head = end < 0 ? bytes : bytes.left(end);
    const QByteArray body = end < 0 ? QByteArray() : bytes.mid(end);
    const int status = platform::answerStatus(head.left(head.indexOf('\n')).trimmed());
    if (status < -1 || status > 999) __builtin_trap();
    for (int rules = 0; rules < 8; ++rules)
        checkPassedHead(head, {(rules & 1) != 0, (rules & 2) != 0, (rules & 4) != 0});
    checkUpgradeHead(head);
    const QList<QByteArray> schemes = platform::challengeSchemes(head);
    if (schemes.size() > 4) __builtin_trap();
    for (const QByteArray& scheme : schemes)
        if (!plainWord(scheme)) __builtin_trap();
    const QByteArray refused = platform::refusedRedirect(head);
    if (!refused.isNull() && (refused.isEmpty() || refused == "http" || refused == "https"))
        __builtin_trap();
    for (const char* method : {"GET", "HEAD"}) {
        const platform::AnswerBody answer = platform::answerBody(head, method, status);
        if (answer.length < 0 || (answer.end != platform::BodyEnd::length && answer.length != 0))
            __builtin_trap();
        if (answer.end == platform::BodyEnd::close && !answer.lastOnConnection) __builtin_trap();
    }
    checkChunked(body, piece);
    return 0;
}
