#pragma once
// The recording list `KXRecordListController`: the recordings of one camera within a range from
// the chosen sources (local files, the camera, the recorder), built once when the screen loads
// off the GUI thread and shown as each part arrives, under a header counting them; a tapped
// entry opens the playback screen ("recordPlayPush"). The device sessions the list's queries
// opened end with the list. Rows are `KXRecordViewCell`s showing each entry's `fileShowName`.
#include <QDateTime>
#include <QLabel>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/record_object.h"
#include "core/ui/analytics_screen.h"
#include "platform/table_view_cell.h"

namespace platform {
class TableView;
}

namespace kx::app {

class KXRecordListBuilder;
class KXRecordListModel;
class KXRecordSources;

class KXRecordViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXRecordViewCell"
    explicit KXRecordViewCell(QWidget* parent = nullptr);
    QLabel* recordNameLabel() const { return recordNameLabel_; }

private:
    QLabel* recordNameLabel_;
};

class KXRecordListController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXRecordListController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXRecordListController() override;

    // Set by the opener before loading.
    void setDeviceInfo(std::shared_ptr<KXDeviceInfo> device) { deviceInfo_ = std::move(device); }
    void setStartDate(const QDateTime& date) { startDate_ = date; }
    void setEndDate(const QDateTime& date) { endDate_ = date; }
    void setRecordType(qint64 type) { recordType_ = type; }
    // Where camera and recorder entries come from (the device side unless a test sets its own);
    // set before loading.
    void setRecordSources(std::unique_ptr<KXRecordSources> sources);

    const QList<KXRecordObject>& allRecordList() const;
    KXRecordObject selectedRecord() const { return selectedRecord_; }
    KXRecordListModel* model() const { return model_; }
    platform::TableView* tableView() const { return table_; }
    QLabel* headerLabel() const { return header_; }
    void didSelectRow(int row);

signals:
    // A publication was shown.
    void listShown(int count);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    KXAppContext context_;
    std::shared_ptr<KXDeviceInfo> deviceInfo_;
    QDateTime startDate_, endDate_;
    qint64 recordType_ = 0;
    std::unique_ptr<KXRecordSources> sources_;
    KXRecordListModel* model_ = nullptr;
    KXRecordListBuilder* builder_ = nullptr;
    platform::TableView* table_ = nullptr;
    QLabel* header_ = nullptr;
    KXRecordObject selectedRecord_;
};

}  // namespace kx::app
