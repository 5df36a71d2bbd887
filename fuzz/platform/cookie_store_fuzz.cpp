// The app's cookie store as the service's replies fill it (the HTTP client's replies and the
// service's answers to the pages, which the web relay hands over alike): any "Set-Cookie" values,
// in replies one after another, for the service's host and others. Whatever they set, the store
// holds no more than its bounds (a host's count, the whole count, a cookie's size), nothing in a
// name or value that could end or split the "Cookie" header a request carries, and that header
// stays one line.
//   input: replies separated by NUL bytes, each one "Set-Cookie" value a line; a reply's first
//   byte picks the address it came from
#include <QNetworkCookie>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/cookie_store.h"

namespace {

const QUrl kAddresses[] = {QUrl(QStringLiteral("https://svc.corp.kx-test/service/clientex.asmx")),
                           QUrl(QStringLiteral("https://svc.corp.kx-test/app/page")),
                           QUrl(QStringLiteral("https://127.0.0.1:8443/")),
                           QUrl(QStringLiteral("https://other.kx-test/"))};

bool outOfPlace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    platform::CookieStore store;
    for (const QByteArray& reply : input.split('\0')) {
        if (reply.isEmpty()) continue;
        const QUrl& url = kAddresses[static_cast<unsigned char>(reply[0]) % 4];
        store.setCookiesFromUrl(QNetworkCookie::parseCookies(reply.mid(1)), url);
    }
    const QList<QNetworkCookie> held = store.cookies();
    if (held.size() > platform::CookieStore::kMaxCookies) std::abort();
    for (const QNetworkCookie& cookie : held) {
        int forHost = 0;
        for (const QNetworkCookie& other : held) forHost += other.domain() == cookie.domain();
        if (forHost > platform::CookieStore::kMaxCookiesPerHost) std::abort();
        const QByteArray name = cookie.name();
        const QByteArray value = cookie.value();
        if (name.size() + value.size() > platform::CookieStore::kMaxCookieBytes) std::abort();
        if (name.contains('=')) std::abort();
        if (std::any_of(name.begin(), name.end(), outOfPlace) ||
            std::any_of(value.begin(), value.end(), outOfPlace))
            std::abort();
    }
    for (const QUrl& url : kAddresses) {
        QByteArray line;
        for (const QNetworkCookie& cookie : store.cookiesForUrl(url))
            line += cookie.toRawForm(QNetworkCookie::NameAndValueOnly) + "; ";
        if (line.contains('\r') || line.contains('\n') || line.contains('\0')) std::abort();
    }
    return 0;
}
