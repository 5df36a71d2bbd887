#pragma once
// The home after sign-in: a tab bar of the feature menu, the address book, the messages and the
// "我" tab, standing on the sign-in screen's navigation stack. Each time it shows it hands the
// session's data to its tabs and marks the messages tab. It owns the chat and call events that
// must be handled whatever screen is open: the sound and vibration of new messages (local
// notifications in the background), outgoing and incoming calls, and the forced sign-out when
// the chat account signs in elsewhere or is removed from the server.
#include <QPointer>

#include "core/app_context.h"
#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"
#include "core/new_message_alerts.h"
#include "platform/tab_bar_controller.h"

namespace platform {
class AlertController;
}

namespace kx::app {

class KXMenuViewController;
class KXPersonViewController;

class KXHomeViewController : public platform::TabBarController,
                             public ImChatManagerDelegate,
                             public ImCallManagerDelegate {
    Q_OBJECT
public:
    // The tabs of other folders come from `board` by scene id; the events from `chat` and
    // `calls` (the context's service in the app, a double in tests).
    KXHomeViewController(const KXAppContext& context, platform::Storyboard* board,
                         ImChatManager& chat, ImCallManager& calls, QWidget* parent = nullptr);
    ~KXHomeViewController() override;

    KXMenuViewController* menuController() const { return menuController_; }
    platform::Screen* contactsController() const { return contactsController_; }
    platform::Screen* messageController() const { return messageController_; }
    KXPersonViewController* personController() const { return personController_; }

    static QString titleForTab(int index);

    void registerNotifications();
    void unregisterNotifications();
    // The microphone check: may the app record? Asks the audio session; a refusal shows an alert.
    bool canRecord();
    // Whether a video call can be shown (the call screen's answer: always).
    static bool canVideo() { return true; }

    QDateTime lastPlaySoundDate() const { return alerts_.lastPlaySoundDate(); }
    void playSoundAndVibration();
    void showNotificationWithMessage(const ImMessage& message);
    bool needShowNotification(const ImMessage& message) const;

    // ImChatManagerDelegate
    void didReceiveMessage(const std::shared_ptr<ImMessage>& message) override;
    void didUpdateConversationList(const std::vector<std::shared_ptr<ImConversation>>&) override;
    void loggedInElsewhere() override;
    void removedFromServer() override;
    // The chat history on the phone could not be used: said in an alert, the chat goes on. What
    // was told before the home listened (the sign-in opens the store) is shown when it appears.
    void chatStoreProblem(const QString& text) override;
    // ImCallManagerDelegate
    void statusChanged(const std::shared_ptr<ImCallSession>& session, ImCallEndReason reason,
                       const std::optional<ImError>& error) override;

signals:
    // An alert of the forced sign-out shows (tag 100: signed in elsewhere, 101: removed).
    void forcedLogoutAlertShown(int tag);
    void chatStoreProblemShown(const QString& text);
    // A call screen was presented for a session.
    void callScreenPresented(const QString& sessionId, bool incoming);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void callOutWithChatter(const QVariant& object);
    void callControllerClose();
    void presentCallScreen(const std::shared_ptr<ImCallSession>& session, bool incoming);
    void forcedLogout(const QString& messageKey, int tag);
    void showStoreProblem();
    void alertClicked(int tag);
    void refreshMessages();
    std::unique_ptr<platform::Screen> makeTab(const QString& scene);

    KXAppContext context_;
    QPointer<platform::Storyboard> board_;
    ImChatManager& chat_;
    ImCallManager& calls_;
    KXMenuViewController* menuController_ = nullptr;
    platform::Screen* contactsController_ = nullptr;
    KXPersonViewController* personController_ = nullptr;
    platform::Screen* messageController_ = nullptr;
    KXNewMessageAlerts alerts_;
    quint32 messageSound_ = 0;
};

}  // namespace kx::app
