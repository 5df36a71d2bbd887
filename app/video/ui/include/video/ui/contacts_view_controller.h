#pragma once
// The address-book tab `KXContactsViewController`: the store address book's entry, then the
// company's contacts in A-Z sections with a letter index and a search by nick name or mobile
// number. The entry opens the store list for store details ("contactStorePush"); a contact
// opens a chat with it. The sections are a snapshot of the contacts when the tab first shows.
#include <QPointer>
#include <memory>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "video/contact_sections_model.h"

namespace platform {
class SearchBar;
class TableView;
}  // namespace platform

namespace kx::app {

class KXTableRolesProxy;

class KXContactsViewController : public KXAnalyticsScreen {
    Q_OBJECT
    Q_PROPERTY(qulonglong pushType READ pushType WRITE setPushType)
public:
    explicit KXContactsViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXContactsViewController() override;

    qulonglong pushType() const { return pushType_; }
    void setPushType(qulonglong type) { pushType_ = type; }

    KXContactSectionsModel& sectionsModel() { return sections_; }
    platform::TableView* tableView() const { return table_; }
    platform::SearchBar* searchBar() const { return searchBar_; }
    std::shared_ptr<KXUserInfo> contactUserInfo() const { return contactUserInfo_; }
    void didSelectRow(const QModelIndex& sourceIndex);

signals:
    // A chat was asked for with this chat account.
    void chatOpened(const QString& imUser);

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    void setSearchActive(bool active);
    QWidget* makeSectionHeader(const QModelIndex& section, bool header);

    KXAppContext context_;
    qulonglong pushType_ = 0;
    KXContactSectionsModel sections_;
    KXTableRolesProxy* proxy_ = nullptr;
    platform::TableView* table_ = nullptr;
    platform::SearchBar* searchBar_ = nullptr;
    std::shared_ptr<KXUserInfo> contactUserInfo_;
};

}  // namespace kx::app
