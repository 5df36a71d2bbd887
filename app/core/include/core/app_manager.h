#pragma once
// The session: the signed-in user, the store tree, the company's contacts, the inspection
// templates and the credentials, filled by sign-in and read by every screen; and the layout of
// the app's document folder. The app has one (the shell makes it and installs it); tests make
// their own. Apart from its creation it is used on the main thread only. Each change of a field
// is announced by its signal, so a screen that shows a field follows it.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "core/group_node.h"
#include "core/soap_envelope.h"
#include "core/template_info.h"
#include "core/user_info.h"

namespace kx::app {

class KXAppManager : public QObject {
    Q_OBJECT
public:
    // The session the shell installed; without one, a session of the process made on first
    // use, once, whatever the threads, with its folders under the documents folder.
    static KXAppManager& sharedManager();
    // Makes `session` the one sharedManager() answers (null: back to the process's own). The
    // installed session must outlive every caller.
    static void install(KXAppManager* session);

    // A session whose folders live under `documentPath` (made there when absent).
    explicit KXAppManager(const QString& documentPath, QObject* parent = nullptr);
    ~KXAppManager() override;

    // The record whose `imUser` equals `name` exactly, the contacts searched first and then the
    // signed-in user; a new empty record when none matches or there are no contacts at all.
    // Found by key: list rows ask it for every row.
    std::shared_ptr<KXUserInfo> getUserInfoByIMUser(const QString& name) const;

    // Never null: new empty records at creation.
    std::shared_ptr<KXUserInfo> userInfo() const { return userInfo_; }
    void setUserInfo(std::shared_ptr<KXUserInfo> user);
    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> root);
    QList<std::shared_ptr<KXUserInfo>> contactsList() const { return contactsList_; }
    void setContactsList(QList<std::shared_ptr<KXUserInfo>> contacts);
    QList<std::shared_ptr<KXTemplateInfo>> templateList() const { return templateList_; }
    void setTemplateList(QList<std::shared_ptr<KXTemplateInfo>> templates);

    // The credentials of the signed-in account, the one place they are kept: the sign-in name
    // "<user name>@<company account>" and the password, as the credentials header sends them.
    QString loginName() const { return loginName_; }
    QString loginPass() const { return loginPass_; }
    KXSoapCredentials credentials() const { return {loginName_, loginPass_}; }
    void setCredentials(const QString& loginName, const QString& loginPass);

    QString documentPath() const { return documentPath_; }
    QString inspectionImagesPath() const { return inspectionImagesPath_; }    // "Inspection/Images"
    QString inspectionInfoPath() const { return inspectionInfoPath_; }        // "Inspection/Info"
    QString launchImagePath() const { return launchImagePath_; }              // "LaunchImage"
    QString localVideoPath() const { return localVideoPath_; }                // "LocalVideo"
    QString recentBrowseStorePath() const { return recentBrowseStorePath_; }  // the FILE
    QString editImagesPath() const { return editImagesPath_; }                // "EditImage"

signals:
    void userInfoChanged();
    void groupNodeChanged();
    void contactsListChanged();
    void templateListChanged();
    void credentialsChanged();

private:
    std::shared_ptr<KXUserInfo> userInfo_ = std::make_shared<KXUserInfo>();
    std::shared_ptr<KXGroupNode> groupNode_ = std::make_shared<KXGroupNode>();
    QList<std::shared_ptr<KXUserInfo>> contactsList_;
    // The contacts by chat account name (the first of a name), made with the list.
    QHash<QString, std::shared_ptr<KXUserInfo>> contactsByImUser_;
    QList<std::shared_ptr<KXTemplateInfo>> templateList_;
    QString loginName_;
    QString loginPass_;
    QString documentPath_;
    QString inspectionImagesPath_;
    QString inspectionInfoPath_;
    QString launchImagePath_;
    QString localVideoPath_;
    QString recentBrowseStorePath_;  // "recentStore/recentStore.plist"
    QString editImagesPath_;
};

}  // namespace kx::app
