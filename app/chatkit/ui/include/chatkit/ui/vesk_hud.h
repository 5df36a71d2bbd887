#pragma once
// Small helpers the chat screens share: the progress overlay of a screen and the short text hint
// on the window, closing the keyboard by a tap anywhere on a screen, pictures by address for image
// views and a name setter for labels.
#include <QImage>
#include <QPointer>
#include <QString>

#include "platform/progress_overlay.h"

class QLabel;
class QWidget;

namespace platform {
class ImageLoader;
}  // namespace platform

namespace kx::app {

// One progress overlay per screen: shown with a spinner and a text, hidden when the work ends.
class VeskHud {
public:
    // Shows a spinner with `hint` over `view` and keeps it as the screen's overlay.
    void showHudInView(QWidget* view, const QString& hint);
    // Hides the kept overlay; nothing without one.
    void hideHud();
    platform::ProgressOverlay* hud() const { return hud_; }

private:
    QPointer<platform::ProgressOverlay> hud_;
};

// A text on the window of `owner`, the screen that raises it, that lets touches through and hides
// itself after 2 s, 180 points below the centre (plus `yOffset`), or as soon as its screen is
// hidden or gone. A new hint replaces the one the window shows. Null when the screen is not
// showing.
platform::ProgressOverlay* veskShowHint(QWidget* owner, const QString& text, double yOffset = 0);

// Closes the keyboard when `screen` is tapped anywhere while the keyboard is up (the tap ends
// editing on the screen).
void veskSetupForDismissKeyboard(QWidget* screen);

// Shows the picture at `address` in `view` (any object with a `pixmap` property) through the
// image loader with its caches, with `placeholder` meanwhile ("chatListCellHead" when none). Only
// http and https addresses are loaded: anything else (an empty text, a name) keeps the
// placeholder, and so does every address when there is no `loader` (the owner's, from the app
// context).
void veskSetHeadImage(QObject* view, const QString& address, const QImage& placeholder = {},
                      platform::ImageLoader* loader = nullptr);

// The label shows the name as it is.
void veskSetTextWithUsername(QLabel* label, const QString& name);

}  // namespace kx::app
