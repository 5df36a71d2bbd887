#pragma once
// One chat group's details: its members as a grid of avatar tiles (the owner first), the group
// id, the member count against the limit, rows to its settings, its subject and (for the owner)
// its ban list, and buttons to clear its messages and to dissolve it (owner) or leave it. The
// owner adds members through the picker and removes or bans one by a long press on the tile; a
// member of a group whose members may invite adds as well. One change of the group at a time,
// and none once it was left or dissolved (KXFormSubmission). Made with the group's id (the chat
// service's record of it, or one with the id alone) or, from the storyboard, with the property
// "groupId" set before it loads.
#include <QAbstractListModel>
#include <QPointer>
#include <QScrollArea>

#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/table_view.h"

class QPushButton;

namespace platform {
class GestureRecognizer;
}

namespace kx::app {

class ContactView;

// The details' table rows: the member grid, the id, the member count, the settings, the subject
// and, for the owner, the ban list.
class GroupDetailRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Row { grid, groupId, occupantCount, settings, subject, bans };
    explicit GroupDetailRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setState(int occupantType, const QString& groupId, const QString& countText,
                  int gridHeight);
    Row rowAt(int row) const { return Row(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    int rows_ = 5;
    QString groupId_;
    QString count_;
    int gridHeight_ = 60;
};

class ChatGroupDetailViewController : public platform::Screen, public ImChatManagerDelegate {
    Q_OBJECT
    Q_PROPERTY(QString groupId READ groupId WRITE setGroupId)
public:
    explicit ChatGroupDetailViewController(const KXAppContext& context, const QString& groupId = {},
                                           QWidget* parent = nullptr);
    ~ChatGroupDetailViewController() override;

    QString groupId() const { return group_ ? group_->groupId : QString(); }
    // Before the screen loads: the chat service's record of the group, else one with the id.
    void setGroupId(const QString& groupId);

    int occupantType() const { return occupantType_; }
    const std::shared_ptr<ImGroup>& chatGroup() const { return group_; }
    const QStringList& dataSource() const { return names_; }
    GroupDetailRowsModel& rowsModel() { return rows_; }
    platform::TableView* tableView() const { return table_; }
    QWidget* gridView() const { return grid_; }
    QList<ContactView*> tiles() const;
    QPushButton* addButton() const { return addButton_; }
    bool hasLongPress() const { return longPress_ != nullptr; }
    QPushButton* clearButton() const { return clearButton_; }
    QPushButton* exitButton() const { return exitButton_; }
    QPushButton* dissolveButton() const { return dissolveButton_; }

    void fetchGroupInfo();
    void addContact();
    // The picker's answer: false keeps it open (the group would have too many members).
    bool didFinishSelectedSources(const QList<std::shared_ptr<KXUserInfo>>& chosen);
    // A long press at a point of the grid: the action sheet for another member's tile.
    void deleteContactBegin(QPoint gridPoint);
    void removeMember(int index);
    void banMember(int index);
    void clearAction();
    void dissolveAction();
    void exitAction();

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void didIgnoreGroupPushNotification(const QStringList& ignored,
                                        const std::optional<ImError>& error) override;

private:
    void reloadDataSource();
    void refreshScrollView();
    void refreshFooterView();
    void rowTapped(const QModelIndex& index);
    QString me() const;
    void showError(const std::optional<ImError>& error);
    void endGroup(bool destroy);

    KXAppContext context_;
    ImChatManager* chat_;
    VeskHud hud_;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
    std::shared_ptr<ImGroup> group_;
    int occupantType_ = 1;
    QStringList names_;
    GroupDetailRowsModel rows_;
    platform::TableView* table_ = nullptr;
    QWidget* grid_ = nullptr;
    QPushButton* addButton_ = nullptr;
    platform::GestureRecognizer* longPress_ = nullptr;
    QWidget* footer_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QPushButton* dissolveButton_ = nullptr;
    QPointer<ContactView> selectedContact_;
};

}  // namespace kx::app
