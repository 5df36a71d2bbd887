#pragma once
// "巡查抓拍": the patrol snapshot report. A live view opens it right after its snapshot button and
// hands it the snapshot files one by one on the event bus; the user edits the title and remark,
// annotates pictures, picks a template (its items become toggles) and a handler, then sends the
// report (pictures uploaded, then "AddPatrolReport") or shares it (pictures uploaded, then the
// share sheet with the first picture). A report none of whose pictures reached the server is
// not sent; pictures that failed are named to the user.
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringList>
#include <memory>

#include "core/app_context.h"
#include "core/device_info.h"
#include "core/group_node.h"
#include "core/photo.h"
#include "core/template_info.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"
#include "inspection/snapshot_report.h"
#include "inspection/ui/row_layouts.h"
#include "platform/screen.h"

namespace platform {
class TableView;
}  // namespace platform

namespace kx::app {

class KXSignInFlow;
class KXSnapshotReportSender;

class KXInspectionSnapViewController : public platform::Screen {
    Q_OBJECT
public:
    // The rows, top to bottom.
    enum Row { titleRow, picturesRow, remarkRow, templateMenuRow, itemsRow, handlerRow, rowCount };

    explicit KXInspectionSnapViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXInspectionSnapViewController() override;

    // Set by the opener before the screen shows (also read from the properties "groupInfo" and
    // "imageCount" when it loads).
    void setGroupInfo(std::shared_ptr<KXGroupNode> store) { groupInfo_ = std::move(store); }
    std::shared_ptr<KXGroupNode> groupInfo() const { return groupInfo_; }
    void setImageCount(qint64 count) { imageCount_ = count; }
    qint64 imageCount() const { return imageCount_; }
    QList<std::shared_ptr<KXPhoto>> photos() const { return photos_; }
    QList<std::shared_ptr<KXDeviceInfo>> devicesList() const { return devicesList_; }
    std::shared_ptr<KXTemplateInfo> templateInfo() const { return templateInfo_; }
    std::shared_ptr<KXUserInfo> handlerUserInfo() const { return handlerUserInfo_; }
    const KXSnapTemplateTypesFrame& typesFrame() const { return typesFrame_; }
    const KXSnapImagesFrame& imageFrame() const { return imageFrame_; }
    // The form texts as stored.
    QString titleText() const;
    QString remarkText() const;

    platform::TableView* tableView() const { return table_; }
    QPushButton* homeButton() const { return homeButton_; }
    QPushButton* operationOneButton() const { return operationOneButton_; }
    QPushButton* operationTwoButton() const { return operationTwoButton_; }
    KXSnapshotReportSender* sender() const { return sender_; }

    // A snapshot file arrived from a live view (path and the camera that took it).
    void updateImage(const QString& path, std::shared_ptr<KXDeviceInfo> device);
    void getTemplatesInfo(std::shared_ptr<KXTemplateInfo> info);
    void getUserInfo(std::shared_ptr<KXUserInfo> handler);
    // A picture of the pictures row was tapped: the single-photo annotate screen opens on it.
    void pictureTapped(qint64 index);
    void sendBtnPressed();
    void shareBtnPressed();
    void homePageBtnPressed();

signals:
    // The templates came (the first one preselected) and the table shows them.
    void templatesLoaded();
    // What the screen told the user last, for the shell and tests: the overlay's text.
    void noticeShown(const QString& text);
    // The report was taken and the screen is about to leave.
    void reportSent();
    // The share sheet answered.
    void shareAnswered(int resultCode);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    void setTeportDefaultTitle();
    void getTemplateList();
    void buildToolBar();
    void reloadTable();
    void share(const QList<KXImageInfo>& stored);
    void showNotice(int overlay, const QString& text);
    void popToBeforeController();
    void openHandlerPicker();
    KXSnapshotReportSender* makeSender();

    KXAppContext context_;
    std::shared_ptr<KXGroupNode> groupInfo_;
    qint64 imageCount_ = 0;
    QList<std::shared_ptr<KXDeviceInfo>> devicesList_;
    QList<std::shared_ptr<KXPhoto>> photos_;
    std::shared_ptr<KXTemplateInfo> templateInfo_;
    std::shared_ptr<KXUserInfo> handlerUserInfo_;
    KXSnapTemplateTypesFrame typesFrame_;
    KXSnapImagesFrame imageFrame_;
    QStandardItemModel* model_;
    platform::TableView* table_ = nullptr;
    QPushButton* homeButton_ = nullptr;
    QPushButton* operationOneButton_ = nullptr;
    QPushButton* operationTwoButton_ = nullptr;
    KXSignInFlow* templateFlow_ = nullptr;
    KXSnapshotReportSender* sender_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
};

}  // namespace kx::app
