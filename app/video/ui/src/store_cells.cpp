/*
 * Draws the table cells, header and camera buttons of the store lists. Setters fill a cell with
 * data, and fixed arithmetic places its parts, again on each resize where the cell follows its
 * width. The device and region cells delete and rebuild their buttons for each new list, then pass
 * a press on as didSelectedButton. Pointers to those buttons are therefore good only until the
 * next list is set. Device buttons share ownership of their device, so its data stays available to
 * the receiver.
 */
#include "video/ui/store_cells.h"

#include <QPainter>
#include <QUrl>

#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/screen.h"
#include "video/device_texts.h"
#include "video/ui/store_pictures.h"

namespace kx::app {

namespace {

const QColor kRowGrey(235, 235, 235);
const QColor kHeaderGrey(234, 234, 234);
const QColor kChosenBlue(53, 121, 194);

// A plain child widget does not paint its palette's window colour by itself; auto-fill has to be
// on for the colour to show.
void fillBackground(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

void showPicture(QLabel* label, const QString& name) {
    label->setPixmap(QPixmap::fromImage(storePicture(name)));
    // A label keeps the pixels but not where they came from, so the name is stored beside them as
    // a property.
    label->setProperty("pictureName", name);
}

}  // namespace

const QString KXStoreViewCell::kReuseIdentifier = QStringLiteral("KXStoreViewCell");
const QString KXStoreDeviceCell::kReuseIdentifier = QStringLiteral("KXStoreDeviceCell");
const QString KXStoreDevicesViewCell::kReuseIdentifier = QStringLiteral("KXStoreDevicesViewCell");
const QString KXStoreDisplayViewCell::kReuseIdentifier = QStringLiteral("KXStoreDisplayViewCell");
const QString KXStoreGroupListViewCell::kReuseIdentifier =
    QStringLiteral("KXStoreGroupListViewCell");

// Only a reference to the image loader is kept, so the loader must outlive the cell.
KXStoreViewCell::KXStoreViewCell(platform::ImageLoader& images, QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent),
      images_(images),
      storeImageView_(new platform::Label(contentView())),
      storeNameLabel_(platform::elidingLabel(contentView())),
      deviceCountLabel_(platform::elidingLabel(contentView())) {
    storeImageView_->setObjectName(QStringLiteral("storeImageView"));
    storeImageView_->setScaledContents(true);
    storeNameLabel_->setObjectName(QStringLiteral("storeNameLabel"));
    QFont nameFont = storeNameLabel_->font();
    nameFont.setPixelSize(15);
    storeNameLabel_->setFont(nameFont);
    deviceCountLabel_->setObjectName(QStringLiteral("deviceCountLabel"));
    deviceCountLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    deviceCountLabel_->setStyleSheet(QStringLiteral("color: #888888; font-size: 13px;"));
}

// Shows the default picture at once for an empty address; otherwise the loader receives it as the
// placeholder, with the size limits for store icons. pictureName stays at the default picture in
// both cases, and pictureUrl tells which address was asked for.
void KXStoreViewCell::setImageUrl(const QString& url, const QString& text) {
    const QImage placeholder = storePicture(QStringLiteral("store_default.png"));
    storeImageView_->setProperty("pictureName", QStringLiteral("store_default.png"));
    storeImageView_->setProperty("pictureUrl", url);
    if (url.isEmpty())
        storeImageView_->setPixmap(QPixmap::fromImage(placeholder));
    else
        images_.setImage(storeImageView_, QUrl(url),
                         platform::pictureLimits(platform::PictureUse::storeIcon), placeholder);
    storeNameLabel_->setText(text);
}

void KXStoreViewCell::setImageUrl(const QString& url, const QString& text,
                                  const QString& deviceText) {
    setImageUrl(url, text);
    deviceCountLabel_->setText(deviceText);
}

// The name starts at 68, which is the icon's 10 + 48 plus a gap of 10. At 320 wide it gets 320 -
// 68 - 74 = 178 and ends at 246, 4 short of the count label at 250. The icon is centred by height:
// in a row 68 high it sits at 10.
void KXStoreViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    const int h = contentView()->height();
    storeImageView_->setGeometry(10, (h - 48) / 2, 48, 48);
    deviceCountLabel_->setGeometry(contentView()->width() - 70, 0, 60, h);
    storeNameLabel_->setGeometry(68, 0, contentView()->width() - 68 - 74, h);
}

KXStoresListSectionHeaderView::KXStoresListSectionHeaderView(int screenWidth, QWidget* parent)
    : QWidget(parent), titleBtn_(new QPushButton(this)), sumLabel_(platform::elidingLabel(this)) {
    setFixedHeight(30);
    titleBtn_->setObjectName(QStringLiteral("titleBtn"));
    titleBtn_->setFlat(true);
    titleBtn_->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(234, 234, 234); color: black; "
                       "font-weight: bold; font-size: 15px; text-align: left; "
                       "padding-left: 15px; border: none; }"));
    sumLabel_->setObjectName(QStringLiteral("sumLabel"));
    sumLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sumLabel_->setStyleSheet(QStringLiteral("color: grey; font-size: 14px;"));
    fillBackground(this, kHeaderGrey);
    // Places the parts for the given width now, so they are right before the first resize event.
    placeViews(screenWidth);
}

void KXStoresListSectionHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeViews(width());
}

// The title button fills the whole header and the sum label lies over its right part. At 320 wide
// the label takes 40 percent, 128, and starts at 320 - 18 - 128 = 174.
void KXStoresListSectionHeaderView::placeViews(int width) {
    titleBtn_->setGeometry(0, 0, width, 30);
    const int sum = int(width * 0.4);
    sumLabel_->setGeometry(width - 18 - sum, 0, sum, 30);
}

KXStoreDeviceCell::KXStoreDeviceCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent),
      deviceOnlineImageView_(new platform::Label(contentView())),
      deviceNameLabel_(platform::elidingLabel(contentView())),
      deviceSettingImageView_(new platform::Label(contentView())) {
    deviceOnlineImageView_->setGeometry(10, 13, 15, 18);
    deviceSettingImageView_->setText(QStringLiteral("⚙"));
    // A starting layout for 320 wide; resizeEvent replaces it with the real width.
    placeViews(320);
}

void KXStoreDeviceCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeViews(width());
}

// Only the name's width and the mark's position depend on the width. The name's width is kept from
// going negative in a very narrow cell.
void KXStoreDeviceCell::placeViews(int width) {
    // At 320 wide: the name 220 wide from 32, the mark at 280, 20 from the edge.
    deviceNameLabel_->setGeometry(32, 0, qMax(0, width - 100), 44);
    deviceSettingImageView_->setGeometry(width - 40, 12, 20, 20);
}

void KXStoreDeviceCell::setDevice(const KXDeviceInfo& device) {
    showPicture(deviceOnlineImageView_, device.isOnline
                                            ? QStringLiteral("store_device_isOnline.png")
                                            : QStringLiteral("store_device_isOffline.png"));
    deviceNameLabel_->setText(device.name);
}

// Qt holds back the resize event of a hidden widget until it is shown, so the parts are placed
// here as well.
KXDeviceButton::KXDeviceButton(const QRect& frame, QWidget* parent)
    : QAbstractButton(parent),
      flagImageView_(new platform::Label(this)),
      titleLabel_(platform::elidingLabel(this)) {
    setGeometry(frame);
    titleLabel_->setStyleSheet(QStringLiteral("color: #555555; font-size: 12px;"));
    placeViews();
}

void KXDeviceButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeViews();
}

// Centres the flag and title by height: in a button 30 high the flag starts at 6 and the title at
// 5. The title takes the width left after 17, but not less than 0.
void KXDeviceButton::placeViews() {
    flagImageView_->setGeometry(1, (height() - 18) / 2, 15, 18);
    titleLabel_->setGeometry(17, (height() - 20) / 2, qMax(0, width() - 17), 20);
}

// Accepts null: the title is then empty and the offline picture is shown.
void KXDeviceButton::setDeviceInfo(std::shared_ptr<KXDeviceInfo> device) {
    deviceInfo_ = std::move(device);
    titleLabel_->setText(deviceInfo_ ? deviceInfo_->name : QString());
    showPicture(flagImageView_, deviceInfo_ && deviceInfo_->isOnline
                                    ? QStringLiteral("store_device_isOnline.png")
                                    : QStringLiteral("store_device_isOffline.png"));
}

// QAbstractButton leaves painting to its subclass, so the background is drawn here, darker while
// pressed. The flag and title are child widgets and paint themselves on top.
void KXDeviceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? QColor(220, 220, 220) : QColor(Qt::white));
    p.drawRoundedRect(rect(), 4, 4);
}

KXStoreDevicesViewCell::KXStoreDevicesViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent) {
    setSelectionStyle(SelectionStyle::None);
    fillBackground(contentView(), kRowGrey);
}

// Replaces the buttons by one for each device in the frame. The old ones are deleted at once, so
// this must not be called directly from a didSelectedButton handler, where the pressed button is
// still in the middle of its own event.
void KXStoreDevicesViewCell::setDevicesFrame(const KXStoreDevicesViewFrame& frame) {
    frame_ = frame;
    qDeleteAll(buttons_);
    buttons_.clear();
    const auto& devices = frame.devicesArray();
    for (int i = 0; i < devices.size(); ++i) {
        auto* button = new KXDeviceButton(frame.buttonFrame(i).toRect(), contentView());
        button->setDeviceInfo(devices.at(i));
        // Acts on touch-down, as the grid's buttons do.
        connect(button, &QAbstractButton::pressed, this,
                [this, button] { deviceButtonTouch(button); });
        // Children added to a parent that is already visible stay hidden until shown.
        button->show();
        buttons_ << button;
    }
}

// Passes on an online device; an offline one gets a notice instead and no signal. A button without
// a device is treated as offline, with an empty name in the text.
void KXStoreDevicesViewCell::deviceButtonTouch(KXDeviceButton* button) {
    const auto device = button->deviceInfo();
    if (device && device->isOnline) {
        emit didSelectedButton(button);
        return;
    }
    // Over the whole window, for as long as the page with the button shows.
    QWidget* host = window() ? window() : this;
    platform::ProgressOverlay* notice =
        platform::ProgressOverlay::show(host, platform::ProgressOverlay::Mode::Info,
                                        deviceOfflineText(device ? device->name : QString()),
                                        platform::ProgressOverlay::Backdrop::Dark);
    QWidget* page = platform::screenOf(this);
    // Ties the notice to the page, or to this cell if no page is found, because the window it
    // covers can outlive both.
    if (notice) notice->tieTo(page ? page : this);
}

KXStoreDisplayViewCell::KXStoreDisplayViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent) {
    fillBackground(contentView(), kRowGrey);
    // The loop variable is a reference to the pointer, so each new widget is stored in views_
    // itself.
    for (auto*& view : views_) {
        view = new QWidget(contentView());
        fillBackground(view, QColor(64, 64, 64));
    }
    setDisplayWidth(320);
}

// Lays out a two by two grid of 4:3 tiles with gaps of 2; the 6 taken off the width are the left,
// middle and right gaps. At 320 wide a tile is 157 by 117.75, and the last one starts at 161,
// 121.75 before rounding.
void KXStoreDisplayViewCell::setDisplayWidth(double screenWidth) {
    const double w = (screenWidth - 6) / 2;
    const double h = w * 3 / 4;
    for (int i = 0; i < 4; ++i)
        views_[i]->setGeometry(QRectF(2 + (i % 2) * (w + 2), 2 + (i / 2) * (h + 2), w, h).toRect());
}

KXStoreGroupListViewCell::KXStoreGroupListViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, kReuseIdentifier, parent) {
    setSelectionStyle(SelectionStyle::None);
}

// Builds one button per region; the entries must not be null, as they are read without a test.
// Colours are chosen from isSelected at this moment, so a change of selection shows only after the
// list is set again. The old buttons are deleted directly, so a didSelectedButton handler must not
// call this while the click is still being handled.
void KXStoreGroupListViewCell::setButtonNodeArray(
    const QList<std::shared_ptr<KXGroupNode>>& regions, int screenWidth) {
    qDeleteAll(buttons_);
    buttons_.clear();
    for (int k = 0; k < regions.size(); ++k) {
        const auto& region = regions.at(k);
        auto* button = new KXRegionButton(region->groupName, contentView());
        button->setGroupNode(region);
        const QColor back = region->isSelected ? kChosenBlue : kRowGrey;
        const QString text =
            region->isSelected ? QStringLiteral("white") : QStringLiteral("#555555");
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                           "font-size: 13px; }")
                .arg(back.name(), text));
        connect(button, &QPushButton::clicked, this, [this, button] {
            // Reads the node at the time of the click, so pressing the region that is already
            // selected does nothing.
            if (button->groupNode() && button->groupNode()->isSelected) return;
            emit didSelectedButton(button);
        });
        button->show();
        buttons_ << button;
    }
    placeButtons(screenWidth);
}

void KXStoreGroupListViewCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    placeButtons(contentView()->width());
}

// Three buttons to a row, with four gaps of 10 making up the 40. At 320 wide each is 280 / 3,
// about 93.3, and button 4 falls in row 1, column 1: x is 93.3 + 20 = 113.3 and y is 30 + 20 = 50.
void KXStoreGroupListViewCell::placeButtons(int width) {
    const double d = (width - 40) / 3.0;
    for (int k = 0; k < buttons_.size(); ++k) {
        const int i = k / 3;
        const int j = k % 3;
        buttons_.at(k)->setGeometry(
            QRectF(d * j + 10 * (j + 1), 30 * i + 10 * (i + 1), d, 30).toRect());
    }
}

}  // namespace kx::app
