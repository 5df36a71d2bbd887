#pragma once
// The letter index beside a table: a vertical strip of section titles. A press on a title
// chooses it, and dragging along the strip chooses each title the finger passes over; above or
// below the titles the first or last is chosen, as the finger slides off the ends.
#include <QStringList>
#include <QWidget>

namespace platform {

class SectionIndexBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 16;

    explicit SectionIndexBar(QWidget* parent = nullptr);

    void setTitles(const QStringList& titles);
    QStringList titles() const { return titles_; }
    // Where a title is drawn, in the bar; null for an index out of range.
    QRect titleRect(int index) const;
    // The title under a point of the bar (the nearest end beyond them); -1 without titles.
    int indexAt(QPoint at) const;
    // True while a press or drag is on the strip.
    bool isTracking() const { return tracking_; }

signals:
    // Once per title reached: on the press, then on each change while dragging.
    void titleChosen(int index, const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int lineHeight() const;
    int top() const;
    void choose(QPoint at);

    QStringList titles_;
    bool tracking_ = false;
    int chosen_ = -1;
};

}  // namespace platform
