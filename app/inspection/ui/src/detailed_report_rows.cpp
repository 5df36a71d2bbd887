/*
 * Draws the table rows of a patrol report's detail page: title with status, shop with snapshots,
 * comments, patrol types, the people involved, a remark field and a picture to add. Rows whose
 * layout depends on their data keep a copy of a frame object. Their setter and their resizeEvent
 * both end in placeChildren, which brings that frame to the row's present width and copies its
 * rectangles onto the child widgets. The other rows start from fixed rectangles and adjust them in
 * resizeEvent. Picture taps leave a row as signals, and remark edits leave through a callback.
 */
#include "inspection/ui/detailed_report_rows.h"

#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "core/date_formatter_manager.h"
#include "inspection/ui/patrol_view_cell.h"
#include "platform/label.h"

namespace kx::app {

namespace {

// The rows' texts are the report's, from the service: one line of any length ends with an
// ellipsis.
platform::Label* detailRowLabel(QWidget* parent, int pixelSize, const QString& colour = "#555555") {
    auto* label = platform::elidingLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(colour));
    return label;
}

// A status other than 1, 2 or 3 gives an empty name, which setReport tests for before it asks for
// a pixmap.
QString detailStatusPicture(qint64 status) {
    switch (status) {
        case 1:
            return QStringLiteral("common_done.png");
        case 2:
            return QStringLiteral("common_undo.png");
        case 3:
            return QStringLiteral("common_doing.png");
        default:
            return {};
    }
}

// The width a row lays itself out for: its content's, once the table has sized it.
double rowWidth(const platform::TableViewCell* cell) {
    // Until it is sized, a Qt widget reports a default size unrelated to the table, so WA_Resized
    // is checked before the content's width is used. A zero width also falls back to
    // kPatrolScreenWidth, so a frame is never laid out for a row without width.
    return cell->testAttribute(Qt::WA_Resized) && cell->contentView()->width() > 0
               ? cell->contentView()->width()
               : kPatrolScreenWidth;
}

}  // namespace

KXDetailedPatrolTitleCell::KXDetailedPatrolTitleCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(detailRowLabel(contentView(), 16)),
      timeLabel_(detailRowLabel(contentView(), 13)),
      statusImageView_(new platform::Label(contentView())),
      statusTextLabel_(detailRowLabel(contentView(), 13)) {
    setSelectionStyle(SelectionStyle::None);
    titleLabel_->setGeometry(10, 8, 230, 24);
    timeLabel_->setGeometry(10, 40, 200, 20);
    statusImageView_->setGeometry(220, 40, 17, 17);
    statusTextLabel_->setGeometry(240, 38, 75, 20);
}

// The base class handles the event first, so that contentView()->width() is read afterwards.
void KXDetailedPatrolTitleCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    const int w = contentView()->width();
    // The left inset is kept on the right too: at a width of 375 and x = 10 the title gets 355.
    // The max() stops a very narrow row from asking for a negative width.
    titleLabel_->resize(std::max(0, w - 2 * titleLabel_->x()), titleLabel_->height());
    // The status keeps its place from the row's end.
    statusImageView_->move(w - 100, statusImageView_->y());
    // At a width of 320 this gives x = 240, the constructor's position, with the picture at 220;
    // at 375 they move to 295 and 275 and stay 20 apart.
    statusTextLabel_->move(w - 80, statusTextLabel_->y());
}

// A null report returns at once and leaves the row's present texts standing.
void KXDetailedPatrolTitleCell::setReport(std::shared_ptr<KXPatrolReport> report) {
    if (!report) return;
    titleLabel_->setText(report->title);
    timeLabel_->setText(report->dayTime.isValid()
                            ? KXDateFormatterManager::ymdHmsFormatter().string(report->dayTime)
                            : QString());
    const QString picture = detailStatusPicture(report->status);
    if (!picture.isEmpty()) {
        statusPicture_ = picture;
        statusImageView_->setPixmap(patrolStatusPixmap(picture));
    }
    statusTextLabel_->setText(report->statusTxt);
}

KXDetailedPatrolContentCell::KXDetailedPatrolContentCell(platform::ImageLoader& images,
                                                         QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      storeLabel_(detailRowLabel(contentView(), 16)),
      storeNameLabel_(detailRowLabel(contentView(), 16)),
      snapLabel_(detailRowLabel(contentView(), 16)),
      snapImageCountLabel_(detailRowLabel(contentView(), 16)),
      image_(new KXPatrolImageListView(images, contentView())) {
    setSelectionStyle(SelectionStyle::None);
    // The grid's tap signal is passed straight on as the cell's own signal with the same index, so
    // the cell keeps no selection state.
    connect(image_, &KXPatrolImageListView::selectedIndexTapped, this,
            &KXDetailedPatrolContentCell::didSelectedIndex);
}

// Works for a frame without a report too: the name is empty, the count is 0 and the grid gets an
// empty list, so a reused cell shows nothing of its former report.
void KXDetailedPatrolContentCell::setReportFrame(const KXDetailedReportFrame& frame) {
    frame_ = frame;
    const auto report = frame.report();
    storeLabel_->setText(QStringLiteral("门店:"));
    storeNameLabel_->setText(report ? report->shopName : QString());
    snapLabel_->setText(QStringLiteral("报告截图:"));
    // The count is taken from the same list that the grid receives below, so the text and the
    // pictures agree.
    const int count = report ? int(report->imagesArray.size()) : 0;
    snapImageCountLabel_->setText(QStringLiteral("共%1张图片").arg(count));
    image_->setImageList(report ? report->imagesArray : QList<std::shared_ptr<KXPhoto>>());
    // A reused cell may already have its final size and get no further resize event, so the new
    // frame is applied here.
    placeChildren();
}

void KXDetailedPatrolContentCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

void KXDetailedPatrolContentCell::placeChildren() {
    // The frame is given a new width only when it differs from the row's. The rectangles must be
    // read after this step, since they belong to the width the frame was last set to.
    if (frame_.screenWidth() != rowWidth(this)) frame_.setScreenWidth(rowWidth(this));
    // toAlignedRect() rounds outwards to whole pixels, so a fractional frame does not lose its
    // edge: 10.4 to 20.2 becomes 10 to 21.
    storeLabel_->setGeometry(frame_.storeLabelFrame().toAlignedRect());
    storeNameLabel_->setGeometry(frame_.storeNameFrame().toAlignedRect());
    snapLabel_->setGeometry(frame_.snapLabelFrame().toAlignedRect());
    snapImageCountLabel_->setGeometry(frame_.snapContentFrame().toAlignedRect());
    image_->setGeometry(frame_.imagesFrame().toAlignedRect());
}

KXDetailedReportCommentCell::KXDetailedReportCommentCell(platform::ImageLoader& images,
                                                         QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent), images_(images) {
    setSelectionStyle(SelectionStyle::None);
}

// Rebuilds the row's widgets from scratch, one author, time, message and grid for each comment.
// The four lists run in parallel: index i in each of them belongs to comment i, and placeChildren
// relies on that.
void KXDetailedReportCommentCell::setCommentFrame(const KXDetailedCommentFrame& frame) {
    frame_ = frame;
    // Deleting the old widgets also removes them from contentView() and ends their signal
    // connections. The lists are cleared right after, before anything can reach the dangling
    // pointers.
    qDeleteAll(authors_);
    qDeleteAll(times_);
    qDeleteAll(messages_);
    qDeleteAll(grids_);
    authors_.clear();
    times_.clear();
    messages_.clear();
    grids_.clear();
    const auto& comments = frame.commentsHeights();
    for (int i = 0; i < comments.size(); ++i) {
        const KXCommentLayout& c = comments[i];
        auto* author = detailRowLabel(contentView(), 14);
        author->setText(c.info.value(QStringLiteral("author")).toString());
        author->setGeometry(c.authorFrame.toAlignedRect());
        auto* time = detailRowLabel(contentView(), 13, QStringLiteral("rgb(53,121,194)"));
        time->setText(patrolCommentTimeText(c.info.value(QStringLiteral("time")).toString()));
        time->setGeometry(c.timeFrame.toAlignedRect());
        auto* message = detailRowLabel(contentView(), 15, QStringLiteral("#a0a0a0"));
        // A comment's long link or code breaks at the row's edge; its row is measured so.
        message->setWrapsAnywhere(true);
        message->setText(c.info.value(QStringLiteral("message")).toString());
        message->setGeometry(c.messageFrame.toAlignedRect());
        auto* grid = new KXPatrolImageListView(images_, contentView());
        QList<std::shared_ptr<KXPhoto>> photos;
        for (const QVariant& address : c.info.value(QStringLiteral("attach")).toList())
            photos.append(KXPhoto::photoWithURL(QUrl(address.toString())));
        grid->setImageList(photos);
        grid->setGeometry(c.imageFrame.toAlignedRect());
        const qint64 comment = i;
        // The comment's index is captured by value, so each grid reports its own. A tap on the
        // third picture of the second comment is emitted as didSelectedView(1, 2), given that the
        // grid counts from 0.
        connect(grid, &KXPatrolImageListView::selectedIndexTapped, this,
                [this, comment](qint64 index) { emit didSelectedView(comment, index); });
        // Qt keeps a child hidden when it is added to a parent that is already visible, so widgets
        // made while the row is on screen need an explicit show().
        for (QWidget* w : {static_cast<QWidget*>(author), static_cast<QWidget*>(time),
                           static_cast<QWidget*>(message), static_cast<QWidget*>(grid)})
            w->show();
        authors_.append(author);
        times_.append(time);
        messages_.append(message);
        grids_.append(grid);
    }
    // The rectangles set in the loop are those of the width the frame arrived with; this pass lays
    // them out again if the row is wider or narrower.
    placeChildren();
}

void KXDetailedReportCommentCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

void KXDetailedReportCommentCell::placeChildren() {
    if (frame_.screenWidth() != rowWidth(this)) frame_.setScreenWidth(rowWidth(this));
    const auto& comments = frame_.commentsHeights();
    // The second bound covers a resize that comes before any comment widgets exist. Checking
    // authors_ is enough for the other three lists, as they grow and are cleared together with it.
    for (int i = 0; i < comments.size() && i < authors_.size(); ++i) {
        const KXCommentLayout& c = comments[i];
        authors_[i]->setGeometry(c.authorFrame.toAlignedRect());
        times_[i]->setGeometry(c.timeFrame.toAlignedRect());
        messages_[i]->setGeometry(c.messageFrame.toAlignedRect());
        grids_[i]->setGeometry(c.imageFrame.toAlignedRect());
    }
}

KXDetailedPatrolTypesCell::KXDetailedPatrolTypesCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(detailRowLabel(contentView(), 16)) {
    setSelectionStyle(SelectionStyle::None);
}

// The score comes from the report while the name and types come from the frame's template. Without
// a template the title is made from an empty name and the row has no type labels.
void KXDetailedPatrolTypesCell::setPatrolTypeFrame(const KXDetailedPatrolTypeFrame& frame,
                                                   const KXPatrolReport& report) {
    frame_ = frame;
    const auto templ = frame.tempInfo();
    titleLabel_->setText(patrolTemplateTitle(templ ? templ->name : QString(), report.score));
    qDeleteAll(types_);
    types_.clear();
    // With types_ just emptied this places the title alone; it has to come before the return
    // below, or a row without a template would keep its former title rectangle.
    placeChildren();
    if (!templ) return;
    for (qint64 k = 0; k < templ->patrolTypes.size(); ++k) {
        auto* label = detailRowLabel(contentView(), 12);
        label->setAlignment(Qt::AlignCenter);
        // This replaces the whole style sheet set by detailRowLabel, so the text colour has to be
        // named again.
        label->setStyleSheet(QStringLiteral(
            "color: #555555; background: rgb(243,243,243); border: 0.5px solid #555555"));
        label->setText(templ->patrolTypes.at(int(k))->name);
        label->show();
        types_.append(label);
    }
    // The second pass gives the new labels their places, which typeFrame(k) supplies by the same
    // index as in types_.
    placeChildren();
}

void KXDetailedPatrolTypesCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

void KXDetailedPatrolTypesCell::placeChildren() {
    if (frame_.screenWidth() != rowWidth(this)) frame_.setScreenWidth(rowWidth(this));
    titleLabel_->setGeometry(frame_.titleFrame().toAlignedRect());
    for (int k = 0; k < types_.size(); ++k)
        types_[k]->setGeometry(frame_.typeFrame(k).toAlignedRect());
}

KXDetailedInspectionerHandlerCell::KXDetailedInspectionerHandlerCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      inspectionerLabel_(detailRowLabel(contentView(), 15)),
      handlerLabel_(detailRowLabel(contentView(), 15)) {
    setSelectionStyle(SelectionStyle::None);
    auto* inspectorCaption = detailRowLabel(contentView(), 15);
    inspectorCaption->setText(QStringLiteral("巡查人:"));
    inspectorCaption->setGeometry(10, 8, 70, 24);
    inspectionerLabel_->setGeometry(80, 8, 230, 24);
    auto* handlerCaption = detailRowLabel(contentView(), 15);
    handlerCaption->setText(QStringLiteral("处理人:"));
    handlerCaption->setGeometry(10, 38, 70, 24);
    handlerLabel_->setGeometry(80, 38, 230, 24);
}

void KXDetailedInspectionerHandlerCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    // The names run to 10 points before the row's end.
    const int w = std::max(0, contentView()->width() - 90);
    // The names start at x = 80, so at a width of 320 they are 230 wide and end at 310.
    inspectionerLabel_->resize(w, inspectionerLabel_->height());
    handlerLabel_->resize(w, handlerLabel_->height());
}

KXDetailedReportRemarkCell::KXDetailedReportRemarkCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(detailRowLabel(contentView(), 16)),
      contentTextField_(new QLineEdit(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    titleLabel_->setGeometry(5, 5, 310, 24);
    contentTextField_->setGeometry(5, 35, 310, 36);
    // QLineEdit emits textChanged for setText() as well as for typing, which is why setTitle takes
    // the callback away while it fills the field.
    connect(contentTextField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (textBlock_) textBlock_(text);
    });
    // On Return or loss of focus the callback gets the text once more, so it must accept the same
    // value twice.
    connect(contentTextField_, &QLineEdit::editingFinished, this, [this] {
        if (textBlock_) textBlock_(contentTextField_->text());
    });
}

void KXDetailedReportRemarkCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    const int w = std::max(0, contentView()->width() - 10);
    titleLabel_->resize(w, titleLabel_->height());
    contentTextField_->resize(w, contentTextField_->height());
}

// Safe order for a reused cell: the old callback goes first, then the field is filled, then the
// new callback is stored. Otherwise this row's text would be handed to the callback of the row the
// cell showed before.
void KXDetailedReportRemarkCell::setTitle(const QString& title, const QString& text,
                                          const QString& placeText,
                                          std::function<void(const QString&)> block) {
    textBlock_ = nullptr;  // filling the field is no edit
    titleLabel_->setText(title);
    contentTextField_->setPlaceholderText(placeText);
    contentTextField_->setText(text);
    textBlock_ = std::move(block);
}

KXDetaileReportAddImageCell::KXDetaileReportAddImageCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(detailRowLabel(contentView(), 15)),
      addImageView_(new KXPatrolImageView(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    titleLabel_->setText(QStringLiteral("添加备注图片"));
    titleLabel_->setGeometry(5, 5, 310, 20);
    addImageView_->setGeometry(5, 30, 100, 100);
    addImageView_->setFills(false);
    addImageView_->setPixmap(QPixmap::fromImage(defaultImage()));
    // The tap is passed on with the view's tag only while enabled_ is set; otherwise it is dropped
    // here and the picture looks the same.
    connect(addImageView_, &KXPatrolImageView::selected, this, [this](qint64 tag) {
        if (enabled_) emit didSelectedAddView(tag);
    });
}

void KXDetaileReportAddImageCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    titleLabel_->resize(std::max(0, contentView()->width() - 10), titleLabel_->height());
}

// Draws a grey 100 by 100 tile with a plus sign, matching the size of addImageView_. Both strokes
// run from 25 to 75 and cross at the centre, 50.
QImage KXDetaileReportAddImageCell::defaultImage() {
    // The static is drawn on the first call and kept. Returning it by value is cheap, because
    // QImage shares its pixels until a copy is changed.
    static const QImage image = [] {
        QImage picture(100, 100, QImage::Format_ARGB32);
        picture.fill(QColor(238, 238, 238));
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(170, 170, 170), 4));
        painter.drawLine(50, 25, 50, 75);
        painter.drawLine(25, 50, 75, 50);
        return picture;
    }();
    return image;
}

}  // namespace kx::app
