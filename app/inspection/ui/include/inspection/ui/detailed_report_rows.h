#pragma once
// The rows of the report detail: the title row, the store and pictures row, the comment thread,
// the template row with its score and items, the inspector and handler row, the remark form and
// the comment picture row. The rows with a layout record place their views at its rectangles;
// taps on pictures are told with the picture's index (and, in the thread, the comment's). Each
// row places its views again for its width when it is resized (a wider phone), a row with a
// layout record laying the record out again for that width.
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <memory>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/patrol_layouts.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

class KXDetailedPatrolTitleCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedPatrolTitleCell"); }
    explicit KXDetailedPatrolTitleCell(QWidget* parent = nullptr);
    // A status outside 1 to 3 keeps the picture shown before.
    void setReport(std::shared_ptr<KXPatrolReport> report);
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* statusImageView() const { return statusImageView_; }
    QLabel* statusTextLabel() const { return statusTextLabel_; }
    QString statusPictureName() const { return statusPicture_; }

protected:
    // The title spans the row (ending in "…" when it is longer still); the status stands at its
    // end.
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* titleLabel_;
    QLabel* timeLabel_;
    QLabel* statusImageView_;
    QLabel* statusTextLabel_;
    QString statusPicture_;
};

class KXDetailedPatrolContentCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedPatrolContentCell"); }
    explicit KXDetailedPatrolContentCell(platform::ImageLoader& images, QWidget* parent = nullptr);
    void setReportFrame(const KXDetailedReportFrame& frame);
    QLabel* storeNameLabel() const { return storeNameLabel_; }
    QLabel* snapImageCountLabel() const { return snapImageCountLabel_; }
    KXPatrolImageListView* imageListView() const { return image_; }

signals:
    void didSelectedIndex(qint64 index);

protected:
    // The record laid out again for the row's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    KXDetailedReportFrame frame_{nullptr};
    QLabel* storeLabel_;
    QLabel* storeNameLabel_;
    QLabel* snapLabel_;
    QLabel* snapImageCountLabel_;
    KXPatrolImageListView* image_;
};

class KXDetailedReportCommentCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedReportCommentCell"); }
    explicit KXDetailedReportCommentCell(platform::ImageLoader& images, QWidget* parent = nullptr);
    // Builds one author, time, message and picture grid per comment (the earlier ones go).
    void setCommentFrame(const KXDetailedCommentFrame& frame);
    QList<QLabel*> authorLabels() const { return authors_; }
    QList<QLabel*> timeLabels() const { return times_; }
    QList<QLabel*> messageLabels() const { return messages_; }
    QList<KXPatrolImageListView*> grids() const { return grids_; }

signals:
    // Picture `index` of the comment at `comment` of the thread was tapped.
    void didSelectedView(qint64 comment, qint64 index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    platform::ImageLoader& images_;
    KXDetailedCommentFrame frame_{nullptr};
    QList<QLabel*> authors_, times_, messages_;
    QList<KXPatrolImageListView*> grids_;
};

class KXDetailedPatrolTypesCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedPatrolTypesCell"); }
    explicit KXDetailedPatrolTypesCell(QWidget* parent = nullptr);
    void setPatrolTypeFrame(const KXDetailedPatrolTypeFrame& frame, const KXPatrolReport& report);
    QLabel* titleLabel() const { return titleLabel_; }
    QList<QLabel*> typeLabels() const { return types_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    KXDetailedPatrolTypeFrame frame_;
    QLabel* titleLabel_;
    QList<QLabel*> types_;
};

class KXDetailedInspectionerHandlerCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedInspectionerHandlerCell"); }
    explicit KXDetailedInspectionerHandlerCell(QWidget* parent = nullptr);
    QLabel* inspectionerLabel() const { return inspectionerLabel_; }
    QLabel* handlerLabel() const { return handlerLabel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* inspectionerLabel_;
    QLabel* handlerLabel_;
};

class KXDetailedReportRemarkCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedReportRemarkCell"); }
    explicit KXDetailedReportRemarkCell(QWidget* parent = nullptr);
    // Every edit and the end of editing hand the whole text to `block`.
    void setTitle(const QString& title, const QString& text, const QString& placeText,
                  std::function<void(const QString&)> block);
    QLabel* titleLabel() const { return titleLabel_; }
    QLineEdit* contentTextField() const { return contentTextField_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* titleLabel_;
    QLineEdit* contentTextField_;
    std::function<void(const QString&)> textBlock_;
};

class KXDetaileReportAddImageCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetaileReportAddImageCell"); }
    explicit KXDetaileReportAddImageCell(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return titleLabel_; }
    KXPatrolImageView* addImageView() const { return addImageView_; }
    // Whether a tap on the picture is told.
    void setPictureEnabled(bool enabled) { enabled_ = enabled; }
    bool pictureEnabled() const { return enabled_; }
    // The app's "no picture picked" picture.
    static QImage defaultImage();

signals:
    void didSelectedAddView(qint64 tag);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* titleLabel_;
    KXPatrolImageView* addImageView_;
    bool enabled_ = false;
};

}  // namespace kx::app
