/*
 * Finds files by name and type directly in one folder, either the one embedded in the program's
 * resources or a directory on disk.
 */
#include "platform/bundle.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

Bundle Bundle::mainBundle() {
    return Bundle(QStringLiteral(":/bundle"));
}

std::optional<Bundle> Bundle::withPath(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return Bundle(QDir::cleanPath(path));
}

QString Bundle::pathForResource(const QString& name, const QString& type) const {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String("..") || type.contains(QLatin1Char('/')))
        return {};
    // "icon" with "png" becomes "icon.png"; a name that already carries its extension goes with an
    // empty type.
    const QString file = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString path = path_ + QLatin1Char('/') + file;
    return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace platform
