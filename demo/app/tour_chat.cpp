// The chat folder's step: the group list opens from the storyboard, a group is created through
// the form with members picked from the address book, and its details show its members;
// pictures of the list, the picker, the list with the new group and the details.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "chat/ui/chat_group_detail_view_controller.h"
#include "chat/ui/contact_selection_view_controller.h"
#include "chat/ui/create_group_view_controller.h"
#include "chat/ui/group_list_view_controller.h"
#include "core/im_chat_manager.h"
#include "core/shell/app_shell.h"
#include "core/ui/core_scenes.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/storyboard.h"

namespace demo {

// Walks the group screens by calling their methods and taking each next screen from the top of the
// navigation stack, so every step relies on the one before having opened its screen. The group is
// created through the form and the picker, and its id is then found by its name, because the
// details screen needs the id. A screen that does not open, or a group that is not created, ends
// the step at once. Details that do not load are only recorded, and the step still takes its
// picture and returns to the starting screen.
void runChatTour(demo_tour_t& tour) {
    using namespace kx::app;
    const KXAppContext& context = tour.shell.context();
    ImChatManager& chat = context.chatManager();
    auto* nav = tour.home ? tour.home->navigationController() : nullptr;
    if (!nav || !tour.home->storyboard())
        return tour.fail(QStringLiteral("chat: no navigation stack to open the groups in"));
    if (!chat.isLoggedIn())
        return tour.fail(QStringLiteral("chat: the app's chat is not signed in"));
    // Taken before the first push, so the last pop can return here: with one screen open depth is
    // 1, and popToIndex(depth - 1) goes back to index 0.
    const int depth = int(nav->screens().size());

    std::unique_ptr<platform::Screen> made = tour.home->storyboard()->instantiate(kGroupListScene);
    auto* list = qobject_cast<GroupListViewController*>(made.get());
    // The cast comes before release(), so a scene of the wrong type is still owned by made and is
    // freed on this return.
    if (!list) return tour.fail(QStringLiteral("chat: the group list is not in the storyboard"));
    nav->pushScreen(made.release(), false);
    settle(500);
    tour.log.line(QStringLiteral("chat: %1 groups listed").arg(list->tableView()->numberOfRows(1)));
    tour.save(QStringLiteral("chat_group_list.png"));

    list->createGroup();
    auto* form = qobject_cast<CreateGroupViewController*>(nav->topScreen());
    if (!form) return tour.fail(QStringLiteral("chat: the creation form did not open"));
    const QString name = QStringLiteral("巡店小组");
    form->textField()->setText(name);
    form->groupMemberSwitch()->setChecked(true);
    settle(200);
    tour.save(QStringLiteral("chat_create_group.png"));
    form->addContacts();
    auto* picker = qobject_cast<ContactSelectionViewController*>(nav->topScreen());
    if (!picker) return tour.fail(QStringLiteral("chat: the member picker did not open"));
    const QString me = chat.loginInfo().value(QStringLiteral("username")).toString();
    int chosen = 0;
    // Picks at most two people. Rows without a chat account and the signed-in user's own row are
    // passed over, and a row counts only when toggle() accepts it. With the rows me, no account,
    // A, B, C the loop chooses A and B and stops before C.
    for (int r = 0; r < picker->contacts().rowCount() && chosen < 2; ++r) {
        const auto user = picker->contacts().userAt(r);
        if (!user->imUser.isEmpty() && user->imUser != me && picker->contacts().toggle(r)) ++chosen;
    }
    settle(300);
    tour.save(QStringLiteral("chat_member_picker.png"));
    picker->doneButton()->click();
    // The list on top again means that both the picker and the form have closed, which is taken as
    // the sign that the group was created.
    if (!waitFor([&] { return nav->topScreen() == list; }, 20000))
        return tour.fail(QStringLiteral("chat: the group was not created"));
    QString id;
    for (const auto& g : chat.groupList())
        if (g->groupSubject == name) id = g->groupId;
    // An empty id means that no listed group has the name. The details screen could not be opened
    // without it.
    if (id.isEmpty()) return tour.fail(QStringLiteral("chat: the new group is not listed"));
    // The result is not checked: this wait only gives the table time to fill before the picture.
    waitFor([&] { return list->tableView()->numberOfRows(1) > 0; }, 5000);
    settle(300);
    tour.log.line(
        QStringLiteral("chat: group %1 created with %2 members chosen").arg(id).arg(chosen));
    tour.save(QStringLiteral("chat_group_created.png"));

    auto* details = new ChatGroupDetailViewController(context, id);
    nav->pushScreen(details, false);
    if (!waitFor([&] { return !details->dataSource().isEmpty(); }, 20000))
        tour.fail(QStringLiteral("chat: the group details did not load"));
    settle(500);
    tour.log.line(QStringLiteral("chat: details show %1")
                      .arg(details->dataSource().join(QStringLiteral(", "))));
    tour.save(QStringLiteral("chat_group_details.png"));
    nav->popToIndex(depth - 1, false);
    settle(100);
}

}  // namespace demo
