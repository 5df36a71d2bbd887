#pragma once
// The friend requests, group invitations and applications to join a group that wait for the
// signed-in account, each row with its message and two buttons: accept and reject. An entry
// leaves the list and the store once the service did what was asked. Leaving through the back
// button posts "setupUntreatedApplyCount" so the counts elsewhere follow.
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "chat/application_inbox.h"
#include "core/app_context.h"
#include "platform/label.h"
#include "platform/screen.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"

namespace kx::app {

class ApplyFriendCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit ApplyFriendCell(const QString& reuseIdentifier = QStringLiteral("ApplyFriendCell"),
                             QWidget* parent = nullptr);
    // The row's height for the message: 60, or the text wrapped to the width it is shown in
    // (`contentWidth`), at most `kMostContentLines` lines, plus 40.
    static int heightWithContent(const QString& content);
    // A message shows at most this many lines, the last ending with "…" where it goes on: a
    // stranger's message of any length leaves the row's buttons on the screen.
    static constexpr int kMostContentLines = 4;
    // The width the message and the title are shown in on a phone: between the picture and the
    // buttons, a gap short of the "reject" button so that no character runs under it.
    static int contentWidth();

    // Places the labels for their texts and the buttons for the row's size; the table's row
    // factory calls it once it set the texts, and every resize does.
    void layoutSubviews();

    QPersistentModelIndex indexPath() const { return index_; }
    void setIndexPath(const QModelIndex& index) { index_ = index; }
    QLabel* headerImageView() const { return header_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* contentLabel() const { return content_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* refuseButton() const { return refuse_; }

signals:
    void applyCellAddFriendAtIndexPath(const QModelIndex& index);
    void applyCellRefuseFriendAtIndexPath(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPersistentModelIndex index_;
    QLabel* header_;
    QLabel* title_;
    platform::Label* content_;
    QPushButton* add_;
    QPushButton* refuse_;
    QWidget* bottomLine_;
};

// The entries with each row's height from its message; a friend request titled with the
// applicant's name in the address book, or with the account where the book has none.
class ApplyRowsModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit ApplyRowsModel(const KXAppManager& session, QObject* parent = nullptr)
        : QIdentityProxyModel(parent), session_(session) {}
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const KXAppManager& session_;
};

class ApplyViewController : public platform::Screen {
    Q_OBJECT
public:
    // Shows the app's inbox; without one the screen keeps an inbox of its own.
    explicit ApplyViewController(const KXAppContext& context,
                                 std::shared_ptr<ApplicationInbox> inbox = nullptr,
                                 QWidget* parent = nullptr);

    // The chat service the screen talks to: the context's unless set before the screen loads
    // (the inbox then listens to it).
    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    // Set when the screen loads.
    ApplyListModel* dataSource() const { return entries_; }
    platform::TableView* tableView() const { return table_; }

    void applyCellAddFriendAtIndexPath(const QModelIndex& index);
    void applyCellRefuseFriendAtIndexPath(const QModelIndex& index);
    // Posts "setupUntreatedApplyCount", then pops the screen.
    void back();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    ImChatManager* chat_;
    std::shared_ptr<ApplicationInbox> inbox_;
    ApplyListModel* entries_ = nullptr;
    ApplyRowsModel rows_{context_.session()};
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
