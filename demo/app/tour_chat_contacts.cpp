// The chat contacts' step: the contact list opens from the storyboard, then the applications
// with a friend application the second demo account sent while they were closed, the public groups
// and the remembered rooms with the list of every room (the chat server holds a public group and
// a room from its start: both lists show it); a picture of each.
#include "chat/ui/apply_view_controller.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chatroom_view_controllers.h"
#include "chat/ui/contact_list_view_controller.h"
#include "chat/ui/my_chatroom_list_view_controller.h"
#include "chat/ui/public_group_view_controllers.h"
#include "core/im_chat_manager.h"
#include "core/shell/app_shell.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"

namespace demo {

namespace {

// Who the app's chat account last heard a friend application from.
struct BuddyRequestSeen : kx::app::ImChatManagerDelegate {
    QString from;
    void didReceiveBuddyRequest(const QString& username, const QString&) override {
        from = username;
    }
};

}  // namespace

void runChatContactsTour(demo_tour_t& tour) {
    using namespace kx::app;
    auto* nav = tour.home ? tour.home->navigationController() : nullptr;
    platform::Storyboard* board = tour.home ? tour.home->storyboard() : nullptr;
    if (!nav || !board)
        return tour.fail(QStringLiteral("contacts: no navigation stack to open the lists in"));
    if (!tour.shell.context().chatManager().isLoggedIn())
        return tour.fail(QStringLiteral("contacts: the app's chat is not signed in"));
    const int depth = int(nav->screens().size());
    const auto open = [&](const QString& scene) -> platform::Screen* {
        if (!board->hasScene(scene)) return nullptr;
        auto* screen = board->instantiate(scene).release();
        nav->pushScreen(screen, false);
        return screen;
    };

    auto* contacts = qobject_cast<ContactListViewController*>(open(kContactListScene));
    if (!contacts) return tour.fail(QStringLiteral("contacts: the contact list is not built"));
    settle(500);
    tour.log.line(QStringLiteral("contacts: %1 contacts in %2 sections")
                      .arg(contacts->contacts()->contactsSource().size())
                      .arg(contacts->contacts()->sectionTitles().size()));
    tour.save(QStringLiteral("contacts_list.png"));

    // A friend application arrives live while the applications screen is closed: the app keeps
    // it, and the screen lists it when it opens.
    second_account_t second =
        signInSecondAccount(tour, QStringLiteral("contacts"), QStringLiteral("contacts-"));
    if (!second.service) return;
    BuddyRequestSeen seen;
    ImChatManager& chat = tour.shell.context().chatManager();
    chat.addDelegate(&seen);
    const QString message = QStringLiteral("我是李四，门店巡检请加我为好友");
    second.service->chatManager().addBuddy(second.me, message, {});
    const bool arrived = waitFor([&] { return seen.from == second.name; }, 15000);
    chat.removeDelegate(&seen);
    if (!arrived)
        return tour.fail(QStringLiteral("contacts: the friend application did not arrive"));
    tour.log.line(
        QStringLiteral("contacts: a friend application from %1 arrived").arg(second.name));
    auto* apply = qobject_cast<ApplyViewController*>(open(kApplyScene));
    if (!apply) return tour.fail(QStringLiteral("contacts: the applications screen is not built"));
    // An earlier step's hint is no part of this screen.
    platform::ProgressOverlay::dismiss(nav->window());
    settle(300);
    const int waiting = apply->dataSource()->rowCount();
    tour.log.line(QStringLiteral("contacts: %1 applications wait").arg(waiting));
    if (waiting < 1)
        tour.fail(
            QStringLiteral("contacts: the applications screen does not list the application"));
    tour.save(QStringLiteral("contacts_applications.png"));
    nav->popToIndex(depth - 1, false);

    auto* groups = qobject_cast<PublicGroupListViewController*>(open(kPublicGroupListScene));
    if (!groups) return tour.fail(QStringLiteral("contacts: the public groups are not built"));
    if (!waitFor([&] { return groups->footerView()->state() != 0; }, 20000))
        tour.fail(QStringLiteral("contacts: the public groups did not load"));
    platform::ProgressOverlay::dismiss(groups);
    settle(300);
    const int publicGroups = groups->dataSource()->rowCount();
    tour.log.line(QStringLiteral("contacts: %1 public groups listed").arg(publicGroups));
    // The chat server holds one from the start.
    if (publicGroups < 1) tour.fail(QStringLiteral("contacts: no public group is listed"));
    tour.save(QStringLiteral("contacts_public_groups.png"));
    nav->popToIndex(depth - 1, false);

    auto* rooms = qobject_cast<MyChatroomListViewController*>(open(kMyChatroomListScene));
    if (!rooms) return tour.fail(QStringLiteral("contacts: the remembered rooms are not built"));
    settle(400);
    tour.log.line(
        QStringLiteral("contacts: %1 rooms remembered").arg(rooms->dataSource()->rowCount()));
    tour.save(QStringLiteral("contacts_my_rooms.png"));
    rooms->showChatroomList();
    auto* all = qobject_cast<ChatroomListViewController*>(nav->topScreen());
    if (!all) return tour.fail(QStringLiteral("contacts: the list of every room is not built"));
    // The chat server holds one room from the start.
    if (!waitFor([&] { return all->dataSource().rowCount() > 0; }, 20000))
        tour.fail(QStringLiteral("contacts: no chat room is listed"));
    settle(500);
    tour.log.line(
        QStringLiteral("contacts: %1 chat rooms listed").arg(all->dataSource().rowCount()));
    tour.save(QStringLiteral("contacts_all_rooms.png"));
    nav->popToIndex(depth - 1, false);
}

}  // namespace demo
