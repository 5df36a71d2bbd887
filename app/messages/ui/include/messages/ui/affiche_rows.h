#pragma once
// The row of the announcement list and of the system messages: its layout record
// (`KXAfficheFrame`, worked out from the notice and the screen width) and the row itself
// (`KXAfficheTableViewCell`: title, time, a separator, the text and the picture thumbnails).
// The row passes a thumbnail tap to its delegate, which opens the photo browser on it.
#include <QIdentityProxyModel>
#include <QLabel>
#include <QModelIndex>
#include <QRectF>
#include <memory>

#include "core/notice_object.h"
#include "core/ui/patrol_image_list_view.h"
#include "platform/label.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// The screen width the rows are laid out for.
double afficheScreenWidth();

class KXAfficheFrame {
public:
    explicit KXAfficheFrame(double screenWidth = afficheScreenWidth());

    // Keeps the notice and works out the layout.
    void setNotice(std::shared_ptr<KXNoticeObject> notice);
    // Lays the same notice out again for another width (a row on a wider phone).
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return screenWidth_; }
    const std::shared_ptr<KXNoticeObject>& notice() const { return notice_; }

    double rowWidth() const { return rowWidth_; }
    QRectF titleFrame() const { return titleFrame_; }
    QRectF timeFrame() const { return timeFrame_; }
    QRectF lineFrame() const { return lineFrame_; }
    QRectF contentFrame() const { return contentFrame_; }
    QRectF imagesFrame() const { return imagesFrame_; }
    double rowHeight() const { return rowHeight_; }

    // The height of a row for `notice` (the model asks it once per row).
    static int rowHeightFor(const KXNoticeObject& notice);

private:
    double screenWidth_;
    std::shared_ptr<KXNoticeObject> notice_;
    double rowWidth_ = 0;
    QRectF titleFrame_, timeFrame_, lineFrame_, contentFrame_, imagesFrame_;
    double rowHeight_ = 0;
};

class KXAfficheTableViewCell;

class KXAfficheTableViewCellDelegate {
public:
    virtual ~KXAfficheTableViewCellDelegate() = default;
    // The thumbnail `index` of `cell`'s notice was tapped.
    virtual void cellDidSelectedIndex(KXAfficheTableViewCell* cell, qint64 index) = 0;
};

class KXAfficheTableViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXAfficheTableViewCell"); }

    explicit KXAfficheTableViewCell(platform::ImageLoader& images, QWidget* parent = nullptr);

    void setAfficheFrame(const KXAfficheFrame& frame);
    const KXAfficheFrame& afficheFrame() const { return afficheFrame_; }
    // Not owned; null: a thumbnail tap does nothing.
    void setCellDelegate(KXAfficheTableViewCellDelegate* delegate) { cellDelegate_ = delegate; }
    QModelIndex cellIndexPath() const { return cellIndexPath_; }
    void setCellIndexPath(const QModelIndex& index) { cellIndexPath_ = index; }

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* dateTimeLabel() const { return dateTimeLabel_; }
    QLabel* lineLabel() const { return lineLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    KXPatrolImageListView* image() const { return image_; }

protected:
    // The record laid out again for the row's width (a wider phone).
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    KXAfficheFrame afficheFrame_;
    KXAfficheTableViewCellDelegate* cellDelegate_ = nullptr;
    QPersistentModelIndex cellIndexPath_;
    QLabel* titleLabel_;
    QLabel* dateTimeLabel_;
    QLabel* lineLabel_;
    platform::Label* contentLabel_;
    KXPatrolImageListView* image_;
};

// Gives the rows model's heights to a table under the table's own role.
class KXNoticeTableProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit KXNoticeTableProxy(QAbstractItemModel* source, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
};

}  // namespace kx::app
