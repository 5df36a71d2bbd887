#include "core/app_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_folders.h"

namespace {

// Makes the folder (with what is missing above it) unless something, file or folder, is there.
// Failures are not checked: a screen that later writes there meets them itself.
QString folder(const QString& path) {
    if (!QFileInfo::exists(path)) QDir().mkpath(path);
    return path;
}

}  // namespace

KXAppManager& KXAppManager::sharedManager() {
    static KXAppManager manager(platform::documentsFolder());
    return manager;
}

KXAppManager::KXAppManager(const QString& documents) : documentPath(documents) {
    const QDir root(documentPath);
    localVideoPath = folder(root.filePath(QStringLiteral("LocalVideo")));
    inspectionImagesPath = folder(root.filePath(QStringLiteral("Inspection/Images")));
    inspectionInfoPath = folder(root.filePath(QStringLiteral("Inspection/Info")));
    launchImagePath = folder(root.filePath(QStringLiteral("LaunchImage")));
    folder(root.filePath(QStringLiteral("recentStore")));
    recentBrowseStorePath = root.filePath(QStringLiteral("recentStore/recentStore.plist"));
    if (!QFileInfo::exists(recentBrowseStorePath)) {
        QFile file(recentBrowseStorePath);
        file.open(QIODevice::WriteOnly);
    }
    editImagesPath = folder(root.filePath(QStringLiteral("EditImage")));
}

std::shared_ptr<KXUserInfo> KXAppManager::getUserInfoByIMUser(const QString& name) const {
    auto fallback = std::make_shared<KXUserInfo>();
    // An empty name matches nobody, not even a record whose chat account is unset.
    if (contactsList.isEmpty() || name.isEmpty()) return fallback;
    for (const auto& contact : contactsList)
        if (contact && contact->imUser == name) return contact;
    if (userInfo && userInfo->imUser == name) return userInfo;
    return fallback;
}
