#pragma once
// A text that comes from a device or the web service (a camera's name, its guid) made safe as a
// part of a file name in one of the app's folders: path separators and the characters given
// become "-", control characters are dropped, and a part that would be empty, "." or ".." is
// "camera", so the file always lands inside its folder.
#include <QString>
#include <QStringView>

namespace kx::app {

QString safeFileNamePart(const QString& text, QStringView alsoReplaced = {});

}  // namespace kx::app
