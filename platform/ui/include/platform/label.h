#pragma once
// The phone's label: a one-line text that does not fit ends with an ellipsis ("门店名称很长的…")
// instead of being cut at the edge; `text()` stays whole. With word wrap on it wraps as any
// QLabel does. Layouts may shrink it down to the ellipsis; it still asks for its whole text.
#include <QLabel>

namespace platform {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const QString& text, QWidget* parent = nullptr);

    // Whether the text as shown ends with an ellipsis in place of what does not fit.
    bool isTruncated() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as it shows in `width`, or null when it shows whole (wrapped, rich, or fitting).
    QString truncatedText() const;
};

}  // namespace platform
