#pragma once
// The avatar of conversation and user rows: a square picture with an optional round count badge
// sticking out 3 points beyond its top-right corner. A count of 0 or less hides the badge; counts
// from 100 on show "N+".
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "chatkit/ui/vesk_picture_view.h"

namespace kx::app {

class VeskImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor badgeBackgroudColor READ badgeBackgroudColor WRITE setBadgeBackgroudColor)
    Q_PROPERTY(QColor badgeTextColor READ badgeTextColor WRITE setBadgeTextColor)
    Q_PROPERTY(QFont badgeFont READ badgeFont WRITE setBadgeFont)
    Q_PROPERTY(double imageCornerRadius READ imageCornerRadius WRITE setImageCornerRadius)
    Q_PROPERTY(double badgeSize READ badgeSize WRITE setBadgeSize)
public:
    explicit VeskImageView(QWidget* parent = nullptr);
    static void installAppearanceDefaults();

    VeskPictureView* imageView() const { return imageView_; }
    QLabel* badgeView() const { return badgeView_; }
    QImage image() const { return image_; }
    void setImage(const QImage& image);

    qint64 badge() const { return badge_; }
    void setBadge(qint64 count);
    bool showBadge() const { return showBadge_; }
    void setShowBadge(bool show);
    double badgeSize() const { return badgeSize_; }
    void setBadgeSize(double size);
    double imageCornerRadius() const { return imageCornerRadius_; }
    void setImageCornerRadius(double radius);
    QFont badgeFont() const { return badgeFont_; }
    void setBadgeFont(const QFont& font);
    QColor badgeTextColor() const { return badgeTextColour_; }
    void setBadgeTextColor(const QColor& colour);
    QColor badgeBackgroudColor() const { return badgeBackground_; }
    void setBadgeBackgroudColor(const QColor& colour);
    // How many times the badge's width was set (once at setup and once per changed size).
    int badgeWidthRevision() const { return badgeWidthRevision_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeViews();
    void styleBadge();

    VeskPictureView* imageView_ = nullptr;
    QLabel* badgeView_ = nullptr;
    QImage image_;
    qint64 badge_ = 0;
    bool showBadge_ = false;
    double badgeSize_ = 20;
    double imageCornerRadius_ = 0;
    double setupCornerRadius_ = 0;  // the badge's place keeps the radius of the setup
    QFont badgeFont_;
    QColor badgeTextColour_ = Qt::white;
    QColor badgeBackground_ = Qt::red;
    int badgeWidthRevision_ = 0;
};

}  // namespace kx::app
