#pragma once
// The reduced home of a video-only account: four large buttons (live video, system messages,
// recordings, settings), each opening its screen from the storyboard with what it needs.
#include <QPushButton>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"

namespace kx::app {

// A button with its picture centred 10 points below the top and its title under the picture.
class KXHomeButton : public QPushButton {
    Q_OBJECT
public:
    explicit KXHomeButton(QWidget* parent = nullptr);
    void setImage(const QPixmap& image);
    QPixmap image() const { return image_; }
    // Where layout puts the picture and the title.
    QRect imageFrame() const;
    QRect titleFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
};

class KXOnlyVideoMenuVC : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXOnlyVideoMenuVC(const KXAppContext& context, QWidget* parent = nullptr);

    // The buttons by tag 100..103 (null before loading or for another tag).
    KXHomeButton* button(int tag) const;

public slots:
    void buttonClick(int tag);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupPage();
    void placeButtons();

    KXAppContext context_;
    QList<KXHomeButton*> buttons_;
};

}  // namespace kx::app
