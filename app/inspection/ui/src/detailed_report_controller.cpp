/*
 * Shows one report as a table of fixed rows with a button bar under it, and sends the signed-in
 * user's decision on it. Loading works out what this user may do with the report, and each
 * appearance then rebuilds the buttons and the row count from that. A remark is typed into one row
 * and kept in the settings, a picture is kept in the controller, and a button press hands both to
 * the sender with its status. The sender's signals end the submission, and success also pops the
 * screen. The controller also answers the photo browsers, telling the report's own pictures from a
 * comment's by which browser asks.
 */
#include "inspection/ui/detailed_report_controller.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "core/app_manager.h"
#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_reports.h"
#include "inspection/ui/detailed_report_rows.h"
#include "platform/image_picker.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"
#include "platform/table_view.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// The detail's rows: as many as the mode shows, each with its height.
class DetailedReportRowsModel : public QAbstractListModel {
public:
    // The controller is both the parent and the source of the count and heights; the model keeps
    // no rows of its own.
    explicit DetailedReportRowsModel(KXDetailedReportController* owner)
        : QAbstractListModel(owner), owner_(owner) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(owner_->cellCount());
    }
    // Only the height is answered here, as the cells take their content from the cell factory.
    // Rounding up keeps a fractional layout from losing its last line of pixels: 70.2 becomes 71.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == platform::TableRole::RowHeight)
            return int(std::ceil(owner_->heightForRow(index.row())));
        return {};
    }
    // The row count lives in the controller, so the model cannot announce single rows coming or
    // going. A full reset makes the table ask for the count and the heights again.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    KXDetailedReportController* owner_;
};

QPushButton* detailedToolButton(const QString& title, const QColor& colour, const QColor& text,
                                QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setStyleSheet(
        KXFormSubmission::filledButtonStyle(colour, text, QStringLiteral("font-size: 15px;")));
    button->setMinimumHeight(44);
    return button;
}

}  // namespace

// The sender and the submission state are made before the view loads, so the outcomes are wired
// once however often the screen appears. Both picture layouts are given the thumbnail grid's own
// size function, so the room they reserve matches what the grid draws.
KXDetailedReportController::KXDetailedReportController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      detailedFrame_(&KXPatrolImageListView::sizeOfViewWithImageCount),
      commentFrame_(&KXPatrolImageListView::sizeOfViewWithImageCount),
      sender_(new KXReportReviewSend(context, this)),
      submission_(new KXFormSubmission(this)) {
    setHidesBottomBarWhenPushed(true);
    // A refusal ends the submission and shows the reason, but the screen stays and sendFinished is
    // not emitted.
    connect(sender_, &KXReportReviewSend::refused, this, [this](const QString& text) {
        submission_->failed();
        platform::showError(this, text);
    });
    connect(sender_, &KXReportReviewSend::finished, this, [this](bool ok, const QString& message) {
        // The progress overlay never outlives the chain: the outcome replaces it.
        if (ok) {
            // The review went: no button sends again while the screen leaves.
            submission_->succeeded();
            platform::showSuccess(this, message);
            if (auto* nav = navigationController()) nav->popScreen(true);
        } else {
            // The screen stays open after a failure, with the remark and the picture still held,
            // so the user can send again.
            submission_->failed();
            platform::showError(this, message);
        }
        emit sendFinished(ok, message);
    });
}

KXDetailedReportController::~KXDetailedReportController() {
    // The table and its rows are child objects, destroyed only after this class's own part is
    // gone. The rows ask the controller for count and heights, so the table has to let go of them
    // first.
    if (table_) table_->setModel(nullptr);
    // The kept browser asks this screen for its photos and must not do so once the screen is gone.
    if (contentBrowser_) contentBrowser_->setBrowserDataSource(nullptr);
}

void KXDetailedReportController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("报告详情"));
    if (!reportFrame_) reportFrame_ = std::make_shared<KXReportFrame>(nullptr);
    const auto report = reportFrame_->report();
    // The remark is stored under one key for all reports. Clearing it before the table exists
    // keeps text left from another report from showing here or being sent with this one.
    context_.settings().remove(QLatin1String(kReportCommentKey));
    // A starting value covering rows 0 to 5. The first appearance replaces it with 5 or 7; for an
    // operation type that setControllerOperationType does not handle, it stays at 6.
    cellCount_ = 6;
    detailedFrame_.setReport(report);
    commentFrame_.setReport(report);
    typeFrame_.setTempInfo(report->templateInfo);
    operationType_ = reportOperationType(*report, context_.session().userInfo().get());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setSectionHeaderHeight(0);
    table_->setTableFooterView(new QWidget);
    // The cell makers run after this function has returned, so they capture a pointer to the
    // loader, which must outlive the table.
    platform::ImageLoader* images = &context_.images();
    table_->registerCell(KXDetailedPatrolTitleCell::ID(),
                         [](const QString&) { return new KXDetailedPatrolTitleCell; });
    table_->registerCell(KXDetailedPatrolContentCell::ID(), [images](const QString&) {
        return new KXDetailedPatrolContentCell(*images);
    });
    table_->registerCell(KXDetailedReportCommentCell::ID(), [images](const QString&) {
        return new KXDetailedReportCommentCell(*images);
    });
    table_->registerCell(KXDetailedPatrolTypesCell::ID(),
                         [](const QString&) { return new KXDetailedPatrolTypesCell; });
    table_->registerCell(KXDetailedInspectionerHandlerCell::ID(),
                         [](const QString&) { return new KXDetailedInspectionerHandlerCell; });
    table_->registerCell(KXDetailedReportRemarkCell::ID(),
                         [](const QString&) { return new KXDetailedReportRemarkCell; });
    table_->registerCell(KXDetaileReportAddImageCell::ID(),
                         [](const QString&) { return new KXDetaileReportAddImageCell; });
    table_->registerCell(QStringLiteral("Cell"), [](const QString& id) {
        return new platform::TableViewCell(platform::TableViewCell::Style::Default, id);
    });
    // Row numbers here and in heightForRow must stay in step. Each cast relies on the class
    // registered above under the same ID. The report is captured by value, which keeps it alive as
    // long as the factory.
    table_->setCellFactory([this, report](platform::TableView& table,
                                          const QModelIndex& index) -> platform::TableViewCell* {
        switch (index.row()) {
            case 0: {
                auto* cell = static_cast<KXDetailedPatrolTitleCell*>(
                    table.dequeueCell(KXDetailedPatrolTitleCell::ID()));
                cell->setReport(report);
                return cell;
            }
            case 1: {
                auto* cell = static_cast<KXDetailedPatrolContentCell*>(
                    table.dequeueCell(KXDetailedPatrolContentCell::ID()));
                // A dequeued cell may have been used before and still be connected. Without
                // dropping the old connection, one tap would open the photos twice.
                cell->disconnect(this);
                cell->setReportFrame(detailedFrame_);
                connect(cell, &KXDetailedPatrolContentCell::didSelectedIndex, this,
                        &KXDetailedReportController::cellDidSelectedIndex);
                return cell;
            }
            case 2: {
                auto* cell = static_cast<KXDetailedReportCommentCell*>(
                    table.dequeueCell(KXDetailedReportCommentCell::ID()));
                cell->disconnect(this);
                cell->setCommentFrame(commentFrame_);
                connect(cell, &KXDetailedReportCommentCell::didSelectedView, this,
                        &KXDetailedReportController::cellDidSelectedComment);
                return cell;
            }
            case 3: {
                auto* cell = static_cast<KXDetailedPatrolTypesCell*>(
                    table.dequeueCell(KXDetailedPatrolTypesCell::ID()));
                cell->setPatrolTypeFrame(typeFrame_, *report);
                return cell;
            }
            case 4: {
                auto* cell = static_cast<KXDetailedInspectionerHandlerCell*>(
                    table.dequeueCell(KXDetailedInspectionerHandlerCell::ID()));
                // The text is set even when there is no person, so a reused cell does not keep an
                // earlier name.
                cell->inspectionerLabel()->setText(
                    report->inspectioner ? report->inspectioner->nickName : QString());
                cell->handlerLabel()->setText(report->handler ? report->handler->nickName
                                                              : QString());
                return cell;
            }
            case 5: {
                auto* cell = static_cast<KXDetailedReportRemarkCell*>(
                    table.dequeueCell(KXDetailedReportRemarkCell::ID()));
                platform::UserDefaults* defaults = &context_.settings();
                // The field's text goes to the settings rather than to the controller: it survives
                // the cell being rebuilt, and send() reads it from there.
                auto store = [defaults](const QString& text) {
                    defaults->setString(QLatin1String(kReportCommentKey), text);
                };
                const QString text = defaults->string(QLatin1String(kReportCommentKey));
                // A reviewer can always write. Otherwise the field shows the rectification text
                // and opens only for a rectifying user on a report with status 2; with any other
                // status, or for a read-only user, it can be read but not changed.
                if (operationType_ == kReportReview) {
                    cell->setTitle(QStringLiteral("备注"), text, QStringLiteral("备注内容"), store);
                    cell->contentTextField()->setEnabled(true);
                } else {
                    cell->setTitle(QStringLiteral("整改措施"), text, QString(), store);
                    cell->contentTextField()->setEnabled(operationType_ == kReportRectify &&
                                                         report->status == 2);
                }
                return cell;
            }
            case 6: {
                auto* cell = static_cast<KXDetaileReportAddImageCell*>(
                    table.dequeueCell(KXDetaileReportAddImageCell::ID()));
                cell->disconnect(this);
                // The same condition as for the remark field in row 5; change the two together.
                cell->setPictureEnabled(operationType_ == kReportReview ||
                                        (operationType_ == kReportRectify && report->status == 2));
                // The default image is for display only. picture_ stays null until one is chosen,
                // and that null image is what send() passes on.
                cell->addImageView()->setPixmap(QPixmap::fromImage(
                    picture_.isNull() ? KXDetaileReportAddImageCell::defaultImage() : picture_));
                connect(cell, &KXDetaileReportAddImageCell::didSelectedAddView, this,
                        [this](qint64) { cellDidSelectedAddView(); });
                return cell;
            }
            default:
                return table.dequeueCell(QStringLiteral("Cell"));
        }
    });
    auto* rows = new DetailedReportRowsModel(this);
    rows_ = rows;
    // The model is set after the cells and the factory, because the table can ask for rows as soon
    // as it has one.
    table_->setModel(rows_);
    layout->addWidget(table_, 1);
    toolBar_ = new QWidget(this);
    toolBar_->setFixedHeight(44);
    auto* barLayout = new QHBoxLayout(toolBar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    layout->addWidget(toolBar_);
    // Hidden until an appearance finds something to do; a hidden widget takes no room in the
    // layout, so the table fills the screen.
    toolBar_->hide();
}

// Rows 1 to 3 follow their layout records, which must have been given the report before the table
// asks; the others are fixed.
double KXDetailedReportController::heightForRow(int row) const {
    switch (row) {
        case 0:
            return 70;
        case 1:
            return detailedFrame_.rowHeight();
        case 2:
            return commentFrame_.rowHeight();
        case 3:
            return typeFrame_.rowHeight();
        case 4:
            return 70;
        case 5:
            return 80;
        case 6:
            return 140;
        default:
            return 80;
    }
}

// Needed on every appearance, not just the first, because viewWillDisappear hides the bar.
void KXDetailedReportController::viewWillAppear(bool) {
    setControllerOperationType(operationType_);
}

// Whatever its name says, the notification goes out as this screen leaves view, also when nothing
// was sent. It carries no report, so an observer learns only that the moment has come to reload.
void KXDetailedReportController::viewWillDisappear(bool) {
    platform::NotificationCenter::defaultCenter().post(
        QLatin1String(kReportViewWillAppearNotification));
    if (toolBar_) toolBar_->hide();
}

// Needs viewDidLoad to have run, as it uses the bar and the rows unchecked. The old buttons are
// deleted at once, so this must not be called from a click on one of them; without the deletion, a
// second appearance would show pass, reject, pass, reject.
void KXDetailedReportController::setControllerOperationType(quint64 type) {
    qDeleteAll(toolButtons_);
    toolButtons_.clear();
    if (type == kReportReadOnly) {
        // Rows 0 to 4 only: the remark and picture rows are left out.
        cellCount_ = 5;
        toolBar_->hide();
    } else if (type == kReportRectify || type == kReportReview) {
        cellCount_ = 7;
        auto* barLayout = static_cast<QHBoxLayout*>(toolBar_->layout());
        if (type == kReportRectify) {
            auto* submit = detailedToolButton(QStringLiteral("整改"), QColor(53, 121, 194),
                                              Qt::white, toolBar_);
            connect(submit, &QPushButton::clicked, this,
                    &KXDetailedReportController::submitBtnPressed);
            toolButtons_ = {submit};
        } else {
            auto* pass = detailedToolButton(QStringLiteral("通过审核"), QColor(53, 121, 194),
                                            Qt::yellow, toolBar_);
            auto* reject = detailedToolButton(QStringLiteral("驳回整改"), QColor(53, 192, 125),
                                              Qt::white, toolBar_);
            connect(pass, &QPushButton::clicked, this, &KXDetailedReportController::passBtnPressed);
            connect(reject, &QPushButton::clicked, this,
                    &KXDetailedReportController::rejectBtnPressed);
            toolButtons_ = {pass, reject};
        }
        for (auto* button : toolButtons_) {
            // Equal stretch shares the bar evenly: on a 320-point screen two buttons get 160 each,
            // and a single one gets it all.
            barLayout->addWidget(button, 1);
            // Registered on every rebuild, since the buttons registered for an earlier appearance
            // have been deleted.
            submission_->addControl(button);
        }
        toolBar_->show();
    }
    static_cast<DetailedReportRowsModel*>(rows_)->reset();
}

// The picture is stored before the table is checked, so it may be set before loading; the factory
// picks it up when row 6 is built. If that row has a cell now, only its image is replaced, with no
// reload.
void KXDetailedReportController::setCommentPicture(const QImage& picture) {
    picture_ = picture;
    if (!table_) return;
    if (auto* cell = qobject_cast<KXDetaileReportAddImageCell*>(table_->cellForRow({0, 6})))
        cell->addImageView()->setPixmap(QPixmap::fromImage(
            picture_.isNull() ? KXDetaileReportAddImageCell::defaultImage() : picture_));
}

void KXDetailedReportController::cellDidSelectedAddView() {
    if (!picker_) {
        picker_ = new platform::ImagePicker(this);
        picker_->setSourceType(platform::ImageSource::photoLibrary);
    }
    // The picker may answer after the screen is gone, so the callback holds a guarded pointer. A
    // cancelled pick or an empty image leaves the earlier picture in place.
    QPointer<KXDetailedReportController> self(this);
    picker_->present(this, [self](std::optional<platform::PickedMedia> media) {
        if (self && media && !media->original.isNull()) self->setCommentPicture(media->original);
    });
}

// This slot and the two below share send() and differ only in the status they pass.
void KXDetailedReportController::submitBtnPressed() {
    send(kReportSubmitStatus);
}

void KXDetailedReportController::passBtnPressed() {
    send(kReportPassStatus);
}

void KXDetailedReportController::rejectBtnPressed() {
    send(kReportRejectStatus);
}

void KXDetailedReportController::send(qint64 status) {
    // begin() is last in the condition, so a submission is not opened when a send is already
    // running or there is no report.
    if (sender_->isRunning() || !reportFrame_ || !submission_->begin()) return;
    const QString remark = context_.settings().string(QLatin1String(kReportCommentKey));
    // An empty remark is refused at once (told by `refused`): no progress for it.
    if (!remark.isEmpty())
        platform::showSpinner(this, QStringLiteral("正在提交报告"),
                              platform::ProgressOverlay::Backdrop::Dark);
    // When the sender does not start, the submission opened above is closed here rather than left
    // waiting for an outcome.
    if (!sender_->start(reportFrame_->report(), status, remark, picture_)) submission_->failed();
}

// One browser is kept for the report's own pictures, and its identity is how the data source
// methods recognise them. A negative index is raised to 0, since -1 would turn into
// 18446744073709551615 as an unsigned number.
void KXDetailedReportController::cellDidSelectedIndex(qint64 index) {
    if (!contentBrowser_) contentBrowser_ = new KXPhotoBrowserController(context_, this, this);
    contentBrowser_->setCurrentPhotoIndex(std::uint64_t(qMax<qint64>(index, 0)));
    if (auto* nav = navigationController()) nav->pushScreen(contentBrowser_, true);
}

void KXDetailedReportController::cellDidSelectedComment(qint64 comment, qint64 index) {
    // Set before the browser is made, because the browser's questions are answered from this
    // index.
    selectedCommentIndex_ = comment;
    auto* browser = new KXPhotoBrowserController(context_, this, this);
    browser->setCurrentPhotoIndex(std::uint64_t(qMax<qint64>(index, 0)));
    if (auto* nav = navigationController()) nav->pushScreen(browser, true);
}

// The list is built anew on each call from the addresses under "attach" in the selected comment.
// It is empty when there is no report, when the index is out of range (2 with two comments) or
// when the comment has no attachments.
QList<std::shared_ptr<KXPhoto>> KXDetailedReportController::commentPhotos() {
    QList<std::shared_ptr<KXPhoto>> photos;
    const auto report = reportFrame_ ? reportFrame_->report() : nullptr;
    if (!report || selectedCommentIndex_ < 0 ||
        selectedCommentIndex_ >= report->formattedComment.size())
        return photos;
    const QVariantMap comment = report->formattedComment.at(int(selectedCommentIndex_)).toMap();
    for (const QVariant& address : comment.value(QStringLiteral("attach")).toList())
        photos.append(KXPhoto::photoWithURL(QUrl(address.toString())));
    return photos;
}

// Must count the same list that photoAtIndex reads for that browser. A browser other than the kept
// one is taken to show the selected comment.
std::int64_t KXDetailedReportController::numberOfPhotosInPhotoBrowser(
    KXPhotoBrowserController* browser) {
    if (browser == contentBrowser_)
        return reportFrame_ ? reportFrame_->report()->imagesArray.size() : 0;
    return commentPhotos().size();
}

std::shared_ptr<KXPhoto> KXDetailedReportController::photoAtIndex(KXPhotoBrowserController* browser,
                                                                  std::uint64_t index) {
    const auto photos = browser == contentBrowser_
                            ? (reportFrame_ ? reportFrame_->report()->imagesArray
                                            : QList<std::shared_ptr<KXPhoto>>())
                            : commentPhotos();
    // The index is compared at full width before it is narrowed to int. With three photos, 2 gives
    // the last one and 3 gives null.
    return index < std::uint64_t(photos.size()) ? photos.at(int(index)) : nullptr;
}

bool KXDetailedReportController::allPhotosIsNeededEdit(KXPhotoBrowserController*) {
    return false;
}

}  // namespace kx::app
