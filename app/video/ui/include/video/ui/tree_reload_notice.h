#pragma once
// After a screen has changed the store tree (a store added, a camera bound) the tree is loaded
// again, and that reload goes on once the screen has gone. When it fails, the user is told on
// the screen that was below it on its navigation stack, the one the user returns to, as soon as
// that screen shows (or on the screen's window when it was on no stack); the mark goes with
// that screen.
#include <QString>
#include <functional>

namespace platform {
class Screen;
}

namespace kx::app {

// The failure handler of reloadStoreTree for a reload that `screen` started.
std::function<void(const QString& text)> failedReloadShownOn(platform::Screen* screen);

}  // namespace kx::app
