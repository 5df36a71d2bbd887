#pragma once
// The full-screen photo browser: the pictures one at a time on black with "index / count", moved
// between with the arrow keys or next/previous; zoom between a minimum and a maximum scale (a
// double click toggles, the wheel steps); a save button that hands the picture to the owner.
#include <QImage>
#include <QList>
#include <functional>

#include "platform/screen.h"

class QLabel;
class QPushButton;

namespace platform {

class PhotoBrowser : public Screen {
    Q_OBJECT
public:
    static constexpr qreal minimumScale = 1.0;
    static constexpr qreal maximumScale = 3.0;

    explicit PhotoBrowser(QList<QImage> photos, int index = 0, QWidget* parent = nullptr);

    int count() const { return photos_.size(); }
    int currentIndex() const { return index_; }
    void setCurrentIndex(int index);
    void next() { setCurrentIndex(index_ + 1); }
    void previous() { setCurrentIndex(index_ - 1); }
    // The page text, "2 / 5".
    QString pageText() const;

    qreal scale() const { return scale_; }
    void setScale(qreal scale);

    // Shows the save button (hidden unless enabled); its press asks for `saveRequested`.
    void setSaveEnabled(bool enabled);
    bool isSaveEnabled() const { return saveEnabled_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* closeButton() const { return close_; }

signals:
    // The save button was pressed over the picture at `index`.
    void saveRequested(int index, const QImage& photo);

protected:
    void viewDidLoad() override;
    void paintEvent(QPaintEvent* event) override;
    // The page count and the buttons follow the screen's size.
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshPage();

    QList<QImage> photos_;
    int index_;
    qreal scale_ = minimumScale;
    QLabel* page_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    bool saveEnabled_ = false;
};

}  // namespace platform
