#pragma once
// The store list `KXStoresListViewController`: every store of the session's tree in A-Z sections
// with a letter index, a search by name, a region filter panel, and what a tap on a store does,
// by `pushType`: 0 its four-view live page (right 0x2), 1 its details, 2 adding a device to it,
// 3 handing it back to the caller. The tree is read afresh on every appearance, which drops an
// applied filter. The user whose rights apply is the signed-in user for the callers that open the
// list for live video or details (types 0 and 1) unless set; for types 2 and 3 it is unset
// unless set, so both rights count as missing.
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "video/region_rows.h"
#include "video/region_rows_model.h"
#include "video/store_sections_model.h"

namespace platform {
class SearchBar;
class TableView;
}  // namespace platform

namespace kx::app {

class KXStoreGroupListViewCell;
class KXRegionButton;
class KXTableRolesProxy;

class KXStoresListViewController : public KXAnalyticsScreen {
    Q_OBJECT
    // Set by the opener (also by name, from another folder's screen).
    Q_PROPERTY(qulonglong pushType READ pushType WRITE setPushType)
    Q_PROPERTY(std::shared_ptr<kx::app::KXUserInfo> storeUserInfo READ storeUserInfo WRITE
                   setStoreUserInfo)
    Q_PROPERTY(kx::app::KXStorePickedBlock filtrateSuccessBlock READ filtrateSuccessBlock WRITE
                   setFiltrateSuccessBlock)
public:
    using FiltrateSuccessBlock = KXStorePickedBlock;

    explicit KXStoresListViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXStoresListViewController() override;

    qulonglong pushType() const { return pushType_; }
    void setPushType(qulonglong type) { pushType_ = type; }
    std::shared_ptr<KXUserInfo> storeUserInfo() const { return storeUserInfo_; }
    void setStoreUserInfo(std::shared_ptr<KXUserInfo> user) { storeUserInfo_ = std::move(user); }
    void setFiltrateSuccessBlock(FiltrateSuccessBlock block) {
        filtrateSuccessBlock_ = std::move(block);
    }
    FiltrateSuccessBlock filtrateSuccessBlock() const { return filtrateSuccessBlock_; }

    // For the tests and the tour.
    platform::TableView* storesListTableView() const { return storesListTableView_; }
    platform::TableView* filterViewTableView() const { return filterViewTableView_; }
    platform::SearchBar* searchBar() const { return searchBar_; }
    QPushButton* segLeftButton() const { return segLeftButton_; }
    QPushButton* segRightButton() const { return segRightButton_; }
    QPushButton* ensureButton() const { return ensureButton_; }
    QPushButton* resetButton() const { return resetButton_; }
    KXStoreSectionsModel& sectionsModel() { return sections_; }
    KXRegionRows& regionRows() { return regionRows_; }
    std::shared_ptr<KXGroupNode> levelGroupNode() const { return levelGroupNode_; }
    std::shared_ptr<KXGroupNode> selectedGroupNode() const { return selectedGroupNode_; }
    bool isVideoOnly() const { return videoOnly_; }

    void segValueChanged(QPushButton* sender);
    void ensureBtnPressed();
    void resetBtnPressed();
    void didSelectRegion(const std::shared_ptr<KXGroupNode>& region);
    void didSelectStore(const QModelIndex& index);
    void chooseIndexTitle(const QString& title);

signals:
    // The tree read on appearance is shown.
    void storesShown();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    bool userHas(qint64 right) const;
    void setSearchActive(bool active);
    void colourPanelButtons(QPushButton* strong, QPushButton* weak);
    QWidget* makeSectionHeader(const QModelIndex& section, bool header);
    void reloadRegions();

    KXAppContext context_;
    qulonglong pushType_ = 0;
    std::shared_ptr<KXUserInfo> storeUserInfo_;
    FiltrateSuccessBlock filtrateSuccessBlock_;
    bool videoOnly_ = false;
    bool panelOpen_ = false;

    std::shared_ptr<KXGroupNode> groupNode_;
    std::shared_ptr<KXGroupNode> levelGroupNode_;
    std::shared_ptr<KXGroupNode> selectedGroupNode_;
    KXStoreSectionsModel sections_;
    KXRegionRows regionRows_;
    KXRegionRowsModel regionModel_{regionRows_};
    KXTableRolesProxy* storesProxy_ = nullptr;
    KXTableRolesProxy* regionsProxy_ = nullptr;

    platform::TableView* storesListTableView_ = nullptr;
    platform::TableView* filterViewTableView_ = nullptr;
    platform::SearchBar* searchBar_ = nullptr;
    QPointer<QPushButton> segLeftButton_;
    QPointer<QPushButton> segRightButton_;
    QPushButton* ensureButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
};

}  // namespace kx::app
