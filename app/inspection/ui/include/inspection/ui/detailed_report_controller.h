#pragma once
// One patrol report in full, and its review: the handler of a report awaiting rectification
// answers it ("整改"), the inspector of a report awaiting review passes ("通过审核") or rejects
// it ("驳回整改"); everybody else, and every other status, sees it read only. Each action sends
// the remark and at most one picture as a comment, then the new status, and closes the screen
// on success; a refusal or failure takes the progress overlay down and shows why.
#include <QImage>
#include <QPushButton>
#include <memory>

#include "core/app_context.h"
#include "core/ui/form_submission.h"
#include "core/ui/photo_browser_controller.h"
#include "inspection/patrol_layouts.h"
#include "inspection/report_review.h"
#include "platform/screen.h"

namespace platform {
class ImagePicker;
class TableView;
}  // namespace platform

class QAbstractListModel;

namespace kx::app {

class KXDetailedReportController : public platform::Screen,
                                   public KXPhotoBrowserDelegate,
                                   public KXPhotoBrowserDataSource {
    Q_OBJECT
public:
    explicit KXDetailedReportController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXDetailedReportController() override;

    // Set by the opener before the view loads.
    void setReportFrame(std::shared_ptr<KXReportFrame> frame) { reportFrame_ = std::move(frame); }
    std::shared_ptr<KXReportFrame> reportFrame() const { return reportFrame_; }

    quint64 operationType() const { return operationType_; }
    qint64 cellCount() const { return cellCount_; }
    platform::TableView* tableView() const { return table_; }
    QWidget* toolBar() const { return toolBar_; }
    QList<QPushButton*> toolBarButtons() const { return toolButtons_; }
    const KXDetailedReportFrame& detailedFrame() const { return detailedFrame_; }
    const KXDetailedCommentFrame& commentFrame() const { return commentFrame_; }
    const KXDetailedPatrolTypeFrame& typeFrame() const { return typeFrame_; }
    // The row heights in order.
    double heightForRow(int row) const;

    // The comment picture (null: none picked) and picking one.
    QImage commentPicture() const { return picture_; }
    void setCommentPicture(const QImage& picture);
    void cellDidSelectedAddView();

    // The three actions.
    void submitBtnPressed();
    void passBtnPressed();
    void rejectBtnPressed();

    // The pictures of the report, or of a comment.
    void cellDidSelectedIndex(qint64 index);
    void cellDidSelectedComment(qint64 comment, qint64 index);
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) override;
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                          std::uint64_t index) override;
    bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) override;

signals:
    // The send chain ended (the overlay shows `message`).
    void sendFinished(bool succeeded, const QString& message);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void setControllerOperationType(quint64 type);
    void send(qint64 status);
    QList<std::shared_ptr<KXPhoto>> commentPhotos();

    KXAppContext context_;
    std::shared_ptr<KXReportFrame> reportFrame_;
    quint64 operationType_ = kReportReadOnly;
    qint64 cellCount_ = 6;
    KXDetailedReportFrame detailedFrame_;
    KXDetailedCommentFrame commentFrame_;
    KXDetailedPatrolTypeFrame typeFrame_;
    QImage picture_;
    qint64 selectedCommentIndex_ = 0;
    QPointer<KXPhotoBrowserController> contentBrowser_;
    QAbstractListModel* rows_ = nullptr;
    platform::TableView* table_ = nullptr;
    QWidget* toolBar_ = nullptr;
    QList<QPushButton*> toolButtons_;
    KXReportReviewSend* sender_;
    KXFormSubmission* submission_;
    platform::ImagePicker* picker_ = nullptr;
};

}  // namespace kx::app
