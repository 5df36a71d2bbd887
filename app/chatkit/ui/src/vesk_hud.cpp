/*
 * Small helpers shared by chat screens: a spinner a screen can put up and take down, a placed
 * hint, ending text editing at a tap, and filling a head image or name label. They keep no common
 * state; only VeskHud remembers something, the overlay it put up, so that it later removes that
 * one and no other.
 */
#include "chatkit/ui/vesk_hud.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QWidget>
#include <cmath>

#include "chatkit/vesk_pictures.h"
#include "platform/image_loader.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"

namespace kx::app {

namespace {

// Ends editing on its screen at every tap while the keyboard (a focused text field) is up.
class TapToDismissKeyboard : public QObject {
public:
    // The screen is the parent, so the filter is destroyed with it and nobody has to keep the
    // pointer.
    explicit TapToDismissKeyboard(QWidget* screen) : QObject(screen), screen_(screen) {
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == screen_ && event->type() == QEvent::MouseButtonRelease) {
            QWidget* focused = QApplication::focusWidget();
            // Focus is taken only from a field inside this screen; a field elsewhere keeps it.
            if (focused && screen_->isAncestorOf(focused)) focused->clearFocus();
        }
        // The release is never consumed, so the tap still does its normal work on the screen.
        return false;
    }

private:
    QWidget* screen_;
};

}  // namespace

void VeskHud::showHudInView(QWidget* view, const QString& hint) {
    if (!view) return;
    hud_ = platform::showSpinner(view, hint, platform::ProgressOverlay::Backdrop::Clear);
}

void VeskHud::hideHud() {
    if (!hud_) return;
    QWidget* host = hud_->parentWidget();
    // Dismissing goes by host, not by overlay. If another overlay has since become the host's
    // current one, it must stay, so the call is made only while ours is still current.
    if (host && platform::ProgressOverlay::current(host) == hud_.data())
        platform::ProgressOverlay::dismiss(host);
}

platform::ProgressOverlay* veskShowHint(QWidget* owner, const QString& text, double yOffset) {
    platform::ProgressOverlay* hint = platform::showHint(owner, text);
    // The offset is counted from 180 and rounded: a yOffset of -20 places the hint at 160.
    if (hint) hint->setVerticalOffset(static_cast<int>(std::lround(180 + yOffset)));
    return hint;
}

void veskSetupForDismissKeyboard(QWidget* screen) {
    if (screen) new TapToDismissKeyboard(screen);
}

void veskSetHeadImage(QObject* view, const QString& address, const QImage& placeholder,
                      platform::ImageLoader* loader) {
    if (!view) return;
    const QImage shown =
        placeholder.isNull() ? veskPicture(QStringLiteral("chatListCellHead")) : placeholder;
    // Strict parsing makes a malformed address invalid instead of repairing it. Only http and
    // https addresses with a host go to the loader; for anything else the placeholder is the final
    // picture.
    const QUrl url(address, QUrl::StrictMode);
    const bool web =
        !address.isEmpty() && url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    if (!web || !loader) {
        view->setProperty("pixmap", QPixmap::fromImage(shown));
        return;
    }
    loader->setImage(view, url, platform::pictureLimits(platform::PictureUse::avatar), shown);
}

void veskSetTextWithUsername(QLabel* label, const QString& name) {
    if (label) label->setText(name);
}

}  // namespace kx::app
