#pragma once
// The app's pictures are known by the names the screens give them ("addContact.png",
// "call_silence.png"), and each folder draws its own behind a picture helper (`veskPicture`,
// `chatPicture`, `storePicture`, `contactPicture`, `patrolStatusPixmap`). A name that no helper
// draws is a fault of the code that names it: the control would show nothing. The helper that
// was asked says so under the log category "kx.pictures", on the one sink, where every test
// program fails the test that met it.
#include <QImage>
#include <QLoggingCategory>
#include <QString>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxPicturesLog)

// Logs that `helper` has no picture named `name`; the null image for the helper to hand on.
QImage missingPicture(const char* helper, const QString& name);

// A transparent picture of `width` x `height` for a helper to draw one of its pictures on.
QImage blankPicture(int width, int height);

}  // namespace kx::app
