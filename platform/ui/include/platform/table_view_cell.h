#pragma once
// A table row: the standard styles (text; text and detail side by side or stacked; an image
// before them), an accessory at the end (disclosure arrow, checkmark, detail button, or a widget
// of the caller's), the selected look, and the editing controls the table shows. Custom rows
// subclass it and put their widgets into `contentView()`.
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace platform {

class TableViewCell : public QWidget {
    Q_OBJECT
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class Accessory {
        None,
        DisclosureIndicator,
        DetailDisclosureButton,
        Checkmark,
        DetailButton
    };
    enum class SelectionStyle { None, Default };
    // What editing shows on the row: nothing, a delete button, or a selection mark.
    enum class EditingControl { None, Delete, Select };

    explicit TableViewCell(Style style = Style::Default, const QString& reuseIdentifier = QString(),
                           QWidget* parent = nullptr);
    ~TableViewCell() override;

    QString reuseIdentifier() const { return reuseId_; }
    Style style() const { return style_; }

    // The standard parts, made on first use (a custom row that never asks has none of them). The
    // text and detail are `platform::Label`s: a text too long for the row ends with an ellipsis.
    QLabel* textLabel();
    QLabel* detailTextLabel();
    QLabel* imageView();
    // Where the row's own widgets go; a custom row lays them out itself. It spans the whole row
    // but for an accessory (and its inset) at the end.
    QWidget* contentView() const { return content_; }

    Accessory accessoryType() const { return accessory_; }
    void setAccessoryType(Accessory type);
    // A widget shown in place of the accessory; the row takes ownership.
    void setAccessoryView(QWidget* view);
    QWidget* accessoryWidget() const { return accessoryWidget_; }

    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    // Called by the table before a row is handed out again from its reuse pool.
    virtual void prepareForReuse() {}

    // Set by the table while editing; the buttons are there for tests to press.
    void setEditingControl(EditingControl control, const QString& deleteTitle = QString());
    QPushButton* deleteButton() const { return deleteButton_; }
    QToolButton* selectMark() const { return selectMark_; }

signals:
    void tapped();
    // A one-finger swipe across the row (true: to the left).
    void swiped(bool left);
    void deletePressed();
    void accessoryButtonTapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildStandardLayout();
    void refreshAccessory();
    void updateInsets();

    Style style_;
    QString reuseId_;
    QWidget* content_;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* image_ = nullptr;
    bool standardBuilt_ = false;
    Accessory accessory_ = Accessory::None;
    QWidget* accessoryWidget_ = nullptr;
    bool customAccessory_ = false;
    SelectionStyle selectionStyle_ = SelectionStyle::Default;
    bool selected_ = false;
    bool pressed_ = false;
    QPoint pressAt_;
    QPushButton* deleteButton_ = nullptr;
    QToolButton* selectMark_ = nullptr;
};

}  // namespace platform
