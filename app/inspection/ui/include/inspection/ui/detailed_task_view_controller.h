#pragma once
// One patrol task as a form its inspector closes: "完成巡查" (done, no checks) or "通知整改"
// (rectification: title, remark, handler and one item required, checked in that order). The
// task's photos can be annotated (inspector only); sending uploads the annotated ones, then
// posts the task, and returns to the list, which reloads. Others see the form read only.
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/patrol_report.h"
#include "core/template_info.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"
#include "inspection/ui/row_layouts.h"
#include "platform/screen.h"

class QAbstractListModel;

namespace platform {
class TableView;
}  // namespace platform

namespace kx::app {

class KXTaskSend;

class KXDetailedTaskViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit KXDetailedTaskViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXDetailedTaskViewController() override;

    // Set by the list before the view loads.
    void setTask(std::shared_ptr<KXPatrolReport> report,
                 std::shared_ptr<KXTemplateInfo> templateInfo,
                 std::shared_ptr<KXGroupNode> groupInfo);
    std::shared_ptr<KXPatrolReport> report() const { return report_; }
    std::shared_ptr<KXTemplateInfo> templateInfo() const { return templateInfo_; }
    std::shared_ptr<KXUserInfo> handlerUserInfo() const { return handler_; }
    void setHandlerUserInfo(std::shared_ptr<KXUserInfo> handler);

    platform::TableView* tableView() const { return table_; }
    QWidget* toolBar() const { return toolBar_; }
    QPushButton* operationOneButton() const { return operationOne_; }
    QPushButton* operationTwoButton() const { return operationTwo_; }
    const KXDetailedTaskTypeFrame& typesFrame() const { return typesFrame_; }

    // "通知整改" and "完成巡查".
    void sendBtnPressed();
    void shareBtnPressed();
    // The photo at `index` of the task, opened in the annotate screen.
    void cellDidSelectedImage(qint64 index);
    void openHandlerPicker();

signals:
    // A send ended: the overlay's text.
    void sendFinished(bool succeeded, const QString& text);
    // A check of "通知整改" failed with this text.
    void checkFailed(const QString& text);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void send(qint64 status, const QString& buttonTitle, const QString& title,
              const QString& remark);

    KXAppContext context_;
    std::shared_ptr<KXPatrolReport> report_ = std::make_shared<KXPatrolReport>();
    std::shared_ptr<KXTemplateInfo> templateInfo_ = std::make_shared<KXTemplateInfo>();
    std::shared_ptr<KXGroupNode> groupInfo_ = std::make_shared<KXGroupNode>();
    std::shared_ptr<KXUserInfo> handler_;
    KXDetailedTaskTypeFrame typesFrame_;
    KXDetailedTaskImageFrame imagesFrame_;
    QAbstractListModel* rows_ = nullptr;
    platform::TableView* table_ = nullptr;
    QWidget* toolBar_ = nullptr;
    QPushButton* operationOne_ = nullptr;
    QPushButton* operationTwo_ = nullptr;
    KXFormSubmission* submission_ = nullptr;
    KXTaskSend* sender_;
};

}  // namespace kx::app
