#pragma once
// The reply of one picture upload, read by the one rule every caller uses: plain text made of
// the status, "&", the picture's name, ";" and its public address. "OK" means stored.
#include <QString>

namespace kx::app {

struct KXUploadReply {
    QString status;           // the text before the first "&"
    QString name;             // between the first "&" and the first ";", one trailing "," removed
    QString shareUrl;         // everything after the first ";"; null when there is no ";"
    bool wellFormed = false;  // both pieces there: a "&" before the first ";"

    // Stored: the status is exactly "OK", the reply is well formed and names a picture.
    bool stored() const { return wellFormed && status == QLatin1String("OK") && !name.isEmpty(); }
};

// Reads a reply text (null or empty: nothing stored).
KXUploadReply readUploadReply(const QString& text);

}  // namespace kx::app
