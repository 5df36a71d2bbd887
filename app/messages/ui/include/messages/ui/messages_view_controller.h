#pragma once
// The messages tab: the announcement, device-alarm and system-message rows with their unread
// counts, the chat-group row, and every chat conversation, newest first (a video-only account
// sees the three entry rows alone). The home sets the three counts and calls
// `refreshDataSource()` each time it is shown; the tab hears the chat service's events while it
// exists.
#include <QLabel>
#include <QPointer>
#include <memory>

#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "messages/messages_hub_model.h"
#include "platform/badge_view.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"

namespace kx::app {

// A row of the entry and group sections: a round coloured plate with the row's icon and its
// count badge, and the row's text.
class KXCustomMessageCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit KXCustomMessageCell(QWidget* parent = nullptr);
    static QString ID() { return QStringLiteral("KXCustomMessageCell"); }

    void setCellInfo(const QString& imageName, const QString& text, const QColor& bgColor);
    void setCellImage(const QString& imageName);
    void setCellText(const QString& text);
    void setCellBgColor(const QColor& colour);
    // The count as stored: hidden at 0, the number up to 99 (smaller from 10), "99+" from 100.
    void setBadgeNumber(const QString& count);

    QWidget* bgView() const { return bgView_; }
    QLabel* flagImageView() const { return flagImageView_; }
    platform::BadgeView* badgeView() const { return badgeView_; }
    QLabel* flagLabel() const { return flagLabel_; }

private:
    QWidget* bgView_;
    QLabel* flagImageView_;
    platform::BadgeView* badgeView_;
    QLabel* flagLabel_;
};

class KXMessagesViewController : public KXAnalyticsScreen, public ImChatManagerDelegate {
    Q_OBJECT
    Q_PROPERTY(QString afficheUnreadCount READ afficheUnreadCount WRITE setAfficheUnreadCount)
    Q_PROPERTY(QString alarmUnreadCount READ alarmUnreadCount WRITE setAlarmUnreadCount)
    Q_PROPERTY(QString sysMsgUnreadCount READ sysMsgUnreadCount WRITE setSysMsgUnreadCount)
public:
    explicit KXMessagesViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXMessagesViewController() override;

    QString afficheUnreadCount() const { return afficheUnreadCount_; }
    void setAfficheUnreadCount(const QString& count) { afficheUnreadCount_ = count; }
    QString alarmUnreadCount() const { return alarmUnreadCount_; }
    void setAlarmUnreadCount(const QString& count) { alarmUnreadCount_ = count; }
    QString sysMsgUnreadCount() const { return sysMsgUnreadCount_; }
    void setSysMsgUnreadCount(const QString& count) { sysMsgUnreadCount_ = count; }
    std::shared_ptr<KXUserInfo> messageUserInfo() const { return messageUserInfo_; }

    // The counts from the user defaults, the tab's mark, the table.
    void updateMessageInfo();
    // The conversation rows rebuilt from the chat service.
    void tableViewDidTriggerHeaderRefresh();
    // Drops conversations without messages and every chat room from the chat store.
    void removeEmptyConversationsFromDB();
    void registerNotifications();
    void unregisterNotifications();

    KXMessagesHubModel& model() { return model_; }
    platform::TableView* tableView() const { return table_; }

    // Chat events.
    void unreadCountChanged(const std::shared_ptr<ImConversation>&) override;
    void didUpdateConversationList(const std::vector<std::shared_ptr<ImConversation>>&) override;
    void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                            const std::optional<ImError>&) override;
    void groupInvitationAccepted(const std::shared_ptr<ImGroup>& group,
                                 const std::optional<ImError>&) override;
    void offlineMessagesArrived(const std::vector<std::shared_ptr<ImMessage>>&) override;

public slots:
    // `updateMessageInfo`, then the conversations.
    void refreshDataSource();

signals:
    void noRightShown();
    void invitationShown(const QString& message);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    platform::TableViewCell* makeCell(platform::TableView& table, const QModelIndex& index);
    void didSelectRow(const QModelIndex& index);
    void deleteRow(const QModelIndex& index);

    KXAppContext context_;
    std::shared_ptr<KXUserInfo> messageUserInfo_;
    QString afficheUnreadCount_;
    QString alarmUnreadCount_;
    QString sysMsgUnreadCount_;
    KXMessagesHubModel model_;
    platform::TableView* table_ = nullptr;
    // The chat store loads its conversations after the view asks; the first list it announces is
    // swept once more.
    bool sweepPending_ = false;
    int chosenConversation_ = -1;
};

}  // namespace kx::app
