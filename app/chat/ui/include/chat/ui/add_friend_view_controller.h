#pragma once
// Finding a chat account by its exact name and sending it a friend request with a short message.
// The search refuses the account's own name and a name whose friend request already waits in the
// applications; a listed name that is already a contact, or to which a request is pending, gets
// no second request. A failed send leaves the name listed; a sent one closes the screen, and no
// press sends meanwhile (KXFormSubmission).
#include <QLineEdit>
#include <QStringListModel>

#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/ui/form_submission.h"
#include "platform/screen.h"
#include "platform/table_view.h"

namespace kx::app {

class AddFriendViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit AddFriendViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // The chat service the screen talks to: the context's unless set before the screen loads.
    void setChatManager(ImChatManager& chat) { chat_ = &chat; }
    QLineEdit* textField() const { return field_; }
    platform::TableView* tableView() const { return table_; }
    QStringList dataSource() const { return names_.stringList(); }

    // The right bar button: lists the typed name unless it is refused.
    void searchAction();
    // A tap on the listed name: refused, or the message is asked for.
    void selectRow(int row);
    // Sends the request with the message as written (the account's name is put before it).
    void sendFriendApplyAtRow(int row, const QString& written);

signals:
    // A refusal shown as an alert: the key of its text ("friend.notAddSelf", "friend.repeat"...).
    void refused(const QString& key);
    void requestSent(const QString& name);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString me() const;

    KXAppContext context_;
    ImChatManager* chat_;
    QStringListModel names_;
    QLineEdit* field_ = nullptr;
    platform::TableView* table_ = nullptr;
    KXFormSubmission* submission_;
};

}  // namespace kx::app
