#pragma once
// The screen that shows one picture from a web address: the picture fills the screen but for
// 10 points at either side; while it loads, a progress overlay (touches pass through) shows the
// fraction received. The opener sets imageUrl() before the screen is shown.
#include <QString>

#include "core/app_context.h"
#include "platform/image_loader.h"
#include "platform/screen.h"

namespace kx::app {

class KXPatrolImageView;

class KXImageViewController : public platform::Screen {
    Q_OBJECT
public:
    explicit KXImageViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXImageViewController() override;

    QString imageUrl() const { return imageUrl_; }
    void setImageUrl(const QString& address) { imageUrl_ = address; }
    KXPatrolImageView* imageView() const { return imageView_; }
    // The load came to its end (picture or not).
    bool isLoaded() const { return loaded_; }

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KXAppContext context_;
    QString imageUrl_;
    KXPatrolImageView* imageView_ = nullptr;
    platform::ImageLoader::Token load_ = 0;
    bool loaded_ = false;
};

}  // namespace kx::app
