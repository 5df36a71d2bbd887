// The address book's rows: the store entry first, contact sections in list order by the pinyin
// initial of the nick name (the catch-all "#"), the count on the first contact section, and the
// search by nick name or mobile number that never finds the store entry.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "video/contact_sections_model.h"

using namespace kx::app;

namespace {

// Fills the two-level contact model and reads it back as text. Sections are the top rows and
// contacts their children; shown turns each section into "title:row,row", so one comparison covers
// titles, grouping and order. The same model switches between the sectioned list and the search
// results, which replace the sections while search is active.
std::shared_ptr<KXUserInfo> contact(const QString& nick, const QString& mobile = {}) {
    auto user = std::make_shared<KXUserInfo>();
    user->nickName = nick;
    user->mobile = mobile;
    return user;
}

QStringList shown(const KXContactSectionsModel& model) {
    QStringList out;
    for (int s = 0; s < model.rowCount(); ++s) {
        const QModelIndex section = model.index(s, 0);
        QStringList rows;
        for (int r = 0; r < model.rowCount(section); ++r)
            rows << model.index(r, 0, section).data().toString();
        out << section.data().toString() + ":" + rows.join(',');
    }
    return out;
}

}  // namespace

TEST(ContactSections, StoreEntryThenSectionsInListOrder) {
    KXContactSectionsModel model;
    // Attached before the contacts are set, so that it follows each change of the model and aborts
    // the run on an inconsistent one.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setContacts({contact("王五"), contact("bob"), contact("张三"), contact("Wendy"),
                       contact("(临时)赵六"), contact("8号"), contact(QString())});
    // A nick name that starts with a bracket and an empty one both fall under "#", the empty one
    // as the blank row after the comma, while a digit gets its own section.
    EXPECT_EQ(shown(model), (QStringList{":门店通讯录", "B:bob", "W:王五,Wendy", "Z:张三",
                                         "#:(临时)赵六,", "8:8号"}));
    EXPECT_TRUE(
        model.index(0, 0, model.index(0, 0)).data(KXContactSectionsModel::storeEntryRole).toBool());
    EXPECT_EQ(model.index(1, 0).data(KXContactSectionsModel::countTextRole).toString(),
              "8位联系人");
    EXPECT_EQ(model.index(2, 0).data(KXContactSectionsModel::countTextRole).toString(), "");
    EXPECT_EQ(model.placeForIndexTitle("W"), (std::optional<std::pair<int, int>>{{2, 0}}));

    model.setContacts({});
    EXPECT_EQ(shown(model), QStringList{":门店通讯录"});
    EXPECT_EQ(model.index(0, 0).data(KXContactSectionsModel::countTextRole).toString(), "");
}

TEST(ContactSections, SearchByNickNameOrMobileNeverTheStoreEntry) {
    KXContactSectionsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setContacts({contact("王五", "13900001111"), contact("门店经理", "13800002222"),
                       contact("Wendy", "021-555")});
    model.setSearchActive(true);
    EXPECT_EQ(shown(model), QStringList{":"});
    model.setSearchText("0000");
    // The results come in list order, not in the order given: 门店经理 (M) before 王五 (W).
    EXPECT_EQ(shown(model), QStringList{":门店经理,王五"});
    model.setSearchText("门店");
    // The store entry's title, 门店通讯录, also contains this text, so its absence shows that it is not
    // searched.
    EXPECT_EQ(shown(model), QStringList{":门店经理"});
    model.setSearchText("WEN");
    EXPECT_EQ(model.contact(model.index(0, 0, model.index(0, 0)))->mobile, "021-555");
    model.setSearchActive(false);
    // Leaving the search ignores the text still set: the store entry, M and W are back.
    EXPECT_EQ(model.rowCount(), 3);
}
