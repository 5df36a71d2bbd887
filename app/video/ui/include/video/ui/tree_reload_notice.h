#pragma once
// After a screen has changed the store tree (a store added, a camera bound) the tree is loaded
// again, and that reload goes on once the screen has gone. When it fails, the user is told on
// the navigation stack the screen was on, over whatever it shows by then (or on the screen's
// window when it was on none).
#include <QString>
#include <functional>

namespace platform {
class Screen;
}

namespace kx::app {

// The failure handler of reloadStoreTree for a reload that `screen` started.
std::function<void(const QString& text)> failedReloadShownOn(platform::Screen* screen);

}  // namespace kx::app
