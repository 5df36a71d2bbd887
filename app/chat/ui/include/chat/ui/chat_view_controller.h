#pragma once
// `KXChatViewController`: the app's one chat screen, for a person, a group or a chat room, on the
// kit's message screen. It gives the kit its look (bubbles, voice frames, round avatars, the more
// panel's colour) and the emoji page set, draws animated emotions through `CustomMessageCell`,
// opens the sender's person page on an avatar tap, shows copy, delete and forward on a long
// press, offers clearing a one-to-one chat and the details of a group or room from its bar, takes
// a group's subject as its title, and follows the event bus: "RemoveAllMessages" (the group
// details cleared this group), "ExitGroup" (the group was left: every chat screen closes),
// "insertCallMessage" (a call note, shown in the chat of its receiver; the call page stored it
// already), "callOutWithChatter" and "callControllerClose" (read acknowledgements pause while a
// call page covers the screen).
//
// Made by the storyboard without a conversation: the opener sets "conversationChatter" and
// "conversationType" (and the title) before it pushes the screen, and the screen binds that
// conversation when it loads. Tests and forwarding may make it with both at once.
#include <QPointer>
#include <QStringList>
#include <optional>

#include "chatkit/ui/vesk_message_view_controller.h"
#include "core/app_context.h"
#include "platform/alert_controller.h"

class QAction;

namespace platform {
struct Notification;
}  // namespace platform

namespace kx::app {

class VKCDDeviceManager;

class KXChatViewController : public VeskMessageViewController {
    Q_OBJECT
    Q_PROPERTY(QString conversationChatter READ conversationChatter WRITE setConversationChatter)
    Q_PROPERTY(int conversationType READ conversationTypeValue WRITE setConversationType)
public:
    // `chat` replaces the context's chat service (tests); `voice` the screen's own voice manager.
    explicit KXChatViewController(const KXAppContext& context, ImChatManager* chat = nullptr,
                                  VKCDDeviceManager* voice = nullptr, QWidget* parent = nullptr);
    KXChatViewController(const KXAppContext& context, const QString& chatter,
                         ImConversationType type, ImChatManager* chat = nullptr,
                         VKCDDeviceManager* voice = nullptr, QWidget* parent = nullptr);
    ~KXChatViewController() override;

    // The conversation to show; taken when the screen loads, ignored afterwards.
    QString conversationChatter() const;
    void setConversationChatter(const QString& chatter);
    int conversationTypeValue() const;
    void setConversationType(int type);

    // The long-press menu of a row: "copy", "delete", "transpond" by the row's body type (none
    // for a time row), and the row it was opened for.
    QStringList menuActionsForRow(int row) const;
    std::optional<int> menuIndexPath() const { return menuIndexPath_; }
    // The menu's entries, acting on the remembered row (never row 0); each clears it.
    void copyMenuAction();
    void deleteMenuAction();
    void transpondMenuAction();

    // The bar's actions.
    void backAction();
    void showGroupDetailAction();
    // The clear button of a one-to-one chat: asks first ("prompt", "sureToDelete").
    void deleteAllMessages();
    // The bar's items: back, and clear (one-to-one) or details (group, room).
    QAction* backItem() const { return backItem_; }
    QAction* rightItem() const { return rightItem_; }
    // The alert of the clear button while it shows.
    platform::AlertController* clearAlert() const { return clearAlert_; }

signals:
    // A menu was shown for a row, with its entries' keys.
    void menuShown(int row, const QStringList& actions);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void loggedInElsewhere() override;
    void removedFromServer() override;

private:
    void setupAppearance();
    void setupBarButtonItem();
    void setupEmotions();
    void installHooks();
    void observeEvents();
    void showMenuForRow(int row);
    std::optional<int> takeMenuRow();
    void removeAllMessages(bool withHint);
    void removeAllMessagesNotified(const platform::Notification& notification);
    void exitGroup();
    void insertCallMessage(const platform::Notification& notification);
    void handleCallNotification(const platform::Notification& notification);
    void stopVideoCapture();
    void avatarSelected(const std::shared_ptr<IMessageModel>& model);
    void recordViewEvent(VeskRecordView* record, int event);
    void pushScene(const QString& scene, const char* property, const QVariant& value);

    KXAppContext context_;
    ImChatManager& chatManager_;
    QString pendingChatter_;
    ImConversationType pendingType_ = ImConversationType::chat;
    VeskMessageModelContext rowContext_;
    std::optional<int> menuIndexPath_;
    QString menuMessageId_;  // the message whose menu is open
    QAction* backItem_ = nullptr;
    QAction* rightItem_ = nullptr;
    QPointer<platform::AlertController> clearAlert_;
};

}  // namespace kx::app
