// The address book's contact row: a green plate with the store picture for a store entry, a
// round avatar with a grey rim for a person (the default picture without an address), and a
// reused row that switches cleanly between the two.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "core/ui/contact_cells.h"
#include "test_app_services.h"

using namespace kx::app;

namespace {

std::shared_ptr<KXUserInfo> contact(const QString& nick, bool store, const QString& avatar = {}) {
    auto user = std::make_shared<KXUserInfo>();
    user->nickName = nick;
    user->isStoreContact = store;
    user->avatar = avatar;
    return user;
}

class ContactRow : public testing::Test {
protected:
    ContactRow() : services(folder.path()), row(services.images) { row.resize(320, 65); }
    bool plateShown() const { return row.storePictureView()->parentWidget()->isVisibleTo(&row); }
    QTemporaryDir folder;
    kx::test::TestAppServices services;
    KXContactTableViewCell row;
};

}  // namespace

TEST_F(ContactRow, PlatePictureAndNameAreLaidOutBesideEachOther) {
    EXPECT_EQ(KXContactTableViewCell::ID(), QStringLiteral("KXContactTableViewCell"));
    row.setCellUserInfo(contact(QStringLiteral("门店通讯录"), true));
    QWidget* plate = row.storePictureView()->parentWidget();
    EXPECT_EQ(plate->geometry(), QRect(10, 6, 53, 53));
    EXPECT_EQ(row.storePictureView()->geometry(), QRect(5, 8, 43, 37));
    EXPECT_TRUE(plate->styleSheet().contains(QStringLiteral("104, 216, 118")));
    EXPECT_EQ(row.nameLabel()->geometry(), QRect(68, 17, 280, 30));
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("门店通讯录"));
}

TEST_F(ContactRow, AReusedRowSwitchesBetweenStoreAndPerson) {
    row.setCellUserInfo(contact(QStringLiteral("门店通讯录"), true));
    EXPECT_TRUE(plateShown());
    EXPECT_FALSE(row.avatarView()->isVisibleTo(&row));

    // A person without an address: the round default picture with its rim, no plate.
    row.setCellUserInfo(contact(QStringLiteral("张三"), false));
    EXPECT_FALSE(plateShown());
    EXPECT_TRUE(row.avatarView()->isVisibleTo(&row));
    EXPECT_TRUE(row.avatarView()->image().isNull());  // the placeholder shows
    EXPECT_EQ(row.avatarView()->geometry(), QRect(12, 8, 48, 48));
    EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("张三"));

    row.setCellUserInfo(contact(QStringLiteral("门店"), true));
    EXPECT_TRUE(plateShown());
    EXPECT_FALSE(row.avatarView()->isVisibleTo(&row));
}
