#pragma once
// The app's window in its desktop form: a phone-shaped top-level widget (320x568 logical pixels
// unless set otherwise) holding the root screen, with presented screens stacked above it. Showing
// and hiding the window runs the root screen's appearance hooks.
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "platform/screen.h"

namespace platform {

class PhoneWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{320, 568};

    explicit PhoneWindow(QSize size = defaultSize, QWidget* parent = nullptr);
    ~PhoneWindow() override;

    QSize phoneSize() const { return size_; }
    void setPhoneSize(QSize size);

    // Takes ownership of `screen`; the previous root, and everything presented, is deleted.
    void setRootScreen(Screen* screen);
    Screen* rootScreen() const { return root_; }

    // The window the app shows in: the active phone window, else a visible one, else any; null
    // when there is none. Alerts and overlays given no screen go here.
    static PhoneWindow* keyWindow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize size_;
    QPointer<Screen> root_;
};

}  // namespace platform
