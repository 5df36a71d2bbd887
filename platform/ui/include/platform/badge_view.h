#pragma once
// A badge drawn over a parent view's top-right corner (unread counts): a null text hides it, ""
// shows a dot, any other text a red pill with the text in white.
#include <QWidget>

namespace platform {

class BadgeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int dotSize = 8;
    static constexpr int pillHeight = 18;

    explicit BadgeView(QWidget* parent);

    QString value() const { return value_; }
    void setValue(const QString& value);
    // Where the badge's centre sits, measured from the parent's top-right corner.
    void setCentreOffset(QPoint offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QString value_;
    QPoint offset_{-10, 8};
};

}  // namespace platform
