#pragma once
// The rows and small views that the store and video screens share: the store row, the section
// header of the A-Z lists, the device row, the device button and the device grid row, the
// four-view row, and the region row of the region pickers. They hold no state beyond what they
// show; the device grid tells of a tap on an online device by a signal and answers a tap on an
// offline one itself.
#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <memory>

#include "core/device_info.h"
#include "core/group_node.h"
#include "platform/table_view_cell.h"
#include "video/store_devices_frame.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// A store of a store list: its picture, its name and its device count.
class KXStoreViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXStoreViewCell"

    explicit KXStoreViewCell(platform::ImageLoader& images, QWidget* parent = nullptr);

    // The picture loads from `url` through the image loader, "store_default.png" showing until
    // it comes (and for good when there is no address).
    void setImageUrl(const QString& url, const QString& text);
    void setImageUrl(const QString& url, const QString& text, const QString& deviceText);

    QLabel* storeImageView() const { return storeImageView_; }
    QLabel* storeNameLabel() const { return storeNameLabel_; }
    QLabel* deviceCountLabel() const { return deviceCountLabel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    platform::ImageLoader& images_;
    QLabel* storeImageView_;
    QLabel* storeNameLabel_;
    QLabel* deviceCountLabel_;
};

// The header of a section of an A-Z list: the key on the left, a count on the right.
class KXStoresListSectionHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit KXStoresListSectionHeaderView(int screenWidth, QWidget* parent = nullptr);
    QPushButton* titleBtn() const { return titleBtn_; }
    QLabel* sumLabel() const { return sumLabel_; }

protected:
    // The header is made before its table gives it its width: the button and the count follow
    // the width it is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews(int width);

    QPushButton* titleBtn_;
    QLabel* sumLabel_;
};

// One camera of a store, with its online mark and a settings mark.
class KXStoreDeviceCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXStoreDeviceCell"
    explicit KXStoreDeviceCell(QWidget* parent = nullptr);
    void setDevice(const KXDeviceInfo& device);
    QLabel* deviceOnlineImageView() const { return deviceOnlineImageView_; }
    QLabel* deviceNameLabel() const { return deviceNameLabel_; }
    QLabel* deviceSettingImageView() const { return deviceSettingImageView_; }

protected:
    // The setting mark keeps to the row's right edge at every width, the name the room between.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews(int width);

    QLabel* deviceOnlineImageView_;
    QLabel* deviceNameLabel_;
    QLabel* deviceSettingImageView_;
};

// A camera's button: its online mark and its name.
class KXDeviceButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KXDeviceButton(const QRect& frame, QWidget* parent = nullptr);
    QLabel* flagImageView() const { return flagImageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    std::shared_ptr<KXDeviceInfo> deviceInfo() const { return deviceInfo_; }
    void setDeviceInfo(std::shared_ptr<KXDeviceInfo> device);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The mark and the name follow the button's size.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews();

    QLabel* flagImageView_;
    QLabel* titleLabel_;
    std::shared_ptr<KXDeviceInfo> deviceInfo_;
};

// A store's cameras as a grid of buttons, three a line.
class KXStoreDevicesViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXStoreDevicesViewCell"
    static QString ID() { return kReuseIdentifier; }
    explicit KXStoreDevicesViewCell(QWidget* parent = nullptr);
    void setDevicesFrame(const KXStoreDevicesViewFrame& frame);
    const KXStoreDevicesViewFrame& devicesFrame() const { return frame_; }
    QList<KXDeviceButton*> buttons() const { return buttons_; }

signals:
    // A tap on the button of an online camera (the delegate's call).
    void didSelectedButton(kx::app::KXDeviceButton* button);

private:
    void deviceButtonTouch(KXDeviceButton* button);

    KXStoreDevicesViewFrame frame_;
    QList<KXDeviceButton*> buttons_;
};

// Four dark areas in a 2 x 2 grid (the four-view page's layout in a row).
class KXStoreDisplayViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXStoreDisplayViewCell"
    static QString ID() { return kReuseIdentifier; }
    explicit KXStoreDisplayViewCell(QWidget* parent = nullptr);
    // Places the four areas for an application frame `screenWidth` wide.
    void setDisplayWidth(double screenWidth);
    QWidget* displayView(int i) const { return views_[i]; }

private:
    QWidget* views_[4];
};

// A button of a region row, carrying its region.
class KXRegionButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> node) { groupNode_ = std::move(node); }

private:
    std::shared_ptr<KXGroupNode> groupNode_;
};

// A row of region buttons, three a line; the chosen region and its ancestors highlighted.
class KXStoreGroupListViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;  // "KXStoreGroupListViewCell"
    static QString ID() { return kReuseIdentifier; }
    explicit KXStoreGroupListViewCell(QWidget* parent = nullptr);
    void setButtonNodeArray(const QList<std::shared_ptr<KXGroupNode>>& regions, int screenWidth);
    QList<KXRegionButton*> buttons() const { return buttons_; }

signals:
    // A tap on a region that is not highlighted yet (the delegate's call).
    void didSelectedButton(kx::app::KXRegionButton* button);

protected:
    // The row is made before its table gives it its width: three buttons a line, placed again
    // for the width it is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons(int width);

    QList<KXRegionButton*> buttons_;
};

}  // namespace kx::app
