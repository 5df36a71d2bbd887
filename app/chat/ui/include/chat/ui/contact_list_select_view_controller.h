#pragma once
// `ContactListSelectViewController`: the contact picker the chat screen's "transpond" entry opens.
// It lists the company's address book; choosing a contact re-sends the remembered message to that
// contact as a new one-to-one message (a picture only after its full download) and replaces the
// picker and the chat it came from by the chat with the chosen contact.
#include <memory>

#include "chatkit/ui/vesk_refresh_table_view_controller.h"
#include "core/app_context.h"

namespace kx::app {

class IMessageModel;

class ContactListSelectViewController : public VeskRefreshTableViewController {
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

private:
    KXAppContext context_;
    std::shared_ptr<IMessageModel> messageModel_;
};

}  // namespace kx::app
