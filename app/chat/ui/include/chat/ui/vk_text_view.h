#pragma once
// A text view with a placeholder: while it is empty and not being edited it shows the
// placeholder in the placeholder colour, and `text()` answers "". Words the user typed stay his
// even when they equal the placeholder. Setting an empty text keeps the text shown. With
// `setReturnKeyEndsEditing`, the return key ends editing instead of breaking the line.
#include <QColor>
#include <QTextEdit>

namespace kx::app {

class VKTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit VKTextView(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);
    QColor placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const QColor& colour) { placeholderColor_ = colour; }
    QColor contentColor() const { return contentColor_; }
    void setTextColor(const QColor& colour);
    bool editing() const { return editing_; }
    bool isShowingPlaceholder() const { return showingPlaceholder_; }
    void setReturnKeyEndsEditing(bool ends) { returnEnds_ = ends; }

    void startEditing();
    void finishEditing();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void display(const QString& text, const QColor& colour, bool placeholder);

    QString placeholder_;
    QColor placeholderColor_ = Qt::lightGray;
    QColor contentColor_ = Qt::black;
    bool editing_ = false;
    bool showingPlaceholder_ = false;
    bool returnEnds_ = false;
};

}  // namespace kx::app
