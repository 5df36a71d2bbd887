/*
 * Draws one row of the patrol list and gives the table its row height. The cell takes texts,
 * pictures and rectangles from a report frame: setReportFrame fills the children, then
 * placeChildren positions them, and a resize repeats only the positioning. Taps on the button and
 * on the pictures leave the cell as signals. The proxy translates the table's height role into the
 * one the list model answers.
 */
#include "inspection/ui/patrol_view_cell.h"

#include <QPainter>

#include "core/app_pictures.h"
#include "inspection/patrol_list_model.h"
#include "platform/label.h"
#include "platform/table_roles.h"

namespace kx::app {

namespace {

QRect patrolCellRect(const QRectF& r) {
    // Rounds outwards, so nothing is cut and thin items survive: a rectangle 0.3 high at y 100
    // becomes one pixel high, where rounding to the nearest pixel would leave none.
    return r.toAlignedRect();
}

QLabel* patrolCellLabel(QWidget* parent, int pixelSize, bool wraps) {
    auto* label = new platform::Label(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // A store's name or a report's title from the service breaks inside a word too long for
    // its row, as the row's height is measured (patrolWrappedTextSize).
    label->setWrapsAnywhere(wraps);
    label->setElides(!wraps);
    label->setStyleSheet(QStringLiteral("color: #555555"));
    return label;
}

}  // namespace

// Three known names give a coloured disc. An empty name gives a null pixmap, so the label shows no
// picture, and a name that is not known goes to missingPicture.
QPixmap patrolStatusPixmap(const QString& name) {
    QColor colour;
    if (name == QLatin1String("common_done.png"))
        colour = QColor(53, 192, 125);
    else if (name == QLatin1String("common_undo.png"))
        colour = QColor(240, 150, 40);
    else if (name == QLatin1String("common_doing.png"))
        colour = QColor(53, 121, 194);
    else if (name.isEmpty())
        return {};
    else
        return QPixmap::fromImage(missingPicture("patrolStatusPixmap", name));
    QPixmap pixmap(17, 17);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // The disc is 15 pixels wide in a 17-pixel pixmap, which leaves one clear pixel on each side
    // for the smoothed edge.
    painter.drawEllipse(QRectF(1, 1, 15, 15));
    return pixmap;
}

KXPatrolViewCell::KXPatrolViewCell(platform::ImageLoader& images, QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      profile_(new platform::Label(contentView())),
      source_(patrolCellLabel(contentView(), 13, true)),
      time_(patrolCellLabel(contentView(), 13, false)),
      rapid_(new QPushButton(QStringLiteral("完成巡查"), contentView())),
      title_(patrolCellLabel(contentView(), 13, true)),
      grid_(new KXPatrolImageListView(images, contentView())),
      line_(new platform::Label(contentView())),
      caption_(patrolCellLabel(contentView(), 13, false)),
      name_(patrolCellLabel(contentView(), 13, false)),
      typeImage_(new platform::Label(contentView())),
      typeText_(patrolCellLabel(contentView(), 13, false)) {
    setSelectionStyle(SelectionStyle::None);
    QPixmap profile(42, 42);
    profile.fill(QColor(200, 200, 200));
    profile_->setPixmap(profile);
    rapid_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgb(53,192,125); border-radius: 8px; "
        "font-size: 13px; }"));
    line_->setStyleSheet(QStringLiteral("background: #d3d3d3"));
    typeImage_->setAlignment(Qt::AlignCenter);
    // Released over the button, not touched down: a scroll that starts on it closes nothing.
    connect(rapid_, &QPushButton::clicked, this, [this] {
        // Without a frame there is no report to finish, so a press before setReportFrame does
        // nothing.
        if (frame_) emit didSelectedInfo(this, frame_);
    });
    connect(grid_, &KXPatrolImageListView::selectedIndexTapped, this,
            [this](qint64 index) { emit didSelectedImage(this, index); });
}

// A null frame leaves the labels with their last texts, while the button and placeChildren do
// nothing. A frame that is not null must hold a report, since its fields are read without a test.
void KXPatrolViewCell::setReportFrame(std::shared_ptr<KXReportFrame> frame) {
    frame_ = std::move(frame);
    if (!frame_) return;
    const auto report = frame_->report();
    source_->setText(report->shopName);
    time_->setText(frame_->timeText());
    title_->setText(report->title);
    // Set both ways each time, because the same cell can show a report with pictures and then one
    // without. The old picture list stays in the hidden grid.
    grid_->setVisible(!report->imagesArray.isEmpty());
    if (!report->imagesArray.isEmpty()) grid_->setImageList(report->imagesArray);
    caption_->setText(frame_->captionText());
    name_->setText(frame_->personName());
    statusPicture_ = frame_->statusPicture();
    typeImage_->setPixmap(patrolStatusPixmap(statusPicture_));
    typeText_->setText(report->statusTxt);
    placeChildren();
}

void KXPatrolViewCell::resizeEvent(QResizeEvent* event) {
    // The base class handles the event first, as placeChildren reads the width of contentView().
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

void KXPatrolViewCell::placeChildren() {
    if (!frame_) return;
    // The list's record is laid out for the phone's width; sized by its table, the row lays a
    // copy out for its own.
    KXReportFrame frame = *frame_;
    // A widget nobody has sized still reports a default width. WA_Resized tells a real size from
    // that one, so until then the record's own width stands. Equal widths skip the new layout.
    if (testAttribute(Qt::WA_Resized) && contentView()->width() > 0 &&
        frame.screenWidth() != contentView()->width())
        frame.setScreenWidth(contentView()->width());
    profile_->setGeometry(patrolCellRect(frame.profile()));
    time_->setGeometry(patrolCellRect(frame.time()));
    source_->setGeometry(patrolCellRect(frame.source()));
    rapid_->setGeometry(patrolCellRect(frame.rapidBtnFrame()));
    // The frame decides whether the button is offered: an empty rectangle hides it.
    rapid_->setVisible(!frame.rapidBtnFrame().isEmpty());
    title_->setGeometry(patrolCellRect(frame.title()));
    grid_->setGeometry(patrolCellRect(frame.image()));
    line_->setGeometry(patrolCellRect(frame.line()));
    caption_->setGeometry(patrolCellRect(frame.handlerLabel()));
    name_->setGeometry(patrolCellRect(frame.handler()));
    typeImage_->setGeometry(patrolCellRect(frame.typeImage()));
    typeText_->setGeometry(patrolCellRect(frame.typeText()));
}

// The table asks for TableRole::RowHeight, while the list model keeps its heights under
// RowHeightRole. Other roles pass through unchanged, so the cell still gets its data from the
// model.
QVariant KXPatrolRowsProxy::data(const QModelIndex& index, int role) const {
    if (role == platform::TableRole::RowHeight)
        return QIdentityProxyModel::data(index, KXPatrolListModel::RowHeightRole);
    return QIdentityProxyModel::data(index, role);
}

}  // namespace kx::app
