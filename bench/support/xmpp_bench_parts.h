#pragma once
// Small pieces the chat benchmarks that write their own stanzas share.
#include <QXmppElement.h>

#include <QDomDocument>
#include <QString>
#include <algorithm>
#include <vector>

namespace kx::bench {

// An element written as XML, for a stanza's extensions.
inline QXmppElement xmppElementOf(const QString& xml) {
    QDomDocument d;
    d.setContent(xml, true);
    return QXmppElement(d.documentElement());
}

// The middle of a run's timings (0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace kx::bench
