// The session: once per process, its folders under the documents root, the chat-account lookup.
#include "core/app_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <thread>

#include "platform/app_folders.h"
#include "test_support/fresh_process.h"

using namespace kx::app;

namespace {

std::shared_ptr<KXUserInfo> user(const QString& imUser, const QString& nick = QString()) {
    auto u = std::make_shared<KXUserInfo>();
    u->imUser = imUser;
    u->nickName = nick;
    return u;
}

// The shared manager is made once per process: the test of its making runs in a fresh one.
TEST(AppManager, MadeOnceWhateverTheThreads) {
    kx_test::in_fresh_process([] {
        QTemporaryDir home;
        platform::setAppHomeFolder(home.path());
        KXAppManager* seen[8] = {};
        std::vector<std::thread> threads;
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = &KXAppManager::sharedManager(); });
        for (auto& t : threads) t.join();
        for (auto* manager : seen) EXPECT_EQ(manager, seen[0]);
        EXPECT_EQ(seen[0]->documentPath(), home.path() + QStringLiteral("/Documents"));
        EXPECT_TRUE(QFileInfo(seen[0]->localVideoPath()).isDir());
        EXPECT_TRUE(QFileInfo(seen[0]->recentBrowseStorePath()).isFile());
    });
}

TEST(AppManager, FoldersUnderTheDocumentsRoot) {
    QTemporaryDir documents;
    KXAppManager manager(documents.path());
    const QDir root(documents.path());
    EXPECT_EQ(manager.localVideoPath(), root.filePath(QStringLiteral("LocalVideo")));
    EXPECT_EQ(manager.inspectionImagesPath(), root.filePath(QStringLiteral("Inspection/Images")));
    EXPECT_EQ(manager.inspectionInfoPath(), root.filePath(QStringLiteral("Inspection/Info")));
    EXPECT_EQ(manager.launchImagePath(), root.filePath(QStringLiteral("LaunchImage")));
    EXPECT_EQ(manager.editImagesPath(), root.filePath(QStringLiteral("EditImage")));
    EXPECT_EQ(manager.recentBrowseStorePath(),
              root.filePath(QStringLiteral("recentStore/recentStore.plist")));
    for (const QString& folder :
         {manager.localVideoPath(), manager.inspectionImagesPath(), manager.inspectionInfoPath(),
          manager.launchImagePath(), manager.editImagesPath()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(QFileInfo(manager.recentBrowseStorePath()).size(), 0);
    EXPECT_TRUE(manager.contactsList().isEmpty());
    EXPECT_TRUE(manager.templateList().isEmpty());
    ASSERT_TRUE(manager.userInfo());
    ASSERT_TRUE(manager.groupNode());
}

TEST(AppManager, ASecondLaunchLeavesWhatIsThere) {
    QTemporaryDir documents;
    const QDir root(documents.path());
    {
        QFile video(root.filePath(QStringLiteral("LocalVideo")));  // a plain file counts as present
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        video.write("file");
    }
    KXAppManager first(documents.path());
    {
        QFile recent(first.recentBrowseStorePath());
        ASSERT_TRUE(recent.open(QIODevice::WriteOnly));
        recent.write("<plist/>");
    }
    KXAppManager second(documents.path());
    EXPECT_TRUE(QFileInfo(second.localVideoPath()).isFile());
    QFile recent(second.recentBrowseStorePath());
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    EXPECT_EQ(recent.readAll(), QByteArray("<plist/>"));
}

TEST(AppManager, LookupByChatAccount) {
    QTemporaryDir documents;
    KXAppManager manager(documents.path());
    manager.setUserInfo(user(QStringLiteral("me"), QStringLiteral("self")));

    // No contacts: even the signed-in user's own name gives a new empty record.
    auto none = manager.getUserInfoByIMUser(QStringLiteral("me"));
    EXPECT_NE(none, manager.userInfo());
    EXPECT_TRUE(none->imUser.isNull());
    EXPECT_TRUE(none->roles.isEmpty());

    auto twin1 = user(QStringLiteral("twin"), QStringLiteral("first"));
    auto twin2 = user(QStringLiteral("twin"), QStringLiteral("second"));
    auto shadow = user(QStringLiteral("me"), QStringLiteral("contact"));
    manager.setContactsList({user(QString()), twin1, twin2});
    EXPECT_EQ(manager.getUserInfoByIMUser(QStringLiteral("me")), manager.userInfo());
    EXPECT_EQ(manager.getUserInfoByIMUser(QStringLiteral("twin")), twin1);  // the earlier one
    manager.setContactsList(manager.contactsList() << shadow);
    EXPECT_EQ(manager.getUserInfoByIMUser(QStringLiteral("me")), shadow);  // a contact wins

    // Letter case, empty names and unknown names: a new record every time.
    const auto a = manager.getUserInfoByIMUser(QStringLiteral("Twin"));
    const auto b = manager.getUserInfoByIMUser(QStringLiteral("Twin"));
    EXPECT_NE(a, twin1);
    EXPECT_NE(a, b);
    EXPECT_NE(manager.getUserInfoByIMUser(QString()), manager.contactsList().first());
    EXPECT_NE(manager.getUserInfoByIMUser(QStringLiteral("")), manager.contactsList().first());
}

}  // namespace

// The session the shell installs is the one the named accessor answers, until it goes; each
// change of a field is announced, and a record set to nothing becomes a new empty one.
TEST(AppManager, InstalledSessionAnswersAndAnnouncesItsChanges) {
    QTemporaryDir documents;
    auto session = std::make_unique<KXAppManager>(documents.path());
    KXAppManager::install(session.get());
    EXPECT_EQ(&KXAppManager::sharedManager(), session.get());

    QStringList changes;
    QObject::connect(session.get(), &KXAppManager::userInfoChanged, [&] { changes << "user"; });
    QObject::connect(session.get(), &KXAppManager::groupNodeChanged, [&] { changes << "tree"; });
    QObject::connect(session.get(), &KXAppManager::contactsListChanged,
                     [&] { changes << "contacts"; });
    QObject::connect(session.get(), &KXAppManager::templateListChanged,
                     [&] { changes << "templates"; });
    QObject::connect(session.get(), &KXAppManager::credentialsChanged,
                     [&] { changes << "credentials"; });
    session->setUserInfo(nullptr);
    EXPECT_TRUE(session->userInfo());
    session->setGroupNode(nullptr);
    EXPECT_TRUE(session->groupNode());
    session->setContactsList({user(QStringLiteral("a"))});
    session->setTemplateList({});
    session->setCredentials(QStringLiteral("lisi@kxdemo"), QStringLiteral("pw"));
    EXPECT_EQ(changes, (QStringList{"user", "tree", "contacts", "templates", "credentials"}));
    EXPECT_EQ(session->credentials().userName, QStringLiteral("lisi@kxdemo"));
    EXPECT_EQ(session->credentials().key, QStringLiteral("pw"));

    KXAppManager::install(nullptr);
}
