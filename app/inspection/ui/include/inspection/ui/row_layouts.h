#pragma once
// The layout records of the inspection forms' rows: each computes its rectangles and its row
// height from the record it is given and a screen width (again when given another width: a row
// resized on a wider phone), and the row only places its views at them (the picture rows reserve
// the thumbnail grid's own size). Widths are in points; W is the phone's screen width.
#include <QList>
#include <QRectF>
#include <memory>

#include "core/patrol_report.h"
#include "core/photo.h"
#include "core/template_info.h"

namespace kx::app {

// The phone's portrait screen width, what the layouts use unless given another.
inline constexpr double kDefaultScreenWidth = 320.0;

// The size a description takes in the 14-point system font, wrapped by words within `width`,
// with no height limit; an empty text takes no room.
QSizeF measuredCommentSize(const QString& text, double width);

// One row of the template picker: the name, the fold-out button and, unfolded, the description.
class KXTemplateViewFrame {
public:
    explicit KXTemplateViewFrame(double screenWidth = kDefaultScreenWidth) : width_(screenWidth) {}
    std::shared_ptr<KXTemplateInfo> tempInfo() const { return tempInfo_; }
    // Computes the folded layout.
    void setTempInfo(std::shared_ptr<KXTemplateInfo> info);
    bool isExpanded() const { return expanded_; }
    // Stores the state and recomputes the description's place and the row height.
    void setExpanded(bool expanded);
    // Lays the same template out again for another width.
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return width_; }
    int indexPath() const { return row_; }
    void setIndexPath(int row) { row_ = row; }
    QRectF titleFrame() const { return titleFrame_; }
    QRectF buttonFrame() const { return buttonFrame_; }
    QRectF commentFrame() const { return commentFrame_; }
    double rowHeight() const { return rowHeight_; }

private:
    double width_;
    std::shared_ptr<KXTemplateInfo> tempInfo_;
    bool expanded_ = false;
    int row_ = 0;
    QRectF titleFrame_, buttonFrame_, commentFrame_;
    double rowHeight_ = 0;
};

// The pictures row of the snapshot report: caption, thumbnail grid, line.
class KXSnapImagesFrame {
public:
    explicit KXSnapImagesFrame(double screenWidth = kDefaultScreenWidth) : width_(screenWidth) {}
    void setImagesArray(const QList<std::shared_ptr<KXPhoto>>& photos);
    QList<std::shared_ptr<KXPhoto>> imagesArray() const { return imagesArray_; }
    QRectF snapLabelFrame() const { return snapLabelFrame_; }
    QRectF imagesFrame() const { return imagesFrame_; }
    QRectF lineFrame() const { return lineFrame_; }
    double rowHeight() const { return lineFrame_.bottom(); }

private:
    double width_;
    QList<std::shared_ptr<KXPhoto>> imagesArray_;
    QRectF snapLabelFrame_, imagesFrame_, lineFrame_;
};

// The photo row of the task form: the same layout, from a report's photos.
class KXDetailedTaskImageFrame {
public:
    explicit KXDetailedTaskImageFrame(double screenWidth = kDefaultScreenWidth)
        : width_(screenWidth) {}
    void setReport(std::shared_ptr<KXPatrolReport> report);
    std::shared_ptr<KXPatrolReport> report() const { return report_; }
    QRectF snapLabelFrame() const { return snapLabelFrame_; }
    QRectF imagesFrame() const { return imagesFrame_; }
    QRectF lineFrame() const { return lineFrame_; }
    double rowWidth() const { return width_ - 10; }
    double rowHeight() const { return lineFrame_.bottom(); }

private:
    double width_;
    std::shared_ptr<KXPatrolReport> report_;
    QRectF snapLabelFrame_, imagesFrame_, lineFrame_;
};

// The items row of a form (snapshot report and task form alike): the template's name, its items
// as toggle buttons three to a line, its description and a line.
class KXTemplateTypesLayout {
public:
    explicit KXTemplateTypesLayout(double screenWidth = kDefaultScreenWidth)
        : width_(screenWidth) {}
    void setTempInfo(std::shared_ptr<KXTemplateInfo> info);
    std::shared_ptr<KXTemplateInfo> tempInfo() const { return tempInfo_; }
    // Lays the same template out again for another width.
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return width_; }
    QRectF titleFrame() const { return titleFrame_; }
    QRectF typesFrame() const { return typesFrame_; }
    QRectF commentFrame() const { return commentFrame_; }
    QRectF lineFrame() const { return lineFrame_; }
    qint64 column() const { return 3; }
    qint64 row() const { return row_; }
    double typeWidth() const {
        return (width_ - double(column() + 1) * padding()) / double(column());
    }
    double typeHeight() const { return 30; }
    double padding() const { return 5; }
    double rowHeight() const { return lineFrame_.bottom() + 2; }
    // Where item `k`'s button goes: line k / 3, column k % 3.
    QRectF buttonFrame(int k) const;

private:
    double width_;
    std::shared_ptr<KXTemplateInfo> tempInfo_;
    qint64 row_ = 0;
    QRectF titleFrame_, typesFrame_, commentFrame_, lineFrame_;
};

// The snapshot report's and the task form's names for the items row's layout.
using KXSnapTemplateTypesFrame = KXTemplateTypesLayout;
using KXDetailedTaskTypeFrame = KXTemplateTypesLayout;

}  // namespace kx::app
