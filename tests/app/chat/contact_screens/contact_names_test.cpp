// The contact list shows each contact by the name its search finds: the display name of the
// address book, else the chat account name; the search results show that name too.
#include <gtest/gtest.h>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/contact_list_view_controller.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chatkit/ui/vesk_user_cell.h"
#include "contact_screens_fixture.h"

using namespace kx::app;
using namespace kx::test;

namespace {

// Passing a null nickName, as the test does for bob, gives a contact that has only its account
// name to show.
std::shared_ptr<KXUserInfo> namedContact(const QString& imUser, const QString& nickName) {
    auto user = std::make_shared<KXUserInfo>();
    user->imUser = imUser;
    user->nickName = nickName;
    return user;
}

QStringList shownContactNames(ContactListViewController& list) {
    QStringList out;
    platform::TableView* table = list.tableView();
    // Section 0 is left out of the count and the names. Names come in section order, then row
    // order, and a row whose cell is missing or of another type is skipped, so the result can be
    // shorter than the table.
    for (int s = 1; s < table->numberOfSections(); ++s)
        for (int r = 0; r < table->numberOfRows(s); ++r)
            if (auto* cell = dynamic_cast<VeskUserCell*>(table->cellForRow({s, r})))
                out << cell->title();
    return out;
}

QStringList searchResults(ContactListViewController& list, const QString& typed) {
    list.searchBar()->setText(typed);
    QStringList out;
    VKRealtimeSearchModel* results = list.searchController()->resultsSource();
    // The results are read only after the model stops searching. A timeout after 5 seconds records
    // a failure but still returns whatever rows there are.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !results->isSearching(); }, 5000));
    for (int r = 0; r < results->rowCount(); ++r) out << results->index(r, 0).data().toString();
    return out;
}

TEST_F(ContactScreensTest, ContactRowsShowAndAreFoundByTheSameNames) {
    services->session.setContactsList(
        {namedContact("amy", QStringLiteral("艾米")), namedContact("bob", QString())});
    // The three buddies cover the cases: amy has a display name, bob has a contact entry without
    // one, and zed has no contact entry at all.
    chat.buddies = {buddy("amy"), buddy("bob"), buddy("zed")};
    auto* list = push<ContactListViewController>(kContactListScene);
    ASSERT_TRUE(waitFor([&] { return shownContactNames(*list).size() == 3; }));
    // The sections keep the order of the chat account names; the rows show the display names.
    EXPECT_EQ(shownContactNames(*list), QStringList({"艾米", "bob", "zed"}));

    EXPECT_EQ(searchResults(*list, QStringLiteral("艾")), QStringList({"艾米"}));
    // Her row shows 艾米, so typing the account name must find nothing, while part of a shown name,
    // such as "ze" for zed, is enough.
    EXPECT_EQ(searchResults(*list, QStringLiteral("amy")), QStringList());
    EXPECT_EQ(searchResults(*list, QStringLiteral("ze")), QStringList({"zed"}));
    // Called only to leave this text in the search bar; the returned names are not needed.
    searchResults(*list, QStringLiteral("艾米"));
    // A finished search does not prove that the table is on screen, so this waits for a visible
    // table with a first cell before that cell is read.
    ASSERT_TRUE(waitFor([&] {
        auto* table = list->searchController()->searchResultsTableView();
        return table && table->isVisible() && table->cellForRow({0, 0});
    }));
    auto* result = dynamic_cast<BaseTableViewCell*>(
        list->searchController()->searchResultsTableView()->cellForRow({0, 0}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->textLabel()->text(), "艾米");
}

}  // namespace
