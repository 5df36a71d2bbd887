#pragma once
// The rows of the snapshot report and the task form, each placing its views at the rectangles
// of its layout record: the pictures rows (caption, thumbnail grid, line), the items rows (the
// template's name, one toggle button per item three to a line, the description, a line), the
// caption-and-text row, and the caption row above the items. Rows tell their form of taps by
// signals; an item button's tap has written the item's tick already when the signal comes.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "core/ui/patrol_image_list_view.h"
#include "inspection/ui/row_layouts.h"
#include "platform/label.h"
#include "platform/table_view_cell.h"

namespace platform {
class ImageLoader;
}

namespace kx::app {

// The blue of a ticked item button.
inline constexpr QRgb kItemSelectedBackground = qRgb(53, 121, 194);

// Caption, thumbnail grid and line; the grid's taps go out with the picture's index.
class KXPictureRow : public platform::TableViewCell {
    Q_OBJECT
public:
    KXPictureRow(const QString& identifier, platform::ImageLoader& images, QWidget* parent);
    QLabel* captionLabel() const { return caption_; }
    KXPatrolImageListView* imageListView() const { return grid_; }
    QLabel* lineLabel() const { return line_; }

signals:
    void pictureTapped(qint64 index);

protected:
    void place(const QRectF& label, const QRectF& images, const QRectF& line,
               const QList<std::shared_ptr<KXPhoto>>& photos);
    // The caption and the line span the row's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* caption_;
    KXPatrolImageListView* grid_;
    QLabel* line_;
};

class KXSnapImagesCell : public KXPictureRow {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXSnapImagesCell"); }
    explicit KXSnapImagesCell(platform::ImageLoader& images, QWidget* parent = nullptr)
        : KXPictureRow(ID(), images, parent) {}
    void setImageFrame(const KXSnapImagesFrame& frame);
};

class KXDetailedTaskImageViewCell : public KXPictureRow {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedTaskImageViewCell"); }
    explicit KXDetailedTaskImageViewCell(platform::ImageLoader& images, QWidget* parent = nullptr)
        : KXPictureRow(ID(), images, parent) {}
    void setImagesFrame(const KXDetailedTaskImageFrame& frame);
};

// The template's name, its items as toggle buttons, its description and a line.
class KXTemplateTypesRow : public platform::TableViewCell {
    Q_OBJECT
public:
    KXTemplateTypesRow(const QString& identifier, QWidget* parent);
    // Removes every earlier button, then builds one per item of the record's template.
    void setTypesFrame(const KXTemplateTypesLayout& frame);
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* commentLabel() const { return commentLabel_; }
    QLabel* lineLabel() const { return lineLabel_; }
    QList<QPushButton*> typeButtons() const { return buttons_; }
    // What a tap on an item button does: flip it, write the item's tick, recolour, tell.
    void typeBtnSelected(QPushButton* button);

signals:
    void didSelectedButton(QPushButton* button);

protected:
    virtual QString buttonTitle(const KXPatrolType& item) const = 0;
    // The record laid out again for the row's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();
    KXTemplateTypesLayout frame_;
    QLabel* titleLabel_;
    platform::Label* commentLabel_;
    QLabel* lineLabel_;
    QList<QPushButton*> buttons_;
};

// The snapshot report's items row: buttons titled with the item's name.
class KXSnapTemplateTypesViewCell : public KXTemplateTypesRow {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXSnapTemplateTypesViewCell"); }
    explicit KXSnapTemplateTypesViewCell(QWidget* parent = nullptr)
        : KXTemplateTypesRow(ID(), parent) {}

protected:
    QString buttonTitle(const KXPatrolType& item) const override { return item.name; }
};

// The task form's items row: buttons titled "name (score)".
class KXDetailedTaskTypesCell : public KXTemplateTypesRow {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedTaskTypesCell"); }
    explicit KXDetailedTaskTypesCell(QWidget* parent = nullptr)
        : KXTemplateTypesRow(ID(), parent) {}

protected:
    QString buttonTitle(const KXPatrolType& item) const override {
        return QStringLiteral("%1 (%2)").arg(item.name, item.score);
    }
};

// A caption over a text field (65 points); every edit and the end of editing hand the whole
// text to the owner's block.
class KXCommonBasicViewCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXCommonBasicViewCell"); }
    explicit KXCommonBasicViewCell(double screenWidth = kDefaultScreenWidth,
                                   QWidget* parent = nullptr);
    void setTextInfo(const QString& caption, std::function<void(const QString&)> block);
    QLabel* nameLabel() const { return nameLabel_; }
    QLineEdit* textField() const { return textField_; }
    QLabel* lineLabel() const { return lineLabel_; }

protected:
    // The caption, the field and the line span the row, whatever width it is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews(double width);

    QLabel* nameLabel_;
    QLineEdit* textField_;
    QLabel* lineLabel_;
    std::function<void(const QString&)> cellTextBlock_;
};

// "巡查项" with a disclosure mark and "选择模版" (44 points); a tap is the owner's.
class KXDetailedTaskPatrolMenuCell : public platform::TableViewCell {
    Q_OBJECT
public:
    static QString ID() { return QStringLiteral("KXDetailedTaskPatrolMenuCell"); }
    explicit KXDetailedTaskPatrolMenuCell(double screenWidth = kDefaultScreenWidth,
                                          QWidget* parent = nullptr);
    QLabel* menuLabel() const { return menuLabel_; }
    QLabel* detailedMenuLabel() const { return detailedMenuLabel_; }
    QLabel* lineLabel() const { return lineLabel_; }

protected:
    // "选择模版" keeps to the row's right end and the line spans it, whatever width it is given.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews(double width);

    QLabel* menuLabel_;
    QLabel* detailedMenuLabel_;
    QLabel* lineLabel_;
};

}  // namespace kx::app
