#include "core/system_version.h"

#include <QStringList>

namespace kx::app {

int compareSystemVersions(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split(QLatin1Char('.'));
    const QStringList pb = b.trimmed().split(QLatin1Char('.'));
    const int n = std::max(pa.size(), pb.size());
    for (int i = 0; i < n; ++i) {
        const qulonglong x = pa.value(i).toULongLong();
        const qulonglong y = pb.value(i).toULongLong();
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace kx::app
