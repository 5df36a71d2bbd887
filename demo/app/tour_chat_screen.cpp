// The app's chat screen: opened from the storyboard the way the address book opens it, for a
// one-to-one chat with the second demo account; a text goes out and reaches the other account,
// and a long press on it shows the menu (copy, delete, forward). Pictures of the chat and of the
// menu.
#include <QApplication>
#include <QMenu>
#include <memory>

#include "chat/ui/chat_texts.h"
#include "chat/ui/chat_view_controller.h"
#include "core/app_manager.h"
#include "core/im_chat_manager.h"
#include "core/im_service.h"
#include "core/shell/app_shell.h"
#include "core/ui/core_scenes.h"
#include "demo_second_account.h"
#include "demo_tour.h"
#include "platform/menu_controller.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/storyboard.h"

namespace demo {

namespace {

using namespace kx::app;

// Counts the texts the second account receives from the app's account.
// What reached the second account: live, or with its sign-in's catch-up when the text was
// written while that catch-up was still reading (a loaded machine's usual order).
struct ChatScreenTourInbox : ImChatManagerDelegate {
    QStringList ids;
    void didReceiveMessage(const std::shared_ptr<ImMessage>& message) override {
        if (message) ids << message->messageId;
    }
    void didReceiveOfflineMessages(const std::vector<std::shared_ptr<ImMessage>>& batch) override {
        for (const auto& message : batch)
            if (message) ids << message->messageId;
    }
};

int chatScreenTourRowOf(const KXChatViewController& screen, const QString& id) {
    const auto& rows = screen.rowsModel()->rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].model && rows[i].model->messageId() == id) return int(i);
    return -1;
}

}  // namespace

void runChatScreenTour(demo_tour_t& tour) {
    const KXAppContext& context = tour.shell.context();
    auto* nav = tour.home ? tour.home->navigationController() : nullptr;
    platform::Storyboard* board = tour.home ? tour.home->storyboard() : nullptr;
    if (!nav || !board || !board->hasScene(kChatScene))
        return tour.fail(QStringLiteral("chat screen: no navigation stack or scene to open it"));
    second_account_t second =
        signInSecondAccount(tour, QStringLiteral("chat screen"), QStringLiteral("chat-screen-"));
    if (!second.service) return;
    ChatScreenTourInbox inbox;
    ImChatManager& peerChat = second.service->chatManager();
    peerChat.addDelegate(&inbox);

    // Opened as the address book opens a chat: the scene, its two properties and the title.
    std::unique_ptr<platform::Screen> made = board->instantiate(kChatScene);
    auto* chat = qobject_cast<KXChatViewController*>(made.get());
    if (!chat) {
        peerChat.removeDelegate(&inbox);
        return tour.fail(QStringLiteral("chat screen: the scene is not the app's chat screen"));
    }
    const auto peer = context.session().getUserInfoByIMUser(second.name);
    made->setProperty("conversationChatter", second.name);
    made->setProperty("conversationType", int(ImConversationType::chat));
    made->setTitle(peer && !peer->nickName.isEmpty() ? peer->nickName : second.name);
    nav->pushScreen(made.release(), false);
    settle(300);
    // The call step before this one ends with its self-dismissing "hanging up" hint still up.
    const auto chatScreenTourHintShown = [] {
        for (QWidget* widget : QApplication::allWidgets())
            if (qobject_cast<platform::ProgressOverlay*>(widget) && widget->isVisible())
                return true;
        return false;
    };
    waitFor([&] { return !chatScreenTourHintShown(); }, 10000);

    const ImMessagePtr text =
        chat->sendTextMessage(QStringLiteral("3 号门店巡检已完成，请查收报告"));
    const bool shown =
        text && waitFor([&] { return chatScreenTourRowOf(*chat, text->messageId) > 0; }, 10000);
    const bool arrived =
        shown && waitFor([&] { return inbox.ids.contains(text->messageId); }, 20000);
    if (!arrived) {
        tour.fail(QStringLiteral("chat screen: the text did not reach %1").arg(second.name));
    } else {
        tour.log.line(QStringLiteral("chat screen: a text to %1 delivered").arg(second.name));
        settle(300);
        tour.save(QStringLiteral("chat_screen_one_to_one.png"));
        const int row = chatScreenTourRowOf(*chat, text->messageId);
        chat->handleLongPress(row);
        settle(300);
        const QStringList actions = chat->menuActionsForRow(row);
        platform::MenuController& menu = platform::MenuController::shared();
        if (!menu.isMenuVisible() ||
            actions != QStringList{QStringLiteral("copy"), QStringLiteral("delete"),
                                   QStringLiteral("transpond")}) {
            tour.fail(
                QStringLiteral("chat screen: the long-press menu did not show its three "
                               "entries"));
        } else {
            QStringList titles;
            for (const auto& item : menu.menuItems()) titles << item.title;
            tour.log.line(
                QStringLiteral("chat screen: long-press menu: %1").arg(titles.join(", ")));
            tour.save(QStringLiteral("chat_screen_long_press.png"));
            if (QMenu* popup = menu.menu())
                popup->grab().save(tour.out + QStringLiteral("/chat_screen_menu.png"));
        }
        menu.setMenuVisible(false, false);
    }

    chat->backAction();
    settle(200);
    peerChat.removeDelegate(&inbox);
    bool off = false;
    peerChat.asyncLogoff(false, [&](const ImLoginInfo&, const auto&) { off = true; });
    waitFor([&] { return off; }, 5000);
    settle(100);
}

}  // namespace demo
