#pragma once
// The member picker: every person of the company's address book by nick name in alphabetical
// sections, a search as the user types, a strip along the bottom with the chosen people's
// avatars and the done button ("ok", or "doneWithCount" with the count). The members a group
// has already show chosen and locked; done hands back only the people newly chosen, in the order
// chosen. The opener's `didFinishSelectedSources` answers whether the picker may close (it pops
// itself, without animation); without one it closes.
#include <QScrollArea>
#include <functional>

#include "chat/ui/vk_choose_view_controller.h"
#include "chat/vk_contact_choice_model.h"
#include "core/app_context.h"

class QPushButton;

namespace kx::app {

class VKSearchBar;
class VKSearchDisplayController;

class ContactSelectionViewController : public VKChooseViewController {
    Q_OBJECT
public:
    // `blockSelectedUsernames`: the group's present members (matched by chat account).
    explicit ContactSelectionViewController(
        const KXAppContext& context,
        const QList<std::shared_ptr<KXUserInfo>>& blockSelectedUsernames = {},
        QWidget* parent = nullptr);

    std::function<bool(const QList<std::shared_ptr<KXUserInfo>>& chosen)> didFinishSelectedSources;

    VKContactChoiceModel& contacts() { return model_; }
    VKSearchBar* searchBar() const { return searchBar_; }
    VKSearchDisplayController* searchController() const { return search_; }
    QWidget* footerView() const { return footer_; }
    QScrollArea* footerScrollView() const { return footerScroll_; }
    QPushButton* doneButton() const { return done_; }

    void doneAction() override;

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void didSelectRecord(const QModelIndex& record) override;

private:
    platform::TableViewCell* contactCell(platform::TableView& table, const QModelIndex& record);
    void reloadFooterView();
    void placeViews();

    KXAppContext context_;
    QList<std::shared_ptr<KXUserInfo>> blocked_;
    VKContactChoiceModel model_;
    VKSearchBar* searchBar_ = nullptr;
    VKSearchDisplayController* search_ = nullptr;
    QWidget* footer_ = nullptr;
    QScrollArea* footerScroll_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace kx::app
