#pragma once
// The layout records of the patrol rows: one row of the task and report lists (KXReportFrame)
// and the three rows of the report detail whose height follows the report (store and pictures,
// the comment thread, the template). Each computes its rectangles and its height once, when it
// is given its input; the rows only place their views there. Sizes are in points; the thumbnail
// grid's size comes from the grid itself (the screens hand over its size rule).
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "core/patrol_report.h"
#include "core/template_info.h"

namespace kx::app {

// The phone's portrait width, what the layouts use unless given another.
inline constexpr double kPatrolScreenWidth = 320.0;

// The size the thumbnail grid takes for a number of pictures.
using KXGridSizeRule = QSize (*)(qint64 count);

// A text's single-line size, and its size wrapped by words within `width`, in the system font
// of `pointSize`; an empty text takes no room.
QSizeF patrolTextSize(const QString& text, double pointSize);
QSizeF patrolWrappedTextSize(const QString& text, double pointSize, double width);

// One row of the task and report lists.
class KXReportFrame {
public:
    explicit KXReportFrame(KXGridSizeRule grid, double screenWidth = kPatrolScreenWidth);
    // Stores the report and computes every rectangle and the height.
    void setReport(std::shared_ptr<KXPatrolReport> report);
    // Lays the same report out again for another width (a row on a wider phone).
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return rowWidth_ + 20; }
    std::shared_ptr<KXPatrolReport> report() const { return report_; }
    double rowWidth() const { return rowWidth_; }
    QRectF profile() const { return profile_; }
    QRectF source() const { return source_; }
    QRectF time() const { return time_; }
    QRectF rapidBtnFrame() const { return rapidBtnFrame_; }
    QRectF title() const { return title_; }
    QRectF image() const { return image_; }
    QRectF line() const { return line_; }
    QRectF handlerLabel() const { return handlerLabel_; }
    QRectF handler() const { return handler_; }
    QRectF typeImage() const { return typeImage_; }
    QRectF typeText() const { return typeText_; }
    double rowHeight() const { return rowHeight_; }

    // What the row shows: the caption and the person (the handler of a report, the inspector
    // of a task), the status picture's resource name (empty: none for that status) and the
    // time text.
    bool isTask() const;
    QString captionText() const;
    QString personName() const;
    QString statusPicture() const;
    QString timeText() const;

private:
    KXGridSizeRule grid_;
    double rowWidth_;
    std::shared_ptr<KXPatrolReport> report_ = std::make_shared<KXPatrolReport>();
    QRectF profile_, source_, time_, rapidBtnFrame_, title_, image_, line_, handlerLabel_, handler_,
        typeImage_, typeText_;
    double rowHeight_ = 0;
};

// The detail's store and pictures row.
class KXDetailedReportFrame {
public:
    explicit KXDetailedReportFrame(KXGridSizeRule grid, double screenWidth = kPatrolScreenWidth);
    void setReport(std::shared_ptr<KXPatrolReport> report);
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return rowWidth_ + 10; }
    std::shared_ptr<KXPatrolReport> report() const { return report_; }
    double rowWidth() const { return rowWidth_; }
    QRectF storeLabelFrame() const { return storeLabelFrame_; }
    QRectF storeNameFrame() const { return storeNameFrame_; }
    QRectF snapLabelFrame() const { return snapLabelFrame_; }
    QRectF snapContentFrame() const { return snapContentFrame_; }
    QRectF imagesFrame() const { return imagesFrame_; }
    double rowHeight() const { return rowHeight_; }

private:
    KXGridSizeRule grid_;
    double rowWidth_;
    std::shared_ptr<KXPatrolReport> report_;
    QRectF storeLabelFrame_, storeNameFrame_, snapLabelFrame_, snapContentFrame_, imagesFrame_;
    double rowHeight_ = 0;
};

// One comment of the thread as laid out.
struct KXCommentLayout {
    QRectF authorFrame;
    QRectF timeFrame;
    QRectF messageFrame;
    QRectF imageFrame;
    QVariantMap info;  // the comment: "author", "time", "message", "attach"
};

// The detail's comment thread: the comments one below the other.
class KXDetailedCommentFrame {
public:
    explicit KXDetailedCommentFrame(KXGridSizeRule grid, double screenWidth = kPatrolScreenWidth);
    void setReport(std::shared_ptr<KXPatrolReport> report);
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return rowWidth_ + 20; }
    std::shared_ptr<KXPatrolReport> report() const { return report_; }
    double rowWidth() const { return rowWidth_; }
    const QList<KXCommentLayout>& commentsHeights() const { return comments_; }
    double rowHeight() const { return rowHeight_; }

private:
    KXGridSizeRule grid_;
    double rowWidth_;
    std::shared_ptr<KXPatrolReport> report_;
    QList<KXCommentLayout> comments_;
    double rowHeight_ = 0;
};

// The detail's template row: the title and the items four to a line.
class KXDetailedPatrolTypeFrame {
public:
    explicit KXDetailedPatrolTypeFrame(double screenWidth = kPatrolScreenWidth)
        : width_(screenWidth) {}
    void setTempInfo(std::shared_ptr<KXTemplateInfo> info);
    void setScreenWidth(double screenWidth);
    double screenWidth() const { return width_; }
    std::shared_ptr<KXTemplateInfo> tempInfo() const { return tempInfo_; }
    QRectF titleFrame() const { return titleFrame_; }
    QRectF patrolTypesFrame() const { return patrolTypesFrame_; }
    double typePadding() const { return 5; }
    qint64 columns() const { return 4; }
    qint64 rows() const { return rows_; }
    double typeWidth() const { return (width_ - 25) * 0.25; }
    double typeHeight() const { return 30; }
    double firstTypeX() const { return 0; }
    double firstTypeY() const { return 40; }
    double rowHeight() const { return patrolTypesFrame_.bottom(); }
    // Where item `k`'s label goes.
    QRectF typeFrame(qint64 k) const;

private:
    double width_;
    std::shared_ptr<KXTemplateInfo> tempInfo_;
    qint64 rows_ = 0;
    QRectF titleFrame_, patrolTypesFrame_;
};

// A comment's time as shown: "2016-05-04T12:30:15.123" as "2016-05-04 12:30:15"; a text without
// exactly one "T" is shown as it is, a clock without "." whole.
QString patrolCommentTimeText(const QString& time);
// The template row's title: "巡检模版:<name> (得分:<score with one decimal>)".
QString patrolTemplateTitle(const QString& templateName, double score);

}  // namespace kx::app
