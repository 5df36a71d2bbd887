/*
 * Lays out and fills the table row of an announcement: title, time, a dividing line, the text and
 * its pictures. KXAfficheFrame turns a notice and a width into rectangles and a row height, and
 * the cell copies such a frame, fills its children from the notice and places them by it. Text
 * must be measured with the font and wrapping it is drawn with, or rows come out too short or too
 * tall. The proxy at the end passes the list model's row heights on to the table.
 */
#include "messages/ui/affiche_rows.h"

#include <QFont>
#include <QFontMetricsF>
#include <cmath>

#include "core/date_formatter_manager.h"
#include "messages/notice_list_model.h"
#include "platform/label.h"
#include "platform/phone_window.h"
#include "platform/table_roles.h"
#include "platform/text_layout.h"

namespace kx::app {

namespace {

// Used both for measuring in setNotice() and for the label in the cell; the two must stay the same
// font.
QFont afficheContentFont() {
    QFont font;
    font.setPixelSize(16);
    return font;
}

}  // namespace

double afficheScreenWidth() {
    return platform::PhoneWindow::defaultSize.width();
}

KXAfficheFrame::KXAfficheFrame(double screenWidth) : screenWidth_(screenWidth) {}

// The member is copied into the by-value parameter before setNotice() moves it back, so the notice
// survives the call.
void KXAfficheFrame::setScreenWidth(double screenWidth) {
    screenWidth_ = screenWidth;
    setNotice(notice_);
}

// Computes everything from top to bottom. At a screen width of 320 the text wraps at 300; if it is
// 40 high, the next free y is 66 + 40 + 5 = 111. Without pictures that is the row height; with a
// grid 80 high the pictures start at 111 and the row is 196. A null notice or an empty text has
// height 0 and gives a row of 71.
void KXAfficheFrame::setNotice(std::shared_ptr<KXNoticeObject> notice) {
    notice_ = std::move(notice);
    const double w = screenWidth_ - 10;
    rowWidth_ = w;
    titleFrame_ = QRectF(5, 5, w, 25);
    timeFrame_ = QRectF(5, 35, w, 25);
    lineFrame_ = QRectF(0, 60, screenWidth_, 1);
    const QString content = notice_ ? notice_->content : QString();
    QSizeF size(0, 0);
    if (!content.isEmpty()) {
        size = platform::wrappedTextSize(afficheContentFont(), content, w - 10);
    }
    contentFrame_ = QRectF(QPointF(5, 66), size);
    const double y = 66 + size.height() + 5;
    const qint64 pictures = notice_ ? notice_->images.size() : 0;
    if (pictures > 0) {
        const QSize grid = KXPatrolImageListView::sizeOfViewWithImageCount(pictures);
        imagesFrame_ = QRectF(QPointF(5, y), QSizeF(grid));
        rowHeight_ = y + grid.height() + 5;
    } else {
        imagesFrame_ = QRectF();
        rowHeight_ = y;
    }
}

// Measures at the frame's default width, without a cell. Rounded up, so a height of 110.2 becomes
// 111 and the last line is not cut.
int KXAfficheFrame::rowHeightFor(const KXNoticeObject& notice) {
    KXAfficheFrame frame;
    frame.setNotice(std::make_shared<KXNoticeObject>(notice));
    return int(std::ceil(frame.rowHeight()));
}

KXAfficheTableViewCell::KXAfficheTableViewCell(platform::ImageLoader& images, QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      titleLabel_(platform::elidingLabel(contentView())),
      dateTimeLabel_(new platform::Label(contentView())),
      lineLabel_(new platform::Label(contentView())),
      contentLabel_(new platform::Label(contentView())),
      image_(new KXPatrolImageListView(images, contentView())) {
    setSelectionStyle(SelectionStyle::None);
    lineLabel_->setAutoFillBackground(true);
    lineLabel_->setStyleSheet(QStringLiteral("background-color: darkgray;"));
    // An announcement's long link or code breaks at the row's edge; the row is measured so.
    contentLabel_->setWrapsAnywhere(true);
    contentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_->setFont(afficheContentFont());
    connect(image_, &KXPatrolImageListView::selectedIndexTapped, this, [this](qint64 index) {
        if (cellDelegate_) cellDelegate_->cellDidSelectedIndex(this, index);
    });
}

void KXAfficheTableViewCell::setAfficheFrame(const KXAfficheFrame& frame) {
    afficheFrame_ = frame;
    const auto& notice = frame.notice();
    titleLabel_->setText(notice ? notice->title : QString());
    dateTimeLabel_->setText(notice && notice->dayTime.isValid()
                                ? KXDateFormatterManager::ymdHmsFormatter().string(notice->dayTime)
                                : QString());
    contentLabel_->setText(notice ? notice->content : QString());
    image_->setImageList(notice ? notice->images : QList<std::shared_ptr<KXPhoto>>());
    // A row without pictures has an empty rectangle; hiding the view keeps a reused cell from
    // showing an earlier grid.
    image_->setVisible(!frame.imagesFrame().isEmpty());
    placeChildren();
}

void KXAfficheTableViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeChildren();
}

// Called when a frame is set and again on each resize. Changing the width recomputes the
// rectangles, so it must come before they are read.
void KXAfficheTableViewCell::placeChildren() {
    // Sized by its table: its own width; before that, the record's.
    if (testAttribute(Qt::WA_Resized) && contentView()->width() > 0 &&
        afficheFrame_.screenWidth() != contentView()->width())
        afficheFrame_.setScreenWidth(contentView()->width());
    const KXAfficheFrame& frame = afficheFrame_;
    titleLabel_->setGeometry(frame.titleFrame().toRect());
    dateTimeLabel_->setGeometry(frame.timeFrame().toRect());
    lineLabel_->setGeometry(frame.lineFrame().toRect());
    // Rounded outwards, because the measured text size can be fractional and rounding to nearest
    // could cost it a pixel.
    contentLabel_->setGeometry(frame.contentFrame().toAlignedRect());
    image_->setGeometry(frame.imagesFrame().toRect());
}

KXNoticeTableProxy::KXNoticeTableProxy(QAbstractItemModel* source, QObject* parent)
    : QIdentityProxyModel(parent) {
    setSourceModel(source);
}

// The table asks for heights under its own role, which the list model does not use; only that role
// is translated, the rest pass through unchanged.
QVariant KXNoticeTableProxy::data(const QModelIndex& index, int role) const {
    return QIdentityProxyModel::data(
        index, role == platform::TableRole::RowHeight ? KXNoticeListModel::rowHeightRole : role);
}

}  // namespace kx::app
