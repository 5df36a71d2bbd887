// The address book's contact row: a green plate with the store picture for a store entry, a
// round avatar with a grey rim for a person (the default picture without an address), a reused
// row that switches cleanly between the two, and a name from the service shown as written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "core/ui/contact_cells.h"
#include "platform/label.h"
#include "platform/screen_checks.h"
#include "test_app_services.h"
#include "test_support/hostile_text.h"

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

// A person's name as the service gives it, looking like HTML with an inline picture declaring
// 12,000 x 12,000 pixels: its characters, on one line ending with '…' inside the row.
TEST_F(ContactRow, ANameFromTheServiceShowsAsWrittenEndingWithAnEllipsis) {
    const QString name = kx::test::hostileText();
    row.show();
    row.setCellUserInfo(contact(name, false));
    QCoreApplication::processEvents();
    EXPECT_TRUE(kx::test::showsAsWritten(&row, name));
    auto* label = qobject_cast<platform::Label*>(row.nameLabel());
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isTruncated());
    EXPECT_EQ(platform::clippedTexts(&row).join(QLatin1Char('\n')).toStdString(), "");
}
