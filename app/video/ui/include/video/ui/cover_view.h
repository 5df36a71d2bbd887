#pragma once
// The cover laid over the live video while a camera loads, is offline or failed: a background,
// a turning mark in the middle (35 x 35) and a text 10 points below it ("正在加载中...",
// "<name>不在线" or "加载失败").
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

#include "core/device_info.h"

namespace kx::app {

class KXCoverView : public QWidget {
    Q_OBJECT
public:
    explicit KXCoverView(QWidget* parent = nullptr);

    // None: the turning mark hides and the text stays. Online: "正在加载中..." and the mark
    // turns. Offline: "<name>不在线", no mark.
    void setDeviceInfo(std::shared_ptr<const KXDeviceInfo> device);
    std::shared_ptr<const KXDeviceInfo> deviceInfo() const { return device_; }
    // "加载失败", no mark.
    void setFailed(bool failed);
    bool failed() const { return failed_; }
    // A full turn a second, 1000 times over.
    void startAnimation();

    QString text() const { return loadLabel_->text(); }
    bool isTurning() const;
    QWidget* progressStatusImageView() const;
    QLabel* loadLabel() const { return loadLabel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class TurningMark;
    TurningMark* progress_ = nullptr;
    QLabel* loadLabel_ = nullptr;
    QVariantAnimation rotation_;
    std::shared_ptr<const KXDeviceInfo> device_;
    bool failed_ = false;
};

}  // namespace kx::app
