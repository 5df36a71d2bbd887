#pragma once
// The recording pickers. `KXRecordStoresController` lists the session's stores in A-Z sections
// with a search bar (a store's name containing the text, in any case); a store with cameras
// opens its camera picker ("recordDevicePush"), one without shows "该门店下无设备".
// `KXRecordDeviceListController` lists a store's cameras with the three source buttons (local
// files, camera, recorder; local files selected at first) and the calendar button (the range,
// six days before now to now at first); a camera tapped with at least one source opens its
// recording list ("allRecordListPush") with the source choice.
#include <QDateTime>
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"

class QStandardItemModel;

namespace platform {
class TableView;
class SearchBar;
}  // namespace platform

namespace kx::app {

class KXStoreSectionsModel;
class KXTableRolesProxy;

class KXRecordStoresController : public KXAnalyticsScreen {
    Q_OBJECT
    // The root of the store tree, set by the opener before loading.
    Q_PROPERTY(std::shared_ptr<kx::app::KXGroupNode> groupNode READ groupNode WRITE setGroupNode)
public:
    explicit KXRecordStoresController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecordStoresController() override;

    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> root) { groupNode_ = std::move(root); }
    std::shared_ptr<KXGroupNode> selectedGroup() const { return selectedGroup_; }
    KXStoreSectionsModel* sections() const { return sections_; }
    platform::TableView* tableView() const { return table_; }

    // The search (`updateSearchResultsForSearchController:`).
    void updateSearch(bool active, const QString& text);
    void didSelectStore(const std::shared_ptr<KXGroupNode>& store);

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupNode_;
    std::shared_ptr<KXGroupNode> selectedGroup_;
    KXStoreSectionsModel* sections_ = nullptr;
    KXTableRolesProxy* proxy_ = nullptr;
    platform::TableView* table_ = nullptr;
    platform::SearchBar* searchBar_ = nullptr;
};

class KXRecordDeviceListController : public KXAnalyticsScreen {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<kx::app::KXGroupNode> group READ group WRITE setGroup)
public:
    explicit KXRecordDeviceListController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecordDeviceListController() override;

    std::shared_ptr<KXGroupNode> group() const { return group_; }
    void setGroup(std::shared_ptr<KXGroupNode> group) { group_ = std::move(group); }

    QPushButton* localRecordBtn() const { return localRecordBtn_; }
    QPushButton* cameraBtn() const { return cameraBtn_; }
    QPushButton* cloudBtn() const { return cloudBtn_; }
    QPushButton* calendarBtn() const { return calendarBtn_; }
    platform::TableView* deviceListTableView() const { return table_; }
    QDateTime startDate() const { return startDate_; }
    QDateTime endDate() const { return endDate_; }
    void setRange(const QDateTime& start, const QDateTime& end);
    qint64 recordType() const { return recordType_; }
    std::shared_ptr<KXDeviceInfo> selectedDeviceInfo() const { return selectedDeviceInfo_; }

    void didSelectDevice(int row);
    void calendarBtnTouch();

protected:
    void viewDidLoad() override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    QPushButton* makeSourceButton(const QString& text);
    void toggle(QPushButton* button);

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> group_;
    QPushButton* localRecordBtn_ = nullptr;
    QPushButton* cameraBtn_ = nullptr;
    QPushButton* cloudBtn_ = nullptr;
    QPushButton* calendarBtn_ = nullptr;
    platform::TableView* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QDateTime startDate_, endDate_;
    qint64 recordType_ = 0;
    std::shared_ptr<KXDeviceInfo> selectedDeviceInfo_;
};

}  // namespace kx::app
