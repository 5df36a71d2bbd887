// The chat server's answer listing its call servers, read as the call server discovery reads it:
// the "services" element of the answer, whatever it holds (any number of services, texts of any
// length, ports and ends of any spelling). What is read keeps the reader's bounds: no more than
// the services looked at, each with a host and a port of 1 to 65535 and texts within their bound,
// an end given only as a date; and the same answer reads the same.
//   input: the answer's "services" element (its children and text, as they come on the stream)
#include <QCoreApplication>
#include <QDomDocument>
#include <cstdlib>

#include "calls/call_servers.h"

namespace {

using kx::app::im::AnnouncedService;
using kx::app::im::kMostAnnouncedServices;
using kx::app::im::kMostServiceText;

bool same(const AnnouncedService& a, const AnnouncedService& b) {
    return a.type == b.type && a.transport == b.transport && a.host == b.host && a.port == b.port &&
           a.username == b.username && a.password == b.password && a.expires == b.expires;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QDomDocument document;
    if (!document.setContent("<iq xmlns='jabber:client' type='result' id='q1'>"
                             "<services xmlns='urn:xmpp:extdisco:2'>" +
                                 QByteArray(reinterpret_cast<const char*>(data), int(size)) +
                                 "</services></iq>",
                             true))
        return 0;
    const QDomElement services =
        document.documentElement().firstChildElement(QStringLiteral("services"));
    const std::vector<AnnouncedService> read = kx::app::im::readAnnouncedServices(services);
    if (read.size() > size_t(kMostAnnouncedServices)) std::abort();
    for (const AnnouncedService& s : read) {
        if (s.host.isEmpty() || s.port == 0) std::abort();
        for (const QString* text : {&s.type, &s.transport, &s.host, &s.username, &s.password})
            if (text->size() > kMostServiceText) std::abort();
    }
    const std::vector<AnnouncedService> again = kx::app::im::readAnnouncedServices(services);
    if (again.size() != read.size()) std::abort();
    for (size_t i = 0; i < read.size(); ++i)
        if (!same(read[i], again[i])) std::abort();
    return 0;
}
