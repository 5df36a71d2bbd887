/*
 * Keeps one home folder for the app, the root last set or the platform's app data location when
 * none is, and gives the folders under it, making them on request so that they follow a changed
 * root.
 */
#include "platform/app_folders.h"

#include <QDir>
#include <QStandardPaths>
#include <mutex>

namespace platform {
namespace {

std::mutex rootLock;
QString& rootPath() {
    static QString root;
    return root;
}

QString madeFolder(const QString& relative) {
    const QString path = QDir(appHomeFolder()).filePath(relative);
    QDir().mkpath(path);
    return path;
}

}  // namespace

void setAppHomeFolder(const QString& root) {
    std::lock_guard lock(rootLock);
    // Made absolute now, so a later change of working directory moves nothing; an empty root
    // restores the default.
    rootPath() = root.isEmpty() ? QString() : QDir(root).absolutePath();
}

QString appHomeFolder() {
    std::lock_guard lock(rootLock);
    if (rootPath().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return rootPath();
}

QString documentsFolder() {
    return madeFolder(QStringLiteral("Documents"));
}
QString preferencesFolder() {
    return madeFolder(QStringLiteral("Library/Preferences"));
}
QString cachesFolder() {
    return madeFolder(QStringLiteral("Library/Caches"));
}

}  // namespace platform
