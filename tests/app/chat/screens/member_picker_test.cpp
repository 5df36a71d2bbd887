// The member picker: people chosen in the order chosen, the group's members locked and never
// handed back (matched by chat account, not nick name), the search marking the same person,
// the strip and the done button, and the alphabetical sections.
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "chat/vk_indexed_collation.h"
#include "group_screens_fixture.h"

namespace kx::test {
using namespace kx::app;

namespace {

// Each test opens a picker through open(), taps cells as a user would, and then reads the picker's
// model or what the done callback left in the fields below. The services, the navigation stack and
// person() are inherited.
class MemberPickerTest : public GroupScreensTest {
protected:
    // The callback reads accept when it runs, not when the picker opens, so a test may set it at
    // any time before clicking done.
    ContactSelectionViewController* open(const QList<std::shared_ptr<KXUserInfo>>& locked = {}) {
        auto* picker = new ContactSelectionViewController(services->context, locked);
        picker->didFinishSelectedSources = [this](const QList<std::shared_ptr<KXUserInfo>>& c) {
            handedBack = c;
            ++finishes;
            return accept;
        };
        nav->pushScreen(picker, false);
        return picker;
    }
    // The account is compared exactly, case included. The answer is a row of the contacts model,
    // not a position in the sectioned table; -1 means no such row.
    int rowOf(ContactSelectionViewController* picker, const QString& account) {
        auto& m = picker->contacts();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.userAt(r)->imUser == account) return r;
        return -1;
    }
    // Turns the model row into a section and row of the table, then scrolls there first so the
    // cell lookup does not depend on the row already being in view. A failed ASSERT leaves only
    // this helper; the calling test runs on.
    void tapRecord(ContactSelectionViewController* picker, const QString& account) {
        const auto path =
            picker->indexPathForRecord(picker->contacts().index(rowOf(picker, account)));
        ASSERT_TRUE(path);
        picker->tableView()->scrollToRow(*path, platform::TableView::ScrollPosition::Middle);
        auto* cell = picker->tableView()->cellForRow(*path);
        ASSERT_TRUE(cell);
        emit cell->tapped();
    }
    QStringList accounts(const QList<std::shared_ptr<KXUserInfo>>& list) {
        QStringList out;
        for (const auto& u : list) out << u->imUser;
        return out;
    }
    QList<std::shared_ptr<KXUserInfo>> handedBack;
    // Tells an empty list handed back from a callback that never ran, since handedBack is empty in
    // both cases.
    int finishes = 0;
    bool accept = true;
};

}  // namespace

// The user himself, in the address book like everyone, is not offered: he is in the group
// already, whatever the case of his account's name.
TEST_F(MemberPickerTest, TheUserHimselfIsNotOffered) {
    // Upper case here against the lower-case "alice" looked up below, so an exact comparison of
    // accounts would not hide him.
    services->session.setUserInfo(person("ALICE", "Alice", "g-alice"));
    auto* picker = open();
    EXPECT_EQ(rowOf(picker, "alice"), -1);
    EXPECT_EQ(picker->contacts().rowCount(), 4);
    EXPECT_GE(rowOf(picker, "bob"), 0);
}

TEST_F(MemberPickerTest, LockedMembersShowChosenAndAreNotHandedBack) {
    // "bob" is a member; "bob2" shares his nick name and stays free to choose.
    auto* picker = open({person("bob", "Bob", "g-bob"), person("ghost", "", "")});
    // Attached before the first tap, so that every change the taps make to the model is checked; a
    // broken model rule aborts at once.
    QAbstractItemModelTester tester(&picker->contacts(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto& model = picker->contacts();
    EXPECT_TRUE(model.isChosen(rowOf(picker, "bob")));
    EXPECT_TRUE(model.isLocked(rowOf(picker, "bob")));
    EXPECT_FALSE(model.isLocked(rowOf(picker, "bob2")));
    // Two people are locked but one is counted: ghost has no record in the address book.
    EXPECT_EQ(picker->doneButton()->text(), "确定(1)");

    tapRecord(picker, "bob");  // locked: stays chosen
    EXPECT_TRUE(model.isChosen(rowOf(picker, "bob")));
    tapRecord(picker, "dave");
    tapRecord(picker, "bob2");
    tapRecord(picker, "carol");
    tapRecord(picker, "carol");  // unchosen again
    // Locked bob comes first, then the taps in order; carol's second tap takes her out again,
    // leaving three.
    EXPECT_EQ(accounts(model.selectedContacts()), QStringList({"bob", "dave", "bob2"}));
    EXPECT_EQ(picker->doneButton()->text(), "确定(3)");
    // One square per chosen person, as wide as the strip is high, the locked one included.
    EXPECT_EQ(picker->footerScrollView()->widget()->width(),
              3 * picker->footerScrollView()->height());

    picker->doneButton()->click();
    EXPECT_EQ(finishes, 1);
    // The button counted three, but locked bob is left out here.
    EXPECT_EQ(accounts(handedBack), QStringList({"dave", "bob2"}));
    EXPECT_NE(nav->topScreen(), picker);
}

TEST_F(MemberPickerTest, RefusedChoiceKeepsThePickerOpenWithItsMarks) {
    accept = false;
    auto* picker = open();
    EXPECT_EQ(picker->doneButton()->text(), "确定");
    tapRecord(picker, "carol");
    picker->doneButton()->click();
    EXPECT_EQ(nav->topScreen(), picker);
    EXPECT_EQ(accounts(picker->contacts().chosenContacts()), QStringList({"carol"}));
}

TEST_F(MemberPickerTest, ChoosingInTheSearchMarksTheSamePerson) {
    auto* picker = open();
    picker->searchBar()->field()->setText("O");  // Bob, carol, Bob
    auto* results = picker->searchController()->searchResultsTableView();
    ASSERT_TRUE(results->isVisible());
    auto* matches = picker->searchController()->resultsSource();
    // The search finishes later than the typing, so both its end and the count are awaited.
    // Capital "O" also finds the small o in carol.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !matches->isSearching() && matches->rowCount() == 3; }, 5000))
        << matches->rowCount();
    emit results->cellForRow({0, 1})->tapped();  // carol
    EXPECT_TRUE(picker->contacts().isChosen(rowOf(picker, "carol")));
    EXPECT_EQ(picker->doneButton()->text(), "确定(1)");
    const auto path = picker->indexPathForRecord(picker->contacts().index(rowOf(picker, "carol")));
    ASSERT_TRUE(path);
    picker->searchController()->cancelSearch();
    picker->tableView()->scrollToRow(*path, platform::TableView::ScrollPosition::Middle);
    EXPECT_EQ(picker->tableView()->cellForRow(*path)->accessoryType(),
              platform::TableViewCell::Accessory::Checkmark);
    // Unchosen in the results: gone from both.
    picker->searchBar()->field()->setText("car");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !matches->isSearching() && matches->rowCount() == 1; }, 5000))
        << matches->rowCount();
    emit results->cellForRow({0, 0})->tapped();
    EXPECT_FALSE(picker->contacts().isChosen(rowOf(picker, "carol")));
    EXPECT_EQ(picker->doneButton()->text(), "确定");
}

TEST_F(MemberPickerTest, SectionsByFirstLetterOnlyWhereSomeoneIs) {
    // Accounts and nick names disagree on purpose: account "a" is bob and "b" is Alice, so sorting
    // by account would show.
    services->session.setContactsList({person("a", "bob", "1"), person("b", "Alice", "2"),
                                       person("c", "李四", "3"), person("d", "9lives", "4"),
                                       person("e", "Ann", "5")});
    auto* picker = open();
    // 李四 is filed by its pinyin under L, and 9lives under "#", which comes last.
    EXPECT_EQ(picker->sectionIndexTitles(), QStringList({"A", "B", "L", "#"}));
    EXPECT_EQ(picker->recordAt({0, 0}).data().toString(), "Alice");
    EXPECT_EQ(picker->recordAt({0, 1}).data().toString(), "Ann");
    EXPECT_EQ(VKIndexedCollation::sectionForString(""), -1);
    // The digits take places 27 to 36 and end the collation's list, though the picker shows no
    // section for 9.
    EXPECT_EQ(VKIndexedCollation::sectionTitles().mid(27),
              QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(MemberPickerTest, EmptyAddressBookHandsBackNothing) {
    services->session.setContactsList({});
    auto* picker = open();
    EXPECT_EQ(picker->tableView()->numberOfSections(), 0);
    EXPECT_TRUE(picker->sectionIndexTitles().isEmpty());
    // Done works with nobody chosen: the callback still runs once, with an empty list.
    picker->doneButton()->click();
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(handedBack.isEmpty());
}

}  // namespace kx::test
