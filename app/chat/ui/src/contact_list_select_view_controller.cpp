#include "chat/ui/contact_list_select_view_controller.h"

#include "chatkit/i_message_model.h"

namespace kx::app {

ContactListSelectViewController::ContactListSelectViewController(const KXAppContext& context,
                                                                 QWidget* parent)
    : VeskRefreshTableViewController(platform::TableView::Style::Plain, parent),
      context_(context) {}

ContactListSelectViewController::~ContactListSelectViewController() = default;

void ContactListSelectViewController::setMessageModel(std::shared_ptr<IMessageModel> model) {
    messageModel_ = std::move(model);
}

void ContactListSelectViewController::tableViewDidTriggerHeaderRefresh() {}

}  // namespace kx::app
