#pragma once
// One row of the patrol task and report lists: the store, the time, the title, the pictures, the
// person in charge and the status, placed at the rectangles of the row's KXReportFrame, and, on a
// task the signed-in user inspects, the "完成巡查" button. A press of that button is told when it
// is released over it; a tap on a thumbnail is told with its index.
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_layouts.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// A small round status mark for a status picture's name ("common_done.png" green,
// "common_undo.png" orange, "common_doing.png" blue); a null picture for no name, and for any
// other name one reported as missing (core/app_pictures.h).
QPixmap patrolStatusPixmap(const QString& name);

class KXPatrolViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("PatrolCell"); }
    explicit KXPatrolViewCell(platform::ImageLoader& images, QWidget* parent = nullptr);

    void setReportFrame(std::shared_ptr<KXReportFrame> frame);
    std::shared_ptr<KXReportFrame> reportFrame() const { return frame_; }
    void setCellIndexPath(int section) { section_ = section; }
    int cellIndexPath() const { return section_; }

    QLabel* storeLabel() const { return source_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* rapidButton() const { return rapid_; }
    KXPatrolImageListView* imageListView() const { return grid_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* statusImageView() const { return typeImage_; }
    QLabel* statusTextLabel() const { return typeText_; }
    // The status picture's name the row shows ("" for none).
    QString statusPictureName() const { return statusPicture_; }

signals:
    void didSelectedInfo(KXPatrolViewCell* cell, std::shared_ptr<KXReportFrame> frame);
    void didSelectedImage(KXPatrolViewCell* cell, qint64 index);

protected:
    // The record laid out again for the row's width (a wider phone).
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    std::shared_ptr<KXReportFrame> frame_;
    int section_ = -1;
    QLabel* profile_;
    QLabel* source_;
    QLabel* time_;
    QPushButton* rapid_;
    QLabel* title_;
    KXPatrolImageListView* grid_;
    QLabel* line_;
    QLabel* caption_;
    QLabel* name_;
    QLabel* typeImage_;
    QLabel* typeText_;
    QString statusPicture_;
};

// The list models as the table reads them: the model's row heights under the table's role.
class KXPatrolRowsProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace kx::app
