#pragma once
// The session: the signed-in user, the store tree, the company's contacts, the inspection
// templates and the credentials, filled by sign-in and read by every screen; and the layout of
// the app's document folder. One per process, made on first use and never released. Apart from
// its creation it is used on the main thread only.
#include <QList>
#include <QString>
#include <memory>

#include "core/group_node.h"
#include "core/template_info.h"
#include "core/user_info.h"

class KXAppManager {
public:
    // The one session object; the first call makes it, once, whatever the threads.
    static KXAppManager& sharedManager();

    // A session whose folders live under `documentPath` (made there when absent). The app uses
    // sharedManager(), which passes the documents folder of the app's home.
    explicit KXAppManager(const QString& documentPath);
    KXAppManager(const KXAppManager&) = delete;
    KXAppManager& operator=(const KXAppManager&) = delete;

    // The record whose `imUser` equals `name` exactly, the contacts searched first and then the
    // signed-in user; a new empty record when none matches or there are no contacts at all.
    std::shared_ptr<KXUserInfo> getUserInfoByIMUser(const QString& name) const;

    std::shared_ptr<KXUserInfo> userInfo = std::make_shared<KXUserInfo>();
    std::shared_ptr<KXGroupNode> groupNode = std::make_shared<KXGroupNode>();
    QString documentPath;
    QString inspectionImagesPath;   // "Inspection/Images"
    QString inspectionInfoPath;     // "Inspection/Info"
    QString launchImagePath;        // "LaunchImage"
    QString localVideoPath;         // "LocalVideo"
    QString recentBrowseStorePath;  // the FILE "recentStore/recentStore.plist"
    QString editImagesPath;         // "EditImage"
    QList<std::shared_ptr<KXUserInfo>> contactsList;
    QList<std::shared_ptr<KXTemplateInfo>> templateList;
    QString loginName;  // "<user name>@<company account>"
    QString loginPass;
};
