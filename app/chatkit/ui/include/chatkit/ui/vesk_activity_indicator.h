#pragma once
// A small spinning wheel (the sending spinner of message cells); it hides while stopped.
#include <QTimer>
#include <QWidget>

namespace kx::app {

class VeskActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit VeskActivityIndicator(QWidget* parent = nullptr);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace kx::app
