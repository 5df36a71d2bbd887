#pragma once
// The app's home folder, in place of the phone's sandbox: "Documents" (the user-domain documents
// directory), "Library/Preferences" (the user defaults) and "Library/Caches" under one root. The
// root defaults to the desktop's application data location; a test sets its own before it touches
// any of the folders, and the app's main may set one from its command line.
#include <QString>

namespace platform {

// Sets the root for the rest of the process (or until set again). An empty path restores the
// default.
void setAppHomeFolder(const QString& root);
QString appHomeFolder();

// The folders under the root; each is made when it is asked for and does not exist yet.
QString documentsFolder();
QString preferencesFolder();
QString cachesFolder();

}  // namespace platform
