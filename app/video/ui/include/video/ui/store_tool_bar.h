#pragma once
// The tool bar under the live pages (four views and one camera), 44 high: the way home and the
// call to the store, each a picture over its caption, a thin separator between them, and the
// patrol snapshot taking the rest of the bar. The buttons are named "homeButton", "callButton"
// and "snapButton".
#include <QWidget>

class QAbstractButton;

namespace kx::app {

inline constexpr int kStoreToolBarHeight = 44;

class KXStoreToolBar : public QWidget {
    Q_OBJECT
public:
    explicit KXStoreToolBar(QWidget* parent = nullptr);

    QAbstractButton* homeButton() const { return home_; }
    QAbstractButton* callButton() const { return call_; }
    QAbstractButton* snapButton() const { return snap_; }

signals:
    void homePressed();
    void callPressed();
    void snapPressed();

private:
    QAbstractButton* home_;
    QAbstractButton* call_;
    QAbstractButton* snap_;
};

}  // namespace kx::app
