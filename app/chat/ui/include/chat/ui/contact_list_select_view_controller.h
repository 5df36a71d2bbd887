#pragma once
// `ContactListSelectViewController`: the contact picker the chat screen's "transpond" entry opens.
// It lists the company's address book; choosing a contact re-sends the remembered message to that
// contact as a new one-to-one message (a picture only after its full download) and replaces the
// picker and the chat it came from by the chat with the chosen contact. One forward per press
// until it went, and none after (KXFormSubmission). The downloaded picture is read (its declared
// size checked) and written for sending off the GUI thread.
#include <memory>

#include "chatkit/ui/vesk_hud.h"
#include "chatkit/ui/vesk_users_list_view_controller.h"
#include "core/app_context.h"
#include "core/ui/form_submission.h"

namespace kx::app {

class IMessageModel;

class ContactListSelectViewController : public VeskUsersListViewController {
    Q_OBJECT
public:
    explicit ContactListSelectViewController(const KXAppContext& context,
                                             QWidget* parent = nullptr);
    ~ContactListSelectViewController() override;

    // The row model of the message to forward; set by the chat screen before the picker is shown.
    void setMessageModel(std::shared_ptr<IMessageModel> model);
    const std::shared_ptr<IMessageModel>& messageModel() const { return messageModel_; }

    // Fills the rows from the session's address book.
    void tableViewDidTriggerHeaderRefresh() override;

    // Forwards the message to the chosen row's contact, then opens the chat with the contact.
    void userListViewControllerDidSelectUserModel(const std::shared_ptr<IUserModel>& model);
    // Where a forwarded picture is written before it is sent (the session's documents by default).
    void setPictureFolder(const QString& folder) { pictureFolder_ = folder; }
    // The key of the hint last shown, for the tests and the tour.
    QString lastHint() const { return lastHint_; }
    // A picture forward waits for its download and its reading.
    bool isForwarding() const { return submission_->isSending(); }

protected:
    void viewDidLoad() override;

private:
    std::shared_ptr<IUserModel> userModelForRow(platform::IndexPath path) const;
    void forwardImage(const std::shared_ptr<IUserModel>& model);
    void sendForwardedPicture(const QString& path, const std::shared_ptr<IUserModel>& model);
    void failForward();
    void openChatWith(const std::shared_ptr<IUserModel>& model);

    KXAppContext context_;
    std::shared_ptr<IMessageModel> messageModel_;
    QString pictureFolder_;
    VeskHud hud_;
    QString lastHint_;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
};

}  // namespace kx::app
