#pragma once
// The menu bar of the people-flow statistics: `KXMenuItem` entries (an icon and a title, centred
// together, picked out in blue when selected) side by side with dark-grey dividers and an
// underline under the selected one. A touch-down selects at once and tells the delegate, also
// for the entry already selected.
#include <QLabel>
#include <QList>
#include <QWidget>

namespace kx::app {

class KXMenuItem : public QWidget {
    Q_OBJECT
public:
    KXMenuItem(const QString& image, const QString& selectedImage, const QString& title,
               QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QString normalImage() const { return normalImage_; }
    QString selectedImage() const { return selectedImage_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

signals:
    void touchedDown(KXMenuItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* imageView_;
    QLabel* nameLabel_;
    QString normalImage_;
    QString selectedImage_;
    bool selected_ = false;
    int tag_ = 0;
};

class KXMenuView : public QWidget {
    Q_OBJECT
public:
    explicit KXMenuView(QWidget* parent = nullptr);
    // Lays the items out across the view's width (call once the view has its size).
    void setItems(const QList<KXMenuItem*>& items);
    QList<KXMenuItem*> items() const { return items_; }
    QWidget* sliderLabel() const { return sliderLabel_; }
    QList<QWidget*> dividers() const { return dividers_; }
    void itemTouch(KXMenuItem* item);

signals:
    // The delegate's `view:didSelectedIndex:`.
    void didSelectIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutItems();
    QList<KXMenuItem*> items_;
    QList<QWidget*> dividers_;
    QWidget* sliderLabel_;
    int selected_ = 0;
};

}  // namespace kx::app
