#pragma once
// The device alarm history `KXDeviceAlarmViewController`: the alarms of the company's cameras,
// each with its picture, time, camera and text, by default of all stores over the last week. The
// filter bar's "筛选" opens the store list as a picker (one store's cameras), the calendar button
// the date-range picker; pull down to reload, pull up for the next page. A tap on an alarm's
// picture opens it in the photo browser. Each reply raises "kLastAlarmTime".
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/ui/common_image_view.h"
#include "core/ui/photo_browser_controller.h"
#include "messages/alarm_filter.h"
#include "messages/notice_pager.h"
#include "platform/table_view_cell.h"

namespace platform {
class RefreshControl;
class TableView;
}  // namespace platform

namespace kx::app {

// The filter bar above the list: the store and range text and the "筛选" button.
class KXDeviceAlarmHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 45;
    explicit KXDeviceAlarmHeaderView(int width, QWidget* parent = nullptr);

    QLabel* storeLabel() const { return storeLabel_; }
    QPushButton* screenButton() const { return screenButton_; }
    void setScreenBtnBlock(std::function<void()> block) { screenBtnBlock_ = std::move(block); }
    void screenBtnClick();

protected:
    // The header is made before its table gives it its width: the label and the filter button
    // follow the width it is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews(int width);

    QLabel* storeLabel_;
    QPushButton* screenButton_;
    std::function<void()> screenBtnBlock_;
};

// One alarm: its picture (a tap opens it), time, camera and text.
class KXDeviceAlarmViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDeviceAlarmViewCell"); }
    explicit KXDeviceAlarmViewCell(QWidget* parent = nullptr);

    KXCommonImageView* alarmImageView() const { return alarmImageView_; }
    QLabel* dateTimeLabel() const { return dateTimeLabel_; }
    QLabel* areaLabel() const { return areaLabel_; }
    QLabel* typeLabel() const { return typeLabel_; }

signals:
    void tapImage(KXDeviceAlarmViewCell* cell);

private:
    KXCommonImageView* alarmImageView_;
    QLabel* dateTimeLabel_;
    QLabel* areaLabel_;
    QLabel* typeLabel_;
};

class KXDeviceAlarmViewController : public KXAnalyticsScreen, public KXPhotoBrowserDataSource {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 90;

    explicit KXDeviceAlarmViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXDeviceAlarmViewController() override;

    KXNoticePager& pager() { return *pager_; }
    qint64 page() const { return pager_->page(); }
    const KXAlarmFilter& filter() const { return *filter_; }
    platform::TableView* tableView() const { return table_; }
    platform::RefreshControl* refreshHeader() const { return header_; }
    platform::RefreshControl* loadMoreFooter() const { return footer_; }
    KXDeviceAlarmHeaderView* headerView() const { return headerView_; }
    QLabel* noDataView() const { return noDataView_; }
    bool showsNoData() const;
    KXPhotoBrowserController* photoBrowser() const { return browser_; }

    // The calendar button, the filter bar's button, and what the two pickers hand back.
    void selctedCalendar();
    void openStoreFilter();
    void chooseRange(const QDateTime& start, const QDateTime& end);
    void chooseStore(const std::shared_ptr<KXGroupNode>& store);
    // A tap on the picture of an alarm's row.
    void tapImage(KXDeviceAlarmViewCell* cell);

    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) override;
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                          std::uint64_t index) override;

signals:
    void alarmsShown(int items, bool replaced);

protected:
    void viewDidLoad() override;
    // The "no alarms" line stays in the middle of the list as the list is resized.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadFirstPage();
    void stopIndicators();
    void showNoData(bool show);

    KXAppContext context_;
    std::unique_ptr<KXAlarmFilter> filter_;
    KXNoticePager* pager_;
    QAbstractItemModel* proxy_;
    platform::TableView* table_ = nullptr;
    platform::RefreshControl* header_ = nullptr;
    platform::RefreshControl* footer_ = nullptr;
    QPointer<KXDeviceAlarmHeaderView> headerView_;
    QLabel* noDataView_ = nullptr;
    std::shared_ptr<KXPhoto> browsedPhoto_;
    QPointer<KXPhotoBrowserController> browser_;
};

}  // namespace kx::app
