#include "core/app_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>

#include "platform/app_folders.h"

namespace kx::app {

namespace {

// Makes the folder (with what is missing above it) unless something, file or folder, is there.
// Failures are not checked: a screen that later writes there meets them itself.
QString folder(const QString& path) {
    if (!QFileInfo::exists(path)) QDir().mkpath(path);
    return path;
}

std::atomic<KXAppManager*> installed{nullptr};

}  // namespace

KXAppManager& KXAppManager::sharedManager() {
    if (KXAppManager* session = installed.load()) return *session;
    // Made and placed in one initialisation by whichever thread asked first: it belongs to the
    // application's thread, or to no thread before there is an application (its signals are
    // direct calls either way). Two separate statics would let a second thread place it while
    // the first, which made it, still owns it.
    static KXAppManager& manager = *[] {
        static KXAppManager made(platform::documentsFolder());
        QCoreApplication* app = QCoreApplication::instance();
        made.moveToThread(app ? app->thread() : nullptr);
        return &made;
    }();
    return manager;
}

void KXAppManager::install(KXAppManager* session) {
    installed.store(session);
}

KXAppManager::KXAppManager(const QString& documents, QObject* parent)
    : QObject(parent), documentPath_(documents) {
    const QDir root(documentPath_);
    localVideoPath_ = folder(root.filePath(QStringLiteral("LocalVideo")));
    inspectionImagesPath_ = folder(root.filePath(QStringLiteral("Inspection/Images")));
    inspectionInfoPath_ = folder(root.filePath(QStringLiteral("Inspection/Info")));
    launchImagePath_ = folder(root.filePath(QStringLiteral("LaunchImage")));
    folder(root.filePath(QStringLiteral("recentStore")));
    recentBrowseStorePath_ = root.filePath(QStringLiteral("recentStore/recentStore.plist"));
    if (!QFileInfo::exists(recentBrowseStorePath_)) {
        QFile file(recentBrowseStorePath_);
        file.open(QIODevice::WriteOnly);
    }
    editImagesPath_ = folder(root.filePath(QStringLiteral("EditImage")));
}

KXAppManager::~KXAppManager() {
    KXAppManager* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

void KXAppManager::setUserInfo(std::shared_ptr<KXUserInfo> user) {
    userInfo_ = user ? std::move(user) : std::make_shared<KXUserInfo>();
    emit userInfoChanged();
}

void KXAppManager::setGroupNode(std::shared_ptr<KXGroupNode> root) {
    groupNode_ = root ? std::move(root) : std::make_shared<KXGroupNode>();
    emit groupNodeChanged();
}

void KXAppManager::setContactsList(QList<std::shared_ptr<KXUserInfo>> contacts) {
    contactsList_ = std::move(contacts);
    contactsByImUser_.clear();
    contactsByImUser_.reserve(contactsList_.size());
    for (const auto& contact : contactsList_)
        if (contact && !contactsByImUser_.contains(contact->imUser))
            contactsByImUser_.insert(contact->imUser, contact);
    emit contactsListChanged();
}

void KXAppManager::setTemplateList(QList<std::shared_ptr<KXTemplateInfo>> templates) {
    templateList_ = std::move(templates);
    emit templateListChanged();
}

void KXAppManager::setCredentials(const QString& loginName, const QString& loginPass) {
    loginName_ = loginName;
    loginPass_ = loginPass;
    emit credentialsChanged();
}

std::shared_ptr<KXUserInfo> KXAppManager::getUserInfoByIMUser(const QString& name) const {
    auto fallback = std::make_shared<KXUserInfo>();
    // An empty name matches nobody, not even a record whose chat account is unset.
    if (contactsList_.isEmpty() || name.isEmpty()) return fallback;
    if (const auto it = contactsByImUser_.constFind(name); it != contactsByImUser_.constEnd())
        return it.value();
    if (userInfo_ && userInfo_->imUser == name) return userInfo_;
    return fallback;
}

}  // namespace kx::app
