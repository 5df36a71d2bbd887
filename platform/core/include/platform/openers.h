#pragma once
// The small openers: a telephone call and a web address, each opened through the application
// (recorded there, since the desktop places no calls; web addresses also go to the desktop's
// browser when the shell allows it).
#include <QString>
#include <QUrl>

namespace platform {

// "tel:<number>" for a number of digits with an optional leading "+"; false, and nothing
// opened, for anything else (letters, spaces, "#", "*", ";" from a peer could dial or change
// what is dialled).
bool openTelephone(const QString& number);
// http and https addresses only.
bool openWebAddress(const QUrl& url);
// Whether web addresses also go to the desktop's browser (off unless the shell turns it on).
void setOpenWebInBrowser(bool open);

}  // namespace platform
